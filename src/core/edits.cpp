#include "core/edits.h"

#include <set>

void apply_share_edits(zel_virura& zel, const share_edits& edits)
{
    // Switches first, then enables, then disables: a share named by -d always ends disabled.
    if (edits.enable_others || edits.disable_others)
        for (auto& share : zel.share)
            share.enabled = edits.enable_others;
    for (const auto& uid : zel.getallids(edits.enable))
        zel.share.at(uid).enabled = true;
    for (const auto& uid : zel.getallids(edits.disable))
        zel.share.at(uid).enabled = false;

    if (edits.high_priority.empty() && edits.low_priority.empty())
        return;
    std::set<std::string> done;
    std::vector<std::string> first;
    std::vector<std::string> keep;
    std::vector<std::string> last;
    for (const auto& uid : zel.getallids(edits.high_priority))
        if (done.insert(uid).second)
            first.push_back(uid);
    for (const auto& uid : zel.getallids(edits.low_priority))
        if (done.insert(uid).second)
            last.push_back(uid);
    for (const auto& uid : zel.priority_order())
        if (!done.count(uid))
            keep.push_back(uid);
    first.insert(first.end(), keep.begin(), keep.end());
    first.insert(first.end(), last.begin(), last.end());
    zel.set_priority_order(first);
}
