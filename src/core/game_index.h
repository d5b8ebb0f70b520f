// What the window's game search knows of Steam's caches: every app of the app cache, its name
// and kind, and the packages held by lenders that grant it. It is read once, away from the
// window's thread, and then asked at each keystroke, so that a search never reads a file.
#pragma once

#include "core/controller.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class game_index {
public:
    /// One app that a search found.
    struct app {
        std::uint32_t id = 0;
        /// appinfo > common > name; nothing for an app that the cache holds without a name.
        std::optional<std::string> name;
    };

    /// One package that grants an app, with the lender IDs of the shares whose lenders hold it,
    /// in ascending order of their numbers.
    struct package_holders {
        std::uint32_t package = 0;
        std::vector<std::string> lenders;
    };

    /// What a search found: at most the apps asked for, in the order of `-f`'s report, and how
    /// many more match. `unknown_app` is set when the text is an app ID that the cache lacks.
    struct found {
        std::vector<app> apps;
        std::size_t more = 0;
        bool unknown_app = false;
    };

    /// Reads the licence lists of the lenders of `shares`, the package cache and the app cache of
    /// the Steam data folder `steam_data` (UTF-8), as `-f` reads them. Throws file_error and
    /// format_error with the words that `-f` fails with on the same files; what the readers
    /// print goes to `diagnostics`.
    static game_index read(const share_map& shares, const std::string& steam_data, std::ostream& diagnostics);

    /// The apps that `typed` names, taken as `-f` takes a value: an app ID its app, any other
    /// text the apps whose names hold it, ranked as `-f` ranks them; at most `limit`. Nothing
    /// for a text that is neither (blank, or only separators).
    found find(std::string_view typed, std::size_t limit) const;

    /// The packages held by a lender of the shares read (enabled or not) that grant `app`, in
    /// ascending order.
    std::vector<package_holders> holders(std::uint32_t app) const;

    /// How many apps the app cache holds, named or not.
    std::size_t app_count() const;

    game_index(game_index&&) noexcept;
    game_index& operator=(game_index&&) noexcept;
    ~game_index();

private:
    struct contents;
    explicit game_index(std::unique_ptr<contents> read);
    std::unique_ptr<contents> contents_;
};

/// One share as the window's table shows it at the moment.
struct shown_share {
    std::string uid;
    /// The name the table shows; empty, or the placeholder "Unknown Lender", when it shows none
    /// (the lender ID then names it).
    std::string name;
    bool enabled = false;
    /// Its place in the priority order, from 1.
    long long priority = 0;
};

/// The line that says, for the app chosen, whose copy Steam would use with the shares as
/// `table` shows them (the enabled share of highest priority whose lender holds a package that
/// grants it) and who else could lend it, for example "Half-Life 2 (220): you would play Ada's
/// copy; Grace and Alan could lend it too".
std::string lending_line(const game_index::app& chosen, const std::vector<game_index::package_holders>& holders,
                         const std::vector<shown_share>& table);
