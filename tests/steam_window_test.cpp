// The window's Quit Steam, against the fake Steam of support/fake_steam.h: the note above the
// table, a quit that takes its time while the window goes on, and a Steam the system will not
// let end.
#include "core/controller.h"
#include "core/output.h"
#include "support/fake_steam.h"
#include "support/zel_test.h"
#include "window/window.h"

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

#include <linux/capability.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

using namespace zel_test;
using namespace std::chrono_literals;

namespace {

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

TEST_F(SteamControl, the_windows_quit_steam_names_a_steam_that_the_system_will_not_let_end)
{
    child_guard* unendable = start_steam_that_root_without_cap_kill_cannot_end();
    if (!unendable)
        return;
    auto& owners = *unendable;
    // As after a quit that the system refused: the edit would still warn that Steam runs.
    zel->quits_steam_before_edit = false;

    // The window's Quit Steam button says why, in the note above the table, as -Q says it.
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

}  // namespace
