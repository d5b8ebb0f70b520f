#include "key_names.h"

#include "text_decoding.h"

namespace binvdf::detail {

namespace {

// A hash of the bytes, taken a word at a time.
std::uint64_t hash_text(std::string_view text)
{
    std::uint64_t hash = 0x9E3779B97F4A7C15u * (text.size() + 1);
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        hash = (hash ^ word) * 0xBF58476D1CE4E5B9u;
        hash ^= hash >> 31;
    }
    if (i < text.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, text.size() - i);
        hash = (hash ^ word) * 0xBF58476D1CE4E5B9u;
    }
    hash ^= hash >> 29;
    hash *= 0x94D049BB133111EBu;
    return hash ^ (hash >> 32);
}

}  // namespace

name_table::name_table(storage& store, arena& memory)
    : store_(store), memory_(memory), slots_(1024, name_slot{0, 0}),
      recent_(recent_slots, recent_name{{0, 0}, 0xFFFFFFFF, 0})
{}

std::size_t name_table::intern_short(std::string_view raw, recent_name& cached, const std::uint64_t (&words)[2])
{
    const std::size_t index = intern_raw(raw);
    if (index < max_names)
        cached = {{words[0], words[1]}, static_cast<std::uint32_t>(raw.size()), static_cast<std::uint32_t>(index)};
    return index;
}

// Longer names are matched by a hash of their raw bytes against the stored name: stored names
// are valid UTF-8, so raw bytes equal to one are that name undecoded.
std::size_t name_table::intern_long(std::string_view raw)
{
    const std::uint64_t hash = hash_text(raw);
    recent_name& cached = recent_[hash >> (64 - recent_bits)];
    if (cached.length == raw.size() && cached.words[0] == hash && cached.index < store_.names.size() &&
        store_.names[cached.index] == raw)
        return cached.index;
    const std::size_t index = intern_raw(raw);
    if (index < max_names)
        cached = {{hash, 0}, static_cast<std::uint32_t>(raw.size()), static_cast<std::uint32_t>(index)};
    return index;
}

std::size_t name_table::intern_raw(std::string_view raw)
{
    const std::size_t size = decoded_size(raw);
    if (size == raw.size())
        return intern_decoded(raw);
    decoded_.resize(size);
    decode_into(raw, size, decoded_.data());
    return intern_decoded(decoded_);
}

std::size_t name_table::intern_decoded(std::string_view text)
{
    const std::uint64_t hash = hash_text(text);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = tag & mask;
    while (slots_[slot].index != 0) {
        const std::uint32_t index = slots_[slot].index - 1;
        if (slots_[slot].tag == tag && store_.names[index] == text)
            return index;
        slot = (slot + 1) & mask;
    }
    const std::size_t index = store_.names.size();
    if (index + 1 >= max_names)
        return max_names;
    store_.names.emplace_back(memory_.copy_text(text), text.size());
    slots_[slot] = {tag, static_cast<std::uint32_t>(index + 1)};
    if (store_.names.size() * 2 > slots_.size())
        grow_slots();
    return index;
}

void name_table::grow_slots()
{
    std::vector<name_slot> slots(slots_.size() * 2, name_slot{0, 0});
    const std::size_t mask = slots.size() - 1;
    for (const name_slot& used : slots_) {
        if (used.index == 0)
            continue;
        // The slot comes from the tag, so growing reads no name.
        std::size_t slot = used.tag & mask;
        while (slots[slot].index != 0)
            slot = (slot + 1) & mask;
        slots[slot] = used;
    }
    slots_.swap(slots);
}

}  // namespace binvdf::detail
