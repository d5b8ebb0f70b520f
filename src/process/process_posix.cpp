#include "process/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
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
    const std::string message = "cannot run " + program + ": " + error_text(error);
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
        throw_for(errno, "cannot open " + path);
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
            throw_for(read_error, "cannot read " + path);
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
        throw process_error("cannot run " + program + ": " + error_text(errno), process_error::kind::not_executable);
    }
    if (!S_ISREG(info.st_mode)) {
        throw process_error("cannot run " + program + ": not a regular file", process_error::kind::not_executable);
    }
    if (::access(program.c_str(), X_OK) != 0) {
        throw process_error("cannot run " + program + ": " + error_text(errno), process_error::kind::not_executable);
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

// Another user to start a program as: who, and what the program is given of them.
struct other_user {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
    std::vector<gid_t> groups;  // from the group database, the primary group among them
};

uid_t user_id_of(const process_owner& owner)
{
    const std::string& text = owner.user;
    const bool digits = !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long long value = digits ? std::stoull(text) : 0;
    // (uid_t)-1 means "no change" to setuid.
    if (!digits || value >= std::numeric_limits<uid_t>::max()) {
        throw process_error("cannot start a program as \"" + text + "\": not a user ID");
    }
    return static_cast<uid_t>(value);
}

std::vector<gid_t> groups_of(const std::string& name, gid_t group)
{
    int count = 32;
    for (;;) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        int found = count;
        if (::getgrouplist(name.c_str(), group, groups.data(), &found) >= 0) {
            groups.resize(static_cast<std::size_t>(found));
            return groups;
        }
        // Too few places: found says how many are needed.
        if (count >= 65536) {
            throw process_error("cannot read the groups of user " + name + ": too many groups");
        }
        count = std::max(found, count * 2);
    }
}

// The user `run_as` names, when it is not us; looked up before any fork, as the password and
// group databases may not be read between fork and exec.
std::optional<other_user> user_to_run_as(const std::optional<process_owner>& run_as)
{
    if (!run_as) {
        return std::nullopt;
    }
    const uid_t uid = user_id_of(*run_as);
    if (uid == ::getuid()) {
        return std::nullopt;
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    int error = 0;
    while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0) {
        throw process_error("cannot look up user ID " + std::to_string(uid) + ": " + error_text(error));
    }
    if (found == nullptr) {
        throw process_error("cannot start a program as user ID " + std::to_string(uid) +
                            ": no such user in the password database");
    }
    return other_user{uid, entry.pw_gid, entry.pw_name, entry.pw_dir, groups_of(entry.pw_name, entry.pw_gid)};
}

bool is_directory_of(const char* path, uid_t user)
{
    struct stat info {};
    return path != nullptr && path[0] == '/' && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == user;
}

// Our environment with `user`'s HOME, USER and LOGNAME. A session's runtime directory and bus
// are the user's own and root does not know them for sure: an inherited XDG_RUNTIME_DIR (and
// the DBUS_SESSION_BUS_ADDRESS beside it) is kept only when the directory is the user's, as
// after sudo -E by that user; else the user's /run/user/UID when there is one, without a bus
// address, which D-Bus then finds there; else neither.
std::vector<std::string> environment_for(const other_user& user)
{
    const char* inherited_runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool keep_session = is_directory_of(inherited_runtime, user.uid);
    const std::vector<std::string_view> replaced{"HOME", "USER", "LOGNAME", "XDG_RUNTIME_DIR",
                                                 "DBUS_SESSION_BUS_ADDRESS"};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        const bool session = name == "XDG_RUNTIME_DIR" || name == "DBUS_SESSION_BUS_ADDRESS";
        if ((session && keep_session) || std::find(replaced.begin(), replaced.end(), name) == replaced.end()) {
            environment.emplace_back(text);
        }
    }
    environment.push_back("HOME=" + user.home);
    environment.push_back("USER=" + user.name);
    environment.push_back("LOGNAME=" + user.name);
    const std::string runtime = "/run/user/" + std::to_string(user.uid);
    if (!keep_session && is_directory_of(runtime.c_str(), user.uid)) {
        environment.push_back("XDG_RUNTIME_DIR=" + runtime);
    }
    return environment;
}

// How far a child came on its way to the program, sent back through a pipe that a successful
// exec closes.
enum class start_step : int { session, fork, streams, groups, group, user, exec };
struct start_report {
    start_step step = start_step::exec;
    int error = 0;
};

// A program to start, with everything the child needs made before the fork: between fork and
// exec only calls that are safe in a child of a process with threads.
class launch_plan {
public:
    launch_plan(const std::string& program, const std::vector<std::string>& arguments,
                const std::optional<process_owner>& run_as)
        : program_(program), strings_(command_line(program, arguments))
    {
        check_executable(program);
        user_ = user_to_run_as(run_as);
        argv_ = argument_vector(strings_);
        if (user_) {
            environment_ = environment_for(*user_);
            envp_ = argument_vector(environment_);
        }
    }

    // In the child: the standard streams on the null device (Steam's launcher talks on them,
    // and none of that belongs in our output), the user, no signal blocked, then the program.
    // Returns only when a step failed.
    start_report exec_here() const noexcept
    {
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) {
            return {start_step::streams, errno};
        }
        for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            if (::dup2(null, stream) < 0) {
                return {start_step::streams, errno};
            }
        }
        if (null > STDERR_FILENO) {
            ::close(null);
        }
        // Groups first: after setuid there is no right left to change them.
        if (user_) {
            if (::setgroups(user_->groups.size(), user_->groups.data()) != 0) {
                return {start_step::groups, errno};
            }
            if (::setgid(user_->gid) != 0) {
                return {start_step::group, errno};
            }
            if (::setuid(user_->uid) != 0) {
                return {start_step::user, errno};
            }
        }
        // Whatever signals we block, the program we start begins with none blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv_[0], argv_.data(), user_ ? envp_.data() : environ);
        return {start_step::exec, errno};
    }

    [[noreturn]] void throw_failure(const start_report& report) const
    {
        const std::string as = user_ ? " as " + user_->name : std::string();
        const char* call = report.step == start_step::groups  ? "setgroups"
                           : report.step == start_step::group ? "setgid"
                           : report.step == start_step::user  ? "setuid"
                                                              : nullptr;
        if (report.step == start_step::exec) {
            throw_start_failure(report.error, program_ + as);
        }
        if (call != nullptr) {
            throw process_error("cannot start " + program_ + as + " (user ID " + std::to_string(user_->uid) +
                                "): " + call + ": " + error_text(report.error));
        }
        throw process_error("cannot start " + program_ + ": " + error_text(report.error));
    }

private:
    std::string program_;
    std::vector<std::string> strings_;
    std::vector<char*> argv_;
    std::optional<other_user> user_;
    std::vector<std::string> environment_;
    std::vector<char*> envp_;
};

// The pipe through which a child tells how its start failed; both ends are closed on exec, so
// that a child that reached its program sends nothing.
class report_pipe {
public:
    explicit report_pipe(const std::string& program)
    {
        if (::pipe2(ends_, O_CLOEXEC) != 0) {
            throw process_error("cannot start " + program + ": " + error_text(errno));
        }
        // Where our standard streams are closed the pipe may get their numbers, which the
        // child gives to the null device.
        for (int& end : ends_) {
            if (end <= STDERR_FILENO) {
                const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
                const int error = errno;
                ::close(end);
                end = moved;
                if (moved < 0) {
                    close_ends();
                    throw process_error("cannot start " + program + ": " + error_text(error));
                }
            }
        }
    }
    ~report_pipe() { close_ends(); }
    report_pipe(const report_pipe&) = delete;
    report_pipe& operator=(const report_pipe&) = delete;

    // In the child: sends `report` and ends the child.
    [[noreturn]] void send(const start_report& report) const noexcept
    {
        [[maybe_unused]] const auto written = ::write(ends_[1], &report, sizeof report);
        ::_exit(127);
    }

    // In the parent, once the child has forked: what the child sent before its exec or its
    // end; nothing when the exec worked.
    std::optional<start_report> receive()
    {
        ::close(ends_[1]);
        ends_[1] = -1;
        start_report report;
        ssize_t size = 0;
        do {
            size = ::read(ends_[0], &report, sizeof report);
        } while (size < 0 && errno == EINTR);
        if (size != static_cast<ssize_t>(sizeof report)) {
            return std::nullopt;
        }
        return report;
    }

private:
    void close_ends() noexcept
    {
        for (int& end : ends_) {
            if (end >= 0) {
                ::close(end);
                end = -1;
            }
        }
    }

    int ends_[2] = {-1, -1};
};

// Forks with every signal blocked, so that no handler of ours runs in the child before its
// exec, and runs `in_child` there, which must not return. Returns the child's ID; throws
// process_error when there is none.
template <typename In_child>
pid_t fork_blocked(const std::string& program, In_child in_child)
{
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    const pid_t pid = ::fork();
    if (pid == 0) {
        in_child();
    }
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (pid < 0) {
        throw process_error("cannot start " + program + ": " + error_text(error));
    }
    return pid;
}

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
        throw process_error("cannot list /proc: " + error_text(errno));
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
        throw_for(errno, "cannot kill process " + std::to_string(id_));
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

void start_detached(const std::string& program, const std::vector<std::string>& arguments,
                    const std::optional<process_owner>& run_as)
{
    const launch_plan plan(program, arguments, run_as);
    report_pipe report(program);
    // Fork twice, with a new session between, so that the program is neither our child nor
    // tied to our terminal and runs on after we end; the grandchild reports a failed start.
    const pid_t middle = fork_blocked(program, [&] {
        if (::setsid() < 0) {
            report.send({start_step::session, errno});
        }
        const pid_t grandchild = ::fork();
        if (grandchild > 0) {
            ::_exit(0);
        }
        report.send(grandchild < 0 ? start_report{start_step::fork, errno} : plan.exec_here());
    });
    wait_for_child(middle, 0);
    if (const auto failure = report.receive()) {
        plan.throw_failure(*failure);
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

child::child(const std::string& program, const std::vector<std::string>& arguments,
             const std::optional<process_owner>& run_as)
{
    const launch_plan plan(program, arguments, run_as);
    report_pipe report(program);
    const pid_t pid = fork_blocked(program, [&] { report.send(plan.exec_here()); });
    if (const auto failure = report.receive()) {
        wait_for_child(pid, 0);
        plan.throw_failure(*failure);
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
            throw_for(errno, "cannot wait for process " + std::to_string(id_));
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
        throw_for(errno, "cannot kill process " + std::to_string(id_));
    }
    wait_for_child(handle_->pid, 0);
    handle_->reaped = true;
}

}  // namespace process
