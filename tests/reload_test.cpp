// Reading the share files again during an edit: the person's choices put back onto the shares
// as the files hold them now, and a reading that fails leaving the controller as it was.
#include "support/zel_test.h"

#include "core/controller.h"
#include "core/reload.h"

#include <gtest/gtest.h>

using namespace zel_test;

namespace {

const std::vector<std::pair<std::string, std::string>> lenders = {{"101", "Ada"}, {"303", "Cy"}};

/// `config` with one of Steam's own settings, outside the shares, changed as Steam changes it.
std::string with_steam_setting_changed(std::string config)
{
    const std::string setting = "\"AutoUpdateWindowEnabled\"\t\t\"0\"";
    return config.replace(config.find(setting), setting.size(), "\"AutoUpdateWindowEnabled\"\t\t\"1\"");
}

/// A controller run in the tree's working directory up to the edit, as a run makes it.
struct controller_run {
    explicit controller_run(const steam_tree& tree) : directory(tree.work()) { zel.read_shares_and_names(); }
    working_directory directory;
    zel_virura zel;
};

}  // namespace

TEST(MergeChoices, choices_go_back_by_lender_id_with_new_shares_last_and_vanished_ones_named)
{
    // As the files are now: 202 and 303 still there, 505 new in config.vdf, 606 new and
    // disabled; 101 and 404 gone.
    steam_tree tree(config_vdf({{"202", 2}, {"505", 5}, {"303", 3}}, lenders));
    write_file(tree.disabled(), disabled_vdf({{"606", 6}}));
    controller_run run(tree);
    ASSERT_EQ(run.zel.priority_order(), (std::vector<std::string>{"202", "505", "303", "606"}));
    ASSERT_TRUE(run.zel.share.at("202").namefallback);
    ASSERT_FALSE(run.zel.share.at("303").namefallback);

    share_choices chosen;
    chosen.order = {"404", "303", "101", "202"};
    chosen.enabled = {{"404", true}, {"303", false}, {"101", true}, {"202", true}};
    // Only 202 still has no name of Steam's: Cy's name comes from Steam, 101 is gone.
    chosen.typed_names = {{"202", "Bo"}, {"303", "Cyril"}, {"101", "Adah"}};

    const auto merged = merge_choices(chosen, run.zel.share, run.zel.priority_order());
    EXPECT_EQ(merged.choices.order, (std::vector<std::string>{"303", "202", "505", "606"}));
    EXPECT_EQ(merged.choices.enabled,
              (std::map<std::string, bool>{{"303", false}, {"202", true}, {"505", true}, {"606", false}}));
    EXPECT_EQ(merged.choices.typed_names, (name_table{{"202", "Bo"}}));
    EXPECT_EQ(merged.added, (std::vector<std::string>{"505", "606"}));
    EXPECT_EQ(merged.vanished, (std::vector<std::string>{"404", "101"}));

    // Choices that match the files exactly come back unchanged, with nothing added or gone.
    const auto same = merge_choices(merged.choices, run.zel.share, run.zel.priority_order());
    EXPECT_EQ(same.choices.order, merged.choices.order);
    EXPECT_EQ(same.choices.enabled, merged.choices.enabled);
    EXPECT_TRUE(same.added.empty());
    EXPECT_TRUE(same.vanished.empty());
}

TEST(ReloadShares, reads_what_another_program_wrote_so_that_the_next_save_keeps_it)
{
    steam_tree tree(config_vdf({{"101", 1}, {"202", 2}}, lenders));
    controller_run run(tree);
    // Steam authorises 303, named in AuthorizedLender, and changes a setting of its own.
    write_file(tree.config(), with_steam_setting_changed(config_vdf({{"101", 1}, {"202", 2}, {"303", 3}}, lenders)));

    share_choices chosen{{"202", "101"}, {{"101", false}, {"202", true}}, {}};
    const auto merged = reload_shares(run.zel, chosen);
    EXPECT_EQ(merged.added, std::vector<std::string>{"303"});
    EXPECT_EQ(run.zel.share.at("303").name, "Cy");
    // Memory holds the files as they are, not the choices: nothing is saved yet.
    EXPECT_TRUE(run.zel.share.at("101").enabled);
    EXPECT_EQ(run.zel.priority_order(), (std::vector<std::string>{"101", "202", "303"}));

    run.zel.save_edit([&] {
        for (auto& entry : run.zel.share)
            entry.enabled = merged.choices.enabled.at(entry.uid);
        run.zel.set_priority_order(merged.choices.order);
    });
    EXPECT_EQ(read_file(tree.config()), with_steam_setting_changed(config_vdf({{"202", 2}, {"303", 3}}, lenders)));
    EXPECT_EQ(read_file(tree.disabled()), disabled_vdf({{"101", 1}}));
}

TEST(ReloadShares, a_file_that_cannot_be_read_leaves_the_controller_as_it_was)
{
    steam_tree tree(config_vdf({{"101", 1}, {"202", 2}}, lenders));
    controller_run run(tree);
    const auto settings = run.zel.settings;
    const auto origin = run.zel.config_origin;
    write_file(tree.config(), "\"InstallConfigStore\"\n{\n");

    share_choices chosen{{"101", "202"}, {{"101", true}, {"202", true}}, {}};
    EXPECT_THROW(reload_shares(run.zel, chosen), format_error);
    EXPECT_EQ(run.zel.settings, settings);
    EXPECT_TRUE(run.zel.config_origin == origin);
    ASSERT_EQ(run.zel.share.size(), 2u);
    EXPECT_EQ(run.zel.share.at("202").vdf_sect.get("timeused", ""), "2");
    EXPECT_EQ(run.zel.idlist.at("Ada"), "101");
}
