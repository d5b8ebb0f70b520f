// Assembles the records of one parse: the entries of the records being read gather on a
// scratch stack, and each finished record moves into one contiguous run of stored entries.
#pragma once

#include "binvdf/binvdf.h"
#include "reader.h"
#include "storage.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace binvdf::detail {

inline entry number_entry(std::uint32_t name, kind type, std::uint64_t number)
{
    entry item{};
    item.name_and_kind = name << 2 | static_cast<std::uint32_t>(type);
    item.number = number;
    return item;
}

// An entry for a stored text, which is followed by a NUL.
inline entry text_entry(std::uint32_t name, const char* text, std::size_t length)
{
    entry item{};
    item.name_and_kind = name << 2 | static_cast<std::uint32_t>(kind::text);
    item.size = length < measure_text ? static_cast<std::uint32_t>(length) : measure_text;
    item.text = text;
    return item;
}

inline entry record_entry(std::uint32_t name, const entry* entries, std::size_t count)
{
    entry item{};
    item.name_and_kind = name << 2 | static_cast<std::uint32_t>(kind::record);
    item.size = static_cast<std::uint32_t>(count);
    item.entries = entries;
    return item;
}

// One record being read: where its entries start on the scratch stack, and its serial number.
struct open_record {
    std::size_t start;
    std::uint64_t serial;
};

class record_builder {
public:
    explicit record_builder(arena& memory) : memory_(memory) {}

    // A new record, nested in the records open before it.
    open_record open() { return {scratch_.size(), ++serial_}; }

    // Adds an entry to the innermost open record `rec`; a name already in the record keeps
    // its place and takes the new value.
    void add(const open_record& rec, const entry& item)
    {
        const std::uint32_t name = item.name_and_kind >> 2;
        if (name >= seen_.size())
            make_room(name);
        seen_mark& mark = seen_[name];
        if (mark.serial == rec.serial) {
            scratch_[mark.position] = item;
            return;
        }
        // A record opened since this one last saw the name: only a nested one can have done so.
        if (mark.serial > rec.serial && replace(rec, item, mark))
            return;
        mark = {rec.serial, scratch_.size()};
        scratch_.push_back(item);
    }

    // The number of entries of `rec` so far.
    std::size_t size(const open_record& rec) const { return scratch_.size() - rec.start; }

    // Closes the innermost record `rec`: its stored entries (null when there are none) and
    // their number. Throws std::bad_alloc when memory runs out.
    std::pair<const entry*, std::size_t> close(const open_record& rec);

private:
    struct seen_mark {
        std::uint64_t serial;
        std::size_t position;
    };

    void make_room(std::uint32_t name);
    bool replace(const open_record& rec, const entry& item, seen_mark& mark);

    arena& memory_;
    std::vector<seen_mark> seen_;  // by name index: the record that last added the name
    std::vector<entry> scratch_;   // entries of the records being read, innermost last
    std::uint64_t serial_ = 0;
};

}  // namespace binvdf::detail
