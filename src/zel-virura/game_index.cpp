// The game search's index: what -f would read for any app, read once and kept in flat arrays,
// so that each keystroke is a scan of the apps' search forms in memory.
#include "zel-virura/game_index.h"

#include "binvdf/binvdf.h"
#include "zel-virura/name_search.h"
#include "zel-virura/source_lookup.h"
#include "zel-virura/text.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <tuple>
#include <utility>

struct game_index::contents {
    /// Every app ID of the app cache, ascending.
    std::vector<std::uint32_t> ids;
    /// The apps with names, ascending by ID: name i is names[name_ends[i-1], name_ends[i]).
    std::vector<std::uint32_t> named;
    std::string names;
    std::vector<std::size_t> name_ends;
    /// The names' search forms, each followed by a NUL, which no search form holds: so a match
    /// never runs from one name into the next. Search form i ends at folded_ends[i].
    std::string folded;
    std::vector<std::size_t> folded_ends;
    /// Of each named app: whether it is a game, and whether a lender holds a package granting it.
    std::vector<bool> games;
    std::vector<bool> lendable;
    /// (app, package) for each package held that grants an app, sorted.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> app_packages;
    /// (package, lender's place in `lenders`) for each licence of a package that grants an app.
    std::vector<std::pair<std::uint32_t, std::size_t>> package_lenders;
    std::vector<std::string> lenders;

    std::string_view name(std::size_t i) const
    {
        const std::size_t start = i == 0 ? 0 : name_ends[i - 1];
        return std::string_view(names).substr(start, name_ends[i] - start);
    }
    std::size_t folded_start(std::size_t i) const { return i == 0 ? 0 : folded_ends[i - 1] + 1; }
    std::string_view folded_name(std::size_t i) const
    {
        return std::string_view(folded).substr(folded_start(i), folded_ends[i] - folded_start(i));
    }
    bool holds_package(std::uint32_t app) const
    {
        const auto at = std::lower_bound(app_packages.begin(), app_packages.end(), std::make_pair(app, std::uint32_t{0}));
        return at != app_packages.end() && at->first == app;
    }
};

namespace {

// The app cache as the index reads it: every app's ID, and the labels of the named ones.
struct app_listing {
    std::vector<std::uint32_t> ids;
    std::vector<binvdf::app_label> named;
};

app_listing list_every_app(const std::string& file, std::ostream& printed)
{
    app_listing listing;
    binvdf::app_search search = binvdf::find_apps(file, {}, [](std::string_view) { return true; }, printed);
    listing.named = std::move(search.named);
    for (const binvdf::app_label& app : listing.named)
        listing.ids.push_back(app.id);
    return listing;
}

// Lender IDs in ascending order of their numbers (they are plain decimals, maybe with leading
// zeros).
bool lower_lender(const std::string& a, const std::string& b)
{
    const auto significant = [](const std::string& uid) {
        return std::string_view(uid).substr(std::min(uid.find_first_not_of('0'), uid.size()));
    };
    const std::string_view x = significant(a);
    const std::string_view y = significant(b);
    return std::make_tuple(x.size(), x, a) < std::make_tuple(y.size(), y, b);
}

}  // namespace

game_index::game_index(std::unique_ptr<contents> read) : contents_(std::move(read)) {}
game_index::game_index(game_index&&) noexcept = default;
game_index& game_index::operator=(game_index&&) noexcept = default;
game_index::~game_index() = default;

game_index game_index::read(const share_map& shares, const std::string& steam_data, std::ostream& diagnostics)
{
    app_listing listing;
    const auto read_apps = [&listing](const std::string& file, std::ostream& printed) {
        listing = list_every_app(file, printed);
        return listing.ids;
    };
    const source_lookup::cache_reads reads =
        source_lookup::read_caches(shares, files::native_path(steam_data), read_apps, {}, true, diagnostics);

    auto index = std::make_unique<contents>();
    contents& in = *index;
    in.ids = std::move(listing.ids);
    std::sort(in.ids.begin(), in.ids.end());
    in.ids.erase(std::unique(in.ids.begin(), in.ids.end()), in.ids.end());
    for (const auto& [package, apps] : reads.granting) {
        for (const std::uint32_t app : apps)
            in.app_packages.emplace_back(app, package);
    }
    std::sort(in.app_packages.begin(), in.app_packages.end());
    for (const auto& held : reads.holders.held) {
        if (reads.granting.count(held.first) != 0)
            in.package_lenders.push_back(held);
    }
    std::sort(in.package_lenders.begin(), in.package_lenders.end());
    in.package_lenders.erase(std::unique(in.package_lenders.begin(), in.package_lenders.end()),
                             in.package_lenders.end());
    in.lenders = reads.holders.lenders;

    const std::size_t count = listing.named.size();
    in.named.reserve(count);
    in.name_ends.reserve(count);
    in.folded_ends.reserve(count);
    in.games.reserve(count);
    in.lendable.reserve(count);
    std::string form;
    for (const binvdf::app_label& app : listing.named) {
        in.named.push_back(app.id);
        in.names += app.name;
        in.name_ends.push_back(in.names.size());
        search_form(app.name, form);
        in.folded += form;
        in.folded_ends.push_back(in.folded.size());
        in.folded += '\0';
        in.games.push_back(source_lookup::is_game(app.type));
        in.lendable.push_back(in.holds_package(app.id));
    }
    in.names.shrink_to_fit();
    in.folded.shrink_to_fit();
    return game_index(std::move(index));
}

std::size_t game_index::app_count() const
{
    return contents_->ids.size();
}

game_index::found game_index::find(std::string_view typed, std::size_t limit) const
{
    const contents& in = *contents_;
    found result;
    const std::optional<source_lookup::target> asked = source_lookup::parse_target(std::string(typed));
    if (!asked)
        return result;
    if (!asked->is_name()) {
        const auto id = source_lookup::app_id(asked->app);
        if (!id || !std::binary_search(in.ids.begin(), in.ids.end(), *id)) {
            result.unknown_app = true;
            return result;
        }
        app chosen{*id, std::nullopt};
        const auto named = std::lower_bound(in.named.begin(), in.named.end(), *id);
        if (named != in.named.end() && *named == *id)
            chosen.name = std::string(in.name(static_cast<std::size_t>(named - in.named.begin())));
        if (limit == 0)
            result.more = 1;
        else
            result.apps.push_back(std::move(chosen));
        return result;
    }

    const std::string_view part = asked->folded;
    const std::string_view all = in.folded;
    std::vector<std::pair<source_lookup::match_rank, std::size_t>> matches;
    for (std::size_t at = all.find(part); at != std::string_view::npos; at = all.find(part, at)) {
        const auto i = static_cast<std::size_t>(std::upper_bound(in.folded_ends.begin(), in.folded_ends.end(), at) -
                                                in.folded_ends.begin());
        matches.emplace_back(source_lookup::rank_match(in.named[i], in.folded_name(i), part, in.games[i], in.lendable[i]),
                             i);
        at = in.folded_ends[i] + 1;
    }
    const std::size_t shown = std::min(limit, matches.size());
    const auto lower = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::partial_sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(shown), matches.end(), lower);
    for (std::size_t k = 0; k < shown; ++k) {
        const std::size_t i = matches[k].second;
        result.apps.push_back({in.named[i], std::string(in.name(i))});
    }
    result.more = matches.size() - shown;
    return result;
}

std::vector<game_index::package_holders> game_index::holders(std::uint32_t granted) const
{
    const contents& in = *contents_;
    std::vector<package_holders> result;
    const auto first = std::lower_bound(in.app_packages.begin(), in.app_packages.end(),
                                        std::make_pair(granted, std::uint32_t{0}));
    for (auto at = first; at != in.app_packages.end() && at->first == granted; ++at) {
        package_holders granting{at->second, {}};
        const auto lenders = std::equal_range(
            in.package_lenders.begin(), in.package_lenders.end(), std::make_pair(at->second, std::size_t{0}),
            [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto lender = lenders.first; lender != lenders.second; ++lender)
            granting.lenders.push_back(in.lenders[lender->second]);
        std::sort(granting.lenders.begin(), granting.lenders.end(), lower_lender);
        granting.lenders.erase(std::unique(granting.lenders.begin(), granting.lenders.end()), granting.lenders.end());
        result.push_back(std::move(granting));
    }
    return result;
}

namespace {

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0)
            text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

// ", whose share is disabled" or, for several, ", whose shares are disabled".
std::string disabled_note(std::size_t count)
{
    return count == 1 ? ", whose share is disabled" : ", whose shares are disabled";
}

}  // namespace

std::string lending_line(const game_index::app& chosen, const std::vector<game_index::package_holders>& holders,
                         const std::vector<shown_share>& table)
{
    std::string line = chosen.name ? printable(*chosen.name) + " (" + std::to_string(chosen.id) + ")"
                                   : "app " + std::to_string(chosen.id) + " (no name in Steam's app cache)";
    const auto holds = [&holders](const std::string& uid) {
        return std::any_of(holders.begin(), holders.end(), [&uid](const game_index::package_holders& package) {
            return std::find(package.lenders.begin(), package.lenders.end(), uid) != package.lenders.end();
        });
    };
    std::vector<const shown_share*> lending;
    for (const shown_share& share : table) {
        if (holds(share.uid))
            lending.push_back(&share);
    }
    std::stable_sort(lending.begin(), lending.end(),
                     [](const shown_share* a, const shown_share* b) { return a->priority < b->priority; });
    std::vector<std::string> enabled;
    std::vector<std::string> disabled;
    for (const shown_share* share : lending)
        (share->enabled ? enabled : disabled).push_back(printable(share->name.empty() ? share->uid : share->name));

    if (enabled.empty() && disabled.empty())
        return line + ": no lender has it";
    if (enabled.empty())
        return line + ": only " + listed(disabled) + disabled_note(disabled.size()) + ", could lend it";
    line += ": you would play " + enabled.front() + "'s copy";
    enabled.erase(enabled.begin());
    if (!enabled.empty()) {
        line += "; " + listed(enabled) + " could lend it too";
        if (!disabled.empty())
            line += ", and " + listed(disabled) + disabled_note(disabled.size());
    } else if (!disabled.empty()) {
        line += "; " + listed(disabled) + disabled_note(disabled.size()) + ", could lend it too";
    }
    return line;
}
