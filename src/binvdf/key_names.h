// The names of one parse, each decoded and stored once and known by its index.
#pragma once

#include "reader.h"
#include "storage.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace binvdf::detail {

// The first `count` (at most 8) bytes of a word loaded from memory, the others zero.
inline std::uint64_t first_bytes(std::uint64_t word, std::size_t count)
{
    if (count >= 8)
        return word;
    if constexpr (little_endian)
        return word & ((std::uint64_t{1} << (8 * count)) - 1);
    return count == 0 ? 0 : word & (~std::uint64_t{0} << (64 - 8 * count));
}

class name_table {
public:
    // Names go to `store`, their texts into memory from `memory`.
    name_table(storage& store, arena& memory);

    // The name's index, or max_names when there are too many distinct names; throws
    // std::bad_alloc when memory runs out. At least name_slack bytes past the name's start
    // must be readable.
    std::size_t intern(std::string_view raw)
    {
        // Most names are short and repeat from entry to entry: a cache keyed by their raw
        // bytes spares the decoding and the hash table.
        if (raw.size() <= short_name) {
            std::uint64_t words[2];
            std::memcpy(words, raw.data(), short_name);
            words[0] = first_bytes(words[0], raw.size());
            words[1] = raw.size() > 8 ? first_bytes(words[1], raw.size() - 8) : 0;
            const std::uint64_t hash = (words[0] * 0x9E3779B97F4A7C15u) ^ (words[1] * 0xC2B2AE3D27D4EB4Fu) ^ raw.size();
            recent_name& cached = recent_[hash >> (64 - recent_bits)];
            if (cached.length == raw.size() && cached.words[0] == words[0] && cached.words[1] == words[1])
                return cached.index;
            return intern_short(raw, cached, words);
        }
        return intern_long(raw);
    }

private:
    // A name of up to two words, whose raw bytes a recent_name holds.
    static constexpr std::size_t short_name = 16;
    static_assert(short_name <= name_slack, "short names are loaded whole from their buffer");
    static constexpr int recent_bits = 12;
    static constexpr std::size_t recent_slots = std::size_t{1} << recent_bits;

    // A slot of the hash table: the high half of the name's hash, which also places the slot,
    // and the name's index + 1 (0: free).
    struct name_slot {
        std::uint32_t tag;
        std::uint32_t index;
    };

    struct recent_name {
        std::uint64_t words[2];  // a short name's raw bytes, or a longer one's hash and zero
        std::uint32_t length;    // all ones for a free slot
        std::uint32_t index;
    };

    std::size_t intern_short(std::string_view raw, recent_name& cached, const std::uint64_t (&words)[2]);
    std::size_t intern_long(std::string_view raw);
    std::size_t intern_raw(std::string_view raw);
    std::size_t intern_decoded(std::string_view text);
    void grow_slots();

    storage& store_;
    arena& memory_;
    std::vector<name_slot> slots_;
    std::vector<recent_name> recent_;  // by a hash of the raw bytes of short names
    std::string decoded_;
};

}  // namespace binvdf::detail
