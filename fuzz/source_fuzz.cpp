// Fuzzes the source report (-f): the input is cut at its first five NUL bytes into the values
// given to -f (one a line), the licence lists of the lenders 101, 202, 303 and 0404 (a missing
// part is a missing file), and Steam's app cache (the rest, NUL bytes and all). The package
// cache is a small fixed one made here. Without an app cache in the input, the app cache is a
// small fixed one too, so the report can be told in full: every value is a whole number that
// the report names as an app (with or without a name), or a name whose apps it shows, or the
// run ends before anything is read with an error naming that value (one with no letter or
// digit); each lender holds the packages of its licence list up to the first key that is no
// whole number; the lenders "..", and "x1" whose IDs are no plain numbers, are never read.
// With an app cache in the input, each value is also reported on its own, and a name is held to
// what the apps read by ID say: the apps it shows are those whose names, as far as a search
// looks (the first appinfo > common > name), hold it, each shown as the read of that app by ID
// labels it; and where an app does not fit the layout as far as its name, the search fails in
// that layout, in a cache of one layout with the error of -f and that app's ID.
#include "binvdf/binvdf.h"
#include "core/controller.h"
#include "core/output.h"
#include "fuzz_support.h"
#include "run/command_line.h"
#include "text/name_search.h"
#include "text/text.h"
#include "utf8/utf8.h"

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

// The error types are named in these two functions only, and where the oracle reads the app
// cache itself.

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
    } catch (const format_error& error) {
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
// marks the end of the package cache, so the largest one there is one less; package 99 grants
// apps of the real app caches of the test data.)
const std::map<std::uint32_t, std::vector<std::uint32_t>> packages = {
    {0, {500}}, {12, {500}},       {34, {500, 510, 520}}, {56, {600}},
    {77, {}},   {99, {7, 70, 90}}, {123456, {510, 600}},  {4294967294u, {4294967295u}},
};
const std::map<std::uint32_t, std::string> app_names = {
    {500, "Example Game"}, {510, "Second"}, {600, "Third"}, {700, "No Package"}, {4294967295u, "Last"},
};
// Apps in the fixed app cache without a name, as many of a real one are.
const std::set<std::uint32_t> nameless_apps = {520};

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
    std::map<std::uint32_t, std::string> records;
    for (const auto& [id, name] : app_names) {
        const std::string common = "\x01name" + std::string(1, '\0') + name + '\0';
        records[id] = section("appinfo", int32("appid", id) + section("common", common)) + '\x08';
    }
    for (const std::uint32_t id : nameless_apps)
        records[id] = section("appinfo", int32("appid", id) + int32("public_only", 1)) + '\x08';
    std::string bytes = u32le(0x07564427) + u32le(1);
    for (const auto& [id, record] : records) {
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

/// The lines of an app's part of the report after its first: the packages that grant it and
/// the lenders who hold each, or " none".
std::string sources_lines(std::uint32_t app, const std::map<std::uint32_t, std::set<std::string>>& holders,
                          const std::map<std::string, long long>& rank, const zel_virura& zel)
{
    std::string sources;
    for (const auto& [package, apps] : packages) {
        if (std::find(apps.begin(), apps.end(), app) == apps.end() || !holders.count(package))
            continue;
        std::string id = std::to_string(package);
        sources += " package " + std::string(id.size() < 6 ? 6 - id.size() : 0, ' ') + id + ":\n";
        std::vector<std::pair<long long, std::string>> holding;
        for (const auto& uid : holders.at(package))
            holding.emplace_back(rank.at(uid), uid);
        std::sort(holding.begin(), holding.end());
        for (const auto& [position, uid] : holding)
            sources += zel.share.at(uid).format_line(position, false);
    }
    return sources.empty() ? " none\n" : sources;
}

/// The app's part of the report: as an app the cache does not hold, or with its name, or
/// without one.
std::string app_part(std::int64_t target, bool in_cache, const std::optional<std::string>& name,
                     const std::map<std::uint32_t, std::set<std::string>>& holders,
                     const std::map<std::string, long long>& rank, const zel_virura& zel)
{
    if (!in_cache)
        return "unknown app " + std::to_string(target) + "\n";
    return "sources for app " + std::to_string(target) + " (" +
           (name ? printable(*name) : std::string("no name in Steam's app cache")) + "):\n" +
           sources_lines(static_cast<std::uint32_t>(target), holders, rank, zel);
}

/// The report of its parts: each after an empty line when there are several.
std::string joined(const std::vector<std::string>& parts)
{
    std::string report;
    for (const auto& part : parts)
        report += (parts.size() > 1 ? "\n" : "") + part;
    return report;
}

/// What a run of -f printed, and the error it ended with, if it did.
struct run_outcome {
    std::string out;
    std::optional<std::string> error;
};

run_outcome locate(zel_virura& zel, const std::vector<std::string>& values)
{
    std::ostringstream report;
    set_zel_output(&report);
    const auto error = failure([&] { zel.locate_source({values}); });
    set_zel_output(nullptr);
    return {report.str(), error};
}

std::uint32_t load_u32(const std::string& bytes, std::size_t at)
{
    std::uint32_t number = 0;
    for (int i = 3; i >= 0; --i)
        number = number << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return number;
}

// The app cache of the input, read here on its own as far as a report's search by name reads
// it, in the layouts whose names are texts: the older one (40 bytes of fixed fields before each
// app's record) and the one of version 0x07564428 (60 bytes).

/// One app of the list: its ID, where its fixed fields start, and its size.
struct cache_app {
    std::uint32_t id;
    std::size_t start;
    std::size_t size;
};

/// The apps of the list, up to its end or to the first fault of the list itself (a cut ID or
/// size, a size that reaches past the file, no app ID 0), which `ends` then tells.
struct cache_list {
    std::vector<cache_app> apps;
    bool ends = false;
    std::optional<std::uint32_t> past_end;  // the app whose size reaches past the file
};

cache_list walk_list(const std::string& bytes)
{
    cache_list list;
    if (bytes.size() < 8)
        return list;
    for (std::size_t at = 8;;) {
        if (bytes.size() - at < 4)
            return list;
        const std::uint32_t id = load_u32(bytes, at);
        if (id == 0) {
            list.ends = true;
            return list;
        }
        if (bytes.size() - at - 4 < 4)
            return list;
        const std::size_t size = load_u32(bytes, at + 4);
        const std::size_t start = at + 8;
        if (size > bytes.size() - start) {
            list.past_end = id;
            return list;
        }
        list.apps.push_back({id, start, size});
        at = start + size;
    }
}

/// A text of the cache as the reader gives it: its bytes when they are UTF-8, else each byte
/// taken as the Latin-1 character of its number.
std::string decoded(const std::string& raw)
{
    if (utf8::is_valid(raw))
        return raw;
    std::string text;
    for (const char byte : raw) {
        char encoded[utf8::max_sequence_length];
        text.append(encoded, utf8::encode(static_cast<unsigned char>(byte), encoded));
    }
    return text;
}

/// How far a search's look into an app gets: whether its bytes fit the layout up to its first
/// appinfo > common > name (a name that is a record is none), or, having none, to its end, which
/// must be where its size puts it; and that name.
struct app_probe {
    bool fits = false;
    std::optional<std::string> name;
};

app_probe probe_app(const std::string& bytes, const cache_app& app, std::size_t fixed_fields)
{
    constexpr std::size_t deepest = 64;  // records nested in the app's own, counting it
    app_probe probed;
    if (app.size < fixed_fields)
        return probed;
    const std::size_t end = app.start + app.size;
    std::vector<std::string> open;  // the names of the records open inside the app's own
    for (std::size_t at = app.start + fixed_fields;;) {
        if (at >= end)
            return probed;
        const auto type = static_cast<unsigned char>(bytes[at++]);
        if (type == 0x08) {
            if (open.empty()) {
                probed.fits = at == end;
                return probed;
            }
            open.pop_back();
            continue;
        }
        const std::size_t nul = bytes.find('\0', at);
        if (nul == std::string::npos || nul >= end)
            return probed;
        const std::string key = bytes.substr(at, nul - at);
        at = nul + 1;
        const bool is_name = open.size() == 2 && open[0] == "appinfo" && open[1] == "common" && key == "name";
        if (type == 0x00) {
            if (open.size() + 1 >= deepest)
                return probed;
            if (is_name) {
                probed.fits = true;
                return probed;
            }
            open.push_back(key);
        } else if (type == 0x01) {
            const std::size_t text_end = bytes.find('\0', at);
            if (text_end == std::string::npos || text_end >= end)
                return probed;
            if (is_name) {
                probed = {true, decoded(bytes.substr(at, text_end - at))};
                return probed;
            }
            at = text_end + 1;
        } else if (type == 0x02 || type == 0x07) {
            const std::size_t size = type == 0x02 ? 4 : 8;
            if (end - at < size)
                return probed;
            if (is_name) {
                const std::uint64_t low = load_u32(bytes, at);
                probed = {true, std::to_string(size == 4 ? low : low | std::uint64_t{load_u32(bytes, at + 4)} << 32)};
                return probed;
            }
            at += size;
        } else {
            return probed;
        }
    }
}

/// The app read whole by ID, alone in a cache of the `version` given, so that nothing else of
/// the input decides whether it reads: nothing when it does not; whether it read in the
/// layout with record hashes, and its label.
struct read_alone {
    bool reads = false;
    bool hashed = false;
    std::optional<binvdf::app_label> label;
};

read_alone read_app_alone(const std::string& bytes, const cache_app& app, std::uint32_t version)
{
    const std::string file = "steam/appcache/alone.vdf";
    zel_fuzz::write_text(file, u32le(version) + u32le(1) + bytes.substr(app.start - 8, app.size + 8) + u32le(0));
    read_alone result;
    std::ostringstream diagnostics;
    try {
        const binvdf::app_cache cache = binvdf::parseappinfo(file, {app.id}, diagnostics);
        const binvdf::record& record = cache.apps.at(app.id);
        result.reads = true;
        result.hashed = record.find("binary_sha1").has_value();
        result.label = binvdf::label_of(app.id, record);
    } catch (const format_error&) {
    }
    return result;
}

/// The layouts that a report tries for the version, in turn; none for the string-table layout,
/// which is not read here.
struct app_layout {
    bool hashed;
    std::size_t fixed_fields;
    std::uint32_t version;  // one that is read in this layout first
};

std::vector<app_layout> layouts_tried(const std::string& bytes)
{
    const app_layout older{false, 40, 0x07564427};
    const std::uint32_t version = bytes.size() >= 4 ? load_u32(bytes, 0) : 0;
    if (version == 0x07564429)
        return {};
    if (version == 0x07564428)
        return {{true, 60, 0x07564428}, older};
    return {older};
}

/// What a search for the name `folded` (in its search form) finds in the layout: the labels of
/// the apps it shows, by ID; or nothing, and where the search fails: at the app of that place
/// in the list, or at the list's own fault after them all.
std::optional<std::map<std::uint32_t, binvdf::app_label>> search_in(const std::string& bytes, const cache_list& list,
                                                                    const app_layout& layout, const std::string& folded,
                                                                    std::size_t& failed_at)
{
    const auto holds = [&folded](const std::string& name) {
        return search_form(name).find(folded) != std::string::npos;
    };
    std::map<std::uint32_t, binvdf::app_label> found;
    for (std::size_t i = 0; i < list.apps.size(); ++i) {
        const cache_app& app = list.apps[i];
        const app_probe probed = probe_app(bytes, app, layout.fixed_fields);
        failed_at = i;
        if (!probed.fits)
            return std::nullopt;
        std::optional<binvdf::app_label> label;
        if (probed.name && holds(*probed.name)) {
            // Taken: read whole, as an app asked for by ID.
            const read_alone whole = read_app_alone(bytes, app, layout.version);
            if (!whole.reads || whole.hashed != layout.hashed)
                return std::nullopt;
            label = whole.label;
        }
        // A later entry of an ID replaces an earlier one.
        if (label && holds(label->name))
            found[app.id] = *label;
        else
            found.erase(app.id);
    }
    failed_at = list.apps.size();
    if (!list.ends)
        return std::nullopt;
    return found;
}

/// The report of an input's own app cache, value by value, held to what the apps read by ID
/// say; then all values in one run. `lendable` tells the apps a lender could lend.
void check_own_app_cache(zel_virura& zel, const std::string& bytes, const std::vector<std::string>& values,
                         const std::map<std::uint32_t, std::set<std::string>>& holders,
                         const std::map<std::string, long long>& rank,
                         const std::function<bool(std::uint32_t)>& lendable)
{
    // (Without values, as when the command line refused them, there is no report to check.)
    const std::vector<app_layout> layouts = layouts_tried(bytes);
    if (values.empty())
        return;
    if (layouts.empty() || values.size() > 6) {
        locate(zel, values);
        return;
    }
    const cache_list list = walk_list(bytes);
    const std::string path = "steam/appcache/appinfo.vdf";
    // The parts each value gives alone; nothing for one whose run fails.
    std::vector<std::optional<std::vector<std::string>>> alone;
    for (const std::string& value : values) {
        const run_outcome run = locate(zel, {value});
        const auto id = app_id(value);
        if (id) {
            // As a read of the app by ID gives it.
            std::ostringstream diagnostics;
            try {
                const binvdf::app_cache cache = binvdf::parseappinfo(path, {*id}, diagnostics);
                const bool in_range = *id >= 0 && static_cast<std::uint64_t>(*id) <= largest_id;
                const auto app = in_range ? cache.apps.find(static_cast<std::uint32_t>(*id)) : cache.apps.end();
                std::optional<std::string> name;
                if (app != cache.apps.end())
                    if (const auto label = binvdf::label_of(app->first, app->second))
                        name = label->name;
                const std::string part = app_part(*id, app != cache.apps.end(), name, holders, rank, zel);
                ZEL_FUZZ_CHECK(!run.error && run.out == part, "-f " + value + " gave\n" + run.out +
                                                                  run.error.value_or("") + "\nwhere it should be\n" +
                                                                  part);
                alone.push_back(std::vector<std::string>{part});
            } catch (const format_error& error) {
                ZEL_FUZZ_CHECK(run.error == std::string(error.what()) && run.out == diagnostics.str(),
                               "-f " + value + " gave\n" + run.out + run.error.value_or("") +
                                   "\nwhere it should fail with\n" + diagnostics.str() + error.what());
                alone.push_back(std::nullopt);
            }
            continue;
        }
        const std::string folded = search_form(value);
        std::optional<std::map<std::uint32_t, binvdf::app_label>> found;
        std::size_t failed_at = 0;
        for (const app_layout& layout : layouts) {
            found = search_in(bytes, list, layout, folded, failed_at);
            if (found)
                break;
        }
        if (!found) {
            ZEL_FUZZ_CHECK(run.error, "-f '" + value + "' did not fail, but gave\n" + run.out);
            alone.push_back(std::nullopt);
            if (layouts.size() > 1)
                continue;
            // In a cache of one layout, it fails as -f fails with the ID of the app that does not
            // fit (unless an earlier entry of that ID is read first), or with one that the list
            // does not hold, for a fault of the list.
            std::uint32_t failing = 1;
            const auto holds_id = [&list](std::size_t count, std::uint32_t wanted) {
                return std::any_of(list.apps.begin(), list.apps.begin() + static_cast<std::ptrdiff_t>(count),
                                   [wanted](const cache_app& app) { return app.id == wanted; });
            };
            if (failed_at < list.apps.size()) {
                failing = list.apps[failed_at].id;
                if (holds_id(failed_at, failing))
                    continue;
            } else {
                while (holds_id(list.apps.size(), failing) || list.past_end == failing)
                    ++failing;
            }
            const run_outcome by_id = locate(zel, {std::to_string(failing)});
            ZEL_FUZZ_CHECK(run.error == by_id.error && run.out == by_id.out,
                           "-f '" + value + "' ended with\n" + run.out + run.error.value_or("") + "\nand -f " +
                               std::to_string(failing) + " with\n" + by_id.out + by_id.error.value_or(""));
            continue;
        }
        // Lendable apps first, then names equal to the one asked for, then games, then by ID.
        std::vector<std::tuple<bool, bool, bool, std::uint32_t>> order;
        for (const auto& [app, label] : *found)
            order.emplace_back(!lendable(app), search_form(label.name) != folded, search_form(label.type) != "game",
                               app);
        std::sort(order.begin(), order.end());
        std::vector<std::string> parts;
        for (std::size_t i = 0; i < order.size() && i < zel_virura::max_named_apps; ++i) {
            const std::uint32_t app = std::get<3>(order[i]);
            parts.push_back(app_part(app, true, found->at(app).name, holders, rank, zel));
        }
        const std::string quoted = "'" + printable(value) + "'";
        if (order.empty())
            parts.push_back("no app in Steam's app cache has a name like " + quoted + "\n");
        else if (order.size() == zel_virura::max_named_apps + 1)
            parts.push_back("1 more app has a name like " + quoted +
                            "; more of the name, or the app ID, narrows it down\n");
        else if (order.size() > zel_virura::max_named_apps)
            parts.push_back(std::to_string(order.size() - zel_virura::max_named_apps) + " more apps have a name like " +
                            quoted + "; more of the name, or the app ID, narrows it down\n");
        ZEL_FUZZ_CHECK(!run.error && run.out == joined(parts), "-f '" + value + "' gave\n" + run.out +
                                                                   run.error.value_or("") + "\nwhere it should be\n" +
                                                                   joined(parts));
        alone.push_back(parts);
    }

    // All values in one run: in a cache of one layout, a single pass reads what the runs of each
    // read, so it fails where one of them failed. Its parts are theirs in turn, unless an app
    // that it reads whole has another name as far as a search looks than at its end: read for
    // an ID, or taken for one name, it is shown for any name that its last name holds.
    const run_outcome all = locate(zel, values);
    if (layouts.size() > 1)
        return;
    std::vector<std::string> parts;
    bool failed = false;
    for (const auto& each : alone) {
        failed = failed || !each;
        if (each)
            parts.insert(parts.end(), each->begin(), each->end());
    }
    if (failed) {
        ZEL_FUZZ_CHECK(all.error, "the run of all values did not fail, but gave\n" + all.out);
        return;
    }
    ZEL_FUZZ_CHECK(!all.error, "the run of all values failed: " + all.error.value_or(""));
    if (list.apps.size() > 64)
        return;
    for (const cache_app& app : list.apps) {
        const read_alone whole = read_app_alone(bytes, app, layouts[0].version);
        if (whole.reads && probe_app(bytes, app, layouts[0].fixed_fields).name !=
                               (whole.label ? std::optional<std::string>(whole.label->name) : std::nullopt))
            return;
    }
    ZEL_FUZZ_CHECK(all.out == joined(parts),
                   "the run of all values gave\n" + all.out + "where it should be\n" + joined(parts));
}

void check_source(const std::vector<std::string>& parts)
{
    make_fixed_files();
    const bool own_app_cache = parts.size() > 5;
    zel_fuzz::write_text("steam/appcache/appinfo.vdf", own_app_cache ? parts[5] : app_cache());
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
            const run_outcome refused = locate(zel, values);
            ZEL_FUZZ_CHECK(refused.error == "neither an app ID nor a name: '" + value + "'",
                           "no error for '" + value + "': " + refused.error.value_or(""));
            ZEL_FUZZ_CHECK(refused.out.empty(), "a report before the error: " + refused.out);
            return;
        }
        targets.push_back(asked);
    }
    const auto lendable = [&](std::uint32_t app) {
        return std::any_of(packages.begin(), packages.end(), [&](const auto& package) {
            return expected_holders.count(package.first) != 0 &&
                   std::find(package.second.begin(), package.second.end(), app) != package.second.end();
        });
    };
    if (own_app_cache) {
        if (targets.size() == values.size())
            check_own_app_cache(zel, parts[5], values, expected_holders, rank, lendable);
        return;
    }

    // The report's apps: those asked for by ID, and those whose names hold a name asked for.
    std::vector<std::int64_t> reported_apps;
    if (targets.size() == values.size()) {
        const run_outcome located = locate(zel, values);
        ZEL_FUZZ_CHECK(!located.error, "an unexpected failure: " + located.error.value_or(""));
        // Each part of the report: an app, or a line about a name.
        std::vector<std::string> report_parts;
        for (const auto& asked : targets) {
            if (asked.id) {
                const std::int64_t id = *asked.id;
                const bool in_range = id >= 0 && static_cast<std::uint64_t>(id) <= largest_id;
                const auto app = static_cast<std::uint32_t>(id);
                const bool named = in_range && app_names.count(app) != 0;
                report_parts.push_back(app_part(id, named || (in_range && nameless_apps.count(app) != 0),
                                                named ? std::optional<std::string>(app_names.at(app)) : std::nullopt,
                                                expected_holders, rank, zel));
                reported_apps.push_back(id);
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
                const std::uint32_t app = std::get<2>(found[i]);
                reported_apps.push_back(app);
                if (i < zel_virura::max_named_apps)
                    report_parts.push_back(app_part(app, true, app_names.at(app), expected_holders, rank, zel));
            }
            const std::string quoted = "'" + printable(asked.name) + "'";
            if (found.empty())
                report_parts.push_back("no app in Steam's app cache has a name like " + quoted + "\n");
        }
        const std::string expected = joined(report_parts);
        ZEL_FUZZ_CHECK(located.out == expected, "the report is\n" + located.out + "where it should be\n" + expected);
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
    check_source(zel_fuzz::split_input(data, size, 6));
    set_zel_warning_output(nullptr);
    return 0;
}
