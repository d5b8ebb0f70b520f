#include "process/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace process {
namespace {

using steady_clock = std::chrono::steady_clock;

// How often a wait looks at the process again: a process that is not our child cannot be
// waited for by the kernel, so the wait polls /proc.
constexpr std::chrono::milliseconds poll_interval{50};

std::string error_text(int error)
{
    return std::generic_category().message(error);
}

pid_t to_pid(process_id id)
{
    // 0 and negative IDs would address process groups or every process.
    if (id == 0 || id > static_cast<process_id>(INT_MAX)) {
        throw process_error("there is no process with ID " + std::to_string(id), process_error::kind::gone);
    }
    return static_cast<pid_t>(id);
}

[[noreturn]] void throw_for(int error, const std::string& what)
{
    const std::string text = error_text(error);
    const std::string message = what + ": " + text;
    if (error == ENOENT || error == ESRCH) {
        throw process_error(message, process_error::kind::gone, text);
    }
    if (error == EACCES || error == EPERM) {
        throw process_error(message, process_error::kind::access_denied, text);
    }
    throw process_error(message, process_error::kind::failed, text);
}

[[noreturn]] void throw_start_failure(int error, const std::string& program)
{
    const std::string message = "can't run " + program + ": " + error_text(error);
    if (error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM || error == ENOEXEC ||
        error == ELOOP || error == ENAMETOOLONG) {
        throw process_error(message, process_error::kind::not_executable);
    }
    throw process_error(message);
}

// The whole of a small file of /proc; throws process_error as throw_for does.
std::string read_proc_file(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw_for(errno, "can't open " + path);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t size = ::read(descriptor, buffer, sizeof buffer);
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0) {
            const int read_error = errno;
            ::close(descriptor);
            throw_for(read_error, "can't read " + path);
        }
        if (size == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(size));
    }
    ::close(descriptor);
    return text;
}

struct process_state {
    std::string name;
    char state = '?';
};

// /proc/PID/stat holds the same name as /proc/PID/comm, and also tells whether the process
// has ended and only waits for its parent to collect it.
process_state read_process_state(process_id id)
{
    const std::string path = "/proc/" + std::to_string(id) + "/stat";
    const std::string text = read_proc_file(path);
    if (text.empty()) {
        throw process_error(path + " is empty: the process has ended", process_error::kind::gone);
    }
    // The name stands in parentheses and may itself hold parentheses and blanks.
    const auto name_start = text.find('(');
    const auto name_end = text.rfind(')');
    if (name_start == std::string::npos || name_end == std::string::npos || name_end < name_start ||
        name_end + 2 >= text.size()) {
        throw process_error("unexpected content in " + path);
    }
    return {text.substr(name_start + 1, name_end - name_start - 1), text[name_end + 2]};
}

bool has_ended(process_id id)
{
    try {
        const char state = read_process_state(id).state;
        return state == 'Z' || state == 'X';
    } catch (const process_error& error) {
        if (error.reason != process_error::kind::gone)
            throw;
        return true;
    }
}

void pause_until(steady_clock::time_point deadline)
{
    std::this_thread::sleep_for(std::min<steady_clock::duration>(poll_interval, deadline - steady_clock::now()));
}

void check_executable(const std::string& program)
{
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0) {
        throw process_error("can't run " + program + ": " + error_text(errno), process_error::kind::not_executable);
    }
    if (!S_ISREG(info.st_mode)) {
        throw process_error("can't run " + program + ": not a regular file", process_error::kind::not_executable);
    }
    if (::access(program.c_str(), X_OK) != 0) {
        throw process_error("can't run " + program + ": " + error_text(errno), process_error::kind::not_executable);
    }
}

// The argument vector of execve: the program's path, the arguments, a null pointer. The
// pointers point into `strings`, which must outlive the vector.
std::vector<char*> argument_vector(std::vector<std::string>& strings)
{
    std::vector<char*> vector;
    for (auto& text : strings) {
        vector.push_back(text.data());
    }
    vector.push_back(nullptr);
    return vector;
}

std::vector<std::string> command_line(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    return strings;
}

int wait_for_child(pid_t pid, int options)
{
    int result = 0;
    do {
        result = ::waitpid(pid, nullptr, options);
    } while (result < 0 && errno == EINTR);
    return result;
}

class spawn_attributes {
public:
    spawn_attributes()
    {
        if (const int error = ::posix_spawnattr_init(&value_); error != 0) {
            throw process_error("can't prepare a new process: " + error_text(error));
        }
        // Whatever signals we block, the program we start begins with none blocked.
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigmask(&value_, &none);
        ::posix_spawnattr_setflags(&value_, POSIX_SPAWN_SETSIGMASK);
    }
    ~spawn_attributes() { ::posix_spawnattr_destroy(&value_); }
    spawn_attributes(const spawn_attributes&) = delete;
    spawn_attributes& operator=(const spawn_attributes&) = delete;
    const posix_spawnattr_t* get() const { return &value_; }

private:
    posix_spawnattr_t value_;
};

}  // namespace

process_id current_process_id()
{
    return static_cast<process_id>(::getpid());
}

process_owner acting_owner(const std::string& folder)
{
    uid_t user = ::getuid();
    struct stat info {};
    if (user == 0 && ::stat(folder.c_str(), &info) == 0)
        user = info.st_uid;
    return {std::to_string(user), 0};
}

std::vector<process_id> running_processes()
{
    DIR* directory = ::opendir("/proc");
    if (directory == nullptr) {
        throw process_error("can't list /proc: " + error_text(errno));
    }
    std::vector<process_id> ids;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (!name.empty() && name.size() < 12 && name.find_first_not_of("0123456789") == std::string::npos) {
            ids.push_back(std::stoul(name));
        }
    }
    ::closedir(directory);
    std::sort(ids.begin(), ids.end());
    return ids;
}

other_process::other_process(process_id id) : id_(id)
{
    const process_state state = read_process_state(id);
    if (state.state == 'Z' || state.state == 'X') {
        throw process_error("process " + std::to_string(id) + " has ended", process_error::kind::gone);
    }
}

// Linux hands an ID out again only after all others: the ID serves, and nothing is held.
struct other_process::handle {};

void other_process::close_handle::operator()(handle* held) const noexcept
{
    delete held;
}

std::string other_process::executable_name() const
{
    const process_state state = read_process_state(id_);
    if (state.state == 'Z' || state.state == 'X') {
        throw process_error("process " + std::to_string(id_) + " has ended", process_error::kind::gone);
    }
    return state.name;
}

process_owner other_process::owner() const
{
    // The real user ID is the first of the four on the Uid line.
    const std::string path = "/proc/" + std::to_string(id_) + "/status";
    const std::string text = read_proc_file(path);
    const auto line = text.find("\nUid:");
    const auto start = line == std::string::npos ? line : text.find_first_of("0123456789", line);
    const auto end = start == std::string::npos ? start : text.find_first_not_of("0123456789", start);
    if (end == std::string::npos) {
        if (text.empty())
            throw process_error(path + " is empty: the process has ended", process_error::kind::gone);
        throw process_error("no user ID in " + path);
    }
    return {text.substr(start, end - start), 0};
}

wait_result other_process::wait_for_exit(std::chrono::milliseconds timeout) const
{
    const auto deadline = steady_clock::now() + timeout;
    for (;;) {
        if (has_ended(id_)) {
            return wait_result::ended;
        }
        if (steady_clock::now() >= deadline) {
            return wait_result::timed_out;
        }
        pause_until(deadline);
    }
}

void other_process::kill() const
{
    const pid_t pid = to_pid(id_);
    if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) {
        throw_for(errno, "can't kill process " + std::to_string(id_));
    }
}

std::string find_program(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (true) {
        const std::size_t colon = rest.find(':');
        // An empty entry is the working directory, as the shell reads PATH.
        std::string directory(rest.substr(0, colon));
        const std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + program;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos)
            return {};
        rest.remove_prefix(colon + 1);
    }
}

void start_detached(const std::string& program, const std::vector<std::string>& arguments)
{
    check_executable(program);
    auto strings = command_line(program, arguments);
    const auto argv = argument_vector(strings);

    // The grandchild reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        throw process_error("can't start " + program + ": " + error_text(errno));
    }
    // Fork twice, with a new session between, so that the program is neither our child nor
    // tied to our terminal and runs on after we end. Between fork and exec only calls that
    // are safe in a child of a process with threads.
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::close(report[0]);
        int error = 0;
        if (::setsid() < 0) {
            error = errno;
        } else if (const pid_t grandchild = ::fork(); grandchild > 0) {
            ::_exit(0);
        } else if (grandchild < 0) {
            error = errno;
        } else if (const int null = ::open("/dev/null", O_RDWR); null < 0) {
            error = errno;
        } else {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            if (null > STDERR_FILENO) {
                ::close(null);
            }
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(argv[0], argv.data(), environ);
            error = errno;
        }
        [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    const int fork_error = errno;
    ::close(report[1]);
    if (middle < 0) {
        ::close(report[0]);
        throw process_error("can't start " + program + ": " + error_text(fork_error));
    }
    wait_for_child(middle, 0);
    int error = 0;
    ssize_t size = 0;
    do {
        size = ::read(report[0], &error, sizeof error);
    } while (size < 0 && errno == EINTR);
    ::close(report[0]);
    if (size == static_cast<ssize_t>(sizeof error)) {
        throw_start_failure(error, program);
    }
}

struct child::handle {
    pid_t pid;
    bool reaped = false;
};

void child::close_handle::operator()(handle* held) const noexcept
{
    // An ended child is reaped; one still running is left to run on.
    if (!held->reaped)
        wait_for_child(held->pid, WNOHANG);
    delete held;
}

child::child(const std::string& program, const std::vector<std::string>& arguments)
{
    check_executable(program);
    auto strings = command_line(program, arguments);
    const auto argv = argument_vector(strings);
    const spawn_attributes attributes;
    // Steam's launcher talks on its standard streams; none of that belongs in our output.
    posix_spawn_file_actions_t streams;
    ::posix_spawn_file_actions_init(&streams);
    ::posix_spawn_file_actions_addopen(&streams, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&streams, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&streams, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, argv[0], &streams, attributes.get(), argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&streams);
    if (error != 0) {
        throw_start_failure(error, program);
    }
    id_ = static_cast<process_id>(pid);
    handle_.reset(new handle{pid});
}

wait_result child::wait_for(std::chrono::milliseconds timeout)
{
    const auto deadline = steady_clock::now() + timeout;
    while (handle_ && !handle_->reaped) {
        const int result = wait_for_child(handle_->pid, WNOHANG);
        if (result < 0 && errno != ECHILD) {
            throw_for(errno, "can't wait for process " + std::to_string(id_));
        }
        // ECHILD: someone else collected it, so it has ended too.
        if (result != 0) {
            handle_->reaped = true;
            break;
        }
        if (steady_clock::now() >= deadline) {
            return wait_result::timed_out;
        }
        pause_until(deadline);
    }
    return wait_result::ended;
}

void child::kill()
{
    if (!handle_ || handle_->reaped) {
        return;
    }
    if (::kill(handle_->pid, SIGKILL) != 0 && errno != ESRCH) {
        throw_for(errno, "can't kill process " + std::to_string(id_));
    }
    wait_for_child(handle_->pid, 0);
    handle_->reaped = true;
}

}  // namespace process
