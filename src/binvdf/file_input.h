// The open file of a parse, read forward in blocks; the parser looks at the buffered bytes.
#pragma once

#include "reader.h"
#include "storage.h"

#include "files/files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace binvdf::detail {

// The index of the lowest byte whose top bit is set, in a nonzero word with no other bits set.
inline std::size_t first_marked_byte(std::uint64_t marks)
{
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<std::size_t>(__builtin_ctzll(marks)) / 8;
#else
    std::size_t index = 0;
    while ((marks & 0x80) == 0) {
        marks >>= 8;
        ++index;
    }
    return index;
#endif
}

// The first NUL at or after `text`, or `end` when there is none before it; a NUL found past
// `end` may be given. The 16 bytes at `text` must be readable.
inline const unsigned char* find_nul_in_words(const unsigned char* text, const unsigned char* end)
{
    if constexpr (little_endian) {
        // Most texts are names of a few bytes: look for the NUL in two words before memchr.
        for (std::size_t word_start = 0; word_start < 16; word_start += 8) {
            std::uint64_t word;
            std::memcpy(&word, text + word_start, 8);
            const std::uint64_t zero_bytes = (word - 0x0101010101010101u) & ~word & 0x8080808080808080u;
            if (zero_bytes != 0)
                return text + word_start + first_marked_byte(zero_bytes);
        }
    }
    if (text >= end)
        return end;
    const void* nul = std::memchr(text, 0, static_cast<std::size_t>(end - text));
    return nul != nullptr ? static_cast<const unsigned char*>(nul) : end;
}

// The position and the end of the readable buffered bytes are kept as pointers, so that the
// checks on the hot path are one comparison each; what refills the buffer is out of line.
class file_input {
public:
    // Opens the file; throws file_error when it cannot be opened or is not a regular file.
    explicit file_input(const std::string& filename);
    file_input(const file_input&) = delete;
    file_input& operator=(const file_input&) = delete;

    std::uint64_t size() const { return size_; }
    std::uint64_t offset() const { return base_ + static_cast<std::size_t>(position_ - start()); }
    // Where reading stops: the file's end, or an earlier offset that ends the current list.
    std::uint64_t end() const { return end_; }
    void set_end(std::uint64_t end)
    {
        end_ = std::min(end, size_);
        update_limit();
    }
    std::uint64_t remaining() const { return end_ - offset(); }

    const unsigned char* here() const { return position_; }
    // Buffered bytes at the position, not beyond end().
    std::size_t buffered() const { return static_cast<std::size_t>(limit_ - position_); }

    // Whether `count` bytes before end() are now buffered at the position; throws file_error
    // when reading fails.
    bool ensure(std::size_t count)
    {
        if (buffered() >= count)
            return true;
        return ensure_more(count);
    }

    void advance(std::size_t count) { position_ += count; }

    // Moves forward by `count` bytes (at most remaining()), reading none of them.
    void skip(std::uint64_t count)
    {
        if (count <= buffered()) {
            position_ += static_cast<std::size_t>(count);
            return;
        }
        seek(offset() + count);
    }

    // Moves to `offset`; the bytes there are read when they are needed.
    void seek(std::uint64_t offset);

    // The bytes from the position to end(), followed by `slack` zero bytes; moves to end().
    // Throws file_error when reading fails.
    memory_block read_rest(std::size_t slack);

    // The length of the text at the position up to its NUL, buffering all of it; or nothing
    // when end() comes first. Throws file_error when reading fails.
    std::optional<std::size_t> find_nul()
    {
        // The buffer's slack makes the loads of find_nul_in_words safe.
        const unsigned char* nul = find_nul_in_words(position_, limit_);
        if (nul < limit_)
            return static_cast<std::size_t>(nul - position_);
        return find_nul_scanning();
    }

private:
    // Blocks of this size read as fast as larger ones here (bench/binvdf_bench compares them)
    // and stay in the processor's caches; the buffer grows for longer entries.
    static constexpr std::size_t initial_buffer = 256 << 10;

    unsigned char* start() { return buffer_.data(); }
    const unsigned char* start() const { return buffer_.data(); }

    void update_limit()
    {
        const std::uint64_t readable = end_ > base_ ? std::min<std::uint64_t>(len_, end_ - base_) : 0;
        limit_ = start() + static_cast<std::size_t>(readable);
    }

    bool ensure_more(std::size_t count);
    std::optional<std::size_t> find_nul_scanning();
    void fill(std::size_t count);
    std::size_t read_at_least(unsigned char* into, std::size_t needed, std::size_t room, std::uint64_t offset);

    const std::string& filename_;
    files::block_reader file_;
    std::vector<unsigned char> buffer_;  // capacity_ bytes for reading, then name_slack more
    std::size_t capacity_ = 0;
    std::uint64_t base_ = 0;  // the file offset of buffer_[0]
    std::size_t len_ = 0;     // bytes read into buffer_
    const unsigned char* position_ = nullptr;
    const unsigned char* limit_ = nullptr;  // the end of the buffered bytes, not beyond end_
    std::uint64_t size_ = 0;
    std::uint64_t end_ = 0;
};

}  // namespace binvdf::detail
