// The share edits of the command line, applied to the shares in memory.
#pragma once

#include "core/controller.h"

struct share_edits {
    bool enable_others = false;
    bool disable_others = false;
    option_lists enable;
    option_lists disable;
    option_lists high_priority;
    option_lists low_priority;
};

/// Enables, disables and re-prioritises the shares in memory; prints "Error: can't find"
/// for each item that names no share. Writes nothing.
void apply_share_edits(zel_virura& zel, const share_edits& edits);
