// Walks every value of a binary cache result, so that a fuzz run reads what a parse stored.
#pragma once

#include "binvdf/binvdf.h"
#include "fuzz_support.h"

namespace zel_fuzz {

/// How deep the reader lets records nest; a result nested deeper slipped past its check.
constexpr int deepest_record = 64;

/// Visits each value of `rec`, nested records included; returns a checksum so the reads stay.
inline std::size_t walk(const binvdf::record& rec, int depth = 0)
{
    ZEL_FUZZ_CHECK(depth <= deepest_record, "records nest deeper than the reader allows");
    std::size_t sum = rec.size();
    for (const auto& item : rec) {
        sum += item.name.size();
        ZEL_FUZZ_CHECK(rec.find(item.name).has_value(), "a name of the record is not found in it");
        if (item.value.is_record())
            sum += walk(item.value.as_record(), depth + 1);
        else if (item.value.is_text())
            sum += item.value.as_text().size();
        else
            sum += static_cast<std::size_t>(item.value.as_integer());
    }
    return sum;
}

/// An output stream that drops what is written: the reader's diagnostics are not checked here.
inline std::ostream& discard()
{
    static std::ostream stream(nullptr);
    return stream;
}

}  // namespace zel_fuzz
