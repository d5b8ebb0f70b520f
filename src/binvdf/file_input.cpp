/*
 * Serves a file through one buffer holding the bytes from offset base_ to base_ + len_, with
 * position_ and limit_ pointing into it. A seek inside the buffer only moves position_; one
 * outside empties it, and the file is read when bytes are next asked for. A change to base_, len_,
 * end_ or the buffer's storage must be followed by update_limit, since limit_ decides what counts
 * as buffered.
 */
#include "file_input.h"

#include "binvdf/binvdf.h"
#include "files/files.h"

#include <system_error>

namespace binvdf::detail {

namespace {

files::block_reader open_input(const std::string& filename)
{
    try {
        return files::block_reader(filename);
    } catch (const file_error& failure) {
        if (failure.code() == std::errc::is_a_directory)
            throw file_error(filename, filename + ": cannot read: " + failure.code().message());
        if (failure.code() == std::errc::no_such_device)
            throw file_error(filename, filename + ": cannot read: not a regular file");
        throw file_error(filename, filename + ": cannot open: " + failure.code().message());
    }
}

}  // namespace

file_input::file_input(const std::string& filename) : filename_(filename), file_(open_input(filename))
{
    size_ = file_.size();
    end_ = size_;
    // A 100-byte file gets 164 bytes, not the full initial buffer.
    capacity_ = static_cast<std::size_t>(std::min<std::uint64_t>(initial_buffer, size_ + 64));
    buffer_.resize(capacity_ + name_slack);
    position_ = start();
    limit_ = position_;
}

void file_input::seek(std::uint64_t offset)
{
    // The end of the loaded bytes counts as inside: with base_ 1000 and len_ 50, seeking to 1050
    // keeps the buffer.
    if (offset >= base_ && offset <= base_ + len_) {
        position_ = start() + static_cast<std::size_t>(offset - base_);
        return;
    }
    base_ = offset;
    len_ = 0;
    position_ = start();
    update_limit();
}

memory_block file_input::read_rest(std::size_t slack)
{
    const auto rest = static_cast<std::size_t>(remaining());
    memory_block out(rest + slack);
    std::memset(out.data() + rest, 0, slack);
    const std::size_t taken = buffered();
    std::memcpy(out.data(), position_, taken);
    position_ += taken;
    if (taken == rest)
        return out;
    auto* into = reinterpret_cast<unsigned char*>(out.data()) + taken;
    // Since taken fell short of rest, limit_ stood at the end of the loaded bytes, so base_ + len_
    // is the first missing offset. Equal needed and room stop the read at end().
    read_at_least(into, rest - taken, rest - taken, base_ + len_);
    // The bytes came past the buffer: start it afresh at end().
    base_ = end_;
    len_ = 0;
    position_ = start();
    update_limit();
    return out;
}

bool file_input::ensure_more(std::size_t count)
{
    if (remaining() < count)
        return false;
    fill(count);
    return true;
}

std::optional<std::size_t> file_input::find_nul_scanning()
{
    std::size_t scanned = 0;
    for (;;) {
        const std::size_t available = buffered();
        if (const void* nul = std::memchr(position_ + scanned, 0, available - scanned))
            return static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - position_);
        if (remaining() == available)
            return std::nullopt;
        // The count is relative to position_, so it still holds after fill has moved the bytes.
        scanned = available;
        fill(available + 1);
    }
}

// Reads until at least `count` bytes are buffered at the position (the caller checked that
// the file holds them), keeping the unread bytes.
void file_input::fill(std::size_t count)
{
    const auto pos = static_cast<std::size_t>(position_ - start());
    // With base_ 1000, len_ 260 and pos 100, this gives base_ 1100 and len_ 160, so offset() is
    // unchanged once position_ is back at the start.
    if (pos > 0) {
        std::memmove(start(), start() + pos, len_ - pos);
        base_ += pos;
        len_ -= pos;
    }
    // Doubling keeps a long scan, which asks for one byte more each time, from resizing at every
    // step. The resize may move the storage, so position_ is set after it.
    if (count > capacity_) {
        capacity_ = std::max(count, 2 * capacity_);
        buffer_.resize(capacity_ + name_slack);
    }
    position_ = start();
    if (len_ < count)
        len_ += read_at_least(start() + len_, count - len_, capacity_ - len_, base_ + len_);
    update_limit();
}

// Reads `needed` bytes or more, up to `room`, from `offset` into `into`; returns how many it read.
std::size_t file_input::read_at_least(unsigned char* into, std::size_t needed, std::size_t room, std::uint64_t offset)
{
    file_.seek(offset);
    std::size_t done = 0;
    while (done < needed) {
        std::size_t got = 0;
        try {
            got = file_.read(into + done, room - done);
        } catch (const file_error& failure) {
            throw file_error(filename_, filename_ + ": cannot read: " + failure.code().message());
        }
        if (got == 0)
            throw file_error(filename_, filename_ + ": cannot read: the file became shorter while it was read");
        done += got;
    }
    return done;
}

}  // namespace binvdf::detail
