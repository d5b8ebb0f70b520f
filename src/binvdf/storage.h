// Where a parse keeps its records, names and texts, and how it takes memory for them.
#pragma once

#include "binvdf/binvdf.h"

#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

namespace binvdf::detail {

// A block of memory for records and texts. Blocks of huge_block bytes or more are mapped on
// their own and, where the system offers it, backed by huge pages: a large cache fills tens of
// megabytes, and taking them from the system 4 KiB at a time can cost more than the parse itself.
class memory_block {
public:
    static constexpr std::size_t huge_block = std::size_t{2} << 20;

    // Throws std::bad_alloc when the memory cannot be had.
    explicit memory_block(std::size_t size);
    ~memory_block() { release(); }
    memory_block(memory_block&& other) noexcept;
    memory_block& operator=(memory_block&& other) noexcept;
    memory_block(const memory_block&) = delete;
    memory_block& operator=(const memory_block&) = delete;

    char* data() const { return data_; }

private:
    void release();

    char* data_ = nullptr;
    std::size_t size_ = 0;  // as mapped
};

// Memory of at least `size` bytes, in whole huge blocks mapped on their own when it is at least
// one (`size` then becomes what was mapped); throws std::bad_alloc. unmap_huge_blocks gives it
// back, given the same size.
char* map_huge_blocks(std::size_t& size);
void unmap_huge_blocks(char* data, std::size_t size) noexcept;

// An allocator that takes large arrays in huge blocks, as memory_block does.
template <typename T>
struct huge_block_allocator {
    using value_type = T;

    huge_block_allocator() = default;
    template <typename U>
    explicit huge_block_allocator(const huge_block_allocator<U>&) noexcept
    {}

    T* allocate(std::size_t count)
    {
        std::size_t size = count * sizeof(T);
        return reinterpret_cast<T*>(map_huge_blocks(size));
    }
    void deallocate(T* data, std::size_t count) noexcept
    {
        std::size_t size = count * sizeof(T);
        if (size >= memory_block::huge_block)
            size = (size + memory_block::huge_block - 1) & ~(memory_block::huge_block - 1);
        unmap_huge_blocks(reinterpret_cast<char*>(data), size);
    }
    bool operator==(const huge_block_allocator&) const { return true; }
    bool operator!=(const huge_block_allocator&) const { return false; }
};

struct storage {
    std::vector<memory_block> blocks;
    std::vector<std::string_view> names;  // by name index; each text is followed by a NUL
};

// Hands out a storage's memory front to back: texts (names among them) from one run of blocks,
// entries from another. Block sizes double up to the huge block, so that a small cache takes
// little memory and a large one takes most of it in huge blocks.
class arena {
public:
    explicit arena(storage& store) : store_(store) {}

    // Room for `size` bytes of text; throws std::bad_alloc when the memory cannot be had.
    char* allocate_text(std::size_t size) { return take(texts_, size); }

    // Room for `count` entries; throws std::bad_alloc when the memory cannot be had.
    entry* allocate_entries(std::size_t count)
    {
        return reinterpret_cast<entry*>(take(entries_, count * sizeof(entry)));
    }

    // A copy of `text` followed by a NUL; throws std::bad_alloc when the memory cannot be had.
    const char* copy_text(std::string_view text)
    {
        char* out = allocate_text(text.size() + 1);
        std::memcpy(out, text.data(), text.size());
        out[text.size()] = '\0';
        return out;
    }

private:
    static constexpr std::size_t first_block = std::size_t{64} << 10;

    struct region {
        char* next = nullptr;
        std::size_t left = 0;
        std::size_t block = first_block;  // bytes of the next block
    };

    char* take(region& from, std::size_t size)
    {
        if (size > from.left)
            return take_from_new_block(from, size);
        char* out = from.next;
        from.next += size;
        from.left -= size;
        return out;
    }

    char* take_from_new_block(region& from, std::size_t size);
    char* allocate_block(std::size_t size, std::size_t& usual);

    storage& store_;
    region texts_;
    region entries_;
};

}  // namespace binvdf::detail
