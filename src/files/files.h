// What the program needs of the file system: reading a file whole or in blocks, replacing a
// file so that it is never missing or half-written, telling whether a file is still the one
// that was read, and the lock that lets one run at a time change the share files.
// One implementation per platform: files_posix.cpp and files_windows.cpp; reading.cpp,
// links.cpp and fingerprint.cpp are shared.
// Failures are file_error, with the file and the system's error code.
#pragma once

#include "errors.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace files {

/// The path that the UTF-8 text `utf8` names. Every path the program handles is UTF-8 text;
/// Windows would otherwise read a narrow path in its ANSI code page.
std::filesystem::path native_path(const std::string& utf8);
/// The UTF-8 text of `path`.
std::string utf8_path(const std::filesystem::path& path);

/// The platform's line end for text files: CR LF on Windows, LF elsewhere.
extern const char native_line_end[];

/// A regular file read from its start in blocks, open while the object lives. A directory, a
/// pipe or a device is refused: a read of those could wait for ever. Failures are
/// file_error naming the file, with the C library's error number, so that a message
/// reads the same on every platform; a refusal has std::errc::is_a_directory for a
/// directory and std::errc::no_such_device for anything else that is not a regular file.
class block_reader {
public:
    /// Opens the file that the UTF-8 text `path` names. Throws file_error.
    explicit block_reader(const std::string& path);
    ~block_reader();
    block_reader(const block_reader&) = delete;
    block_reader& operator=(const block_reader&) = delete;

    /// The file's size when it was opened.
    std::uint64_t size() const { return size_; }
    /// Makes the next read start at `offset`; reads nothing.
    void seek(std::uint64_t offset) { next_ = offset; }
    /// Reads up to `count` bytes at the position into `into` and moves past them; how many it
    /// read, 0 at the end of the file. Throws file_error.
    std::size_t read(void* into, std::size_t count);
    /// The bytes from the position to the end of the file. Throws file_error.
    std::string read_rest();

private:
    std::string path_;
    int descriptor_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t next_ = 0;
};

/// The bytes of the file that the UTF-8 text `path` names. Throws file_error as
/// block_reader does, also for a directory, a pipe or a device.
std::string read_file(const std::string& path);

/// The steps of writing a file through a temporary file, in the order they happen.
enum class step { create, write, keep_owner, sync, close, rename, sync_directory };

/// Called before each step with the step and the file it works on; a result other than 0 is
/// taken as the error number that the step failed with. Tests set it; normal runs have none.
using fault_hook = std::function<int(step, const std::string& file)>;
/// Installs `hook` (an empty function removes it).
void set_fault_hook(fault_hook hook);

/// The file that `path` names once the symbolic links at its end are followed, or `path` itself
/// when it is no link; the file need not exist. Throws file_error for a loop of links.
std::string resolve_links(const std::string& path);

/// The directory that holds `file`: its path without the last part, "." for a bare name.
std::string directory_of(const std::string& file);

/// Removes `path`; a file that is already gone is no failure. Throws file_error.
void remove_file(const std::string& path);

/// What a file was when it was read: enough to tell whether anyone has written it since.
struct fingerprint {
    bool exists = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since the Unix epoch
    std::uint64_t hash = 0;     // of the file's bytes

    bool operator==(const fingerprint& other) const
    {
        return exists == other.exists && size == other.size && modified == other.modified && hash == other.hash;
    }
    bool operator!=(const fingerprint& other) const { return !(*this == other); }
};

/// A 64-bit FNV-1a hash of `bytes`: cheap, and enough to see that a file was rewritten.
std::uint64_t text_hash(const std::string& bytes);
/// Size and modification time of `path` (following links), hash left 0; `exists` false when
/// there is no such file. Throws file_error when it cannot be looked at.
fingerprint status_of(const std::string& path);
/// The fingerprint of `path` as it is now, its bytes read and hashed. Throws file_error.
fingerprint fingerprint_of(const std::string& path);

/// A new text for a file, complete and on disk under a temporary name beside the file, with the
/// old file's mode and (where the process may set it) owner, but not yet in the file's place.
/// The temporary file is removed again unless commit() was called.
class staged_file {
public:
    /// Writes `text` into the target's temporary file: the file that `target` names after its
    /// links, with `suffix` appended. Throws file_error naming the file, with no
    /// temporary file left, also when the target exists but is not a regular file.
    staged_file(const std::string& target, const std::string& text, const std::string& suffix);
    ~staged_file();
    staged_file(const staged_file&) = delete;
    staged_file& operator=(const staged_file&) = delete;

    /// Puts the temporary file in the target's place in one rename and syncs the directory.
    /// Throws file_error naming the target.
    void commit();
    /// Leaves the temporary file in place even when it is never committed or its commit fails,
    /// for a later run to finish.
    void keep() { kept_ = true; }
    /// The file that is replaced (links followed).
    const std::string& target() const { return target_; }
    /// The temporary file.
    const std::string& temporary() const { return temporary_; }

private:
    std::string target_;
    std::string temporary_;
    bool committed_ = false;
    bool kept_ = false;
};

/// Renames the complete file `temporary` over `target` in one step and syncs the directory.
/// Throws file_error naming the target.
void move_into_place(const std::string& temporary, const std::string& target);

/// Replaces the file `target` names (after its links) with `text` through a temporary file
/// (`suffix` appended to its name) and one rename. Throws file_error naming the file.
void replace_file(const std::string& target, const std::string& text, const std::string& suffix = ".tmp");

/// Exclusive locks on directories, held until the object goes, so that only one run at a time
/// changes the files in them. Runs lock their directories in the same order, so two runs never
/// wait for each other in a circle.
class directory_lock {
public:
    directory_lock();
    ~directory_lock();
    directory_lock(const directory_lock&) = delete;
    directory_lock& operator=(const directory_lock&) = delete;

    /// Locks `directory` (nothing to do when this object holds it already), waiting up to
    /// `patience` for another process to let go of it. False when it was still held then;
    /// throws file_error when the directory cannot be opened or locked.
    bool acquire(const std::string& directory, std::chrono::milliseconds patience);

private:
    struct held;
    std::vector<std::unique_ptr<held>> held_;
};

}  // namespace files
