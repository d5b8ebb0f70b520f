// Fuzzes the source report (-f): the input is cut at its first four NUL bytes into the values
// given to -f (one a line) and the licence lists of the lenders 101, 202, 303 and 0404 (a
// missing part is a missing file). Steam's caches are small fixed ones made here, so the
// report can be told in full: every value is a whole number that the report names as an app,
// or a name whose apps it shows, or the run ends before anything is read with an error naming
// that value (one with no letter or digit); each
// lender holds the packages of its licence list up to the first key that is no whole number;
// the lenders "..", and "x1" whose IDs are no plain numbers, are never read.
#include "fuzz_support.h"
#include "run/command_line.h"
#include "zel-virura/name_search.h"
#include "zel-virura/output.h"
#include "zel-virura/text.h"
#include "zel-virura/zel-virura.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace {

namespace fs = std::filesystem;

const std::string config_file = "steam/config/config.vdf";
const std::vector<std::string> lenders = {"101", "202", "303", "0404"};
constexpr std::uint64_t largest_id = 0xFFFFFFFF;

// The error types are named in these two functions only.

/// The message of the project's error that the step ended with, if it did.
std::optional<std::string> failure(const std::function<void()>& step)
{
    try {
        step();
        return std::nullopt;
    } catch (const data_error& error) {
        return std::string(error.what());
    } catch (const usage_error& error) {
        return std::string(error.what());
    }
}

/// The keys of a licence list's Licenses section; nothing when the list does not read as VDF or
/// has no such section.
std::optional<std::vector<std::string>> licence_keys(const std::string& text)
{
    try {
        const VdfFile document = VdfFile::from_text(text, "localconfig.vdf");
        auto root = document.data();
        if (!root.contains("UserLocalConfigStore") || !root["UserLocalConfigStore"].contains("Licenses"))
            return std::nullopt;
        return root["UserLocalConfigStore"]["Licenses"].keys();
    } catch (const format_error&) {
        return std::nullopt;
    }
}

// The fixed caches: packages with their apps, and the names of apps. (Package ID 2^32 - 1
// marks the end of the package cache, so the largest one there is one less.)
const std::map<std::uint32_t, std::vector<std::uint32_t>> packages = {
    {0, {500}},
    {12, {500}},
    {34, {500, 510}},
    {56, {600}},
    {77, {}},
    {123456, {510, 600}},
    {4294967294u, {4294967295u}},
};
const std::map<std::uint32_t, std::string> app_names = {
    {500, "Example Game"}, {510, "Second"}, {600, "Third"}, {700, "No Package"}, {4294967295u, "Last"},
};

std::string u32le(std::uint32_t number)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>(number >> (8 * i) & 0xFF);
    return bytes;
}

std::string section(const std::string& name, const std::string& entries)
{
    return std::string(1, '\0') + name + '\0' + entries + '\x08';
}

std::string int32(const std::string& name, std::uint32_t value)
{
    return "\x02" + name + '\0' + u32le(value);
}

/// The package cache in the layout with version 0x06565527.
std::string package_cache()
{
    std::string bytes = u32le(0x06565527) + u32le(1);
    for (const auto& [id, apps] : packages) {
        std::string appids;
        for (std::size_t i = 0; i < apps.size(); ++i)
            appids += int32(std::to_string(i), apps[i]);
        const std::string details = int32("packageid", id) + section("appids", appids);
        bytes += u32le(id) + std::string(20, '\x11') + u32le(1) + section(std::to_string(id), details) + '\x08';
    }
    return bytes + u32le(0xFFFFFFFF);
}

/// The app cache in the layout with version 0x07564427.
std::string app_cache()
{
    std::string bytes = u32le(0x07564427) + u32le(1);
    for (const auto& [id, name] : app_names) {
        const std::string common = "\x01name" + std::string(1, '\0') + name + '\0';
        const std::string record = section("appinfo", int32("appid", id) + section("common", common)) + '\x08';
        const std::string body =
            u32le(2) + u32le(0x5F5E1000) + std::string(8, '\0') + std::string(20, '\x33') + u32le(1) + record;
        bytes += u32le(id) + u32le(static_cast<std::uint32_t>(body.size())) + body;
    }
    return bytes + u32le(0);
}

std::string licence_list(const std::vector<std::string>& keys)
{
    std::string text = "\"UserLocalConfigStore\"\n{\n\t\"Licenses\"\n\t{\n";
    for (const auto& key : keys)
        text += "\t\t\"" + key + "\"\n\t\t{\n\t\t}\n";
    return text + "\t}\n}\n";
}

/// The Steam tree that stays from input to input.
void make_fixed_files()
{
    static bool made = false;
    if (made)
        return;
    made = true;
    const std::string shares = "\t\t\"101\"\n\t\t{\n\t\t}\n\t\t\"303\"\n\t\t{\n\t\t}\n\t\t\"..\"\n\t\t{\n\t\t}\n"
                               "\t\t\"0404\"\n\t\t{\n\t\t}\n\t\t\"x1\"\n\t\t{\n\t\t}\n";
    fs::create_directories("steam/config");
    fs::create_directories("steam/appcache");
    zel_fuzz::write_text(config_file, "\"InstallConfigStore\"\n{\n\t\"AuthorizedDevice\"\n\t{\n" + shares +
                                          "\t}\n\t\"AuthorizedLender\"\n\t{\n\t}\n}\n");
    zel_fuzz::write_text("zel-disabled.vdf",
                         "\"InstallConfigStore\"\n{\n\t\"AuthorizedDevice\"\n\t{\n\t\t\"202\"\n\t\t{\n\t\t}\n\t}\n}\n");
    zel_fuzz::write_text("steam/appcache/packageinfo.vdf", package_cache());
    zel_fuzz::write_text("steam/appcache/appinfo.vdf", app_cache());
    // What the lenders ".." and "x1" would find if their IDs were taken as directories.
    std::vector<std::string> every_package;
    for (const auto& [id, apps] : packages)
        every_package.push_back(std::to_string(id));
    for (const char* trap : {"steam/config/localconfig.vdf", "steam/userdata/x1/config/localconfig.vdf"}) {
        fs::create_directories(fs::path(trap).parent_path());
        zel_fuzz::write_text(trap, licence_list(every_package));
    }
}

std::string trimmed(const std::string& text)
{
    constexpr const char* blanks = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

/// The app ID a value of -f stands for: a decimal whole number that fits 64 bits with sign,
/// blanks around it and a plus sign allowed.
std::optional<std::int64_t> app_id(const std::string& value)
{
    std::string text = trimmed(value);
    if (text.size() > 1 && text[0] == '+' && text[1] >= '0' && text[1] <= '9')
        text.erase(0, 1);
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return id;
}

/// The packages a licence list gives its lender: keys up to the first that is no whole number,
/// those that can be package IDs (from 0 to 2^32 - 1, "-0" being 0).
std::set<std::uint32_t> licensed_packages(const std::vector<std::string>& keys)
{
    std::set<std::uint32_t> result;
    for (const auto& key : keys) {
        std::string text = trimmed(key);
        const bool negative = !text.empty() && text[0] == '-';
        if (!text.empty() && (text[0] == '-' || text[0] == '+'))
            text.erase(0, 1);
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
            break;
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        (void)end;
        if (error == std::errc() && number <= largest_id && !(negative && number != 0))
            result.insert(static_cast<std::uint32_t>(number));
    }
    return result;
}

void check_source(const std::vector<std::string>& parts)
{
    make_fixed_files();
    std::map<std::uint32_t, std::set<std::string>> expected_holders;
    for (std::size_t i = 0; i < lenders.size(); ++i) {
        const std::string file = "steam/userdata/" + lenders[i] + "/config/localconfig.vdf";
        fs::remove(file);
        if (i + 1 >= parts.size())
            continue;
        fs::create_directories(fs::path(file).parent_path());
        zel_fuzz::write_text(file, parts[i + 1]);
        if (const auto keys = licence_keys(parts[i + 1]))
            for (const auto package : licensed_packages(*keys))
                expected_holders[package].insert(lenders[i]);
    }

    // The values of -f, through the command line as a run gets them.
    std::vector<std::string> arguments = {"-f"};
    std::istringstream lines(parts[0]);
    for (std::string line; std::getline(lines, line);)
        arguments.push_back(line);
    command_line options;
    if (failure([&] { options = parse_command_line(arguments); }))
        options.locate_source.clear();  // the command-line target covers what is refused there
    std::vector<std::string> values;
    for (const auto& list : options.locate_source)
        values.insert(values.end(), list.begin(), list.end());

    zel_virura zel;
    zel.set_steam_data_directory("steam");
    zel.file_config = config_file;
    const auto read = failure([&] { zel.read_shares(); });
    ZEL_FUZZ_CHECK(!read, "the fixed share files do not read: " + read.value_or(""));
    std::map<std::string, long long> rank;
    long long place = 0;
    for (const auto& uid : zel.priority_order())
        rank[uid] = ++place;

    std::ostringstream report;
    set_zel_output(&report);
    const auto located = failure([&] { zel.locate_source(options.locate_source); });
    set_zel_output(nullptr);

    // A value with no letter or digit ends the run before anything is read or written; any
    // other that is no app ID is a name.
    struct target {
        std::optional<std::int64_t> id;
        std::string name;
        std::string folded;
    };
    std::vector<target> targets;
    for (const auto& value : values) {
        target asked{app_id(value), value, search_form(value)};
        if (!asked.id && asked.folded.empty()) {
            ZEL_FUZZ_CHECK(located == "neither an app ID nor a name: '" + value + "'",
                           "no error for '" + value + "': " + located.value_or(""));
            ZEL_FUZZ_CHECK(report.str().empty(), "a report before the error: " + report.str());
            zel.gather_source();  // the licence lists, checked below all the same
            break;
        }
        targets.push_back(asked);
    }
    // The report's apps: those asked for by ID, and those whose names hold a name asked for.
    std::vector<std::int64_t> reported_apps;
    if (targets.size() == values.size()) {
        ZEL_FUZZ_CHECK(!located, "an unexpected failure: " + located.value_or(""));
        const auto lendable = [&](std::uint32_t app) {
            return std::any_of(packages.begin(), packages.end(), [&](const auto& package) {
                return expected_holders.count(package.first) != 0 &&
                       std::find(package.second.begin(), package.second.end(), app) != package.second.end();
            });
        };
        // Each part of the report: an app, or a line about a name.
        std::vector<std::pair<std::int64_t, std::string>> report_parts;
        for (const auto& asked : targets) {
            if (asked.id) {
                report_parts.emplace_back(*asked.id, "");
                reported_apps.push_back(*asked.id);
                continue;
            }
            // Lendable apps first, then names equal to the one asked for, then by ID (none of
            // these apps has a type).
            std::vector<std::tuple<bool, bool, std::uint32_t>> found;
            for (const auto& [app, name] : app_names) {
                const std::string folded = search_form(name);
                if (folded.find(asked.folded) != std::string::npos)
                    found.emplace_back(!lendable(app), folded != asked.folded, app);
            }
            std::sort(found.begin(), found.end());
            for (std::size_t i = 0; i < found.size(); ++i) {
                reported_apps.push_back(std::get<2>(found[i]));
                if (i < zel_virura::max_named_apps)
                    report_parts.emplace_back(std::get<2>(found[i]), "");
            }
            const std::string quoted = "'" + printable(asked.name) + "'";
            if (found.empty())
                report_parts.emplace_back(0, "no app in Steam's app cache has a name like " + quoted + "\n");
        }
        std::string expected;
        for (const auto& [target, line] : report_parts) {
            if (report_parts.size() > 1)
                expected += "\n";
            if (!line.empty()) {
                expected += line;
                continue;
            }
            const bool known = target >= 0 && static_cast<std::uint64_t>(target) <= largest_id &&
                               app_names.count(static_cast<std::uint32_t>(target));
            if (!known) {
                expected += "unknown app " + std::to_string(target) + "\n";
                continue;
            }
            const auto app = static_cast<std::uint32_t>(target);
            expected += "sources for app " + std::to_string(target) + " (" + app_names.at(app) + "):\n";
            std::string sources;
            for (const auto& [package, apps] : packages) {
                if (std::find(apps.begin(), apps.end(), app) == apps.end() || !expected_holders.count(package))
                    continue;
                std::string id = std::to_string(package);
                sources += " package " + std::string(id.size() < 6 ? 6 - id.size() : 0, ' ') + id + ":\n";
                std::vector<std::pair<long long, std::string>> holders;
                for (const auto& uid : expected_holders.at(package))
                    holders.emplace_back(rank.at(uid), uid);
                std::sort(holders.begin(), holders.end());
                for (const auto& [position, uid] : holders)
                    sources += zel.share.at(uid).format_line(position, false);
            }
            expected += sources.empty() ? " none\n" : sources;
        }
        ZEL_FUZZ_CHECK(report.str() == expected, "the report is\n" + report.str() + "where it should be\n" + expected);
    }

    // A report gathers the lenders of the packages that grant one of its apps, and no others.
    if (targets.size() == values.size()) {
        for (auto held = expected_holders.begin(); held != expected_holders.end();) {
            const auto package = packages.find(held->first);
            const bool reported =
                package != packages.end() && std::any_of(package->second.begin(), package->second.end(), [&](auto app) {
                    return std::find(reported_apps.begin(), reported_apps.end(), static_cast<std::int64_t>(app)) !=
                           reported_apps.end();
                });
            held = reported ? std::next(held) : expected_holders.erase(held);
        }
    }
    ZEL_FUZZ_CHECK(zel.pkg_to_uids == expected_holders, "the lenders' packages are not those of their licence lists");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zel_fuzz::in_scratch_directory scratch;
    std::ostringstream warnings;
    set_zel_warning_output(&warnings);
    check_source(zel_fuzz::split_input(data, size, 5));
    set_zel_warning_output(nullptr);
    return 0;
}
