// The source report: which shares' lenders hold a licence for a package that contains an app,
// from the lenders' licence lists and Steam's binary package and app caches.
#include "binvdf/binvdf.h"
#include "zel-virura/name_search.h"
#include "zel-virura/output.h"
#include "zel-virura/source_lookup.h"
#include "zel-virura/text.h"
#include "zel-virura/zel-virura.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

namespace fs = std::filesystem;

using source_lookup::target;

namespace {

// The values of -f, in the order given; throws data_error for one that is neither an app ID
// nor a name, before anything is read.
std::vector<target> read_targets(const option_lists& targetapps)
{
    std::vector<target> targets;
    for (const auto& values : targetapps) {
        for (const std::string& value : values) {
            std::optional<target> asked = source_lookup::parse_target(value);
            if (!asked)
                throw data_error("neither an app ID nor a name: '" + value + "'");
            targets.push_back(std::move(*asked));
        }
    }
    return targets;
}

// What a report asks of the app cache: the apps asked for by ID, and the parts of names.
struct app_request {
    binvdf::id_set wanted;
    std::vector<std::string> name_parts;
};

app_request app_request_of(const std::vector<target>& targets)
{
    app_request request;
    for (const target& asked : targets) {
        if (asked.is_name())
            request.name_parts.push_back(asked.folded);
        else
            request.wanted.insert(asked.app);
    }
    return request;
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

// Reads the caches for `request`: the apps asked for by ID and those whose names hold a part,
// into `found`, and the packages that lenders hold that grant one of them.
source_lookup::cache_reads read_report_caches(const share_map& shares, const fs::path& steam_data,
                                              const app_request& request, binvdf::app_search& found,
                                              std::ostream& diagnostics)
{
    const auto read_apps = [&request, &found](const std::string& file, std::ostream& printed) {
        std::vector<std::uint32_t> named;
        if (request.name_parts.empty()) {
            found.wanted = binvdf::parseappinfo(file, request.wanted, printed);
            return named;
        }
        found = binvdf::find_apps(file, request.wanted, holding_any(request.name_parts), printed);
        for (const binvdf::app_label& app : found.named)
            named.push_back(app.id);
        return named;
    };
    std::vector<std::uint32_t> asked;
    for (const std::int64_t app : request.wanted) {
        if (const auto id = source_lookup::app_id(app))
            asked.push_back(*id);
    }
    const auto wanted = request.name_parts.empty() ? source_lookup::packages_wanted::granting_asked
                                                   : source_lookup::packages_wanted::granting_found;
    return source_lookup::read_caches(shares, steam_data, read_apps, std::move(asked), wanted, diagnostics);
}

// Whether the app cache holds the app, and its appinfo > common > name there: many apps are
// in the cache without a name (only appid and public_only), and lenders may still hold them.
std::pair<bool, std::optional<std::string>> cached_name(const binvdf::app_cache& cache, std::int64_t target)
{
    const auto id = source_lookup::app_id(target);
    const auto app = id ? cache.apps.find(*id) : cache.apps.end();
    if (app == cache.apps.end())
        return {false, std::nullopt};
    const auto label = binvdf::label_of(app->first, app->second);
    return {true, label ? std::optional<std::string>(label->name) : std::nullopt};
}

// The apps of `named` (whose search forms are `folded_names`) whose names hold `part`, in the
// order of the report.
std::vector<const binvdf::app_label*> apps_named(const std::vector<binvdf::app_label>& named,
                                                 const std::vector<std::string>& folded_names, const std::string& part,
                                                 const std::map<std::uint32_t, std::set<std::uint32_t>>& lendable)
{
    std::vector<std::pair<source_lookup::match_rank, const binvdf::app_label*>> found;
    for (std::size_t i = 0; i < named.size(); ++i) {
        if (folded_names[i].find(part) == std::string::npos)
            continue;
        found.emplace_back(source_lookup::rank_match(named[i].id, folded_names[i], part,
                                                     source_lookup::is_game(named[i].type),
                                                     lendable.count(named[i].id) != 0),
                           &named[i]);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const binvdf::app_label*> apps;
    for (const auto& app : found)
        apps.push_back(app.second);
    return apps;
}

// Keeps of what the caches gave what a report prints: the packages that grant each app, and the
// lenders that hold each of those packages.
void keep_licence_maps(const source_lookup::cache_reads& reads,
                       std::map<std::uint32_t, std::set<std::string>>& pkg_to_uids,
                       std::map<std::uint32_t, std::set<std::uint32_t>>& app_to_pkg)
{
    pkg_to_uids.clear();
    app_to_pkg.clear();
    for (const auto& [package, apps] : reads.granting) {
        for (const std::uint32_t app : apps)
            app_to_pkg[app].insert(package);
    }
    if (reads.granting.empty())
        return;
    for (const auto& [package, lender] : reads.holders.held) {
        if (reads.granting.count(package) != 0)
            pkg_to_uids[package].insert(reads.holders.lenders[lender]);
    }
}

// Each lender ID's place in the priority order, from 1; an ID that stands there twice gets its
// last place.
std::map<std::string, long long> priorities(const std::vector<std::string>& order)
{
    std::map<std::string, long long> priority;
    long long position = 1;
    for (const std::string& uid : order)
        priority[uid] = position++;
    return priority;
}

// What a report knows of the apps' sources.
struct licence_maps {
    const std::map<std::uint32_t, std::set<std::string>>& pkg_to_uids;
    const std::map<std::uint32_t, std::set<std::uint32_t>>& app_to_pkg;
    const std::map<std::string, long long>& priority;
};

// The part of the report for one app.
app_sources sources_of(const licence_maps& maps, std::int64_t app, bool in_cache, std::optional<std::string> name)
{
    app_sources sources;
    sources.app = app;
    sources.in_cache = in_cache;
    sources.name = std::move(name);
    const auto id = source_lookup::app_id(app);
    const auto packages = id ? maps.app_to_pkg.find(*id) : maps.app_to_pkg.end();
    if (!in_cache || packages == maps.app_to_pkg.end())
        return sources;
    for (const std::uint32_t package : packages->second) {
        app_sources::package_lenders granted{package, {}};
        if (const auto holding = maps.pkg_to_uids.find(package); holding != maps.pkg_to_uids.end()) {
            for (const std::string& uid : holding->second) {
                const auto ranked = maps.priority.find(uid);
                if (ranked != maps.priority.end())
                    granted.lenders.emplace_back(ranked->second, uid);
            }
        }
        std::sort(granted.lenders.begin(), granted.lenders.end());
        sources.packages.push_back(std::move(granted));
    }
    return sources;
}

// The parts of the report for a name asked for: its apps, at most `shown`, then a line for the
// rest, or one line when there are none.
void add_named_parts(const licence_maps& maps, const target& asked, const std::vector<binvdf::app_label>& named,
                     const std::vector<std::string>& folded_names, std::size_t shown, std::vector<app_sources>& found)
{
    const std::vector<const binvdf::app_label*> matches =
        apps_named(named, folded_names, asked.folded, maps.app_to_pkg);
    for (std::size_t i = 0; i < matches.size() && i < shown; ++i)
        found.push_back(sources_of(maps, matches[i]->id, true, matches[i]->name));
    if (matches.empty() || matches.size() > shown) {
        app_sources line;
        line.name_asked = asked.value;
        line.more = matches.size() > shown ? matches.size() - shown : 0;
        found.push_back(std::move(line));
    }
}

}  // namespace

std::vector<app_sources> zel_virura::find_sources(const option_lists& targetapps, std::ostream& diagnostics)
{
    const std::vector<target> targets = read_targets(targetapps);
    const app_request request = app_request_of(targets);
    binvdf::app_search apps;
    const source_lookup::cache_reads reads =
        read_report_caches(share, files::native_path(steam_data_directory()), request, apps, diagnostics);
    keep_licence_maps(reads, pkg_to_uids, app_to_pkg);
    const std::map<std::string, long long> priority = priorities(priority_order());
    const licence_maps maps{pkg_to_uids, app_to_pkg, priority};

    std::vector<std::string> folded_names;
    folded_names.reserve(apps.named.size());
    for (const binvdf::app_label& app : apps.named)
        folded_names.push_back(search_form(app.name));
    std::vector<app_sources> found;
    for (const target& asked : targets) {
        if (asked.is_name()) {
            add_named_parts(maps, asked, apps.named, folded_names, max_named_apps, found);
        } else {
            auto [in_cache, name] = cached_name(apps.wanted, asked.app);
            found.push_back(sources_of(maps, asked.app, in_cache, std::move(name)));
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
