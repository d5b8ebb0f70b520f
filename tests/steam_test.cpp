// Quitting and starting Steam, against a fake Steam (support/fake_steam.h); the window's Quit
// Steam is steam_window_test's.
#include "core/controller.h"
#include "core/output.h"
#include "process/process.h"
#include "support/fake_steam.h"
#include "support/zel_test.h"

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

using namespace zel_test;
using namespace std::chrono_literals;

namespace {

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

// What a run says on standard error about Steam: quitting waits up to 10 s for the shutdown
// command and 10 s for Steam to end.
const std::string asking_to_quit =
    "zel-select: asking Steam to quit; waiting up to 10 s for the shutdown command, then up to 10 s for Steam\n";
const std::string started = "zel-select: Steam started\n";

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
    child_guard* unendable = start_steam_that_root_without_cap_kill_cannot_end();
    if (!unendable)
        return;
    auto& owners = *unendable;
    {
        const without_capability unprivileged(CAP_KILL);
        zel->quits_steam_before_edit = true;
        const auto result = zel->quit_steam(short_waits);
        EXPECT_FALSE(result.found) << "a Steam left running was not dealt with";
        EXPECT_FALSE(zel->quits_steam_before_edit) << "the edit must still warn that Steam runs";
        EXPECT_EQ(result.refusals, std::vector<std::string>{refusal(owners.pid())});
    }
    EXPECT_EQ(steam.log(), "[-shutdown]\n");
    EXPECT_TRUE(owners.running());
    EXPECT_EQ(notes.str(), asking_to_quit_briefly + "zel-select: " + refusal(owners.pid()) + "\n");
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
