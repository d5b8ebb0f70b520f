// Reading the share files again while an edit is open, and putting the person's choices back
// onto the shares as the files hold them now.
#pragma once

#include "core/controller.h"

#include <map>
#include <string>
#include <vector>

/// What the person chose for the shares, by lender ID.
struct share_choices {
    /// Every share the person saw, in the chosen priority order, highest first.
    std::vector<std::string> order;
    /// Whether each share is to be enabled.
    std::map<std::string, bool> enabled;
    /// The names the person typed, by lender ID.
    name_table typed_names;
};

/// The person's choices put onto the shares as they are now.
struct merged_choices {
    /// For every share now and no other: the chosen order with the new shares after it, the
    /// chosen states with the new shares' own, and the typed names that still have a place.
    share_choices choices;
    /// The shares that the choices do not know, in the order read_shares added them.
    std::vector<std::string> added;
    /// The lender IDs of the choices that are no longer shares, in the chosen order.
    std::vector<std::string> vanished;
};

/// Puts `chosen` onto `shares`, whose priority order is `order` (as read_shares leaves them):
/// shares keep their chosen place and state; shares that `chosen` lacks follow in their place
/// in `order`, enabled as their file has them; a typed name is kept only for a lender that no
/// source names (the share's namefallback), as a found name replaces a typed one.
merged_choices merge_choices(const share_choices& chosen, const share_map& shares,
                             const std::vector<std::string>& order);

/// Reads both share files again and the lender names (read_shares, then gathernames), in
/// memory only, and merges `chosen` onto the shares read. Throws what read_shares and
/// gathernames throw, with the controller as it was.
merged_choices reload_shares(zel_virura& zel, const share_choices& chosen);
