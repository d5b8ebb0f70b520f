// What game name searches compare: the word characters and the case folding, as sorted tables
// that scripts/make-fold-table.py writes from the Unicode data into name_fold_table.cpp.
#pragma once

#include "text/code_point_ranges.h"

#include <cstddef>
#include <cstdint>

namespace name_fold_table {

using range = code_point_range;

/// first, first + stride, ... up to last each fold to themselves plus delta.
struct fold_run {
    char32_t first;
    char32_t last;  // inclusive
    std::int32_t delta;
    std::uint32_t stride;  // 1 or 2
};

/// `from` folds to two or three code points; a third of 0 is none.
struct fold_expansion {
    char32_t from;
    char32_t to[3];
};

extern const range word[];
extern const std::size_t word_count;
extern const fold_run fold_runs[];
extern const std::size_t fold_run_count;
extern const fold_expansion fold_expansions[];
extern const std::size_t fold_expansion_count;

}  // namespace name_fold_table
