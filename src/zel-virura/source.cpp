// The source report: which shares' lenders hold a licence for a package that contains an app,
// from the lenders' licence lists and Steam's binary package and app caches.
#include "binvdf/binvdf.h"
#include "text/name_search.h"
#include "text/text.h"
#include "vdf/section_keys.h"
#include "zel-virura/output.h"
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
#include <tuple>
#include <utility>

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

// One value of -f: an app ID, or else a part of a name.
struct target {
    std::int64_t app = 0;
    std::string value;   // a name as given
    std::string folded;  // its search form; empty for an app ID
};

target read_target(const std::string& text)
{
    target read;
    const auto number = read_whole_number(text);
    const std::uint64_t largest =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (number && number->negative ? 1 : 0);
    const auto value = number ? bounded_value(number->digits, largest) : std::nullopt;
    if (!value) {
        read.value = text;
        read.folded = search_form(text);
        if (read.folded.empty())
            throw data_error("neither an app ID nor a name: '" + text + "'");
        return read;
    }
    if (!number->negative)
        read.app = static_cast<std::int64_t>(*value);
    else  // The most negative value has no positive counterpart.
        read.app = *value == 0 ? 0 : -static_cast<std::int64_t>(*value - 1) - 1;
    return read;
}

bool is_name(const target& asked)
{
    return !asked.folded.empty();
}

// Lender IDs name directories below userdata; only plain digits may, so that no key of
// config.vdf can lead the path out of it.
bool plain_decimal(const std::string& uid)
{
    return !uid.empty() && std::all_of(uid.begin(), uid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the app cache holds the app, and its appinfo > common > name there: many apps are
// in the cache without a name (only appid and public_only), and lenders may still hold them.
std::pair<bool, std::optional<std::string>> cached_name(const binvdf::app_cache& cache, std::int64_t target)
{
    if (target < 0 || static_cast<std::uint64_t>(target) > largest_id)
        return {false, std::nullopt};
    const auto app = cache.apps.find(static_cast<std::uint32_t>(target));
    if (app == cache.apps.end())
        return {false, std::nullopt};
    const auto label = binvdf::label_of(app->first, app->second);
    return {true, label ? std::optional<std::string>(label->name) : std::nullopt};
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

// A filter that takes the names whose search forms hold one of `parts`.
binvdf::name_filter holding_any(const std::vector<std::string>& parts)
{
    return [&parts, folded = std::string()](std::string_view name) mutable {
        search_form(name, folded);
        return std::any_of(parts.begin(), parts.end(),
                           [&folded](const std::string& part) { return folded.find(part) != std::string::npos; });
    };
}

// The app cache as a report reads it, with what the reader printed and how it failed.
struct app_read {
    binvdf::app_search apps;
    std::string diagnostics;
    std::exception_ptr failure;
};

// Reads the app cache, for the apps `wanted` and, when there are any, the names that hold one
// of `name_parts`, on a thread of its own, while the licence lists and the package cache are
// read: it takes about as long as they do, and a second core does it meanwhile. Where no
// thread can be had, it is read when its result is asked for.
std::future<app_read> read_apps_aside(const std::string& file, const binvdf::id_set& wanted,
                                      const std::vector<std::string>& name_parts)
{
    const auto read = [&file, &wanted, &name_parts] {
        app_read result;
        std::ostringstream printed;
        try {
            if (name_parts.empty())
                result.apps.wanted = binvdf::parseappinfo(file, wanted, printed);
            else
                result.apps = binvdf::find_apps(file, wanted, holding_any(name_parts), printed);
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

// The result of the read, after its diagnostics.
app_read finish_read(std::future<app_read>& reading, std::ostream& diagnostics)
{
    app_read read = reading.get();
    diagnostics << read.diagnostics;
    return read;
}

// The apps of `named` (whose search forms are `folded_names`) whose names hold `part`, in the
// order of the report: those that a lender could lend (that `lendable` holds) first, then
// names equal to it, then games before other kinds of app, then by app ID.
std::vector<const binvdf::app_label*> apps_named(const std::vector<binvdf::app_label>& named,
                                                 const std::vector<std::string>& folded_names, const std::string& part,
                                                 const std::map<std::uint32_t, std::set<std::uint32_t>>& lendable)
{
    std::vector<std::tuple<bool, bool, bool, std::uint32_t, const binvdf::app_label*>> found;
    for (std::size_t i = 0; i < named.size(); ++i) {
        if (folded_names[i].find(part) == std::string::npos)
            continue;
        found.emplace_back(lendable.count(named[i].id) == 0, folded_names[i] != part,
                           search_form(named[i].type) != "game", named[i].id, &named[i]);
    }
    std::sort(found.begin(), found.end());
    std::vector<const binvdf::app_label*> apps;
    for (const auto& app : found)
        apps.push_back(std::get<4>(app));
    return apps;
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
    std::vector<target> targets;
    for (const auto& values : targetapps) {
        for (const std::string& value : values)
            targets.push_back(read_target(value));
    }
    binvdf::id_set wanted_apps;
    std::vector<std::string> name_parts;
    for (const target& asked : targets) {
        if (is_name(asked))
            name_parts.push_back(asked.folded);
        else
            wanted_apps.insert(asked.app);
    }

    // Only what the report prints is gathered: the lenders of the packages that grant a target.
    pkg_to_uids.clear();
    app_to_pkg.clear();
    const fs::path steam_data = files::native_path(steam_data_directory());
    const std::string app_file = files::utf8_path(steam_data / "appcache" / "appinfo.vdf");
    std::future<app_read> reading = read_apps_aside(app_file, wanted_apps, name_parts);
    const licence_holders holders = read_licences(share, steam_data);
    std::vector<std::uint32_t> target_ids;
    for (const std::int64_t app : wanted_apps) {
        if (app >= 0 && static_cast<std::uint64_t>(app) <= largest_id)
            target_ids.push_back(static_cast<std::uint32_t>(app));
    }
    // The apps found by name are targets too: the package cache is checked while they are
    // found, and they are asked for once it has been.
    std::optional<app_read> read;
    const auto targets_found = [&]() {
        if (!read) {
            read = finish_read(reading, diagnostics);
            if (!read->failure) {
                for (const binvdf::app_label& app : read->apps.named)
                    target_ids.push_back(app.id);
            }
        }
        return target_ids;
    };
    const binvdf::package_apps granting =
        name_parts.empty()
            ? binvdf::find_package_apps(package_cache_file(steam_data), holders.packages(), target_ids, diagnostics)
            : binvdf::find_package_apps_later(package_cache_file(steam_data), holders.packages(), targets_found,
                                              diagnostics);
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
    if (!read)
        read = finish_read(reading, diagnostics);
    if (read->failure)
        std::rethrow_exception(read->failure);

    std::map<std::string, long long> priority;
    long long position = 1;
    for (const std::string& uid : priority_order())
        priority[uid] = position++;
    const auto sources_of = [this, &priority](std::int64_t app, bool in_cache, std::optional<std::string> name) {
        app_sources sources;
        sources.app = app;
        sources.in_cache = in_cache;
        sources.name = std::move(name);
        const auto packages = app >= 0 ? app_to_pkg.find(static_cast<std::uint32_t>(app)) : app_to_pkg.end();
        if (in_cache && packages != app_to_pkg.end()) {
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
        return sources;
    };

    const std::vector<binvdf::app_label>& named = read->apps.named;
    std::vector<std::string> folded_names;
    folded_names.reserve(named.size());
    for (const binvdf::app_label& app : named)
        folded_names.push_back(search_form(app.name));
    std::vector<app_sources> found;
    for (const target& asked : targets) {
        if (!is_name(asked)) {
            auto [in_cache, name] = cached_name(read->apps.wanted, asked.app);
            found.push_back(sources_of(asked.app, in_cache, std::move(name)));
            continue;
        }
        const std::vector<const binvdf::app_label*> apps = apps_named(named, folded_names, asked.folded, app_to_pkg);
        for (std::size_t i = 0; i < apps.size() && i < max_named_apps; ++i)
            found.push_back(sources_of(apps[i]->id, true, apps[i]->name));
        if (apps.empty() || apps.size() > max_named_apps) {
            app_sources line;
            line.name_asked = asked.value;
            line.more = apps.size() > max_named_apps ? apps.size() - max_named_apps : 0;
            found.push_back(std::move(line));
        }
    }
    return found;
}

void zel_virura::print_sources(const std::vector<app_sources>& found) const
{
    std::ostream& out = zel_output();
    // One lender ID column for the whole report, as wide as its widest ID.
    std::size_t id_width = zel_share::min_id_width;
    for (const app_sources& sources : found)
        for (const auto& package : sources.packages)
            for (const auto& lender : package.lenders)
                id_width = std::max(id_width, lender_id_width(lender.second));
    for (const app_sources& sources : found) {
        if (found.size() > 1)
            out << "\n";
        if (!sources.name_asked.empty()) {
            const std::string asked = "'" + printable(sources.name_asked) + "'";
            if (sources.more == 0)
                out << "no app in Steam's app cache has a name like " << asked << "\n";
            else if (sources.more == 1)
                out << "1 more app has a name like " << asked << "; more of the name, or the app ID, narrows it down\n";
            else
                out << sources.more << " more apps have a name like " << asked
                    << "; more of the name, or the app ID, narrows it down\n";
            continue;
        }
        if (!sources.in_cache) {
            out << "unknown app " << sources.app << "\n";
            continue;
        }
        if (sources.name)
            out << "sources for app " << sources.app << " (" << printable(*sources.name) << "):\n";
        else
            out << "sources for app " << sources.app << " (no name in Steam's app cache):\n";
        if (sources.packages.empty()) {
            out << " none\n";
            continue;
        }
        for (const auto& [package, lenders] : sources.packages) {
            const std::string id = std::to_string(package);
            out << " package " << std::string(id.size() < 6 ? 6 - id.size() : 0, ' ') << id << ":\n";
            for (const auto& [rank, uid] : lenders)
                share.at(uid).printshare(rank, false, id_width);
        }
    }
}

void zel_virura::locate_source(const option_lists& targetapps)
{
    print_sources(find_sources(targetapps, zel_output()));
}
