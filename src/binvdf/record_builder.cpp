#include "record_builder.h"

#include <cstring>

namespace binvdf::detail {

std::pair<const entry*, std::size_t> record_builder::close(const open_record& rec)
{
    const std::size_t count = scratch_.size() - rec.start;
    const entry* stored = nullptr;
    if (count > 0) {
        entry* out = memory_.allocate_entries(count);
        std::memcpy(out, scratch_.data() + rec.start, count * sizeof(entry));
        stored = out;
    }
    scratch_.resize(rec.start);
    return {stored, count};
}

// Names come in order, so this grows the marks by one at a time, in amortized constant time.
void record_builder::make_room(std::uint32_t name)
{
    seen_.resize(std::size_t{name} + 1, seen_mark{0, 0});
}

// Gives the entry of the same name in `rec` the new value; false when `rec` has none.
bool record_builder::replace(const open_record& rec, const entry& item, seen_mark& mark)
{
    const std::uint32_t name = item.name_and_kind >> 2;
    for (std::size_t i = rec.start; i < scratch_.size(); ++i) {
        if (scratch_[i].name_and_kind >> 2 == name) {
            scratch_[i] = item;
            mark = {rec.serial, i};
            return true;
        }
    }
    return false;
}

}  // namespace binvdf::detail
