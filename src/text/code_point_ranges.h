// Sets of code points as the generated Unicode tables hold them: sorted, disjoint ranges.
#pragma once

#include <algorithm>
#include <cstddef>

struct code_point_range {
    char32_t first;
    char32_t last;  // inclusive
};

/// Whether `point` lies in one of the `count` sorted, disjoint `ranges`.
inline bool in_ranges(const code_point_range* ranges, std::size_t count, char32_t point)
{
    const auto starts_after = [](char32_t value, const code_point_range& range) { return value < range.first; };
    const auto* const after = std::upper_bound(ranges, ranges + count, point, starts_after);
    return after != ranges && point <= after[-1].last;
}
