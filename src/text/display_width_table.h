// The code points a terminal gives no column or two columns, as sorted, disjoint ranges that
// scripts/make-width-table.py writes from the Unicode data into display_width_table.cpp.
#pragma once

#include "text/code_point_ranges.h"

#include <cstddef>

namespace display_width_table {

using range = code_point_range;

extern const range zero_width[];
extern const std::size_t zero_width_count;
extern const range double_width[];
extern const std::size_t double_width_count;

}  // namespace display_width_table
