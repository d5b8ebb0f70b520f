#include "files/files.h"
#include "files/platform.h"
#include "files/windows_text.h"

#include "files/windows_api.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

namespace files {
namespace {

namespace fs = std::filesystem;

fault_hook current_hook;

/// Throws file_error about `file`: "<what>: <the system's text for `error`>".
[[noreturn]] void fail(std::error_code error, const std::string& file, const std::string& what)
{
    throw file_error(file, what, error);
}

[[noreturn]] void fail(DWORD error, const std::string& file, const std::string& what)
{
    fail(std::error_code(static_cast<int>(error != 0 ? error : ERROR_GEN_FAILURE), windows::error_category()), file,
         what);
}

/// The C runtime's error number `error` (errno) as a failure: its words are those of the
/// POSIX build.
[[noreturn]] void fail_c_runtime(int error, const std::string& file, const std::string& what)
{
    fail(std::error_code(error != 0 ? error : EIO, std::generic_category()), file, what);
}

DWORD injected(step current, const std::string& file)
{
    return current_hook ? static_cast<DWORD>(current_hook(current, file)) : 0;
}

std::wstring wide(const std::string& text)
{
    return windows::widen(text);
}

struct handle_closer {
    void operator()(HANDLE handle) const
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};
using unique_handle = std::unique_ptr<void, handle_closer>;

unique_handle open_handle(HANDLE handle)
{
    return unique_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

}  // namespace

void set_fault_hook(fault_hook hook)
{
    current_hook = std::move(hook);
}

std::filesystem::path native_path(const std::string& utf8)
{
    return fs::u8path(utf8);
}

std::string utf8_path(const std::filesystem::path& path)
{
    return path.u8string();
}

const char native_line_end[] = "\r\n";

void platform::fail(int error, const std::string& file, const std::string& what)
{
    files::fail(static_cast<DWORD>(error), file, what);
}

int platform::link_loop_error()
{
    return ERROR_CANT_RESOLVE_FILENAME;
}

// Read through the C runtime, whose error numbers are those of the POSIX build. A directory is
// not looked at before it is opened: the system refuses to open one, and says so.
block_reader::block_reader(const std::string& path) : path_(path)
{
    const int file = ::_wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (file < 0)
        fail_c_runtime(errno, path, "cannot read " + path);
    struct _stat64 status {};
    const int error = ::_fstat64(file, &status) != 0           ? errno
                      : (status.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR
                      : (status.st_mode & _S_IFMT) != _S_IFREG ? ENODEV
                                                               : 0;
    if (error != 0) {
        ::_close(file);
        fail_c_runtime(error, path,
                       error == ENODEV ? "cannot read " + path + ", which is not a regular file"
                                       : "cannot read " + path);
    }
    size_ = static_cast<std::uint64_t>(status.st_size);
    descriptor_ = file;
}

block_reader::~block_reader()
{
    ::_close(descriptor_);
}

std::size_t block_reader::read(void* into, std::size_t count)
{
    // The C runtime has no positioned read: the file position moves there first.
    if (::_lseeki64(descriptor_, static_cast<long long>(next_), SEEK_SET) < 0)
        fail_c_runtime(errno, path_, "cannot read " + path_);
    const int got = ::_read(descriptor_, into, static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30)));
    if (got < 0)
        fail_c_runtime(errno, path_, "cannot read " + path_);
    next_ += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
}

void remove_file(const std::string& path)
{
    if (!DeleteFileW(wide(path).c_str())) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            fail(error, path, "cannot remove " + path);
    }
}

fingerprint status_of(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    fingerprint result;
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return result;
        fail(error, path, "cannot look at " + path);
    }
    result.exists = true;
    result.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // 100-nanosecond steps since 1601; only equality matters here.
    result.modified = static_cast<std::int64_t>(
        ((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime) *
        100);
    return result;
}

staged_file::staged_file(const std::string& target, const std::string& text, const std::string& suffix)
    : target_(resolve_links(target)), temporary_(target_ + suffix)
{
    DWORD attributes = GetFileAttributesW(wide(target_).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        fail(ERROR_DIRECTORY, target_, "cannot replace " + target_);

    DeleteFileW(wide(temporary_).c_str());
    if (DWORD error = injected(step::create, temporary_))
        fail(error, temporary_, "cannot create " + temporary_);
    auto file = open_handle(
        CreateFileW(wide(temporary_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        fail(GetLastError(), temporary_, "cannot create " + temporary_);
    try {
        if (DWORD error = injected(step::write, temporary_))
            fail(error, temporary_, "cannot write " + temporary_);
        std::size_t done = 0;
        while (done < text.size()) {
            DWORD count = 0;
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
            if (!WriteFile(file.get(), text.data() + done, chunk, &count, nullptr))
                fail(GetLastError(), temporary_, "cannot write " + temporary_);
            done += count;
        }
        // The file's access rights are inherited from its directory, as Steam's own files are.
        if (DWORD error = injected(step::keep_owner, temporary_))
            fail(error, temporary_, "cannot set the owner and mode of " + temporary_);
        DWORD error = injected(step::sync, temporary_);
        if (error == 0 && !FlushFileBuffers(file.get()))
            error = GetLastError();
        if (error != 0)
            fail(error, temporary_, "cannot write " + temporary_ + " to disk");
        error = injected(step::close, temporary_);
        if (error == 0 && !CloseHandle(file.release()))
            error = GetLastError();
        if (error != 0)
            fail(error, temporary_, "cannot write " + temporary_);
    } catch (...) {
        file.reset();
        DeleteFileW(wide(temporary_).c_str());
        throw;
    }
}

staged_file::~staged_file()
{
    if (!committed_ && !kept_)
        DeleteFileW(wide(temporary_).c_str());
}

void staged_file::commit()
{
    move_into_place(temporary_, target_);
    committed_ = true;
}

void move_into_place(const std::string& temporary, const std::string& target)
{
    DWORD error = injected(step::rename, target);
    if (error == 0 &&
        !MoveFileExW(wide(temporary).c_str(), wide(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    // Steam holds config.vdf open while it runs: the old file stays whole, and the new text
    // waits beside it until the caller removes it. Replacing a file that is open answers with a
    // sharing violation or with access denied; a read-only file is refused in its own words.
    const DWORD attributes = GetFileAttributesW(wide(target).c_str());
    const bool read_only = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
        (error == ERROR_ACCESS_DENIED && !read_only))
        fail(error, target,
             "cannot replace " + target + ": another program (Steam?) has it open; quit Steam first (-Q)");
    if (error != 0)
        fail(error, target, "cannot replace " + target + " with " + temporary);
    // MOVEFILE_WRITE_THROUGH has already flushed the rename.
    injected(step::sync_directory, target);
}

void replace_file(const std::string& target, const std::string& text, const std::string& suffix)
{
    staged_file file(target, text, suffix);
    file.commit();
}

struct directory_lock::held {
    unique_handle file;
    std::string directory;
};

directory_lock::directory_lock() = default;
directory_lock::~directory_lock() = default;

bool directory_lock::acquire(const std::string& directory, std::chrono::milliseconds patience)
{
    std::error_code error;
    std::string canonical = fs::weakly_canonical(fs::u8path(directory), error).u8string();
    for (const auto& other : held_)
        if (other->directory == canonical)
            return true;
    // A directory cannot be locked itself: a lock file that nobody else may open stands for it,
    // and goes with the last handle.
    const std::string lock_file = (fs::u8path(directory) / "zel-select.lock").u8string();
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        auto file = open_handle(CreateFileW(wide(lock_file).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                            OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (file) {
            held_.push_back(std::make_unique<held>(held{std::move(file), canonical}));
            return true;
        }
        DWORD last = GetLastError();
        if (last != ERROR_SHARING_VIOLATION && last != ERROR_ACCESS_DENIED)
            fail(last, directory, "cannot lock the directory " + directory);
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace files
