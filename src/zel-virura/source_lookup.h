// What the source report (-f) and the window's game search share: how a value asked for is
// taken, how the lenders' licence lists and Steam's caches are read for it, and how the apps
// whose names hold a text are ranked. Both find their apps the same way, so that the search
// shows what -f would report.
#pragma once

#include "binvdf/binvdf.h"
#include "zel-virura/zel-virura.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace source_lookup {

/// One value asked for: an app ID, or else a part of a name.
struct target {
    std::int64_t app = 0;
    std::string value;   // a name as given
    std::string folded;  // its search form; empty for an app ID

    bool is_name() const { return !folded.empty(); }
};

/// `text` as -f takes a value: a decimal whole number that fits 64 bits (white space around it,
/// a sign and leading zeros allowed) is an app ID, any other text with a letter or digit is a
/// name; nothing for a text that is neither.
std::optional<target> parse_target(const std::string& text);

/// `app` as an app ID, when it can be one: IDs are 32-bit, and no app has a negative one.
std::optional<std::uint32_t> app_id(std::int64_t app);

/// The packages of the lenders' licence lists, as pairs of a package and the lender's place in
/// `lenders`: flat, as the lists hold tens of thousands of licences.
struct licence_holders {
    std::vector<std::string> lenders;
    std::vector<std::pair<std::uint32_t, std::size_t>> held;

    std::vector<std::uint32_t> packages() const;
};

/// What the caches gave for the apps of a lookup: the lenders' licences, and the packages they
/// hold that grant one or more of the apps, each with those apps (`granting`), or, for a read
/// of every package that grants an app, each with every app it grants (`grants`).
struct cache_reads {
    licence_holders holders;
    binvdf::package_apps granting;
    binvdf::package_grants grants;
};

/// Reads the app cache at `app_file`, printing what its reader prints to `printed`, and keeps
/// what it found; returns the apps found whose packages are wanted too.
using app_reading = std::function<std::vector<std::uint32_t>(const std::string& app_file, std::ostream& printed)>;

/// Which packages a read of the caches wants: those that grant one of the apps asked for, also
/// one of the apps that the read of the app cache finds, or every package that grants an app.
enum class packages_wanted { granting_asked, granting_found, granting_any };

/// Reads the licence lists of the lenders of `shares` (enabled or not; a list that is missing or
/// does not read gives no packages) and the package cache of the Steam data folder
/// `steam_data`, for the packages lenders hold that `wanted` says, while `read_apps` reads its
/// app cache on a thread of its own. `apps` are the apps asked for; with granting_found, the
/// package cache is checked while the app cache is read, and those that `read_apps` returns are
/// asked for too. What the readers print goes to `diagnostics`, the app cache's after the
/// package cache's. Throws the package cache's file_error or format_error, then the app
/// cache's.
cache_reads read_caches(const share_map& shares, const std::filesystem::path& steam_data, const app_reading& read_apps,
                        std::vector<std::uint32_t> apps, packages_wanted wanted, std::ostream& diagnostics);

/// Whether an app of the kind `type` (appinfo > common > type) counts as a game in a ranking.
bool is_game(std::string_view type);

/// Where an app whose name holds the part asked for stands among the others: those that a
/// lender could lend first, then names equal to the part, then games before other kinds, then
/// by app ID.
struct match_rank {
    bool not_lendable = false;
    bool not_equal = false;
    bool not_game = false;
    std::uint32_t app = 0;

    bool operator<(const match_rank& other) const;
};

/// The rank of the app `app`, whose name's search form `folded_name` holds `part`.
match_rank rank_match(std::uint32_t app, std::string_view folded_name, std::string_view part, bool game, bool lendable);

}  // namespace source_lookup
