// No share is ever lost: a cut-off edit is finished only over the file it read, another
// program's newer config.vdf is never replaced, two runs at once take turns, links, modes and
// owners stay, and sections that a line-wise edit would damage are refused.
#include "support/zel_test.h"

#include "core/controller.h"
#include "core/output.h"
#include "files/files.h"
#include "vdf/vdf_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

using namespace zel_test;

namespace {

const std::vector<std::pair<std::string, std::string>> lenders = {
    {"101", "Ada"}, {"202", "Bob"}, {"303", "Cy"}, {"404", "Di"}};
const std::string lock_message_start =
    "zel-select: error: another zel-select run, perhaps its window, holds these files (";

/// The line of a listing that went on without the lock that another run holds on `directory`.
std::string listing_without_lock(const fs::path& directory)
{
    return "zel-select: another zel-select run, perhaps its window, holds these files (" +
           fs::canonical(directory).string() + "); listing them as they are, without saving zel-settings.json\n";
}

/// A file's bytes and modification time: equal when nothing has written it.
std::pair<std::string, fs::file_time_type> written_state(const fs::path& file)
{
    return {read_file(file), fs::last_write_time(file)};
}

/// The lender IDs in AuthorizedDevice of a share file; none when it lacks the section.
std::vector<std::string> device_ids(const fs::path& file)
{
    VdfFile document(file.string());
    if (!document.data()["InstallConfigStore"].contains("AuthorizedDevice"))
        return {};
    return document.data()["InstallConfigStore"]["AuthorizedDevice"].keys();
}

/// Every lender ID in AuthorizedDevice of the two share files, with how often it stands there.
std::multiset<std::string> shares_on_disk(const steam_tree& tree)
{
    std::multiset<std::string> found;
    for (const auto& file : {tree.config(), tree.disabled()})
        for (const auto& key : device_ids(file))
            found.insert(key);
    return found;
}

/// The files an edit leaves beside the share files while it replaces them.
std::vector<fs::path> leftovers(const steam_tree& tree)
{
    std::vector<fs::path> left;
    for (const auto& directory : {tree.work(), tree.config().parent_path()})
        for (const auto& entry : fs::directory_iterator(directory)) {
            auto name = entry.path().filename().string();
            if (name != "config.vdf" && name != "zel-disabled.vdf" && name != "zel-settings.json")
                left.push_back(entry.path());
        }
    return left;
}

/// A controller run in the tree's working directory up to the edit, as a run makes it.
struct controller_run {
    explicit controller_run(const steam_tree& tree) : directory(tree.work()) { zel.read_shares_and_names(); }
    working_directory directory;
    zel_virura zel;
};

/// Makes each step of the writes of `edit` fail in turn, from the tree as it is: each time
/// both share files are whole, old or new, and the next run puts them back together with
/// every share of `shares` in exactly one of them. Returns how many of the steps there are.
int fail_each_step(const steam_tree& tree, const std::function<void(zel_virura&)>& edit,
                   const std::multiset<std::string>& shares)
{
    const std::string config_before = read_file(tree.config());
    const std::string disabled_before = read_file(tree.disabled());
    // One undisturbed edit counts the steps and gives the texts it writes.
    int steps = 0;
    std::string config_after;
    std::string disabled_after;
    {
        controller_run run(tree);
        edit(run.zel);
        files::set_fault_hook([&](files::step, const std::string&) { return ++steps, 0; });
        run.zel.write_shares();
        files::set_fault_hook({});
        config_after = read_file(tree.config());
        disabled_after = read_file(tree.disabled());
    }
    EXPECT_GE(steps, 14) << "two share files and the record, seven steps each";

    int cut_between_renames = 0;
    for (int failing = 1; failing <= steps; ++failing) {
        SCOPED_TRACE("failing step " + std::to_string(failing));
        write_file(tree.config(), config_before);
        write_file(tree.disabled(), disabled_before);
        {
            controller_run run(tree);
            edit(run.zel);
            int count = 0;
            files::set_fault_hook([&](files::step, const std::string&) { return ++count == failing ? EIO : 0; });
            try {
                run.zel.write_shares();
            } catch (const file_error&) {
            }
            files::set_fault_hook({});
        }
        auto config = read_file(tree.config());
        auto disabled = read_file(tree.disabled());
        EXPECT_TRUE(config == config_before || config == config_after);
        EXPECT_TRUE(disabled == disabled_before || disabled == disabled_after);
        if (config == config_before && disabled == disabled_after)
            ++cut_between_renames;
        // The next run puts the two files back together.
        auto listed = tree.run({"-l"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        bool both_old = read_file(tree.config()) == config_before && read_file(tree.disabled()) == disabled_before;
        bool both_new = read_file(tree.config()) == config_after && read_file(tree.disabled()) == disabled_after;
        EXPECT_TRUE(both_old || both_new);
        EXPECT_EQ(shares_on_disk(tree), shares);
        EXPECT_EQ(leftovers(tree), std::vector<fs::path>{});
    }
    std::cout << "[ figures  ] a failure injected at each of " << steps << " steps of an edit's writes, "
              << cut_between_renames << " of them between the two renames\n";
    EXPECT_GE(cut_between_renames, 1) << "no failure fell between the two renames";
    return steps;
}

class ShareSafety : public ::testing::Test {
protected:
    ShareSafety() : tree(config_vdf({{"101", 1}, {"202", 2}}, lenders))
    {
        write_file(tree.disabled(), disabled_vdf({{"303", 3}}));
        auto listed = tree.run({"-l"});
        EXPECT_EQ(listed.status, 0) << listed.err;
    }
    ~ShareSafety() override { files::set_fault_hook({}); }

    /// Leaves the tree as an edit that enables 303 leaves it when it is cut off between its
    /// two renames: the disabled-shares file new, config.vdf old, the new config.vdf waiting.
    std::string cut_off_edit_enabling_303()
    {
        controller_run run(tree);
        run.zel.share.at("303").enabled = true;
        files::set_fault_hook([](files::step step, const std::string& file) {
            return step == files::step::rename && fs::path(file).filename() == "config.vdf" ? EIO : 0;
        });
        EXPECT_THROW(run.zel.write_shares(), file_error);
        files::set_fault_hook({});
        EXPECT_EQ(device_ids(tree.disabled()), std::vector<std::string>{});
        EXPECT_EQ(device_ids(tree.config()), (std::vector<std::string>{"101", "202"}));
        auto waiting = tree.config().string() + ".new";
        EXPECT_TRUE(fs::exists(waiting));
        return read_file(waiting);
    }

    steam_tree tree;
};

TEST_F(ShareSafety, a_cut_off_edit_is_finished_only_over_the_config_it_read)
{
    // Nothing has touched config.vdf since: the next run, even a listing, finishes the edit.
    auto edited = cut_off_edit_enabling_303();
    auto listed = tree.run({"-l"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(read_file(tree.config()), edited);
    EXPECT_EQ(shares_on_disk(tree), (std::multiset<std::string>{"101", "202", "303"}));
    EXPECT_EQ(leftovers(tree), std::vector<fs::path>{});
}

TEST_F(ShareSafety, a_stale_edit_never_replaces_what_steam_wrote_since)
{
    cut_off_edit_enabling_303();
    // Steam authorises a new lender and rewrites config.vdf before the next run.
    const std::string steam_text = config_vdf({{"101", 1}, {"202", 2}, {"404", 4}}, lenders);
    write_file(tree.config(), steam_text);

    auto listed = tree.run({"-l"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(read_file(tree.config()), steam_text) << "Steam's newer file was replaced";
    // 303 stood only in the stale new file: it is kept, disabled, for the user to enable.
    EXPECT_EQ(device_ids(tree.disabled()), std::vector<std::string>{"303"});
    EXPECT_EQ(shares_on_disk(tree), (std::multiset<std::string>{"101", "202", "303", "404"}));
    EXPECT_EQ(listed.err,
              "zel-select: an edit that was cut off could not be finished because ../../steam/config/config.vdf "
              "has changed since; its shares that neither file held were put into zel-disabled.vdf: 303\n");
    EXPECT_NE(listed.out.find("off"), std::string::npos);
    EXPECT_EQ(leftovers(tree), std::vector<fs::path>{});

    // Said once: the next run finds nothing to recover.
    auto again = tree.run({"-l"});
    EXPECT_EQ(again.err, "");
}

// The files of the two folders of the share files, by path, as a kill would leave them.
std::map<fs::path, std::string> files_beside_shares(const steam_tree& tree)
{
    std::map<fs::path, std::string> files;
    for (const auto& directory : {tree.work(), tree.config().parent_path()})
        for (const auto& entry : fs::directory_iterator(directory))
            if (entry.is_regular_file())
                files[entry.path()] = read_file(entry.path());
    return files;
}

TEST_F(ShareSafety, a_run_killed_while_it_keeps_a_stale_edits_shares_loses_none)
{
    cut_off_edit_enabling_303();
    write_file(tree.config(), config_vdf({{"101", 1}, {"202", 2}, {"404", 4}}, lenders));
    // The next run puts 303 into the disabled-shares file; it is killed just before that file's
    // rename, and the files are as it left them then.
    std::map<fs::path, std::string> at_kill;
    std::ostringstream warnings;
    set_zel_warning_output(&warnings);
    files::set_fault_hook([&](files::step step, const std::string& file) {
        if (step == files::step::rename && fs::path(file).filename() == "zel-disabled.vdf" && at_kill.empty())
            at_kill = files_beside_shares(tree);
        return 0;
    });
    {
        controller_run run(tree);
    }
    files::set_fault_hook({});
    set_zel_warning_output(nullptr);
    ASSERT_FALSE(at_kill.empty());
    for (const auto& [file, text] : files_beside_shares(tree))
        fs::remove(file);
    for (const auto& [file, text] : at_kill)
        write_file(file, text);

    auto listed = tree.run({"-l"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(shares_on_disk(tree), (std::multiset<std::string>{"101", "202", "303", "404"}));
    EXPECT_EQ(device_ids(tree.disabled()), std::vector<std::string>{"303"});
    EXPECT_EQ(leftovers(tree), std::vector<fs::path>{});
}

TEST_F(ShareSafety, another_writer_between_read_and_rename_keeps_its_file)
{
    const std::string steam_text = config_vdf({{"101", 1}, {"202", 2}, {"404", 4}}, lenders);
    const std::string disabled_before = read_file(tree.disabled());
    {
        controller_run run(tree);
        run.zel.share.at("101").enabled = false;
        write_file(tree.config(), steam_text);
        try {
            run.zel.write_shares();
            ADD_FAILURE() << "the edit replaced a file that changed after it was read";
        } catch (const data_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "../../steam/config/config.vdf changed while zel-select was editing it; nothing was "
                      "written: run zel-select again (quit Steam first with -Q)");
        }
    }
    EXPECT_EQ(read_file(tree.config()), steam_text);
    EXPECT_EQ(read_file(tree.disabled()), disabled_before);
    EXPECT_EQ(leftovers(tree), std::vector<fs::path>{});

    // The other writer strikes between the two renames: the disabled-shares file is already
    // new, config.vdf is Steam's; the share that was moving into config.vdf is kept, disabled.
    std::ostringstream warnings;
    set_zel_warning_output(&warnings);
    {
        controller_run run(tree);
        run.zel.share.at("303").enabled = true;
        files::set_fault_hook([&](files::step step, const std::string& file) {
            if (step == files::step::rename && fs::path(file).filename() == "zel-disabled.vdf")
                write_file(tree.config(), config_vdf({{"101", 1}, {"202", 2}, {"404", 4}, {"505", 5}}, lenders));
            return 0;
        });
        EXPECT_THROW(run.zel.write_shares(), data_error);
        files::set_fault_hook({});
    }
    set_zel_warning_output(nullptr);
    EXPECT_NE(warnings.str().find("were put into zel-disabled.vdf: 303\n"), std::string::npos) << warnings.str();
    EXPECT_EQ(shares_on_disk(tree), (std::multiset<std::string>{"101", "202", "303", "404", "505"}));
    EXPECT_EQ(device_ids(tree.config()), (std::vector<std::string>{"101", "202", "404", "505"}));
    EXPECT_EQ(device_ids(tree.disabled()), std::vector<std::string>{"303"});
    EXPECT_EQ(leftovers(tree), std::vector<fs::path>{});
}

TEST_F(ShareSafety, a_failure_at_any_step_of_an_edit_loses_no_share)
{
    fail_each_step(tree,
                   [](zel_virura& zel) {
                       zel.share.at("101").enabled = false;
                       zel.share.at("303").enabled = true;
                   },
                   {"101", "202", "303"});
}

TEST(ShareSafetyWithoutDevices, a_failure_at_any_step_of_an_edit_that_puts_the_section_back_loses_no_share)
{
    steam_tree tree(config_vdf_without_devices(lenders));
    write_file(tree.disabled(), disabled_vdf({{"101", 1}, {"202", 2}}));
    fail_each_step(tree, [](zel_virura& zel) { zel.share.at("202").enabled = true; }, {"101", "202"});
}

TEST(ShareSafetyWithoutDevices, a_failed_save_leaves_steams_file_as_it_was_for_a_try_that_enables_nothing)
{
    // The first try puts the section back in memory and fails; the second enables nothing and
    // must not leave an empty section behind.
    const std::string config = config_vdf_without_devices(lenders);
    steam_tree tree(config);
    write_file(tree.disabled(), disabled_vdf({{"101", 1}, {"202", 2}}));
    controller_run run(tree);
    files::set_fault_hook([](files::step step, const std::string& file) {
        return step == files::step::write && file.find("config.vdf.new") != std::string::npos ? EIO : 0;
    });
    EXPECT_THROW(run.zel.save_edit([&] { run.zel.share.at("101").enabled = true; }), file_error);
    files::set_fault_hook({});
    EXPECT_EQ(read_file(tree.config()), config);
    run.zel.save_edit([&] { run.zel.set_priority_order({"202", "101"}); });
    EXPECT_EQ(read_file(tree.config()), config);
    EXPECT_EQ(device_ids(tree.disabled()), (std::vector<std::string>{"202", "101"}));
    EXPECT_EQ(leftovers(tree), std::vector<fs::path>{});
}

TEST_F(ShareSafety, a_cut_off_edit_is_kept_when_steam_has_since_dropped_authorized_device)
{
    cut_off_edit_enabling_303();
    // Steam rewrote config.vdf without the section before the next run.
    const std::string steam_text = config_vdf_without_devices(lenders);
    write_file(tree.config(), steam_text);

    auto listed = tree.run({"-l"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(read_file(tree.config()), steam_text);
    EXPECT_EQ(device_ids(tree.disabled()), (std::vector<std::string>{"101", "202", "303"}));
    EXPECT_EQ(listed.err.substr(0, listed.err.find('\n') + 1),
              "zel-select: an edit that was cut off could not be finished because ../../steam/config/config.vdf "
              "has changed since; its shares that neither file held were put into zel-disabled.vdf: 101 202 303\n");
    EXPECT_NE(listed.err.find("AuthorizedDevice is missing"), std::string::npos) << listed.err;
    EXPECT_EQ(leftovers(tree), std::vector<fs::path>{});
}

TEST_F(ShareSafety, a_failed_save_leaves_the_memory_and_the_settings_file_as_before_the_edit)
{
    const std::string config_before = read_file(tree.config());
    const std::string disabled_before = read_file(tree.disabled());
    for (const char* failing : {"zel-settings.json.tmp", "config.vdf.new"}) {
        SCOPED_TRACE(failing);
        controller_run run(tree);
        const auto settings_before = run.zel.settings;
        const auto settings_file_before = read_file(tree.settings());
        const auto edit = [&run] {
            run.zel.share.at("101").enabled = false;
            run.zel.set_priority_order({"303", "101", "202"});
        };
        files::set_fault_hook([failing](files::step step, const std::string& file) {
            return step == files::step::write && file.find(failing) != std::string::npos ? EIO : 0;
        });
        EXPECT_THROW(run.zel.save_edit(edit), file_error);
        files::set_fault_hook({});
        EXPECT_EQ(run.zel.settings, settings_before);
        EXPECT_EQ(read_file(tree.settings()), settings_file_before) << "the settings file was left with the edit";
        EXPECT_TRUE(run.zel.share.at("101").enabled);
        EXPECT_EQ(read_file(tree.config()), config_before);
        EXPECT_EQ(read_file(tree.disabled()), disabled_before);

        run.zel.save_edit(edit);
        EXPECT_EQ(device_ids(tree.config()), std::vector<std::string>{"202"});
        EXPECT_EQ(device_ids(tree.disabled()), (std::vector<std::string>{"303", "101"}));
        write_file(tree.config(), config_before);
        write_file(tree.disabled(), disabled_before);
        // The next try starts from the first order again, so that its edit changes the settings.
        fs::remove(tree.settings());
    }
}

TEST_F(ShareSafety, steams_write_between_the_two_renames_is_kept_and_said_as_it_is)
{
    controller_run run(tree);
    run.zel.share.at("303").enabled = true;
    run.zel.share.at("101").enabled = false;
    const std::string steams_config = config_vdf({{"101", 1}, {"202", 2}, {"404", 4}}, lenders);
    // Steam writes its file just after the disabled-shares file was replaced.
    files::set_fault_hook([&](files::step step, const std::string& file) {
        if (step == files::step::sync_directory && fs::path(file).filename() == "zel-disabled.vdf")
            write_file(tree.config(), steams_config);
        return 0;
    });
    try {
        run.zel.write_shares();
        ADD_FAILURE() << "the write went on over Steam's file";
    } catch (const share_file_changed& changed) {
        EXPECT_TRUE(changed.disabled_file_written);
        EXPECT_EQ(std::string(changed.what()),
                  run.zel.file_config + " changed while zel-select was writing the edit: " + run.zel.file_disabled +
                      " was written, " + run.zel.file_config +
                      " was not, and the shares the edit would have enabled are kept in " + run.zel.file_disabled +
                      ": run zel-select again (quit Steam first with -Q)");
    }
    files::set_fault_hook({});
    EXPECT_EQ(read_file(tree.config()), steams_config);
    EXPECT_EQ(device_ids(tree.disabled()), (std::vector<std::string>{"101", "303"}));
    EXPECT_EQ(leftovers(tree), std::vector<fs::path>{});
}

TEST_F(ShareSafety, a_save_without_a_settings_file_saves_and_a_failed_one_leaves_none)
{
    // Removed while the window was open (or never written): a save must not depend on it.
    controller_run run(tree);
    const auto config_before = read_file(tree.config());
    fs::remove(tree.settings());
    files::set_fault_hook([](files::step step, const std::string& file) {
        return step == files::step::write && file.find("config.vdf.new") != std::string::npos ? EIO : 0;
    });
    EXPECT_THROW(run.zel.save_edit([&run] { run.zel.share.at("101").enabled = false; }), file_error);
    files::set_fault_hook({});
    EXPECT_FALSE(fs::exists(tree.settings())) << "the failed save left the edit's settings behind";
    EXPECT_EQ(read_file(tree.config()), config_before);

    run.zel.save_edit([&run] { run.zel.share.at("101").enabled = false; });
    EXPECT_EQ(device_ids(tree.config()), std::vector<std::string>{"202"});
    EXPECT_TRUE(fs::exists(tree.settings()));
}

TEST_F(ShareSafety, a_save_cut_off_between_its_renames_keeps_the_settings_that_go_with_it)
{
    {
        controller_run run(tree);
        files::set_fault_hook([](files::step step, const std::string& file) {
            return step == files::step::rename && fs::path(file).filename() == "config.vdf" ? EIO : 0;
        });
        EXPECT_THROW(run.zel.save_edit([&run] {
            run.zel.share.at("303").enabled = true;
            run.zel.set_priority_order({"303", "101", "202"});
        }),
                     file_error);
        files::set_fault_hook({});
    }
    // The next run finishes the edit, in the order the settings file kept for it.
    auto listed = tree.run({"-l"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(device_ids(tree.config()), (std::vector<std::string>{"303", "101", "202"}));
    EXPECT_EQ(device_ids(tree.disabled()), std::vector<std::string>{});
    EXPECT_EQ(nlohmann::json::parse(read_file(tree.settings()))["order"], nlohmann::json({"303", "101", "202"}));
    EXPECT_EQ(leftovers(tree), std::vector<fs::path>{});
}

TEST_F(ShareSafety, two_edits_at_once_take_turns_and_lose_nothing)
{
    const std::string config_before = read_file(tree.config());
    const std::string disabled_before = read_file(tree.disabled());
    const std::string settings_before = read_file(tree.settings());
    std::mt19937 random(1213);
    std::uniform_int_distribution<int> offset_us(0, 15000);
    const int pairs = 200;
    int both_done = 0;
    int refused = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        SCOPED_TRACE("pair " + std::to_string(pair));
        write_file(tree.config(), config_before);
        write_file(tree.disabled(), disabled_before);
        write_file(tree.settings(), settings_before);
        // One disables a share of config.vdf, the other enables the disabled one: both files change.
        auto first = start_program(tree.work(), {zel_select_binary(), "-d", "Ada"}, tree.root() / "first.err");
        std::this_thread::sleep_for(std::chrono::microseconds(offset_us(random)));
        auto second = start_program(tree.work(), {zel_select_binary(), "-e", "Cy"}, tree.root() / "second.err");
        int statuses[2] = {wait_program(first), wait_program(second)};
        std::string errors[2] = {read_file(tree.root() / "first.err"), read_file(tree.root() / "second.err")};
        for (int run = 0; run < 2; ++run) {
            if (statuses[run] == 0) {
                EXPECT_EQ(errors[run], "");
            } else {
                ++refused;
                EXPECT_EQ(statuses[run], 1) << errors[run];
                EXPECT_EQ(errors[run].rfind(lock_message_start, 0), 0u) << errors[run];
            }
        }
        EXPECT_EQ(shares_on_disk(tree), (std::multiset<std::string>{"101", "202", "303"}));
        if (statuses[0] == 0 && statuses[1] == 0) {
            ++both_done;
            // Both edits hold: the second run read what the first one wrote.
            EXPECT_EQ(device_ids(tree.config()), (std::vector<std::string>{"202", "303"}));
            EXPECT_EQ(device_ids(tree.disabled()), std::vector<std::string>{"101"});
        }
        EXPECT_EQ(leftovers(tree), std::vector<fs::path>{});
    }
    std::cout << "[ figures  ] " << pairs << " pairs of edits started together: " << both_done << " both done, "
              << refused << " runs refused\n";
    EXPECT_GT(both_done, 0);
}

TEST_F(ShareSafety, a_second_run_waits_and_then_refuses_with_one_line)
{
    // A run in the window holds the lock for as long as the window is open.
    files::directory_lock holder;
    ASSERT_TRUE(holder.acquire(tree.work().string(), std::chrono::milliseconds(0)));
    const std::string config_before = read_file(tree.config());
    auto started = std::chrono::steady_clock::now();
    auto result = tree.run({"-d", "Ada"});
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              lock_message_start + fs::canonical(tree.work()).string() + "); try again when it has ended\n");
    EXPECT_GE(waited, std::chrono::seconds(4)) << "it gave up without waiting";
    EXPECT_EQ(read_file(tree.config()), config_before);
}

TEST_F(ShareSafety, a_listing_beside_a_run_holding_the_lock_lists_at_once_and_writes_nothing)
{
    // Settings of a first run: a listing that holds the lock saves the order and the names.
    write_file(tree.settings(), default_settings_text());
    const auto settings_before = written_state(tree.settings());
    const auto config_before = written_state(tree.config());
    const auto disabled_before = written_state(tree.disabled());

    auto window = std::make_unique<files::directory_lock>();
    ASSERT_TRUE(window->acquire(tree.work().string(), std::chrono::milliseconds(0)));
    const auto started = std::chrono::steady_clock::now();
    const auto listed = tree.run({"-l"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << "it waited for the lock";
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, listing_without_lock(tree.work()));
    EXPECT_EQ(written_state(tree.settings()), settings_before);
    EXPECT_EQ(written_state(tree.config()), config_before);
    EXPECT_EQ(written_state(tree.disabled()), disabled_before);
    EXPECT_EQ(leftovers(tree), std::vector<fs::path>{});

    // The same listing as a run with the lock gives, which then saves what was left unsaved.
    window.reset();
    const auto locked = tree.run({"-l"});
    EXPECT_EQ(locked.err, "");
    EXPECT_NE(locked.out.find("Cy"), std::string::npos) << locked.out;
    EXPECT_EQ(listed.out, locked.out);
    EXPECT_NE(read_file(tree.settings()), settings_before.first);

    // A run from another working directory holds Steam's config directory.
    files::directory_lock other_run;
    const fs::path config_directory = tree.config().parent_path();
    ASSERT_TRUE(other_run.acquire(config_directory.string(), std::chrono::milliseconds(0)));
    const auto settings_saved = written_state(tree.settings());
    const auto listed_again = tree.run({"-l"});
    EXPECT_EQ(listed_again.status, 0) << listed_again.err;
    EXPECT_EQ(listed_again.out, locked.out);
    EXPECT_EQ(listed_again.err, listing_without_lock(config_directory));
    EXPECT_EQ(written_state(tree.settings()), settings_saved);
    const auto edit = tree.run({"-d", "Ada"});
    EXPECT_EQ(edit.status, 1);
    EXPECT_EQ(edit.err,
              lock_message_start + fs::canonical(config_directory).string() + "); try again when it has ended\n");
    EXPECT_EQ(written_state(tree.config()), config_before);
}

TEST_F(ShareSafety, a_first_listing_beside_a_run_holding_the_lock_creates_no_file)
{
    // The run that holds the lock is about to create the settings and the disabled-shares file.
    steam_tree fresh(config_vdf({{"101", 1}, {"202", 2}}, lenders));
    files::directory_lock window;
    ASSERT_TRUE(window.acquire(fresh.work().string(), std::chrono::milliseconds(0)));
    const auto listed = fresh.run({"-l"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, listing_without_lock(fresh.work()));
    EXPECT_NE(listed.out.find("Bob"), std::string::npos) << listed.out;
    EXPECT_TRUE(fs::is_empty(fresh.work()));
}

TEST_F(ShareSafety, a_listing_without_the_lock_leaves_a_cut_off_edit_to_a_run_with_it)
{
    // What an edit leaves between its renames may be the edit of the run that holds the lock.
    const auto edited = cut_off_edit_enabling_303();
    const auto config_before = written_state(tree.config());
    const auto disabled_before = written_state(tree.disabled());
    const fs::path waiting = tree.config().string() + ".new";
    auto window = std::make_unique<files::directory_lock>();
    ASSERT_TRUE(window->acquire(tree.work().string(), std::chrono::milliseconds(0)));
    const auto listed = tree.run({"-l"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, listing_without_lock(tree.work()));
    EXPECT_EQ(written_state(tree.config()), config_before);
    EXPECT_EQ(written_state(tree.disabled()), disabled_before);
    EXPECT_EQ(read_file(waiting), edited);

    window.reset();
    EXPECT_EQ(tree.run({"-l"}).status, 0);
    EXPECT_EQ(read_file(tree.config()), edited);
    EXPECT_EQ(leftovers(tree), std::vector<fs::path>{});
}

TEST_F(ShareSafety, links_modes_and_owners_of_the_share_files_are_kept)
{
    // config.vdf and zel-disabled.vdf kept on another drive through links.
    const fs::path elsewhere = tree.root() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::rename(tree.config(), elsewhere / "config.vdf");
    fs::create_symlink(elsewhere / "config.vdf", tree.config());
    fs::rename(tree.disabled(), elsewhere / "zel-disabled.vdf");
    fs::create_symlink("../../../elsewhere/zel-disabled.vdf", tree.disabled());
    ASSERT_EQ(chmod((elsewhere / "config.vdf").c_str(), 0600), 0);
    ASSERT_EQ(chmod((elsewhere / "zel-disabled.vdf").c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((elsewhere / "config.vdf").c_str(), 65534, 65534), 0);
    }

    auto result = tree.run({"-d", "Ada", "-e", "Cy"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(tree.config()));
    EXPECT_TRUE(fs::is_symlink(tree.disabled()));
    EXPECT_EQ(device_ids(elsewhere / "config.vdf"), (std::vector<std::string>{"202", "303"}));
    EXPECT_EQ(device_ids(elsewhere / "zel-disabled.vdf"), std::vector<std::string>{"101"});
    struct stat config {};
    struct stat disabled {};
    ASSERT_EQ(stat((elsewhere / "config.vdf").c_str(), &config), 0);
    ASSERT_EQ(stat((elsewhere / "zel-disabled.vdf").c_str(), &disabled), 0);
    EXPECT_EQ(config.st_mode & 07777, 0600u);
    EXPECT_EQ(disabled.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(config.st_uid, 65534u) << "Steam, running as its user, could no longer rewrite config.vdf";
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(elsewhere))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"config.vdf", "zel-disabled.vdf"}));
}

TEST(ShareFileShapes, sections_that_a_line_wise_edit_would_damage_are_refused)
{
    const std::string head = "\"InstallConfigStore\"\n{\n\t\"AuthorizedDevice\"\n\t{\n";
    const std::string tail = "\t}\n\t\"AuthorizedLender\"\n\t{\n\t}\n}\n";
    struct shape {
        const char* what;
        std::string devices;
        std::string message;
    };
    const shape shapes[] = {
        {"two shares on one line", "\t\t\"101\" { \"timeused\" \"1\" } \"202\" { \"timeused\" \"2\" }\n",
         "zel-select: error: ../../steam/config/config.vdf: line 5: the shares \"101\" and \"202\" stand on one "
         "line; zel-select moves shares line by line, so put each share on lines of its own\n"},
        {"one lender ID twice",
         "\t\t\"101\"\n\t\t{\n\t\t\t\"timeused\"\t\t\"1\"\n\t\t}\n"
         "\t\t\"202\"\n\t\t{\n\t\t}\n"
         "\t\t\"101\"\n\t\t{\n\t\t\t\"timeused\"\t\t\"9\"\n\t\t}\n",
         "zel-select: error: ../../steam/config/config.vdf: lender ID 101 stands twice in AuthorizedDevice "
         "(lines 5 and 12); zel-select would keep only one of them, so remove the other by hand\n"},
        {"an empty lender ID first on a shared line",
         "\t\t\"\" { \"timeused\" \"1\" } \"202\" { \"timeused\" \"2\" }\n",
         "zel-select: error: ../../steam/config/config.vdf: line 5: the shares \"\" and \"202\" stand on one "
         "line; zel-select moves shares line by line, so put each share on lines of its own\n"},
    };
    for (const auto& [what, devices, message] : shapes) {
        SCOPED_TRACE(what);
        steam_tree tree(head + devices + tail);
        const std::string before = read_file(tree.config());
        auto listed = tree.run({"-l"});
        EXPECT_EQ(listed.status, 0) << "listing reads and writes nothing: " << listed.err;
        auto edited = tree.run({"-d", "202"});
        EXPECT_EQ(edited.status, 1);
        EXPECT_EQ(edited.err, message);
        EXPECT_EQ(read_file(tree.config()), before);
        EXPECT_EQ(device_ids(tree.disabled()), std::vector<std::string>{});
        EXPECT_EQ(leftovers(tree), std::vector<fs::path>{});
    }
}

TEST(ShareFileShapes, an_older_layout_that_a_line_wise_upgrade_would_damage_is_refused)
{
    // The older disabled-shares file kept the lender names; every run moves them into config.vdf
    // line by line, which must neither copy nor delete anything beside them.
    const std::string config = config_vdf({{"101"}});
    const std::string devices = "\t\"AuthorizedDevice\"\n\t{\n\t}\n";
    struct shape {
        const char* what;
        std::string config;
        std::string disabled;
        std::string message;
    };
    const shape shapes[] = {
        {"two names on one line", config,
         "\"InstallConfigStore\"\n{\n" + devices + "\t\"AuthorizedLender\"\n\t{\n\t\t\"1\" \"a\" \"2\" \"b\"\n\t}\n}\n",
         "zel-disabled.vdf: line 6: the older layout's AuthorizedLender section shares lines with other text"},
        {"the old section's last line shared with a neighbour", config,
         "\"InstallConfigStore\"\n{\n" + devices +
             "\t\"AuthorizedLender\"\n\t{\n\t\t\"1\" \"a\"\n\t} \"Other\" {\n\t\t\"7\" \"x\"\n\t}\n}\n",
         "zel-disabled.vdf: line 6: the older layout's AuthorizedLender section shares lines with other text"},
        {"a one-line target section",
         "\"InstallConfigStore\"\n{\n\t\"AuthorizedDevice\"\n\t{\n\t\t\"101\"\n\t\t{\n\t\t}\n\t}\n"
         "\t\"AuthorizedLender\" { }\n}\n",
         "\"InstallConfigStore\"\n{\n" + devices + "\t\"AuthorizedLender\"\n\t{\n\t\t\"1\" \"a\"\n\t}\n}\n",
         "config.vdf: line 9: cannot append to"},
    };
    for (const auto& test : shapes) {
        SCOPED_TRACE(test.what);
        steam_tree tree(test.config);
        write_file(tree.disabled(), test.disabled);
        const auto result = tree.run({"-l"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err.rfind("zel-select: error: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(test.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "") << "nothing said about an upgrade that did not happen";
        EXPECT_EQ(read_file(tree.config()), test.config);
        EXPECT_EQ(read_file(tree.disabled()), test.disabled);
        EXPECT_EQ(leftovers(tree), std::vector<fs::path>{});
    }
}

}  // namespace
