// Crash safety of share edits: zel-select is killed at many points of an edit, and write
// failures are injected into its file-system calls; each time config.vdf and zel-disabled.vdf
// hold a complete old or new text, the settings file stays valid JSON, and after the next run
// every share stands in exactly one of the two files.
#include "support/zel_test.h"

#include "vdf/vdf_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace zel_test;

namespace {

const std::vector<std::pair<std::string, std::string>> lenders = {{"101", "A"}, {"202", "B"}, {"303", "C"},
                                                                  {"404", "D"}, {"505", "E"}, {"606", "F"}};
const std::set<std::string> all_ids = {"101", "202", "303", "404", "505", "606"};
// Disables one share, enables another and moves a third: both files and the order change.
const std::vector<std::string> edit = {"-d", "A", "-e", "E", "-H", "C"};

/// Starts a program the way these tests need: a sanitizer build's leak check cannot run under
/// ptrace and would end a traced run itself.
int start(const fs::path& directory, const std::vector<std::string>& arguments, const fs::path& error_file)
{
    std::map<std::string, std::string> environment;
    if (std::find(arguments.begin(), arguments.end(), "strace") != arguments.end())
        environment["ASAN_OPTIONS"] = "detect_leaks=0";
    return start_program(directory, arguments, error_file, environment);
}

int finish(int program)
{
    return wait_program(program);
}

std::string zel_select()
{
    return zel_select_binary();
}

/// `arguments` run in a process-ID namespace of their own. strace counts the calls of a name over
/// the whole run, and an edit looks through every running process for Steam: with only its own
/// processes to see, a run makes the same calls every time, whatever else the machine runs.
std::vector<std::string> isolated(std::vector<std::string> arguments)
{
    std::vector<std::string> prefix = {"unshare", "--pid", "--fork", "--mount-proc"};
    if (geteuid() != 0)
        prefix.insert(prefix.begin() + 1, {"--user", "--map-root-user"});
    arguments.insert(arguments.begin(), prefix.begin(), prefix.end());
    return arguments;
}

std::string shell_command(const std::vector<std::string>& arguments)
{
    std::string command;
    for (const auto& argument : arguments)
        command += argument + " ";
    return command;
}

/// Whether strace can trace and inject here, in a namespace of its own (it needs ptrace, which
/// a container may refuse, and namespaces, which it may not offer).
bool strace_works()
{
    auto probe = isolated({"strace", "-f", "-o", "/dev/null", "-e", "inject=getpid:error=EPERM", "true"});
    return std::system((shell_command(probe) + ">/dev/null 2>&1").c_str()) == 0;
}

/// The lender IDs of AuthorizedDevice in a share file, in file order.
std::vector<std::string> device_ids(const fs::path& file)
{
    std::vector<std::string> ids;
    VdfFile document(file.string());
    for (const auto& key : document.data()["InstallConfigStore"]["AuthorizedDevice"].keys())
        ids.push_back(key);
    return ids;
}

/// The texts of the three files before and after the edit, and a tree to run it in.
class crash_fixture {
public:
    crash_fixture() : tree_(config_vdf({{"101", 1}, {"202", 2}, {"303", 3}, {"404", 4}}, lenders))
    {
        write_file(tree_.disabled(), disabled_vdf({{"505", 5}, {"606", 6}}));
        auto listed = tree_.run({"-l"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        old_config_ = read_file(tree_.config());
        old_disabled_ = read_file(tree_.disabled());
        old_settings_ = read_file(tree_.settings());

        auto edited = tree_.run(edit);
        EXPECT_EQ(edited.status, 0) << edited.err;
        new_config_ = read_file(tree_.config());
        new_disabled_ = read_file(tree_.disabled());
        EXPECT_NE(new_config_, old_config_);
        EXPECT_NE(new_disabled_, old_disabled_);
        restore();
    }

    const steam_tree& tree() const { return tree_; }
    fs::path error_file() const { return tree_.root() / "stderr.txt"; }

    /// Puts the old texts back and removes what an interrupted run left.
    void restore() const
    {
        write_file(tree_.config(), old_config_);
        write_file(tree_.disabled(), old_disabled_);
        write_file(tree_.settings(), old_settings_);
        std::error_code error;
        for (const auto& left : leftovers())
            fs::remove(left, error);
    }

    static fs::path new_file(const fs::path& file) { return file.string() + ".new"; }
    fs::path temporary_settings() const { return tree_.settings().string() + ".tmp"; }
    /// The record of what an edit started from, beside config.vdf while the files are replaced.
    fs::path edit_record() const { return tree_.config().string() + ".origin"; }
    std::vector<fs::path> leftovers() const
    {
        return {new_file(tree_.config()), new_file(tree_.disabled()), temporary_settings(), edit_record(),
                edit_record().string() + ".tmp"};
    }

    bool config_is_old() const { return read_file(tree_.config()) == old_config_; }
    bool disabled_is_new() const { return read_file(tree_.disabled()) == new_disabled_; }
    /// Whether config.vdf and the disabled-shares file are as before the edit, nothing beside them.
    bool shares_untouched() const
    {
        return read_file(tree_.config()) == old_config_ && read_file(tree_.disabled()) == old_disabled_ &&
               !cut_off_in_share_write();
    }
    /// Whether the run was cut off inside its write of the share files: between the first new
    /// file and the last rename.
    bool cut_off_in_share_write() const
    {
        for (const auto& file : {new_file(tree_.config()), new_file(tree_.disabled()), edit_record(),
                                 fs::path(edit_record().string() + ".tmp")})
            if (fs::exists(file))
                return true;
        return disabled_is_new() && config_is_old();
    }
    bool anything_left() const
    {
        auto left = leftovers();
        return std::any_of(left.begin(), left.end(), [](const fs::path& file) { return fs::exists(file); });
    }

    /// Checks the files right after a run was cut off or failed; `what` names the run.
    void check_complete(const std::string& what) const
    {
        auto config = read_file(tree_.config());
        auto disabled = read_file(tree_.disabled());
        EXPECT_TRUE(config == old_config_ || config == new_config_) << what << ": config.vdf is torn:\n" << config;
        EXPECT_TRUE(disabled == old_disabled_ || disabled == new_disabled_) << what << ": zel-disabled.vdf is torn:\n"
                                                                            << disabled;
        check_settings(what);
    }

    void check_settings(const std::string& what) const
    {
        if (!fs::exists(tree_.settings()))
            return;
        auto settings = nlohmann::json::parse(read_file(tree_.settings()), nullptr, false);
        EXPECT_FALSE(settings.is_discarded()) << what << ": the settings file is not valid JSON";
        EXPECT_TRUE(settings.is_object() && settings.contains("order")) << what;
    }

    /// Runs zel-select -l once, then checks that the two files are a matching old or new pair
    /// and that every share stands in exactly one of them. Returns false when a share was lost.
    bool check_after_next_run(const std::string& what) const
    {
        auto listed = tree_.run({"-l"});
        EXPECT_EQ(listed.status, 0) << what << ": " << listed.err;
        auto config = read_file(tree_.config());
        auto disabled = read_file(tree_.disabled());
        bool both_old = config == old_config_ && disabled == old_disabled_;
        bool both_new = config == new_config_ && disabled == new_disabled_;
        EXPECT_TRUE(both_old || both_new) << what << ": the files do not belong together:\n"
                                          << config << "\n"
                                          << disabled;
        EXPECT_FALSE(anything_left()) << what << ": the next run left an edit's files behind";
        check_settings(what);

        auto enabled = device_ids(tree_.config());
        auto off = device_ids(tree_.disabled());
        std::multiset<std::string> found(enabled.begin(), enabled.end());
        found.insert(off.begin(), off.end());
        bool each_once =
            std::all_of(all_ids.begin(), all_ids.end(), [&](const auto& id) { return found.count(id) == 1; });
        EXPECT_TRUE(each_once && found.size() == all_ids.size()) << what << ": a share is lost or doubled";
        return each_once;
    }

private:
    steam_tree tree_;
    std::string old_config_;
    std::string old_disabled_;
    std::string old_settings_;
    std::string new_config_;
    std::string new_disabled_;
};

/// One traced file-system call of a normal run: its name and how many calls of that name
/// the whole process made up to and including it (strace counts injections that way).
struct traced_call {
    std::string name;
    int ordinal = 0;
    std::string line;
};

/// The calls of `names` that a normal run of the edit makes on the files of the tree.
std::vector<traced_call> trace_edit(const crash_fixture& fixture, const std::string& names)
{
    auto trace_file = fixture.tree().root() / "trace.txt";
    std::vector<std::string> arguments = {"strace",         "-f",        "-y", "-o", trace_file.string(), "-e",
                                          "trace=" + names, zel_select()};
    arguments.insert(arguments.end(), edit.begin(), edit.end());
    int status = finish(start(fixture.tree().work(), isolated(arguments), fixture.error_file()));
    EXPECT_EQ(status, 0) << read_file(fixture.error_file());
    fixture.restore();

    std::vector<traced_call> calls;
    std::map<std::string, int> counts;
    std::istringstream lines(read_file(trace_file));
    std::string line;
    const std::regex call(R"(^\d+\s+(\w+)\()");
    std::smatch match;
    const std::string root = fs::canonical(fixture.tree().root()).string();
    while (std::getline(lines, line)) {
        if (!std::regex_search(line, match, call))
            continue;
        std::string name = match[1];
        int ordinal = ++counts[name];
        // Renames name relative paths; every other call shows its file through -y.
        if (line.find(root) != std::string::npos || name == "rename")
            calls.push_back({name, ordinal, line});
    }
    return calls;
}

std::vector<std::string> under_strace(const std::string& name, const std::string& injection)
{
    std::vector<std::string> arguments = {
        "strace",    "-f", "-o", "/dev/null", "-e", "trace=" + name, "-e", "inject=" + name + ":" + injection,
        zel_select()};
    arguments.insert(arguments.end(), edit.begin(), edit.end());
    return isolated(arguments);
}

}  // namespace

TEST(CrashSafety, kills_at_random_moments_never_tear_or_lose_a_file)
{
    crash_fixture fixture;
    // The length of an undisturbed run sets the range of the delays.
    std::vector<double> lengths;
    for (int i = 0; i < 3; ++i) {
        auto begin = std::chrono::steady_clock::now();
        std::vector<std::string> arguments = {zel_select()};
        arguments.insert(arguments.end(), edit.begin(), edit.end());
        EXPECT_EQ(finish(start(fixture.tree().work(), arguments, fixture.error_file())), 0);
        lengths.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        fixture.restore();
    }
    const double longest = *std::max_element(lengths.begin(), lengths.end());

    int runs = 0;
    int killed = 0;
    int during_write = 0;
    int lost = 0;
    // Kills a run after `seconds`, checks what it left, and tells where the kill cut it.
    enum class cut { before_write, in_write, after_write };
    const auto kill_after = [&](double seconds) {
        std::vector<std::string> arguments = {zel_select()};
        arguments.insert(arguments.end(), edit.begin(), edit.end());
        auto program = start(fixture.tree().work(), arguments, fixture.error_file());
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        kill(program, SIGKILL);
        int status = finish(program);
        const std::string what = "run " + std::to_string(runs++);
        if (status == 128 + SIGKILL)
            ++killed;
        else
            EXPECT_EQ(status, 0) << what << ": " << read_file(fixture.error_file());
        cut where = fixture.shares_untouched() ? cut::before_write : cut::after_write;
        if (fixture.cut_off_in_share_write()) {
            ++during_write;
            where = cut::in_write;
        }
        fixture.check_complete(what);
        if (!fixture.check_after_next_run(what))
            ++lost;
        fixture.restore();
        return where;
    };

    std::mt19937 random(20240607);
    std::uniform_real_distribution<double> delay(0.0, longest * 1.2);
    for (int i = 0; i < 240; ++i)
        kill_after(delay(random));
    // The write takes a small part of a run; when the random kills missed it (a slow moment of
    // the machine can stretch the measured run), kills are aimed at it by halving the interval
    // between a kill before it and one after it.
    double before = 0.0;
    double after = longest * 1.2;
    for (int i = 0; i < 40 && during_write == 0; ++i) {
        const double middle = (before + after) / 2;
        if (kill_after(middle) == cut::before_write)
            before = middle;
        else
            after = middle;
    }
    std::cout << "[ figures  ] " << runs
              << " runs killed at random moments or aimed at the write (undisturbed run: " << longest * 1000 << " ms); "
              << killed << " killed before their end, " << during_write
              << " of them while writing; files lost: " << lost << "\n";
    EXPECT_EQ(lost, 0);
    EXPECT_GT(during_write, 0) << "no kill landed while the files were written: the delays miss the write";
}

TEST(CrashSafetyTraced, a_kill_at_each_file_system_call_of_an_edit_loses_nothing)
{
    if (!strace_works())
        GTEST_SKIP() << "strace cannot trace processes here";
    crash_fixture fixture;
    auto calls = trace_edit(fixture, "openat,write,fsync,close,rename");
    ASSERT_GE(calls.size(), 20u) << "the edit writes three files through temporary files";

    int lost = 0;
    int during_write = 0;
    for (const auto& call : calls) {
        const std::string what = "killed at " + call.line;
        int status = finish(start(fixture.tree().work(),
                                  under_strace(call.name, "signal=KILL:when=" + std::to_string(call.ordinal)),
                                  fixture.error_file()));
        EXPECT_EQ(status, 128 + SIGKILL) << what;
        if (fixture.cut_off_in_share_write())
            ++during_write;
        fixture.check_complete(what);
        if (!fixture.check_after_next_run(what))
            ++lost;
        fixture.restore();
    }
    std::cout << "[ figures  ] " << calls.size() << " kills, one at each file-system call on the tree, " << during_write
              << " of them while the share files were written; files lost: " << lost << "\n";
    EXPECT_EQ(lost, 0);
    EXPECT_GT(during_write, 0);
}

TEST(CrashSafetyTraced, failed_writes_are_reported_once_and_change_nothing)
{
    if (!strace_works())
        GTEST_SKIP() << "strace cannot trace processes here";
    crash_fixture fixture;
    struct injection {
        std::string name;
        std::string error;
    };
    int failures = 0;
    for (const injection& kind : {injection{"write", "ENOSPC"}, injection{"fsync", "EIO"}}) {
        for (const auto& call : trace_edit(fixture, kind.name)) {
            // The file the call wrote to: -y shows it after the descriptor, as in write(3</p/f.new>, ...).
            std::smatch match;
            const std::string& line = call.line;
            ASSERT_TRUE(std::regex_search(line, match, std::regex(R"(\(\d+<([^>]+)>)"))) << line;
            const std::string file = fs::path(match[1].str()).filename().string();
            // The directories are synced after the renames, at best: the files are in place then.
            if (file.find(".new") == std::string::npos && file.find(".tmp") == std::string::npos)
                continue;
            const std::string what = "failed " + line;
            ++failures;

            int status =
                finish(start(fixture.tree().work(),
                             under_strace(kind.name, "error=" + kind.error + ":when=" + std::to_string(call.ordinal)),
                             fixture.error_file()));
            auto errors = read_file(fixture.error_file());
            EXPECT_EQ(status, 1) << what;
            EXPECT_EQ(errors.rfind("zel-select: error: ", 0), 0u) << what << ": " << errors;
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << what << ": " << errors;
            EXPECT_NE(errors.find(file), std::string::npos) << what << ": the message does not name " << file;
            EXPECT_TRUE(fixture.config_is_old()) << what;
            EXPECT_FALSE(fixture.disabled_is_new()) << what;
            EXPECT_FALSE(fixture.anything_left()) << what << ": a temporary file is left";
            fixture.check_complete(what);
            fixture.check_after_next_run(what);
            fixture.restore();
        }
    }
    std::cout << "[ figures  ] " << failures << " injected write and sync failures, each reported once\n";
    EXPECT_GE(failures, 6);
}

TEST(CrashSafetyTraced, a_failed_rename_is_reported_and_finished_by_the_next_run)
{
    if (!strace_works())
        GTEST_SKIP() << "strace cannot trace processes here";
    crash_fixture fixture;
    auto calls = trace_edit(fixture, "rename");
    ASSERT_GE(calls.size(), 3u);
    for (const auto& call : calls) {
        const std::string what = "failed " + call.line;
        int status = finish(start(fixture.tree().work(),
                                  under_strace("rename", "error=EIO:when=" + std::to_string(call.ordinal)),
                                  fixture.error_file()));
        auto errors = read_file(fixture.error_file());
        EXPECT_EQ(status, 1) << what;
        EXPECT_EQ(errors.rfind("zel-select: error: ", 0), 0u) << what << ": " << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << what << ": " << errors;
        fixture.check_complete(what);
        fixture.check_after_next_run(what);
        fixture.restore();
    }
}
