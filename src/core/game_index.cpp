// The game search's index: what -f would read for any app, read once and kept in flat arrays,
// so that each keystroke is a scan of the apps' search forms in memory.
#include "core/game_index.h"

#include "binvdf/binvdf.h"
#include "core/source_lookup.h"
#include "text/name_search.h"
#include "text/text.h"

#include <algorithm>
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
    /// The packages that lenders hold that grant an app, with those apps, and the licences.
    binvdf::package_grants grants;
    source_lookup::licence_holders licences;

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
};

namespace {

// Sorts `values` and removes repeated ones: by their bytes, least significant first, as a
// family's packages grant a few hundred thousand apps, which a comparison sort took long over.
void sort_unique(std::vector<std::uint32_t>& values)
{
    std::vector<std::uint32_t> other(values.size());
    for (unsigned shift = 0; shift < 32; shift += 8) {
        std::size_t starts[257] = {};
        for (const std::uint32_t value : values)
            ++starts[(value >> shift & 0xFF) + 1];
        for (std::size_t digit = 1; digit < 257; ++digit)
            starts[digit] += starts[digit - 1];
        for (const std::uint32_t value : values)
            other[starts[value >> shift & 0xFF]++] = value;
        values.swap(other);
    }
    values.erase(std::unique(values.begin(), values.end()), values.end());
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
    binvdf::app_listing listing;
    const auto read_apps = [&listing](const std::string& file, std::ostream& printed) {
        listing = binvdf::list_apps(file, printed);
        return std::vector<std::uint32_t>();
    };
    source_lookup::cache_reads reads =
        source_lookup::read_caches(shares, files::native_path(steam_data), read_apps, {},
                                   source_lookup::packages_wanted::granting_any, diagnostics);

    auto index = std::make_unique<contents>();
    contents& in = *index;
    in.ids = std::move(listing.ids);
    in.grants = std::move(reads.grants);
    in.licences = std::move(reads.holders);
    std::vector<std::uint32_t> lendable = in.grants.apps;
    sort_unique(lendable);

    in.named = std::move(listing.named);
    in.names = std::move(listing.names);
    in.name_ends = std::move(listing.name_ends);
    std::vector<bool> game_kinds;
    for (const std::string& type : listing.types)
        game_kinds.push_back(source_lookup::is_game(type));
    const std::size_t count = in.named.size();
    in.folded.reserve(in.names.size() + count);
    in.folded_ends.reserve(count);
    in.games.reserve(count);
    in.lendable.reserve(count);
    std::string form;
    auto granted = lendable.begin();
    for (std::size_t i = 0; i < count; ++i) {
        search_form(in.name(i), form);
        in.folded += form;
        in.folded_ends.push_back(in.folded.size());
        in.folded += '\0';
        in.games.push_back(game_kinds[listing.kinds[i]]);
        // Both ascend by app.
        while (granted != lendable.end() && *granted < in.named[i])
            ++granted;
        in.lendable.push_back(granted != lendable.end() && *granted == in.named[i]);
    }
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
        matches.emplace_back(
            source_lookup::rank_match(in.named[i], in.folded_name(i), part, in.games[i], in.lendable[i]), i);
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
    // Asked once for each app chosen: a pass over the packages costs less than an index of
    // them would at each read.
    const binvdf::package_grants& grants = in.grants;
    for (std::size_t i = 0; i < grants.packages.size(); ++i) {
        const auto first = grants.apps.begin() + static_cast<std::ptrdiff_t>(i == 0 ? 0 : grants.app_ends[i - 1]);
        const auto last = grants.apps.begin() + static_cast<std::ptrdiff_t>(grants.app_ends[i]);
        if (std::binary_search(first, last, granted))
            result.push_back({grants.packages[i], {}});
    }
    for (const auto& [package, lender] : in.licences.held) {
        const auto place = std::lower_bound(result.begin(), result.end(), package,
                                            [](const package_holders& a, std::uint32_t b) { return a.package < b; });
        if (place != result.end() && place->package == package)
            place->lenders.push_back(in.licences.lenders[lender]);
    }
    for (package_holders& package : result) {
        std::sort(package.lenders.begin(), package.lenders.end(), lower_lender);
        package.lenders.erase(std::unique(package.lenders.begin(), package.lenders.end()), package.lenders.end());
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
    // The placeholder names no one, and several lenders may show it: their IDs tell them apart.
    const auto called = [](const shown_share& share) {
        const bool named = !share.name.empty() && share.name != zel_share::placeholder_name;
        return printable(named ? share.name : share.uid);
    };
    for (const shown_share* share : lending)
        (share->enabled ? enabled : disabled).push_back(called(*share));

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
