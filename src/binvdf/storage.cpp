#include "storage.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace binvdf::detail {

char* map_huge_blocks(std::size_t& size)
{
#ifdef __linux__
    if (size >= memory_block::huge_block) {
        constexpr std::size_t huge = memory_block::huge_block;
        // Whole huge blocks, and one more mapped, so that a huge_block-aligned part can be kept.
        size = (size + huge - 1) & ~(huge - 1);
        const std::size_t whole = size + huge;
        void* mapped = ::mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t aligned = (start + huge - 1) & ~(std::uintptr_t{huge} - 1);
        if (aligned > start)
            ::munmap(mapped, aligned - start);
        if (aligned + size < start + whole)
            ::munmap(reinterpret_cast<void*>(aligned + size), start + whole - (aligned + size));
        char* data = reinterpret_cast<char*>(aligned);
        ::madvise(data, size, MADV_HUGEPAGE);  // only advice: without huge pages the memory still works
        return data;
    }
#endif
    return static_cast<char*>(::operator new(size));
}

void unmap_huge_blocks(char* data, [[maybe_unused]] std::size_t size) noexcept
{
#ifdef __linux__
    if (size >= memory_block::huge_block) {
        ::munmap(data, size);
        return;
    }
#endif
    ::operator delete(data);
}

memory_block::memory_block(std::size_t size) : size_(size)
{
    data_ = map_huge_blocks(size_);
}

memory_block::memory_block(memory_block&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(other.size_)
{}

memory_block& memory_block::operator=(memory_block&& other) noexcept
{
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = other.size_;
    }
    return *this;
}

void memory_block::release()
{
    if (data_ != nullptr)
        unmap_huge_blocks(data_, size_);
}

char* arena::take_from_new_block(region& from, std::size_t size)
{
    // A large request gets a block of its own, so that the current block's rest stays in use.
    if (size > from.block / 4)
        return allocate_block(size, from.block);
    const std::size_t block = from.block;
    from.next = allocate_block(block, from.block);
    from.left = block;
    return take(from, size);
}

// A new block of at least `size` bytes, and `usual`, the size of the next one, doubled.
char* arena::allocate_block(std::size_t size, std::size_t& usual)
{
    const std::size_t block = std::max(size, usual);
    usual = std::min(2 * usual, memory_block::huge_block);
    store_.blocks.emplace_back(block);
    return store_.blocks.back().data();
}

}  // namespace binvdf::detail
