// A fake Steam client for the tests of quitting and starting Steam (steam_test, and
// steam_window_test for the window's Quit Steam): a copy of sleep named "steam" and a steam.sh
// that records its arguments and, asked to shut down, ends the fake Steam by its PID. Another
// user's Steam is the same copy run as "nobody" through setpriv.
#pragma once

#include "core/controller.h"
#include "core/output.h"
#include "support/zel_test.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zel_test {

using namespace std::chrono_literals;
using steady_clock = std::chrono::steady_clock;

/// The kernel's name of process `pid`, empty when there is no such process.
std::string process_name(pid_t pid);

/// The PIDs of the processes named `name` (reading /proc directly, not through the code under test).
std::vector<pid_t> processes_named(const std::string& name);

std::vector<pid_t> read_pids(const fs::path& file);

/// Waits up to 10 seconds for `ready` to hold.
template <typename Condition>
bool eventually(Condition ready)
{
    const auto deadline = steady_clock::now() + 10s;
    while (!ready()) {
        if (steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

/// Starts `program` (looked up along the PATH when it is a bare name) with `arguments`, the first
/// of which is its argv[0].
pid_t spawn(const fs::path& program, std::vector<std::string> arguments);

/// A child of this test, killed and reaped by its PID when the guard goes.
class child_guard {
public:
    explicit child_guard(pid_t pid) : pid_(pid) {}
    ~child_guard()
    {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            reap(0);
        }
    }
    child_guard(const child_guard&) = delete;
    child_guard& operator=(const child_guard&) = delete;

    pid_t pid() const { return pid_; }
    bool running() { return pid_ > 0 && !reap(WNOHANG); }
    /// The signal that ended the process, waiting up to 10 seconds for its end; 0 when it did
    /// not end, -1 when it exited by itself.
    int end_signal()
    {
        if (!eventually([this] { return reap(WNOHANG); }))
            return 0;
        return WIFSIGNALED(*status_) ? WTERMSIG(*status_) : -1;
    }

private:
    bool reap(int options)
    {
        if (status_)
            return true;
        int status = 0;
        if (waitpid(pid_, &status, options) == pid_)
            status_ = status;
        return status_.has_value();
    }

    pid_t pid_;
    std::optional<int> status_;
};

/// An account other than the one the tests run as, for another user's Steam.
struct account {
    uid_t uid;
    gid_t gid;
};

/// setpriv's arguments that run a program as `user` with both its real and effective IDs;
/// `ids` "--ruid" or "--euid" sets only the one.
std::vector<std::string> as_user(const account& user, const std::string& ids = "--reuid");

/// The account "nobody", when this test may start processes as it: not where the tests run as
/// that account or in a user namespace that maps only the runner, nor without setpriv.
std::optional<account> other_account();

inline constexpr const char* cannot_switch_users =
    "cannot start a process as the account nobody here (needs root outside a user namespace, and setpriv)";

/// While it lives, this thread lacks `capability` (CAP_KILL, say) from its effective
/// capabilities, as a root in a container may. The kernel checks the calling thread's
/// capabilities, and it may take the capability back later.
class without_capability {
public:
    explicit without_capability(int capability)
    {
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
        dropped_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~without_capability()
    {
        if (dropped_)
            syscall(SYS_capset, &header_, saved_);
    }
    without_capability(const without_capability&) = delete;
    without_capability& operator=(const without_capability&) = delete;
    bool dropped() const { return dropped_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
};

enum class on_shutdown { end_steam, hang, ignore, end_steam_when_released };

/// The fake Steam of one test, kept below `root`:
///   steam.log      one line per run of the script, its arguments in brackets
///   identity.log   the same, with who the run was (run_identity), written before steam.log
///   steam.pids     the fake Steam processes a shutdown command may end, lowest PID first;
///                  each shutdown ends one of them a second after the command has returned,
///                  or, with end_steam_when_released, once the test has made the file release
///   script.pids    runs of the script that stay (the start without arguments, a hanging
///                  shutdown, the delayed end of Steam)
///   config-at-shutdown.vdf   moved over Steam/steam/config/config.vdf by a shutdown, like Steam
///                  saving its configuration as it closes
class fake_steam {
public:
    explicit fake_steam(fs::path root) : root_(std::move(root)) {}
    ~fake_steam()
    {
        // Script runs are not our children: end those still running by PID, if the PID still
        // belongs to them.
        for (const pid_t pid : read_pids(root_ / "script.pids")) {
            const auto name = process_name(pid);
            if (name == "sleep" || name == "steam.sh")
                kill(pid, SIGKILL);
        }
    }
    fake_steam(const fake_steam&) = delete;
    fake_steam& operator=(const fake_steam&) = delete;

    void write_script(const fs::path& file, on_shutdown behaviour,
                      fs::perms permissions = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                                              fs::perms::group_exec | fs::perms::others_exec) const
    {
        static const char* const shutdown_steps[] = {
            // end_steam
            "    pid=$(sort -n \"$root/steam.pids\" | head -n 1)\n"
            "    sort -n \"$root/steam.pids\" | tail -n +2 > \"$root/steam.pids.new\"\n"
            "    mv \"$root/steam.pids.new\" \"$root/steam.pids\"\n"
            // Steam takes a moment to close after its shutdown command has returned.
            "    ( sleep 1; kill \"$pid\" ) > /dev/null 2>&1 &\n"
            "    echo $! >> \"$root/script.pids\"\n"
            "    if [ -f \"$root/config-at-shutdown.vdf\" ]; then\n"
            "        mv \"$root/config-at-shutdown.vdf\" \"$root/Steam/steam/config/config.vdf\"\n"
            "    fi\n",
            // hang
            "    echo $$ >> \"$root/script.pids\"\n"
            "    exec sleep 60\n",
            // ignore
            "    :\n",
            // end_steam_when_released
            "    pid=$(sort -n \"$root/steam.pids\" | head -n 1)\n"
            "    sort -n \"$root/steam.pids\" | tail -n +2 > \"$root/steam.pids.new\"\n"
            "    mv \"$root/steam.pids.new\" \"$root/steam.pids\"\n"
            "    ( while [ ! -f \"$root/release\" ]; do sleep 0.05; done; kill \"$pid\" ) > /dev/null 2>&1 &\n"
            "    echo $! >> \"$root/script.pids\"\n",
        };
        write_file(file, "#!/bin/sh\n"
                         "root='" +
                             root_.string() +
                             "'\n"
                             "printf '[%s] uid=%s gid=%s groups=%s HOME=%s USER=%s LOGNAME=%s XDG_RUNTIME_DIR=%s "
                             "DBUS_SESSION_BUS_ADDRESS=%s\\n' \"$*\" \"$(id -u)\" \"$(id -g)\" "
                             "\"$(id -G | tr ' ' '\\n' | sort -n -u | paste -s -d , -)\" \"${HOME-(unset)}\" "
                             "\"${USER-(unset)}\" \"${LOGNAME-(unset)}\" \"${XDG_RUNTIME_DIR-(unset)}\" "
                             "\"${DBUS_SESSION_BUS_ADDRESS-(unset)}\" >> \"$root/identity.log\"\n"
                             "printf '[%s]\\n' \"$*\" >> \"$root/steam.log\"\n"
                             "case \"$1\" in\n"
                             "-shutdown)\n" +
                             std::string(shutdown_steps[static_cast<int>(behaviour)]) +
                             "    ;;\n"
                             "'')\n"
                             "    echo $$ >> \"$root/script.pids\"\n"
                             "    exec sleep 60\n"
                             "    ;;\n"
                             "esac\n");
        fs::permissions(file, permissions);
    }

    /// Starts a copy of sleep under the file name `name`, so that its process name is `name`.
    /// A "steam" is one that a shutdown command ends, unless `ended_by_shutdown` is false.
    child_guard& start(const std::string& name = "steam", bool ended_by_shutdown = true)
    {
        // argv[0] stays "sleep" for sleep programs that look at their own name.
        auto& guard = *processes_.emplace_back(std::make_unique<child_guard>(spawn(program(name), {"sleep", "300"})));
        if (name == "steam" && ended_by_shutdown)
            std::ofstream(root_ / "steam.pids", std::ios::app) << guard.pid() << "\n";
        return guard;
    }

    /// Starts a fake Steam as `user`, as start does; `ids` as as_user takes them.
    child_guard& start_as(const account& user, bool ended_by_shutdown, const std::string& ids = "--reuid")
    {
        auto arguments = as_user(user, ids);
        arguments.push_back(program("steam").string());
        arguments.push_back("300");
        auto& guard = *processes_.emplace_back(std::make_unique<child_guard>(spawn("setpriv", arguments)));
        // setpriv becomes the fake Steam when it has taken the user's IDs.
        EXPECT_TRUE(eventually([&] { return process_name(guard.pid()) == "steam"; })) << "not started as the user";
        if (ended_by_shutdown)
            std::ofstream(root_ / "steam.pids", std::ios::app) << guard.pid() << "\n";
        return guard;
    }

    std::string log() const
    {
        const auto file = root_ / "steam.log";
        return fs::exists(file) ? read_file(file) : std::string();
    }

    /// identity.log without the lines of settled_log's marker.
    std::string identities() const
    {
        const auto file = root_ / "identity.log";
        std::istringstream lines(fs::exists(file) ? read_file(file) : std::string());
        std::string kept;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("[marker]", 0) != 0)
                kept += line + "\n";
        }
        return kept;
    }

    /// Gives the folder to `user`, so that the script, run as that user, may write its files here.
    void give_to(const account& user) const { EXPECT_EQ(chown(root_.c_str(), user.uid, user.gid), 0); }

    /// The log once the script's detached runs had their chance to write: runs `script` once
    /// more with a marker argument, then waits up to 10 seconds for the log to be `expected`.
    /// The marker's line is left out of the result.
    std::string settled_log(const fs::path& script, const std::string& expected) const
    {
        const pid_t marker = spawn(script, {script.string(), "marker"});
        waitpid(marker, nullptr, 0);
        const auto without_marker = [this] {
            auto text = log();
            const auto at = text.find("[marker]\n");
            return at == std::string::npos ? text : text.erase(at, 9);
        };
        eventually([&] { return without_marker() == expected; });
        return without_marker();
    }

    const fs::path& root() const { return root_; }

private:
    fs::path program(const std::string& name) const
    {
        const auto program = root_ / "bin" / name;
        if (!fs::exists(program)) {
            fs::create_directories(program.parent_path());
            fs::copy_file("/bin/sleep", program);
        }
        return program;
    }

    fs::path root_;
    std::vector<std::unique_ptr<child_guard>> processes_;
};

/// Quitting kills the runner's processes named steam, and the tests count them all; refuse to run
/// next to one we did not start.
bool other_steam_running(const std::string& name);

inline constexpr const char* steam_running_elsewhere =
    "a process named steam runs on this machine; these tests would shut it down";

inline const std::string has_quit = "zel-select: Steam has quit\n";

// The waits of the tests that do not hold the defaults: the fake Steam ends a second after its
// shutdown command returns, well within steam_exit.
inline const steam_waits short_waits{1s, 3s, 300ms};
inline const std::string asking_to_quit_briefly =
    "zel-select: asking Steam to quit; waiting up to 1 s for the shutdown command, then up to 3 s for Steam\n";

/// What is said of a Steam process that the system would not let be ended.
std::string refusal(pid_t pid);

double seconds_since(steady_clock::time_point start);

// zel_virura's quit_steam and start_steam, called directly.
class SteamControl : public testing::Test {
protected:
    void SetUp() override
    {
        if (other_steam_running("steam"))
            GTEST_SKIP() << steam_running_elsewhere;
        in_directory.emplace(directory.path());
        set_zel_warning_output(&notes);
        zel.emplace();
        ASSERT_EQ(zel->steam_name, "steam");
        zel->steam_exe = script.string();
        zel->steam_command = {script.string()};
    }
    void TearDown() override
    {
        zel.reset();
        set_zel_warning_output(nullptr);
        in_directory.reset();
    }

    /// Runs quit_steam with `waits` and measures how long it took; true when it found Steam.
    bool quit(double& seconds, const steam_waits& waits = short_waits)
    {
        const auto start = steady_clock::now();
        const auto result = zel->quit_steam(waits);
        seconds = seconds_since(start);
        EXPECT_EQ(result.refusals, std::vector<std::string>()) << "nothing refused";
        return result.found;
    }

    /// A Steam data directory that belongs to `user`, made the one the run edits; the fake
    /// Steam's folder is given to `user` too, whose shutdown command and Steam write there.
    void steam_folder_of(const account& user)
    {
        const auto folder = directory.path() / "steam";
        fs::create_directories(folder);
        ASSERT_EQ(chown(folder.c_str(), user.uid, user.gid), 0);
        zel->set_steam_data_directory(folder.string());
        steam.give_to(user);
    }

    /// Starts another account's fake Steam in a Steam folder of that account's, one that its
    /// shutdown command leaves running: a root without CAP_KILL, acting for the folder's owner,
    /// may not kill it. Nothing, and the test skipped, where the test cannot switch users or
    /// give up CAP_KILL.
    child_guard* start_steam_that_root_without_cap_kill_cannot_end()
    {
        const auto other = other_account();
        if (getuid() != 0 || !other) {
            skip_because(cannot_switch_users);
            return nullptr;
        }
        {
            const without_capability unprivileged(CAP_KILL);
            if (!unprivileged.dropped()) {
                skip_because("cannot give up CAP_KILL here");
                return nullptr;
            }
        }
        steam_folder_of(*other);
        steam.write_script(script, on_shutdown::ignore);
        return &steam.start_as(*other, false);
    }

    static void skip_because(const char* reason) { GTEST_SKIP() << reason; }

    temp_dir directory;
    fake_steam steam{directory.path()};
    fs::path script = directory.path() / "steam.sh";
    std::optional<working_directory> in_directory;
    std::optional<zel_virura> zel;
    std::ostringstream notes;  // the warning output
};

}  // namespace zel_test
