// The source report: which shares' lenders hold a licence for a package that contains an app,
// from the lenders' licence lists and Steam's binary package and app caches.
#include "binvdf/binvdf.h"
#include "vdf/section_keys.h"
#include "zel-virura/output.h"
#include "zel-virura/text.h"
#include "zel-virura/zel-virura.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t largest_id = std::numeric_limits<std::uint32_t>::max();

// A decimal whole number as written: optional white space around it, an optional sign, digits.
struct whole_number {
    bool negative = false;
    std::string_view digits;  // without leading zeros; empty for zero
};

std::optional<whole_number> read_whole_number(std::string_view text)
{
    constexpr std::string_view white_space = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(white_space);
    if (first == std::string_view::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(white_space) - first + 1);
    whole_number number;
    if (text.front() == '+' || text.front() == '-') {
        number.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    number.digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    return number;
}

// The value of `digits` when it is at most `largest`.
std::optional<std::uint64_t> bounded_value(std::string_view digits, std::uint64_t largest)
{
    std::uint64_t value = 0;
    for (const char digit : digits) {
        const auto next = static_cast<std::uint64_t>(digit - '0');
        if (value > (largest - next) / 10)
            return std::nullopt;
        value = value * 10 + next;
    }
    return value;
}

// The package ID that a licence key names; nothing when the key is a whole number that can
// be no package's ID. Throws std::invalid_argument when the key is not a whole number.
std::optional<std::uint32_t> licence_package(const std::string& key)
{
    const auto number = read_whole_number(key);
    if (!number)
        throw std::invalid_argument("not a whole number");
    if (number->negative && !number->digits.empty())
        return std::nullopt;
    const auto value = bounded_value(number->digits, largest_id);
    if (!value)
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::int64_t target_app(const std::string& text)
{
    const auto number = read_whole_number(text);
    const std::uint64_t largest =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (number && number->negative ? 1 : 0);
    const auto value = number ? bounded_value(number->digits, largest) : std::nullopt;
    if (!value)
        throw data_error("not an app ID: '" + text + "'");
    if (!number->negative)
        return static_cast<std::int64_t>(*value);
    // The most negative value has no positive counterpart.
    return *value == 0 ? 0 : -static_cast<std::int64_t>(*value - 1) - 1;
}

// Lender IDs name directories below userdata; only plain digits may, so that no key of
// config.vdf can lead the path out of it.
bool plain_decimal(const std::string& uid)
{
    return !uid.empty() && std::all_of(uid.begin(), uid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text of appinfo > common > name, or nothing when any of them is missing.
std::optional<std::string> app_name(const binvdf::app_cache& cache, std::int64_t target)
{
    if (target < 0 || static_cast<std::uint64_t>(target) > largest_id)
        return std::nullopt;
    const auto app = cache.apps.find(static_cast<std::uint32_t>(target));
    if (app == cache.apps.end())
        return std::nullopt;
    const auto appinfo = app->second.find_record("appinfo");
    const auto common = appinfo ? appinfo->find_record("common") : std::nullopt;
    const auto name = common ? common->find("name") : std::nullopt;
    if (!name || name->is_record())
        return std::nullopt;
    if (name->is_integer())
        return std::to_string(name->as_integer());
    return std::string(name->as_text());
}

// The packages a licence list names: the keys of UserLocalConfigStore > Licenses, read without
// building the document (a family's lists hold tens of thousands of licences, and the tree cost
// more than the rest of the report), up to the first key that is no whole number. Nothing when
// the file cannot be read or is not a document that VdfFile would read.
std::optional<std::vector<std::uint32_t>> read_licence_list(const fs::path& path)
{
    std::optional<std::vector<std::string>> keys;
    try {
        keys = vdf::section_keys(vdf::file_bytes(files::utf8_path(path)), "UserLocalConfigStore", "Licenses");
    } catch (const file_error&) {
        return std::nullopt;
    }
    if (!keys)
        return std::nullopt;
    std::vector<std::uint32_t> packages;
    for (const std::string& key : *keys) {
        try {
            if (const auto package = licence_package(key))
                packages.push_back(*package);
        } catch (const std::invalid_argument&) {
            break;
        }
    }
    return packages;
}

// The packages of the lenders' licence lists, as pairs of a package and the lender's place in
// `lenders`: flat, as the lists hold tens of thousands of licences of which a report names few.
struct licence_holders {
    std::vector<std::string> lenders;
    std::vector<std::pair<std::uint32_t, std::size_t>> held;

    std::vector<std::uint32_t> packages() const
    {
        std::vector<std::uint32_t> ids;
        ids.reserve(held.size());
        for (const auto& [package, lender] : held)
            ids.push_back(package);
        return ids;
    }
};

// A licence list that is missing, unreadable or malformed gives no packages; one whose keys
// stop being package numbers gives those before.
licence_holders read_licences(const share_map& shares, const fs::path& steam_data)
{
    licence_holders holders;
    for (const zel_share& lender : shares) {
        if (!plain_decimal(lender.uid))
            continue;
        const std::size_t place = holders.lenders.size();
        holders.lenders.push_back(lender.uid);
        if (const auto packages =
                read_licence_list(steam_data / "userdata" / lender.uid / "config" / "localconfig.vdf")) {
            for (const std::uint32_t package : *packages)
                holders.held.emplace_back(package, place);
        }
    }
    return holders;
}

std::string package_cache_file(const fs::path& steam_data)
{
    return files::utf8_path(steam_data / "appcache" / "packageinfo.vdf");
}

// The app cache as a report reads it, with what the reader printed and how it failed.
struct app_read {
    binvdf::app_cache apps;
    std::string diagnostics;
    std::exception_ptr failure;
};

// Reads the app cache on a thread of its own, while the licence lists and the package cache
// are read: it takes about as long as they do, and a second core does it meanwhile. Where no
// thread can be had, it is read when its result is asked for.
std::future<app_read> read_apps_aside(const std::string& file, const binvdf::id_set& wanted)
{
    const auto read = [&file, &wanted] {
        app_read result;
        std::ostringstream printed;
        try {
            result.apps = binvdf::parseappinfo(file, wanted, printed);
        } catch (...) {
            result.failure = std::current_exception();
        }
        result.diagnostics = printed.str();
        return result;
    };
    try {
        return std::async(std::launch::async, read);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, read);
    }
}

}  // namespace

void zel_virura::gather_source()
{
    pkg_to_uids.clear();
    app_to_pkg.clear();
    const fs::path steam_data = files::native_path(steam_data_directory());
    const licence_holders holders = read_licences(share, steam_data);
    for (const auto& [package, lender] : holders.held)
        pkg_to_uids[package].insert(holders.lenders[lender]);

    const auto packages = binvdf::parsepkginfo(package_cache_file(steam_data), {}, zel_output());
    for (const auto& [id, package] : packages.pkgs) {
        if (pkg_to_uids.count(id) == 0)
            continue;
        for (const std::uint32_t app : binvdf::package_app_ids(id, package))
            app_to_pkg[app].insert(id);
    }
}

std::vector<app_sources> zel_virura::find_sources(const option_lists& targetapps, std::ostream& diagnostics)
{
    std::vector<std::int64_t> targets;
    for (const auto& values : targetapps) {
        for (const std::string& value : values)
            targets.push_back(target_app(value));
    }

    // Only what the report prints is gathered: the lenders of the packages that grant a target.
    pkg_to_uids.clear();
    app_to_pkg.clear();
    const fs::path steam_data = files::native_path(steam_data_directory());
    const binvdf::id_set wanted_apps(targets.begin(), targets.end());
    const std::string app_file = files::utf8_path(steam_data / "appcache" / "appinfo.vdf");
    std::future<app_read> reading = read_apps_aside(app_file, wanted_apps);
    const licence_holders holders = read_licences(share, steam_data);
    std::vector<std::uint32_t> target_ids;
    for (const std::int64_t target : targets) {
        if (target >= 0 && static_cast<std::uint64_t>(target) <= largest_id)
            target_ids.push_back(static_cast<std::uint32_t>(target));
    }
    const binvdf::package_apps granting =
        binvdf::find_package_apps(package_cache_file(steam_data), holders.packages(), target_ids, diagnostics);
    for (const auto& [package, apps] : granting) {
        for (const std::uint32_t app : apps)
            app_to_pkg[app].insert(package);
    }
    if (!granting.empty()) {
        for (const auto& [package, lender] : holders.held) {
            if (granting.count(package) != 0)
                pkg_to_uids[package].insert(holders.lenders[lender]);
        }
    }

    std::map<std::string, long long> priority;
    long long position = 1;
    for (const std::string& uid : priority_order())
        priority[uid] = position++;

    app_read read = reading.get();
    diagnostics << read.diagnostics;
    if (read.failure)
        std::rethrow_exception(read.failure);

    std::vector<app_sources> found;
    for (const std::int64_t target : targets) {
        app_sources sources;
        sources.app = target;
        sources.name = app_name(read.apps, target);
        const auto packages = target >= 0 ? app_to_pkg.find(static_cast<std::uint32_t>(target)) : app_to_pkg.end();
        if (sources.name && packages != app_to_pkg.end()) {
            for (const std::uint32_t package : packages->second) {
                app_sources::package_lenders granted{package, {}};
                if (const auto holding = pkg_to_uids.find(package); holding != pkg_to_uids.end()) {
                    for (const std::string& uid : holding->second) {
                        const auto ranked = priority.find(uid);
                        if (ranked != priority.end())
                            granted.lenders.emplace_back(ranked->second, uid);
                    }
                }
                std::sort(granted.lenders.begin(), granted.lenders.end());
                sources.packages.push_back(std::move(granted));
            }
        }
        found.push_back(std::move(sources));
    }
    return found;
}

void zel_virura::print_sources(const std::vector<app_sources>& found) const
{
    std::ostream& out = zel_output();
    for (const app_sources& sources : found) {
        if (found.size() > 1)
            out << "\n";
        if (!sources.name) {
            out << "unknown app " << sources.app << "\n";
            continue;
        }
        out << "sources for app " << sources.app << " (" << printable(*sources.name) << "):\n";
        if (sources.packages.empty()) {
            out << " none\n";
            continue;
        }
        for (const auto& [package, lenders] : sources.packages) {
            const std::string id = std::to_string(package);
            out << " package " << std::string(id.size() < 6 ? 6 - id.size() : 0, ' ') << id << ":\n";
            for (const auto& [rank, uid] : lenders)
                share.at(uid).printshare(rank, false);
        }
    }
}

void zel_virura::locate_source(const option_lists& targetapps)
{
    print_sources(find_sources(targetapps, zel_output()));
}
