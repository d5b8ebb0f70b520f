#include "file_input.h"

#include "binvdf/binvdf.h"
#include "files/files.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace binvdf::detail {

namespace {

#ifdef _WIN32
int open_read(const char* path)
{
    return ::_wopen(files::native_path(path).c_str(), _O_RDONLY | _O_BINARY);
}
void close_file(int fd)
{
    ::_close(fd);
}
// Reads at `offset`: the C runtime has no positioned read, so the file position moves there first.
long long read_file_at(int fd, unsigned char* out, std::size_t count, std::uint64_t offset)
{
    if (::_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0)
        return -1;
    return ::_read(fd, out, static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30)));
}
void advise_sequential(int)
{
}
// Size, and whether the file is a directory or a regular file; false when the system says no.
bool file_status(int fd, std::uint64_t& size, bool& directory, bool& regular)
{
    struct _stat64 status {};
    if (::_fstat64(fd, &status) != 0)
        return false;
    size = static_cast<std::uint64_t>(status.st_size);
    directory = (status.st_mode & _S_IFMT) == _S_IFDIR;
    regular = (status.st_mode & _S_IFMT) == _S_IFREG;
    return true;
}
#else
int open_read(const char* path)
{
    return ::open(path, O_RDONLY | O_CLOEXEC);
}
void close_file(int fd)
{
    ::close(fd);
}
// One call that reads at the offset: passing over an app costs no call to move the position.
long long read_file_at(int fd, unsigned char* out, std::size_t count, std::uint64_t offset)
{
    return ::pread(fd, out, count, static_cast<off_t>(offset));
}
// A read from the first byte to the last: the system reads ahead further.
void advise_sequential(int fd)
{
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // only advice: reading works without it
}
bool file_status(int fd, std::uint64_t& size, bool& directory, bool& regular)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return false;
    size = static_cast<std::uint64_t>(status.st_size);
    directory = S_ISDIR(status.st_mode);
    regular = S_ISREG(status.st_mode);
    return true;
}
#endif

}  // namespace

file_input::file_input(const std::string& filename) : filename_(filename)
{
    fd_ = open_read(filename.c_str());
    if (fd_ < 0)
        throw file_error(filename, filename + ": cannot open: " + std::generic_category().message(errno));
    bool directory = false;
    bool regular = false;
    if (!file_status(fd_, size_, directory, regular)) {
        const int reason = errno;
        close_file(fd_);
        throw file_error(filename, filename + ": cannot read: " + std::generic_category().message(reason));
    }
    if (directory || !regular) {
        close_file(fd_);
        throw file_error(filename, filename + ": cannot read: " +
                         (directory ? std::generic_category().message(EISDIR) : "not a regular file"));
    }
    advise_sequential(fd_);
    end_ = size_;
    capacity_ = static_cast<std::size_t>(std::min<std::uint64_t>(initial_buffer, size_ + 64));
    buffer_.resize(capacity_ + name_slack);
    position_ = start();
    limit_ = position_;
}

file_input::~file_input()
{
    close_file(fd_);
}

void file_input::seek(std::uint64_t offset)
{
    if (offset >= base_ && offset <= base_ + len_) {
        position_ = start() + static_cast<std::size_t>(offset - base_);
        return;
    }
    base_ = offset;
    len_ = 0;
    position_ = start();
    update_limit();
}

std::unique_ptr<char[]> file_input::read_rest(std::size_t slack)
{
    const auto rest = static_cast<std::size_t>(remaining());
    std::unique_ptr<char[]> out(new char[rest + slack]);
    std::memset(out.get() + rest, 0, slack);
    const std::size_t taken = buffered();
    std::memcpy(out.get(), position_, taken);
    position_ += taken;
    if (taken == rest)
        return out;
    auto* into = reinterpret_cast<unsigned char*>(out.get()) + taken;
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
        scanned = available;
        fill(available + 1);
    }
}

// Reads until at least `count` bytes are buffered at the position (the caller checked that
// the file holds them), keeping the unread bytes.
void file_input::fill(std::size_t count)
{
    const auto pos = static_cast<std::size_t>(position_ - start());
    if (pos > 0) {
        std::memmove(start(), start() + pos, len_ - pos);
        base_ += pos;
        len_ -= pos;
    }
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
    std::size_t done = 0;
    while (done < needed) {
        const long long got = read_file_at(fd_, into + done, room - done, offset + done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail_os();
        }
        if (got == 0)
            throw file_error(filename_, filename_ + ": cannot read: the file became shorter while it was read");
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void file_input::fail_os() const
{
    throw file_error(filename_, filename_ + ": cannot read: " + std::generic_category().message(errno));
}

}  // namespace binvdf::detail
