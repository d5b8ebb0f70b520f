// The Steam directory choice of the window run: where the chooser starts, what it says first
// and about a folder without steam.sh, what reaches the settings file, and the dialog it shows.
#include "core/controller.h"
#include "support/zel_test.h"
#include "window/steam_chooser.h"

#include <QAbstractItemModel>
#include <QFileDialog>
#include <QListView>
#include <QtTest/QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace zel_test;

namespace {

/// A home directory of its own, with no XDG_DATA_HOME unless a test sets one.
struct fake_home {
    temp_dir dir;
    environment_variable home{"HOME", dir.path().string()};
    environment_variable data_home{"XDG_DATA_HOME", std::nullopt};

    fs::path path() const { return dir.path(); }
};

const fs::path steam_steam = ".steam/steam";
const fs::path steam_root = ".steam/root";
const fs::path local_share = ".local/share/Steam";
const fs::path flatpak = ".var/app/com.valvesoftware.Steam/.local/share/Steam";
const fs::path snap = "snap/steam/common/.local/share/Steam";

TEST(SteamChooserStart, first_usual_place_that_is_a_directory_else_where_steam_lies_else_home)
{
    struct test_case {
        std::vector<fs::path> directories;
        fs::path expected;  // below home; empty for home itself
    };
    const std::vector<test_case> cases = {
        {{}, {}},
        // Where Steam's folder usually lies, when Steam is in none of the usual places.
        {{".local/share"}, ".local/share"},
        {{".local/share", ".steam"}, ".local/share"},
        {{snap}, snap},
        {{snap, flatpak}, flatpak},
        {{snap, flatpak, local_share}, local_share},
        {{flatpak, local_share, steam_root}, steam_root},
        {{snap, steam_root, steam_steam}, steam_steam},
        // Only ~/.steam itself: Steam is not below it, so the chooser starts at home.
        {{".steam"}, {}},
    };
    for (const auto& test : cases) {
        fake_home home;
        for (const auto& directory : test.directories)
            fs::create_directories(home.path() / directory);
        SCOPED_TRACE(testing::PrintToString(test.directories));
        auto expected = test.expected.empty() ? home.path() : home.path() / test.expected;
        EXPECT_EQ(steam_chooser_start(), expected.string());
    }
}

TEST(SteamChooserStart, a_file_in_a_usual_place_is_passed_over)
{
    fake_home home;
    write_file(home.path() / steam_steam, "");
    fs::create_directories(home.path() / local_share);
    EXPECT_EQ(steam_chooser_start(), (home.path() / local_share).string());
}

TEST(SteamChooserStart, xdg_data_home_stands_for_local_share_when_absolute)
{
    fake_home home;
    fs::create_directories(home.path() / local_share);
    fs::create_directories(home.path() / "data" / "Steam");
    {
        environment_variable data_home("XDG_DATA_HOME", (home.path() / "data").string());
        EXPECT_EQ(steam_chooser_start(), (home.path() / "data" / "Steam").string());
    }
    {
        environment_variable data_home("XDG_DATA_HOME", "data");
        EXPECT_EQ(steam_chooser_start(), (home.path() / local_share).string()) << "a relative XDG_DATA_HOME is ignored";
    }
    fs::remove_all(home.path() / "data" / "Steam");
    environment_variable data_home("XDG_DATA_HOME", (home.path() / "data").string());
    fs::remove_all(home.path() / local_share);
    EXPECT_EQ(steam_chooser_start(), (home.path() / "data").string()) << "where Steam's folder usually lies";
}

/// A working directory whose settings point to a Steam directory that does not exist, a real
/// Steam tree to choose, and a home where Steam is not.
struct choice_run {
    choice_run() : directory(tree.work())
    {
        write_file(tree.settings(), nlohmann::json{{"steampath", gone.string()}}.dump());
        zel.emplace();
    }

    std::string stored_steampath() const
    {
        return nlohmann::json::parse(read_file(tree.settings())).at("steampath").get<std::string>();
    }

    fake_home home;
    steam_tree tree;
    fs::path gone = tree.root() / "gone";
    working_directory directory;
    std::optional<zel_virura> zel;
};

TEST(SteamChooser, folder_without_steam_sh_is_explained_and_never_stored)
{
    choice_run run;
    fs::create_directories(run.home.path() / steam_root);
    fs::create_directories(run.tree.root() / "steam.sh" / "steam.sh");
    const std::vector<fs::path> answers = {
        run.tree.data(),               // Steam's data directory: config, no steam.sh
        run.tree.root() / "steam.sh",  // steam.sh there is a directory
        run.tree.root() / "nowhere",   // does not exist
        run.tree.steam(),
    };
    std::vector<std::string> explained;
    std::vector<std::string> starts;
    std::vector<std::string> messages;
    steam_chooser stub{[&](const std::string& text) {
                           EXPECT_TRUE(starts.empty()) << "explained after the chooser opened";
                           explained.push_back(text);
                           return true;
                       },
                       [&](const std::string& start) {
                           starts.push_back(start);
                           EXPECT_EQ(run.stored_steampath(), run.gone.string()) << "ask " << starts.size();
                           return answers.at(starts.size() - 1).string();
                       },
                       [&](const std::string& text) { messages.push_back(text); }};

    choose_steam_directory(*run.zel, stub);

    EXPECT_EQ(explained, std::vector<std::string>{"Steam was not found where zel-select looked.\nChoose the folder "
                                                  "that holds steam.sh, usually ~/.steam/steam or "
                                                  "~/.local/share/Steam."});
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_EQ(starts[0], (run.home.path() / steam_root).string());
    for (std::size_t ask = 1; ask < starts.size(); ++ask)
        EXPECT_EQ(starts[ask], answers[ask - 1].string()) << "the chooser comes back where the person was";
    ASSERT_EQ(messages.size(), 3u);
    for (std::size_t bad = 0; bad < messages.size(); ++bad)
        EXPECT_EQ(messages[bad], "There is no steam.sh in " + answers[bad].string() +
                                     ".\nChoose the folder that holds steam.sh, usually ~/.steam/steam or "
                                     "~/.local/share/Steam.");
    EXPECT_EQ(run.stored_steampath(), run.tree.steam().string());
    EXPECT_EQ(run.zel->settings["steampath"], run.tree.steam().string());
    EXPECT_EQ(run.zel->steam_exe, (run.tree.steam() / "steam.sh").string());
}

TEST(SteamChooser, a_folder_chosen_with_a_trailing_separator_is_stored_without_it)
{
    for (const char* trailing : {"/", "//"}) {
        choice_run run;
        steam_chooser stub{[](const std::string&) { return true; },
                           [&](const std::string&) { return run.tree.steam().string() + trailing; },
                           [](const std::string& text) { ADD_FAILURE() << text; }};
        choose_steam_directory(*run.zel, stub);
        EXPECT_EQ(run.stored_steampath(), run.tree.steam().string()) << trailing;
    }
}

TEST(SteamChooser, cancel_ends_the_run_without_storing_anything)
{
    // Cancelled in the explanation (no chooser then), or in the chooser after so many wrong answers.
    for (int bad_answers : {-1, 0, 1}) {
        SCOPED_TRACE(bad_answers);
        choice_run run;
        const auto settings_before = read_file(run.tree.settings());
        int asks = 0;
        steam_chooser stub{
            [&](const std::string&) { return bad_answers >= 0; },
            [&](const std::string&) { return asks++ < bad_answers ? run.tree.data().string() : std::string(); },
            [](const std::string&) {}};
        try {
            choose_steam_directory(*run.zel, stub);
            ADD_FAILURE() << "cancel did not end the choice";
        } catch (const setup_error& error) {
            EXPECT_STREQ(error.what(),
                         "zel-select needs Steam's folder, the one that holds steam.sh; none was chosen, and "
                         "nothing was changed.\n");
        }
        EXPECT_EQ(asks, bad_answers + 1);
        EXPECT_EQ(read_file(run.tree.settings()), settings_before);
    }
}

/// The names the dialog's list shows, once its directory has been read.
QStringList shown_names(QFileDialog& dialog, const QString& awaited)
{
    auto* view = dialog.findChild<QListView*>("listView");
    if (!view)
        return {};
    QStringList names;
    for (int wait = 0; wait < 100 && !names.contains(awaited); wait += 1) {
        QTest::qWait(50);
        names.clear();
        auto* model = view->model();
        for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
            names << model->index(row, 0, view->rootIndex()).data().toString();
    }
    return names;
}

TEST(SteamDirectoryDialog, a_folder_chooser_at_the_start_place_with_hidden_folders_shown)
{
    fake_home home;
    fs::create_directories(home.path() / ".steam" / "other");
    fs::create_directories(home.path() / "Games");
    write_file(home.path() / "notes.txt", "");

    auto dialog = make_steam_directory_dialog(steam_chooser_start());

    EXPECT_EQ(dialog->windowTitle(), "Choose Steam's folder");
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), home.path().string());
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_FALSE(dialog->testOption(QFileDialog::DontUseNativeDialog)) << "the platform's own where it has one";
    EXPECT_TRUE(dialog->filter().testFlag(QDir::Hidden));
    EXPECT_EQ(dialog->labelText(QFileDialog::FileName), "Folder:");
    // Qt's own dialog here (the offscreen platform has none): a folder has no file type to choose.
    for (const char* row : {"fileTypeLabel", "fileTypeCombo"}) {
        auto* widget = dialog->findChild<QWidget*>(row);
        ASSERT_NE(widget, nullptr) << row;
        EXPECT_TRUE(widget->isHidden()) << row;
    }
    auto names = shown_names(*dialog, "Games");
    EXPECT_TRUE(names.contains("Games")) << names.join(", ").toStdString();
    EXPECT_TRUE(names.contains(".steam")) << names.join(", ").toStdString();
    EXPECT_FALSE(names.contains("notes.txt")) << names.join(", ").toStdString();
}

}  // namespace
