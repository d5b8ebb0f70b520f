// The little the program needs of the operating system's processes: list them, read their
// executable names, start programs, wait for processes with a time-out and kill them.
// One implementation per platform: process_posix.cpp (Linux /proc) and process_windows.cpp.
#pragma once

#include "errors.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace process {

/// A process ID as the operating system gives it.
using process_id = unsigned long;

/// How a wait ended.
enum class wait_result { ended, timed_out };

/// Whose a process is, as far as acting on it goes: on POSIX its real user ID (`session` is 0),
/// on Windows its user's security identifier as text and its session.
struct process_owner {
    std::string user;
    unsigned long session = 0;

    bool operator==(const process_owner& other) const { return user == other.user && session == other.session; }
    bool operator!=(const process_owner& other) const { return !(*this == other); }
};

/// The ID of the calling process.
process_id current_process_id();

/// The owner whose processes a run acts on. POSIX: our real user ID; when that is root (as
/// under sudo), the owner of `folder`, the Steam folder being edited, since it is that user's
/// Steam that reads it; root itself when `folder` cannot be looked at. Windows: our user in our
/// session, whatever `folder`. Throws process_error when the system does not tell.
process_owner acting_owner(const std::string& folder);

/// The IDs of the running processes, in ascending order. Throws process_error when the list
/// cannot be read.
std::vector<process_id> running_processes();

/// A running process that need not be our child, opened by its ID: its name, the wait for its
/// end and the kill all concern the process that was opened, also when the system has given
/// the ID to another process meanwhile. Windows reuses IDs at once, so there a handle is held
/// from the opening on; Linux hands an ID out again only after all others, and the ID serves.
class other_process {
public:
    /// Opens the process with ID `id`. Throws process_error of kind gone (no such process, or
    /// one that has ended and awaits its parent), access_denied or failed.
    explicit other_process(process_id id);
    ~other_process() = default;
    other_process(other_process&& other) noexcept = default;
    other_process& operator=(other_process&& other) noexcept = default;
    other_process(const other_process&) = delete;
    other_process& operator=(const other_process&) = delete;

    process_id id() const { return id_; }
    /// The executable name (on Linux the kernel's process name, on Windows the file name of its
    /// image). Throws process_error of kind gone, access_denied or failed.
    std::string executable_name() const;
    /// Whose the process is. Throws process_error of kind gone, access_denied or failed.
    process_owner owner() const;
    /// Waits up to `timeout` for the process to end. Throws process_error (access_denied, failed).
    wait_result wait_for_exit(std::chrono::milliseconds timeout) const;
    /// Kills the process at once; one that has already ended is no failure. Throws process_error
    /// (access_denied, failed).
    void kill() const;

private:
    // What the platform holds of the process, if anything: see the process_*.cpp files.
    struct handle;
    struct close_handle {
        void operator()(handle* held) const noexcept;
    };

    process_id id_ = 0;
    std::unique_ptr<handle, close_handle> handle_;
};

/// The program that the name `program` runs: a name without a directory is looked for along
/// the PATH; empty when nothing there may be run. A path is given back as it is.
std::string find_program(const std::string& program);

/// Starts `program` with `arguments` so that it runs on after we end: in a session of its own,
/// with standard input and output on the null device, and not our child. When `run_as` names
/// another user than ours (a run as root acting for the owner of the Steam folder), the program
/// runs as that user: on POSIX with the user's IDs and groups and the user's HOME, USER and
/// LOGNAME; on Windows `run_as` is always the caller, and nothing changes. Throws process_error
/// of kind not_executable when `program` is missing or may not be run (by that user), else
/// failed, also when the program cannot be made to run as `run_as`.
void start_detached(const std::string& program, const std::vector<std::string>& arguments,
                    const std::optional<process_owner>& run_as = std::nullopt);

/// A program we started and may wait for or kill. The handle is released (and, on Linux, the
/// ended child reaped) when the object goes; a program still running then is left running.
class child {
public:
    /// Starts `program` with `arguments` (the program's path is passed before them), as the user
    /// `run_as` as start_detached says; on POSIX its standard streams are the null device. Throws
    /// process_error of kind not_executable when `program` is missing or may not be run, else
    /// failed, also when the program cannot be made to run as `run_as`.
    child(const std::string& program, const std::vector<std::string>& arguments,
          const std::optional<process_owner>& run_as = std::nullopt);
    ~child() = default;
    child(child&& other) noexcept = default;
    child& operator=(child&& other) noexcept = default;
    child(const child&) = delete;
    child& operator=(const child&) = delete;

    process_id id() const { return id_; }
    /// Waits up to `timeout` for the program to end. Throws process_error (access_denied, failed).
    wait_result wait_for(std::chrono::milliseconds timeout);
    /// Kills the program unless it has ended. Throws process_error (access_denied, failed).
    void kill();

private:
    // What the platform holds of the program: see the process_*.cpp files. Null in an object
    // moved from, which has nothing left to wait for or kill.
    struct handle;
    struct close_handle {
        void operator()(handle* held) const noexcept;
    };

    process_id id_ = 0;
    std::unique_ptr<handle, close_handle> handle_;
};

}  // namespace process
