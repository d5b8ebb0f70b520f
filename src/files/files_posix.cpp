#include "files/files.h"
#include "files/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

namespace files {
namespace {

fault_hook current_hook;

/// Throws file_error about `file`: "<what>: <the system's text for `error`>".
[[noreturn]] void fail(int error, const std::string& file, const std::string& what)
{
    throw file_error(file, what, std::error_code(error != 0 ? error : EIO, std::generic_category()));
}

/// Runs the fault hook for a step; an injected error number, or 0.
int injected(step current, const std::string& file)
{
    return current_hook ? current_hook(current, file) : 0;
}

class descriptor {
public:
    explicit descriptor(int fd = -1) : fd_(fd) {}
    ~descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int get() const { return fd_; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

void write_all(int fd, const std::string& text, const std::string& file)
{
    if (int error = injected(step::write, file))
        fail(error, file, "cannot write " + file);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            fail(count < 0 ? errno : ENOSPC, file, "cannot write " + file);
        done += static_cast<std::size_t>(count);
    }
}

/// Gives the new file the old file's mode and, where we may, its owner: a private file stays
/// private, and a file edited under sudo stays the user's, so Steam can still rewrite it.
void keep_mode_and_owner(int fd, const struct stat& old, const std::string& file)
{
    if (int error = injected(step::keep_owner, file))
        fail(error, file, "cannot set the owner and mode of " + file);
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0 &&
        errno != EPERM)
        fail(errno, file, "cannot set the owner of " + file);
    if (::fchmod(fd, old.st_mode & 07777) != 0)
        fail(errno, file, "cannot set the mode of " + file);
}

void sync_directory(const std::string& file)
{
    // The rename is done; a directory that cannot be synced leaves it to the system's own flush.
    if (injected(step::sync_directory, file) != 0)
        return;
    descriptor directory(::open(directory_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        ::fsync(directory.get());
}

/// Throws file_error unless `status` is that of a regular file.
void refuse_unless_regular(const struct stat& status, const std::string& file)
{
    if (S_ISDIR(status.st_mode))
        fail(EISDIR, file, "cannot read " + file);
    if (!S_ISREG(status.st_mode))
        fail(ENODEV, file, "cannot read " + file + ", which is not a regular file");
}

}  // namespace

void set_fault_hook(fault_hook hook)
{
    current_hook = std::move(hook);
}

std::filesystem::path native_path(const std::string& utf8)
{
    return std::filesystem::path(utf8);
}

std::string utf8_path(const std::filesystem::path& path)
{
    return path.string();
}

const char native_line_end[] = "\n";

void platform::fail(int error, const std::string& file, const std::string& what)
{
    files::fail(error, file, what);
}

int platform::link_loop_error()
{
    return ELOOP;
}

block_reader::block_reader(const std::string& path) : path_(path)
{
    // Looked at before it is opened: opening a pipe waits for a writer, and a device may act.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0)
        refuse_unless_regular(status, path);
    descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0)
        fail(errno, path, "cannot read " + path);
    refuse_unless_regular(status, path);
    size_ = static_cast<std::uint64_t>(status.st_size);
    // A read from the first byte to the last: the system reads ahead further.
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);  // only advice: reading works without it
    descriptor_ = file.release();
}

block_reader::~block_reader()
{
    ::close(descriptor_);
}

std::size_t block_reader::read(void* into, std::size_t count)
{
    for (;;) {
        // One call that reads at the position: a reader that passes over bytes costs no call
        // to move it.
        const ssize_t got = ::pread(descriptor_, into, count, static_cast<off_t>(next_));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail(errno, path_, "cannot read " + path_);
        next_ += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
    }
}

void remove_file(const std::string& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        fail(errno, path, "cannot remove " + path);
}

fingerprint status_of(const std::string& path)
{
    struct stat status {};
    fingerprint result;
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return result;
        fail(errno, path, "cannot look at " + path);
    }
    result.exists = true;
    result.size = static_cast<std::uint64_t>(status.st_size);
    result.modified = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return result;
}

staged_file::staged_file(const std::string& target, const std::string& text, const std::string& suffix)
    : target_(resolve_links(target)), temporary_(target_ + suffix)
{
    struct stat old {};
    bool has_old = ::stat(target_.c_str(), &old) == 0;
    if (!has_old && errno != ENOENT)
        fail(errno, target_, "cannot look at " + target_);
    // Replacing a directory, a device or a pipe by a regular file would break whatever uses it.
    if (has_old && S_ISDIR(old.st_mode))
        fail(EISDIR, target_, "cannot replace " + target_);
    if (has_old && !S_ISREG(old.st_mode))
        fail(EINVAL, target_, "cannot replace " + target_ + ", which is not a regular file");

    // A temporary file left by a run that was cut off is ours to replace.
    if (::unlink(temporary_.c_str()) != 0 && errno != ENOENT)
        fail(errno, temporary_, "cannot create " + temporary_);
    if (int error = injected(step::create, temporary_))
        fail(error, temporary_, "cannot create " + temporary_);
    descriptor file(
        ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, has_old ? 0600 : 0666));
    if (file.get() < 0)
        fail(errno, temporary_, "cannot create " + temporary_);
    try {
        write_all(file.get(), text, temporary_);
        if (has_old)
            keep_mode_and_owner(file.get(), old, temporary_);
        int error = injected(step::sync, temporary_);
        if (error == 0 && ::fsync(file.get()) != 0)
            error = errno;
        if (error != 0)
            fail(error, temporary_, "cannot write " + temporary_ + " to disk");
        error = injected(step::close, temporary_);
        if (error == 0 && ::close(file.release()) != 0)
            error = errno;
        if (error != 0)
            fail(error, temporary_, "cannot write " + temporary_);
    } catch (...) {
        ::unlink(temporary_.c_str());
        throw;
    }
}

staged_file::~staged_file()
{
    if (!committed_ && !kept_)
        ::unlink(temporary_.c_str());
}

void staged_file::commit()
{
    move_into_place(temporary_, target_);
    committed_ = true;
}

void move_into_place(const std::string& temporary, const std::string& target)
{
    int error = injected(step::rename, target);
    // One rename replaces the old file, so there is never a moment without it.
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0)
        fail(error, target, "cannot replace " + target + " with " + temporary);
    sync_directory(target);
}

void replace_file(const std::string& target, const std::string& text, const std::string& suffix)
{
    staged_file file(target, text, suffix);
    file.commit();
}

struct directory_lock::held {
    explicit held(int fd) : directory(fd) {}
    descriptor directory;
    dev_t device = 0;
    ino_t inode = 0;
};

directory_lock::directory_lock() = default;
directory_lock::~directory_lock() = default;

bool directory_lock::acquire(const std::string& directory, std::chrono::milliseconds patience)
{
    auto entry = std::make_unique<held>(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int fd = entry->directory.get();
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0)
        fail(errno, directory, "cannot open the directory " + directory + " to lock it");
    // Two locks of one process on one directory would wait for each other.
    for (const auto& other : held_)
        if (other->device == status.st_dev && other->inode == status.st_ino)
            return true;
    entry->device = status.st_dev;
    entry->inode = status.st_ino;

    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            fail(errno, directory, "cannot lock the directory " + directory);
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    held_.push_back(std::move(entry));
    return true;
}

}  // namespace files
