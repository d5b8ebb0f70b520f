// Quitting and starting Steam, against a fake Steam: a copy of sleep named "steam" and a
// steam.sh that records its arguments and, asked to shut down, ends the fake Steam by its PID.
// Another user's Steam is the same copy run as "nobody" through setpriv.
#include "process/process.h"
#include "support/zel_test.h"
#include "window/window.h"
#include "zel-virura/output.h"
#include "zel-virura/zel-virura.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

using namespace zel_test;
using namespace std::chrono_literals;

namespace {

using steady_clock = std::chrono::steady_clock;

/// The kernel's name of process `pid`, empty when there is no such process.
std::string process_name(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

/// The PIDs of the processes named `name` (reading /proc directly, not through the code under test).
std::vector<pid_t> processes_named(const std::string& name)
{
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto file = entry.path().filename().string();
        if (file.find_first_not_of("0123456789") == std::string::npos && process_name(std::stoi(file)) == name)
            pids.push_back(std::stoi(file));
    }
    return pids;
}

/// The state letter of process `pid` (Z for an ended child not yet collected).
char process_state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string skipped;
    char state = 0;
    std::getline(stat, skipped, ')');
    stat >> state;
    return state;
}

std::vector<pid_t> read_pids(const fs::path& file)
{
    std::ifstream stream(file);
    std::vector<pid_t> pids;
    for (pid_t pid = 0; stream >> pid;)
        pids.push_back(pid);
    return pids;
}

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
pid_t spawn(const fs::path& program, std::vector<std::string> arguments)
{
    std::vector<char*> argv = argument_array(arguments);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0)
        ADD_FAILURE() << "cannot start " << program << ": error " << error;
    return error == 0 ? pid : 0;
}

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
std::vector<std::string> as_user(const account& user, const std::string& ids = "--reuid")
{
    const std::string group = ids == "--reuid" ? "--regid=" : ids == "--ruid" ? "--rgid=" : "--egid=";
    return {"setpriv", ids + "=" + std::to_string(user.uid), group + std::to_string(user.gid), "--clear-groups"};
}

/// The account "nobody", when this test may start processes as it: not where the tests run as
/// that account or in a user namespace that maps only the runner, nor without setpriv.
std::optional<account> other_account()
{
    const passwd* entry = getpwnam("nobody");
    if (entry == nullptr || entry->pw_uid == getuid())
        return std::nullopt;
    const account nobody{entry->pw_uid, entry->pw_gid};
    auto arguments = as_user(nobody);
    arguments.push_back("true");
    std::vector<char*> argv = argument_array(arguments);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, "setpriv", &quiet, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&quiet);
    return status == 0 ? std::optional<account>(nobody) : std::nullopt;
}

constexpr const char* cannot_switch_users =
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

/// While it lives, this process (root) has a supplementary group more, one that no program
/// started for another user may keep.
class with_extra_group {
public:
    explicit with_extra_group(gid_t extra)
    {
        saved_.resize(static_cast<std::size_t>(getgroups(0, nullptr)));
        saved_.resize(static_cast<std::size_t>(getgroups(static_cast<int>(saved_.size()), saved_.data())));
        auto groups = saved_;
        groups.push_back(extra);
        set_ = setgroups(groups.size(), groups.data()) == 0;
    }
    ~with_extra_group()
    {
        if (set_)
            setgroups(saved_.size(), saved_.data());
    }
    with_extra_group(const with_extra_group&) = delete;
    with_extra_group& operator=(const with_extra_group&) = delete;
    bool set() const { return set_; }

private:
    std::vector<gid_t> saved_;
    bool set_ = false;
};

/// Whether `path` is a directory of `user`'s.
bool is_directory_of(const fs::path& path, uid_t user)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == user;
}

/// Who a run of the fake steam.sh was, as it writes it to identity.log: its IDs, its groups
/// (those of `id -G`, in ascending order, each once) and the environment that names its user
/// and session.
struct run_identity {
    uid_t uid;
    gid_t gid;
    std::set<gid_t> groups;
    std::optional<std::string> home, user, logname, runtime_directory, bus;

    /// The line of a run with `arguments`.
    std::string line(const std::string& arguments) const
    {
        const auto text = [](const std::optional<std::string>& value) { return value ? *value : "(unset)"; };
        std::string group_list;
        for (const gid_t group : groups)
            group_list += (group_list.empty() ? "" : ",") + std::to_string(group);
        return "[" + arguments + "] uid=" + std::to_string(uid) + " gid=" + std::to_string(gid) +
               " groups=" + group_list + " HOME=" + text(home) + " USER=" + text(user) + " LOGNAME=" + text(logname) +
               " XDG_RUNTIME_DIR=" + text(runtime_directory) + " DBUS_SESSION_BUS_ADDRESS=" + text(bus) + "\n";
    }
};

std::optional<std::string> variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

/// What a program that this test starts as itself is: this process, with its environment.
run_identity own_identity()
{
    std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
    groups.resize(static_cast<std::size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
    std::set<gid_t> all(groups.begin(), groups.end());
    all.insert(getegid());
    return {getuid(),
            getgid(),
            all,
            variable("HOME"),
            variable("USER"),
            variable("LOGNAME"),
            variable("XDG_RUNTIME_DIR"),
            variable("DBUS_SESSION_BUS_ADDRESS")};
}

/// What a program started for `user` is: `user`'s IDs, groups from the group database, home and
/// name; our XDG_RUNTIME_DIR and bus when the directory is the user's, else the user's
/// /run/user/UID where there is one, and no bus.
run_identity identity_of(const account& user)
{
    const passwd* entry = getpwuid(user.uid);
    if (entry == nullptr) {
        ADD_FAILURE() << "no password entry for user ID " << user.uid;
        return {};
    }
    int count = 256;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) < 0)
        ADD_FAILURE() << "more groups than expected";
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    std::set<gid_t> all(groups.begin(), groups.end());
    all.insert(entry->pw_gid);
    run_identity identity{user.uid,
                          entry->pw_gid,
                          all,
                          std::string(entry->pw_dir),
                          std::string(entry->pw_name),
                          std::string(entry->pw_name),
                          variable("XDG_RUNTIME_DIR"),
                          variable("DBUS_SESSION_BUS_ADDRESS")};
    if (!identity.runtime_directory || !is_directory_of(*identity.runtime_directory, user.uid)) {
        const auto own = "/run/user/" + std::to_string(user.uid);
        identity.runtime_directory = is_directory_of(own, user.uid) ? std::optional<std::string>(own) : std::nullopt;
        identity.bus.reset();
    }
    return identity;
}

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
bool other_steam_running(const std::string& name)
{
    return !processes_named(name).empty();
}

constexpr const char* steam_running_elsewhere =
    "a process named steam runs on this machine; these tests would shut it down";

// What a run says on standard error about Steam: quitting waits up to 10 s for the shutdown
// command and 10 s for Steam to end.
const std::string asking_to_quit =
    "zel-select: asking Steam to quit; waiting up to 10 s for the shutdown command, then up to 10 s for Steam\n";
const std::string has_quit = "zel-select: Steam has quit\n";
const std::string started = "zel-select: Steam started\n";

// The waits of the tests that do not hold the defaults: the fake Steam ends a second after its
// shutdown command returns, well within steam_exit.
const steam_waits short_waits{1s, 3s, 300ms};
const std::string asking_to_quit_briefly =
    "zel-select: asking Steam to quit; waiting up to 1 s for the shutdown command, then up to 3 s for Steam\n";

/// What is said of a Steam process that the system would not let be ended.
std::string refusal(pid_t pid)
{
    return "Steam (PID " + std::to_string(pid) + ") could not be ended: Operation not permitted";
}

double seconds_since(steady_clock::time_point start)
{
    return std::chrono::duration<double>(steady_clock::now() - start).count();
}

/// Runs the window's events until `ready` holds, up to 20 seconds; whether it came to hold.
template <typename Condition>
bool while_events_run(Condition ready)
{
    const auto deadline = steady_clock::now() + 20s;
    while (!ready()) {
        if (steady_clock::now() > deadline)
            return false;
        QTest::qWait(20);
    }
    return true;
}

/// Saves a picture of `window` in the build directory, for people to look at.
void take_picture(QWidget& window, const std::string& name)
{
    const char* build_directory = std::getenv("ZEL_BUILD_DIR");
    const auto file = fs::path(build_directory ? build_directory : ".") / (name + ".png");
    // The layout follows a longer note once its events have run.
    QTest::qWait(100);
    EXPECT_TRUE(window.grab().save(QString::fromStdString(file.string()))) << file;
}

std::string note_text(MainProgram& window)
{
    auto* label = window.findChild<QLabel*>("steamWarning");
    return label ? label->text().toStdString() : "(no note)";
}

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

    temp_dir directory;
    fake_steam steam{directory.path()};
    fs::path script = directory.path() / "steam.sh";
    std::optional<working_directory> in_directory;
    std::optional<zel_virura> zel;
    std::ostringstream notes;  // the warning output
};

TEST_F(SteamControl, running_steam_is_asked_to_shut_down_and_then_the_run_pauses)
{
    steam.write_script(script, on_shutdown::end_steam);
    auto& client = steam.start();
    double seconds = 0;
    EXPECT_TRUE(quit(seconds));
    EXPECT_EQ(steam.log(), "[-shutdown]\n");
    // Ended by the shutdown command's SIGTERM a second later, not killed.
    EXPECT_EQ(client.end_signal(), SIGTERM);
    EXPECT_GE(seconds, 1.3);
    EXPECT_EQ(notes.str(), asking_to_quit_briefly + has_quit);
}

TEST_F(SteamControl, without_steam_nothing_is_run_and_there_is_no_pause)
{
    steam.write_script(script, on_shutdown::end_steam);
    // Not Steam: another letter case, and a longer name that begins like it.
    auto& other_case = steam.start("Steam");
    auto& longer = steam.start("steamwebhelper");
    double seconds = 0;
    EXPECT_FALSE(quit(seconds));
    EXPECT_EQ(steam.log(), "");
    EXPECT_TRUE(other_case.running());
    EXPECT_TRUE(longer.running());
    EXPECT_EQ(notes.str(), "") << "nothing to say where no Steam runs";
}

TEST_F(SteamControl, an_edit_written_while_steam_runs_is_warned_about_unless_steam_was_quit)
{
    // The window's OK and the command line's edit both ask this before they write.
    std::ostringstream warnings;
    set_zel_warning_output(&warnings);
    zel->warn_if_steam_runs();
    EXPECT_EQ(warnings.str(), "") << "no Steam runs";
    steam.start("steamwebhelper");
    zel->warn_if_steam_runs();
    EXPECT_EQ(warnings.str(), "") << "only Steam's own name counts";
    steam.start();
    zel->quits_steam_before_edit = true;
    zel->warn_if_steam_runs();
    EXPECT_EQ(warnings.str(), "") << "a run that quit Steam before its edit";
    zel->quits_steam_before_edit = false;
    zel->warn_if_steam_runs();
    set_zel_warning_output(nullptr);
    EXPECT_EQ(warnings.str(),
              "zel-select: warning: Steam is running and may undo this edit when it exits; quit Steam first with -Q\n");
}

TEST_F(SteamControl, the_window_says_above_its_table_when_steam_may_undo_its_changes_and_quits_it)
{
    auto note_in_window = [&](MainProgram& window) {
        auto* note = window.findChild<QWidget*>("steamNote");
        if (!note)
            return std::string();
        EXPECT_EQ(window.findChild<QVBoxLayout*>("verticalLayout")->itemAt(0)->widget(), note)
            << "the note stands above the table";
        EXPECT_NE(window.findChild<QPushButton*>("quitSteamButton"), nullptr);
        return note_text(window);
    };
    {
        MainProgram window(*zel);
        EXPECT_EQ(note_in_window(window), "");
    }
    // A Steam that quits when asked, and one that has to be ended after the wait for it.
    struct quit_case {
        on_shutdown behaviour;
        int end_signal;
        std::string said;
        std::string note_after;  // "" when the note goes
    };
    const std::string not_in_time = "Steam did not quit within 3 s after the shutdown command; it was ended";
    for (const auto& test :
         {quit_case{on_shutdown::end_steam, SIGTERM, has_quit, ""},
          quit_case{on_shutdown::ignore, SIGKILL, "zel-select: " + not_in_time + "\n", not_in_time + "."}}) {
        SCOPED_TRACE(test.said);
        notes.str("");
        zel->quits_steam_before_edit = false;
        steam.write_script(script, test.behaviour);
        auto& client = steam.start();
        MainProgram window(*zel);
        window.setSteamWaits(short_waits);
        window.show();
        // No command-line hint: the window may have been started from a menu.
        EXPECT_EQ(note_in_window(window), "Steam is running: it may undo these changes when it exits.");
        auto* quit_button = window.findChild<QPushButton*>("quitSteamButton");
        QTest::mouseClick(quit_button, Qt::LeftButton);
        EXPECT_FALSE(quit_button->isEnabled()) << "one quit at a time";
        EXPECT_EQ(client.end_signal(), test.end_signal);
        auto* note = window.findChild<QWidget*>("steamNote");
        if (test.note_after.empty()) {
            EXPECT_TRUE(while_events_run([&] { return !note->isVisible(); })) << "the note goes with Steam";
        } else {
            EXPECT_TRUE(while_events_run([&] { return !quit_button->isVisible(); })) << "nothing left to quit";
            EXPECT_EQ(note_text(window), test.note_after);
            EXPECT_TRUE(note->isVisible());
            take_picture(window, "window-steam-ended");
        }
        EXPECT_EQ(steam.log(), "[-shutdown]\n");
        EXPECT_TRUE(zel->quits_steam_before_edit) << "an edit saved now is not warned about";
        EXPECT_EQ(notes.str(), asking_to_quit_briefly + test.said);
        fs::remove(directory.path() / "steam.log");
    }
    zel->quits_steam_before_edit = true;
    steam.start();
    MainProgram window(*zel);
    EXPECT_EQ(note_in_window(window), "");
}

TEST_F(SteamControl, the_window_answers_while_steam_quits_and_ok_saves_once_steam_has_quit)
{
    steam_tree tree(config_vdf({{"111", 1700000000}, {"222", 1700000000}}));
    const auto config = stamp(tree.config());
    const working_directory in_tree(tree.work());
    zel.emplace();
    zel->read_shares_and_names();
    zel->steam_command = {script.string()};
    steam.write_script(script, on_shutdown::end_steam_when_released);
    auto& client = steam.start();

    MainProgram window(*zel);
    window.setSteamWaits({1s, 10s, 300ms});
    window.show();
    QTest::mouseClick(window.findChild<QPushButton*>("quitSteamButton"), Qt::LeftButton);
    // The note follows the quit while Steam takes its time: the window's events go on.
    const std::string asking =
        "Asking Steam to quit; waiting up to 1 s for the shutdown command, then up to 10 s for Steam.";
    ASSERT_TRUE(while_events_run([&] { return note_text(window) == asking; })) << note_text(window);
    EXPECT_TRUE(client.running());

    auto* table = window.findChild<QTableWidget*>("tableWidget");
    const auto changed_uid = table->item(1, 3)->data(Qt::EditRole).toString().toStdString();
    table->item(1, 0)->setCheckState(Qt::Unchecked);
    auto* buttons = window.findChild<QDialogButtonBox*>("buttonBox");
    // OK, and Save in the question before closing, wait for the quit, and say so; Cancel stays usable.
    const std::string waiting = asking + "\nThe changes will be saved once Steam has quit.";
    {
        QTimer answer_save;
        QObject::connect(&answer_save, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->button(QMessageBox::Save)->click();
        });
        answer_save.start(10);
        window.close();
    }
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(note_text(window), waiting);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(note_text(window), waiting);
    EXPECT_FALSE(table->isEnabled()) << "the table stays as it was when OK was pressed";
    EXPECT_FALSE(buttons->button(QDialogButtonBox::Ok)->isEnabled());
    EXPECT_TRUE(buttons->button(QDialogButtonBox::Cancel)->isEnabled());
    EXPECT_TRUE(state_of(tree.config()) == config) << "nothing is written while Steam runs";
    take_picture(window, "window-steam-quitting");

    write_file(directory.path() / "release", "");
    ASSERT_TRUE(while_events_run([&] { return !window.isVisible(); })) << "OK did not save and close";
    EXPECT_EQ(client.end_signal(), SIGTERM) << "asked to quit, not killed";
    EXPECT_FALSE(zel->share.at(changed_uid).enabled);
    EXPECT_NE(read_file(tree.disabled()).find(changed_uid), std::string::npos) << "the change was saved";
    EXPECT_EQ(notes.str(),
              "zel-select: asking Steam to quit; waiting up to 1 s for the shutdown command, then up to 10 s for "
              "Steam\n" +
                  has_quit)
        << "no warning that Steam runs: it had quit";
}

TEST_F(SteamControl, closing_the_window_while_steam_quits_waits_for_the_quit)
{
    steam.write_script(script, on_shutdown::end_steam_when_released);
    auto& client = steam.start();
    auto window = std::make_unique<MainProgram>(*zel);
    window->setSteamWaits(short_waits);
    window->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::mouseClick(window->findChild<QPushButton*>("quitSteamButton"), Qt::LeftButton);
    ASSERT_TRUE(while_events_run([&] { return notes.str() == asking_to_quit_briefly; })) << notes.str();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible()) << "Escape closes the window while Steam quits";
    EXPECT_TRUE(client.running());

    write_file(directory.path() / "release", "");
    // The run goes on only once the quit is over: neither cut off nor left running.
    window.reset();
    EXPECT_EQ(notes.str(), asking_to_quit_briefly + has_quit);
    EXPECT_EQ(client.end_signal(), SIGTERM);
    EXPECT_TRUE(zel->quits_steam_before_edit) << "-R starts the Steam that the window quit";
}

TEST_F(SteamControl, two_steam_processes_get_a_shutdown_command_each)
{
    steam.write_script(script, on_shutdown::end_steam);
    auto& first = steam.start();
    auto& second = steam.start();
    double seconds = 0;
    EXPECT_TRUE(quit(seconds));
    EXPECT_EQ(steam.log(), "[-shutdown]\n[-shutdown]\n");
    EXPECT_EQ(first.end_signal(), SIGTERM);
    EXPECT_EQ(second.end_signal(), SIGTERM);
    EXPECT_EQ(notes.str(), asking_to_quit_briefly + has_quit + asking_to_quit_briefly + has_quit);
}

TEST_F(SteamControl, another_users_steam_is_neither_counted_asked_killed_nor_warned_about)
{
    const auto other = other_account();
    if (!other)
        GTEST_SKIP() << cannot_switch_users;
    zel->set_steam_data_directory(directory.path().string());
    steam.write_script(script, on_shutdown::end_steam);
    auto& theirs = steam.start_as(*other, false);
    EXPECT_FALSE(zel->steam_is_running());
    zel->warn_if_steam_runs();
    double seconds = 0;
    EXPECT_FALSE(quit(seconds));
    EXPECT_EQ(steam.log(), "");
    EXPECT_EQ(notes.str(), "") << "neither warned about nor asked to quit";

    auto& ours = steam.start();
    EXPECT_TRUE(zel->steam_is_running());
    EXPECT_TRUE(quit(seconds));
    EXPECT_EQ(steam.log(), "[-shutdown]\n");
    EXPECT_EQ(ours.end_signal(), SIGTERM);
    EXPECT_EQ(notes.str(), asking_to_quit_briefly + has_quit) << "one Steam asked, once";
    EXPECT_TRUE(theirs.running()) << "another user's Steam is not killed";
}

TEST_F(SteamControl, run_as_root_it_is_the_steam_of_the_steam_folders_owner_that_counts)
{
    const auto other = other_account();
    if (getuid() != 0 || !other)
        GTEST_SKIP() << cannot_switch_users;
    steam_folder_of(*other);
    steam.write_script(script, on_shutdown::end_steam);
    auto& roots = steam.start("steam", false);
    EXPECT_FALSE(zel->steam_is_running()) << "root's own Steam does not read another user's folder";

    auto& owners = steam.start_as(*other, true);
    EXPECT_TRUE(zel->steam_is_running());
    double seconds = 0;
    EXPECT_TRUE(quit(seconds));
    EXPECT_EQ(steam.log(), "[-shutdown]\n");
    EXPECT_EQ(owners.end_signal(), SIGTERM);
    EXPECT_TRUE(roots.running());
    EXPECT_EQ(notes.str(), asking_to_quit_briefly + has_quit);
    EXPECT_FALSE(zel->steam_is_running());
}

TEST_F(SteamControl, run_as_root_the_shutdown_command_and_steam_run_as_the_steam_folders_owner)
{
    // Root's shutdown command cannot reach a user's Steam, nor is a Steam started as root that user's.
    const auto other = other_account();
    if (getuid() != 0 || !other)
        GTEST_SKIP() << cannot_switch_users;
    const account root{0, 0};
    // What sudo may hand down: root's groups, names and home, and a session of root's or of the
    // user's.
    temp_dir sessions;
    const auto roots_session = sessions.path() / "root";
    const auto users_session = sessions.path() / "user";
    fs::create_directories(roots_session);
    fs::create_directories(users_session);
    ASSERT_EQ(chown(users_session.c_str(), other->uid, other->gid), 0);
    const with_extra_group extra_group(4242);
    ASSERT_TRUE(extra_group.set());
    const environment_variable home("HOME", "/root");
    const environment_variable user("USER", "root");
    const environment_variable logname("LOGNAME", "root");
    struct owner_case {
        const char* what;
        account owner;
        fs::path session;
    };
    for (const auto& test : {owner_case{"a user's folder, root's session", *other, roots_session},
                             owner_case{"a user's folder and session", *other, users_session},
                             owner_case{"root's folder", root, roots_session}}) {
        SCOPED_TRACE(test.what);
        const environment_variable runtime("XDG_RUNTIME_DIR", test.session.string());
        const environment_variable bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (test.session / "bus").string());
        const auto expected = test.owner.uid == 0 ? own_identity() : identity_of(test.owner);
        temp_dir place;
        fake_steam fake(place.path());
        const auto folder = place.path() / "steam";
        fs::create_directories(folder);
        ASSERT_EQ(chown(folder.c_str(), test.owner.uid, test.owner.gid), 0);
        fake.give_to(test.owner);
        const auto fake_script = place.path() / "steam.sh";
        fake.write_script(fake_script, on_shutdown::end_steam);
        zel->set_steam_data_directory(folder.string());
        zel->steam_exe = fake_script.string();
        zel->steam_command = {fake_script.string()};
        auto& client = test.owner.uid == 0 ? fake.start() : fake.start_as(test.owner, true);

        double seconds = 0;
        EXPECT_TRUE(quit(seconds));
        EXPECT_EQ(client.end_signal(), SIGTERM) << "asked to shut down, not killed";
        zel->start_steam();
        EXPECT_EQ(fake.settled_log(fake_script, "[-shutdown]\n[]\n"), "[-shutdown]\n[]\n");
        EXPECT_EQ(fake.identities(), expected.line("-shutdown") + expected.line(""));
        EXPECT_EQ(notes.str(), asking_to_quit_briefly + has_quit + started);
        notes.str("");
    }
}

TEST_F(SteamControl, a_steam_that_the_system_will_not_let_end_is_named_with_the_reason)
{
    // A root without CAP_KILL, acting for the folder's owner, may not kill that user's Steam.
    const auto other = other_account();
    if (getuid() != 0 || !other)
        GTEST_SKIP() << cannot_switch_users;
    steam_folder_of(*other);
    steam.write_script(script, on_shutdown::ignore);
    auto& owners = steam.start_as(*other, false);
    {
        const without_capability unprivileged(CAP_KILL);
        if (!unprivileged.dropped())
            GTEST_SKIP() << "cannot give up CAP_KILL here";
        zel->quits_steam_before_edit = true;
        const auto result = zel->quit_steam(short_waits);
        EXPECT_FALSE(result.found) << "a Steam left running was not dealt with";
        EXPECT_FALSE(zel->quits_steam_before_edit) << "the edit must still warn that Steam runs";
        EXPECT_EQ(result.refusals, std::vector<std::string>{refusal(owners.pid())});
    }
    EXPECT_EQ(steam.log(), "[-shutdown]\n");
    EXPECT_TRUE(owners.running());
    EXPECT_EQ(notes.str(), asking_to_quit_briefly + "zel-select: " + refusal(owners.pid()) + "\n");

    // The window's Quit Steam button says the same, in the note above the table.
    notes.str("");
    MainProgram window(*zel);
    window.setSteamWaits(short_waits);
    window.show();
    auto* quit_button = window.findChild<QPushButton*>("quitSteamButton");
    ASSERT_NE(quit_button, nullptr);
    {
        // The quit's thread is made now, and keeps the capabilities it was made with.
        const without_capability unprivileged(CAP_KILL);
        QTest::mouseClick(quit_button, Qt::LeftButton);
    }
    // OK meant to save with Steam gone: with Steam left running, saving is the person's call.
    QTest::mouseClick(window.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok), Qt::LeftButton);
    const std::string why = "Steam could not be quit and may undo these changes:\n" + refusal(owners.pid()) +
                            "\nNothing was saved: press OK to save anyway.";
    EXPECT_TRUE(while_events_run([&] { return note_text(window) == why; })) << note_text(window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.findChild<QWidget*>("steamNote")->isVisible()) << "the note stays while Steam runs";
    EXPECT_TRUE(quit_button->isEnabled()) << "it can be tried again";
    take_picture(window, "window-steam-refused");
    EXPECT_FALSE(zel->quits_steam_before_edit);
    EXPECT_EQ(notes.str(), asking_to_quit_briefly + "zel-select: " + refusal(owners.pid()) + "\n");
    EXPECT_TRUE(owners.running());
}

TEST_F(SteamControl, hanging_shutdown_command_is_killed_together_with_steam)
{
    // The waits that a run gets.
    steam.write_script(script, on_shutdown::hang);
    auto& client = steam.start();
    double seconds = 0;
    EXPECT_TRUE(quit(seconds, steam_waits{}));
    EXPECT_EQ(steam.log(), "[-shutdown]\n");
    EXPECT_EQ(client.end_signal(), SIGKILL);
    const auto commands = read_pids(directory.path() / "script.pids");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(eventually([&] { return kill(commands[0], 0) != 0; })) << "the shutdown command still runs";
    // Ten seconds for the command, none for Steam, then the pause.
    EXPECT_GE(seconds, 12.0);
    EXPECT_EQ(notes.str(),
              asking_to_quit + "zel-select: the shutdown command did not return within 10 s; Steam was ended\n");
}

TEST_F(SteamControl, steam_that_outlives_its_shutdown_command_is_killed)
{
    steam.write_script(script, on_shutdown::ignore);
    auto& client = steam.start();
    double seconds = 0;
    EXPECT_TRUE(quit(seconds));
    EXPECT_EQ(steam.log(), "[-shutdown]\n");
    EXPECT_EQ(client.end_signal(), SIGKILL);
    // None for the command, which returns at once, the wait for Steam, then the pause.
    EXPECT_GE(seconds, 3.3);
    EXPECT_EQ(notes.str(), asking_to_quit_briefly +
                               "zel-select: Steam did not quit within 3 s after the shutdown command; it was ended\n");
}

TEST_F(SteamControl, steam_exe_that_cannot_be_run_kills_steam_and_starts_nothing)
{
    struct unusable_case {
        const char* what;
        bool create;
        std::errc reason;
    };
    for (const auto& test : {unusable_case{"without execute permission", true, std::errc::permission_denied},
                             unusable_case{"missing", false, std::errc::no_such_file_or_directory}}) {
        SCOPED_TRACE(test.what);
        notes.str("");
        fs::remove(script);
        if (test.create)
            steam.write_script(script, on_shutdown::end_steam, fs::perms::owner_read | fs::perms::owner_write);
        auto& client = steam.start();
        double seconds = 0;
        EXPECT_TRUE(quit(seconds));
        EXPECT_EQ(client.end_signal(), SIGKILL);
        // Nothing can be started; the run ends with a warning and nothing runs.
        zel->start_steam();
        EXPECT_EQ(steam.log(), "");
        const std::string why = "cannot run " + script.string() + ": " + std::make_error_code(test.reason).message();
        EXPECT_EQ(notes.str(), "zel-select: Steam could not be asked to quit (" + why +
                                   "); it was ended\nzel-select: warning: Steam was not started: " + why + "\n");
    }
}

TEST_F(SteamControl, a_sandboxed_steam_is_started_and_shut_down_through_its_runner)
{
    // A Flatpak or Snap Steam's own script must not run outside the sandbox: its runner, found
    // along the PATH, is given the sandbox's arguments and then Steam's.
    steam.write_script(script, on_shutdown::end_steam);
    for (const auto& test : sandboxed_steams()) {
        SCOPED_TRACE(test.runner);
        temp_dir home;
        const fs::path bin = home.path() / "bin";
        const fs::path runner_log = home.path() / "runner.log";
        write_file(bin / test.runner,
                   "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + runner_log.string() + "'\nshift " +
                       std::to_string(std::count(test.arguments.begin(), test.arguments.end(), ' ') + 1) + "\nexec '" +
                       script.string() + "' \"$@\"\n");
        fs::permissions(bin / test.runner, fs::perms::owner_all);
        environment_variable home_variable("HOME", home.path().string());
        environment_variable path_variable("PATH", bin.string() + ":" + std::getenv("PATH"));
        zel->set_steam_directory("~/" + test.place);
        zel->save_steam_directories();
        ASSERT_EQ(zel->steam_command.front(), test.runner);

        auto& client = steam.start();
        double seconds = 0;
        EXPECT_TRUE(quit(seconds));
        EXPECT_EQ(client.end_signal(), SIGTERM) << "asked to shut down, not killed";
        zel->start_steam();
        EXPECT_EQ(steam.settled_log(script, "[-shutdown]\n[]\n"), "[-shutdown]\n[]\n");
        EXPECT_EQ(read_file(runner_log), test.arguments + " -shutdown\n" + test.arguments + "\n");
        EXPECT_EQ(notes.str(), asking_to_quit_briefly + has_quit + started);
        notes.str("");
        fs::remove(directory.path() / "steam.log");
    }
}

TEST_F(SteamControl, start_steam_leaves_steam_running_on_its_own)
{
    steam.write_script(script, on_shutdown::end_steam);
    zel->start_steam();
    EXPECT_EQ(steam.settled_log(script, "[]\n"), "[]\n");
    EXPECT_EQ(notes.str(), started);
    std::vector<pid_t> script_runs;
    ASSERT_TRUE(eventually([&] { return !(script_runs = read_pids(directory.path() / "script.pids")).empty(); }));
    const auto proc = fs::path("/proc") / std::to_string(script_runs[0]);

    // Not our child, in a session of its own, with no standard input or output of ours.
    std::istringstream stat(read_file(proc / "stat"));
    std::string skipped;
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    std::getline(stat, skipped, ')');
    stat >> state >> parent >> group >> session;
    EXPECT_NE(parent, getpid());
    EXPECT_NE(session, getsid(0));
    for (const char* descriptor : {"0", "1", "2"})
        EXPECT_EQ(fs::read_symlink(proc / "fd" / descriptor), "/dev/null") << "descriptor " << descriptor;
}

/// The kind of process_error that `action` throws; failed when it throws nothing.
template <typename Action>
process_error::kind failure_kind(Action action)
{
    try {
        action();
    } catch (const process_error& error) {
        return error.reason;
    }
    ADD_FAILURE() << "no process_error";
    return process_error::kind::failed;
}

/// The kind and message of the process_error that `start` throws; "started" when it throws none.
template <typename Start>
std::pair<process_error::kind, std::string> start_failure(Start start)
{
    try {
        start();
    } catch (const process_error& error) {
        return {error.reason, error.what()};
    }
    return {process_error::kind::failed, "started"};
}

TEST(ProcessFacility, failures_are_told_apart)
{
    using kind = process_error::kind;
    temp_dir directory;
    const auto plain_file = directory.path() / "plain";
    write_file(plain_file, "#!/bin/sh\n");
    for (const auto& program : {directory.path() / "missing", directory.path(), plain_file}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(failure_kind([&] { process::child(program.string(), {}); }), kind::not_executable);
        EXPECT_EQ(failure_kind([&] { process::start_detached(program.string(), {}); }), kind::not_executable);
    }

    // Zero and IDs beyond the kernel's range would signal whole process groups: no process.
    for (const process::process_id id : {0ul, ULONG_MAX, static_cast<unsigned long>(UINT_MAX)})
        EXPECT_EQ(failure_kind([&] { process::other_process{id}; }), kind::gone);

    // An ended child that nobody collected yet has ended, and cannot be opened.
    child_guard zombie(spawn("/bin/true", {"true"}));
    const auto id = static_cast<process::process_id>(zombie.pid());
    ASSERT_TRUE(eventually([&] { return process_state(zombie.pid()) == 'Z'; }));
    EXPECT_EQ(failure_kind([&] { process::other_process{id}; }), kind::gone);

    // One that ends after it was opened: waited for, no longer named, killed without failure.
    process::child sleeper("/bin/sleep", {"60"});
    const process::other_process opened(sleeper.id());
    EXPECT_EQ(opened.executable_name(), "sleep");
    EXPECT_EQ(opened.wait_for_exit(100ms), process::wait_result::timed_out);
    EXPECT_EQ(sleeper.wait_for(100ms), process::wait_result::timed_out);
    sleeper.kill();
    EXPECT_EQ(sleeper.wait_for(0ms), process::wait_result::ended);
    EXPECT_NO_THROW(sleeper.kill());
    EXPECT_EQ(opened.wait_for_exit(10s), process::wait_result::ended);
    EXPECT_EQ(failure_kind([&] { opened.executable_name(); }), kind::gone);
    EXPECT_NO_THROW(opened.kill());
}

TEST(ProcessFacility, a_process_is_its_real_users_and_a_run_as_root_acts_for_the_folders_owner)
{
    const auto other = other_account();
    if (getuid() != 0 || !other)
        GTEST_SKIP() << cannot_switch_users;
    temp_dir directory;
    fake_steam steam(directory.path());
    const process::process_owner root{"0", 0};
    const process::process_owner nobody{std::to_string(other->uid), 0};
    const auto owner_of = [](const child_guard& process) {
        return process::other_process(static_cast<process::process_id>(process.pid())).owner();
    };
    EXPECT_EQ(owner_of(steam.start()), root);
    EXPECT_EQ(owner_of(steam.start_as(*other, false)), nobody);
    // The real user ID is whose the process is; the effective one only what it may do now.
    EXPECT_EQ(owner_of(steam.start_as(*other, false, "--ruid")), nobody);
    EXPECT_EQ(owner_of(steam.start_as(*other, false, "--euid")), root);

    const auto folder = directory.path() / "theirs";
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), other->uid, other->gid), 0);
    EXPECT_EQ(process::acting_owner(folder.string()), nobody);
    EXPECT_EQ(process::acting_owner(directory.path().string()), root);
    EXPECT_EQ(process::acting_owner((directory.path() / "missing").string()), root) << "root acts for itself";
}

TEST(ProcessFacility, a_program_started_as_another_user_runs_as_that_user_or_not_at_all)
{
    using kind = process_error::kind;
    const auto other = other_account();
    if (getuid() != 0 || !other)
        GTEST_SKIP() << cannot_switch_users;
    const process::process_owner nobody{std::to_string(other->uid), 0};
    const std::string name = getpwuid(other->uid)->pw_name;
    temp_dir directory;
    // Any run of the script, as whichever user, leaves its mark.
    fs::permissions(directory.path(), fs::perms::all);
    const auto ran = directory.path() / "ran";
    const auto script = directory.path() / "record.sh";
    write_file(script, "#!/bin/sh\nid -u >> '" + ran.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const auto runs = [&] { return fs::exists(ran) ? read_file(ran) : std::string(); };

    process::child as_nobody(script.string(), {}, nobody);
    EXPECT_EQ(as_nobody.wait_for(10s), process::wait_result::ended);
    EXPECT_EQ(runs(), std::to_string(other->uid) + "\n");
    fs::remove(ran);

    struct failure_case {
        const char* what;
        int capability;  // the one root lacks, or 0
        process::process_owner owner;
        std::string message;
    };
    uid_t unknown = 4242420;
    while (getpwuid(unknown) != nullptr)
        ++unknown;
    const auto as_nobody_failed =
        "cannot start " + script.string() + " as " + name + " (user ID " + std::to_string(other->uid) + "): ";
    const failure_case failures[] = {
        {"without the right to change the user", CAP_SETUID, nobody,
         as_nobody_failed + "setuid: Operation not permitted"},
        {"without the right to change the groups", CAP_SETGID, nobody,
         as_nobody_failed + "setgroups: Operation not permitted"},
        {"a user ID of no account",
         0,
         {std::to_string(unknown), 0},
         "cannot start a program as user ID " + std::to_string(unknown) + ": no such user in the password database"},
    };
    for (const auto& test : failures) {
        SCOPED_TRACE(test.what);
        std::optional<without_capability> unprivileged;
        if (test.capability != 0) {
            unprivileged.emplace(test.capability);
            if (!unprivileged->dropped())
                GTEST_SKIP() << "cannot give up a capability here";
        }
        const auto expected = std::make_pair(kind::failed, test.message);
        EXPECT_EQ(start_failure([&] { process::child(script.string(), {}, test.owner).wait_for(10s); }), expected);
        EXPECT_EQ(start_failure([&] { process::start_detached(script.string(), {}, test.owner); }), expected);
        EXPECT_EQ(runs(), "") << "never run as root instead";
    }

    // A program that only root may run is not one the user may run.
    fs::permissions(script, fs::perms::owner_all);
    const auto refused =
        std::make_pair(kind::not_executable, "cannot run " + script.string() + " as " + name + ": Permission denied");
    EXPECT_EQ(start_failure([&] { process::child(script.string(), {}, nobody); }), refused);
    EXPECT_EQ(start_failure([&] { process::start_detached(script.string(), {}, nobody); }), refused);
    EXPECT_EQ(runs(), "");
}

TEST(ProcessFacility, a_moved_child_is_waited_for_and_killed_through_its_new_owner)
{
    process::child first("/bin/sleep", {"60"});
    const auto id = first.id();
    process::child moved(std::move(first));
    process::child replaced("/bin/sleep", {"60"});
    const child_guard left(static_cast<pid_t>(replaced.id()));
    replaced = std::move(moved);
    EXPECT_EQ(replaced.id(), id);
    EXPECT_NE(process_state(left.pid()), 0) << "the program given up on was ended";
    EXPECT_EQ(replaced.wait_for(100ms), process::wait_result::timed_out);
    replaced.kill();
    EXPECT_EQ(replaced.wait_for(0ms), process::wait_result::ended);
    EXPECT_EQ(process_state(static_cast<pid_t>(id)), 0) << "killed and reaped";
}

// The whole run through the real zel-select, with the fake Steam in a steam_tree.
class SteamRun : public testing::Test {
protected:
    void SetUp() override
    {
        if (other_steam_running("steam"))
            GTEST_SKIP() << steam_running_elsewhere;
    }
};

const std::string last_use = "Tue Nov 14 22:13:20 2023";

std::string listing(const std::vector<std::pair<std::string, std::string>>& states)
{
    std::string text = "Shares:\n  stat pri   lender name      lender ID   last use\n";
    int number = 1;
    for (const auto& [state, uid] : states)
        text += "  " + state + (state == "on" ? "  " : " ") + "   " + std::to_string(number++) +
                "   Unknown Lender         " + uid + "   " + last_use + "\n";
    return text;
}

TEST_F(SteamRun, options_and_settings_decide_quitting_and_starting)
{
    const std::string before = listing({{"on", "111"}, {"on", "222"}});
    const std::string edited = listing({{"on", "111"}, {"off", "222"}});
    // Steam saved a new lender as it shut down: only a quit before the reading shows it.
    const std::string edited_after_quit = listing({{"on", "111"}, {"off", "222"}, {"on", "333"}});
    struct run_case {
        std::vector<std::string> arguments;
        std::string settings;  // empty: the defaults
        bool steam_running;
        std::string out;
        std::string log;
        std::string err = {};
    };
    // Steam rewrites config.vdf as it exits: an edit written while it runs is said to be at risk.
    const std::string warning =
        "zel-select: warning: Steam is running and may undo this edit when it exits; quit Steam first with -Q\n";
    // Each step with Steam is said there too; a run without Steam to quit says nothing about it.
    const std::string quitting = asking_to_quit + has_quit;
    const run_case cases[] = {
        {{"-Q", "-d", "222"}, "", true, edited_after_quit, "[-shutdown]\n", quitting},
        {{"-Q", "-R", "-d", "222"}, "", true, edited_after_quit, "[-shutdown]\n[]\n", quitting + started},
        {{"-Q", "-R", "-d", "222"}, "", false, edited, ""},
        {{"-R", "-d", "222"}, "", true, edited, "", warning},
        {{"-d", "222"}, "", false, edited, ""},
        {{"-Q", "-l"}, "", true, before, ""},
        {{"-l"}, "", true, before, ""},
        {{"-d", "222"},
         R"({"autoquit": true, "autorestart": true})",
         true,
         edited_after_quit,
         "[-shutdown]\n[]\n",
         quitting + started},
        {{"-N", "-d", "222"}, R"({"autoquit": true})", true, edited, "", warning},
        {{"-l"}, R"({"autostart": true})", false, before, "[]\n", started},
        {{"-N", "-l"}, R"({"autostart": true})", false, before, ""},
        {{"-N", "-S", "-l"}, R"({"autostart": true})", false, before, "[]\n", started},
    };
    for (const auto& test : cases) {
        std::string name;
        for (const auto& argument : test.arguments)
            name += argument + " ";
        SCOPED_TRACE(name + test.settings + (test.steam_running ? " with Steam running" : " without Steam"));

        steam_tree tree(config_vdf({{"111", 1700000000}, {"222", 1700000000}}));
        write_file(tree.root() / "config-at-shutdown.vdf",
                   config_vdf({{"111", 1700000000}, {"222", 1700000000}, {"333", 1700000000}}));
        if (!test.settings.empty())
            write_file(tree.settings(), test.settings);
        fake_steam steam(tree.root());
        const auto script = tree.steam() / "steam.sh";
        steam.write_script(script, on_shutdown::end_steam);
        child_guard* client = test.steam_running ? &steam.start() : nullptr;

        const auto result = tree.run(test.arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, test.out);
        EXPECT_EQ(result.err, test.err);
        EXPECT_EQ(steam.settled_log(script, test.log), test.log);
        if (client) {
            const bool quit = test.log.rfind("[-shutdown]", 0) == 0;
            if (quit)
                EXPECT_EQ(client->end_signal(), SIGTERM);
            else
                EXPECT_TRUE(client->running());
        }
    }
}

TEST_F(SteamRun, run_as_root_it_quits_and_warns_about_only_the_steam_of_the_steam_folders_owner)
{
    const auto other = other_account();
    if (getuid() != 0 || !other)
        GTEST_SKIP() << cannot_switch_users;
    steam_tree tree(config_vdf({{"111", 1700000000}, {"222", 1700000000}}));
    ASSERT_EQ(chown(tree.data().c_str(), other->uid, other->gid), 0);
    fake_steam steam(tree.root());
    const auto script = tree.steam() / "steam.sh";
    steam.write_script(script, on_shutdown::end_steam);
    auto& roots = steam.start("steam", false);

    auto result = tree.run({"-d", "222"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "") << "root's own Steam does not read this folder";

    // The owner's shutdown command and Steam run as the owner, and write here.
    steam.give_to(*other);
    auto& owners = steam.start_as(*other, true);
    result = tree.run({"-Q", "-R", "-e", "222"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, asking_to_quit + has_quit + started);
    EXPECT_EQ(steam.settled_log(script, "[-shutdown]\n[]\n"), "[-shutdown]\n[]\n");
    const auto owner = identity_of(*other);
    EXPECT_EQ(steam.identities(), owner.line("-shutdown") + owner.line(""));
    EXPECT_EQ(owners.end_signal(), SIGTERM);
    EXPECT_TRUE(roots.running());
}

}  // namespace
