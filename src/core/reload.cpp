#include "core/reload.h"

#include <set>

merged_choices merge_choices(const share_choices& chosen, const share_map& shares,
                             const std::vector<std::string>& order)
{
    merged_choices merged;
    std::set<std::string> placed;
    for (const auto& uid : chosen.order) {
        if (!shares.contains(uid)) {
            merged.vanished.push_back(uid);
            continue;
        }
        if (!placed.insert(uid).second)
            continue;
        merged.choices.order.push_back(uid);
        auto state = chosen.enabled.find(uid);
        merged.choices.enabled[uid] = state != chosen.enabled.end() ? state->second : shares.at(uid).enabled;
    }
    for (const auto& uid : order) {
        if (!placed.insert(uid).second)
            continue;
        merged.added.push_back(uid);
        merged.choices.order.push_back(uid);
        merged.choices.enabled[uid] = shares.at(uid).enabled;
    }
    for (const auto& [uid, name] : chosen.typed_names)
        if (shares.contains(uid) && shares.at(uid).namefallback)
            merged.choices.typed_names[uid] = name;
    return merged;
}

merged_choices reload_shares(zel_virura& zel, const share_choices& chosen)
{
    // Cheap to keep: the shares hold handles on the documents they were read from.
    const auto settings = zel.settings;
    const auto shares = zel.share;
    const auto config = zel.vdf_config;
    const auto disabled = zel.vdf_disabled;
    const auto config_origin = zel.config_origin;
    const auto disabled_origin = zel.disabled_origin;
    const bool devices_missing = zel.authorized_device_missing;
    const auto names = zel.idlist;
    try {
        zel.read_shares();
        zel.gathernames();
    } catch (...) {
        zel.settings = settings;
        zel.share = shares;
        zel.vdf_config = config;
        zel.vdf_disabled = disabled;
        zel.config_origin = config_origin;
        zel.disabled_origin = disabled_origin;
        zel.authorized_device_missing = devices_missing;
        zel.idlist = names;
        throw;
    }
    return merge_choices(chosen, zel.share, zel.priority_order());
}
