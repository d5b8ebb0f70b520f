// The window's "Find a game" field, driven as a person drives it, on a Steam tree with small
// binary caches: the list of matches, the choice, the marks in the table and the line, as the
// table changes; the keys around the field; and caches that cannot be read.
#include "core/controller.h"
#include "files/files.h"
#include "support/game_caches.h"
#include "support/zel_test.h"
#include "window/window.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

using namespace zel_test;

namespace {

const std::string alice = "101", unnamed = "202", carol = "303", dora = "404";

/// Lenders 101 Alice, 202 (no name: its name editor is open) and 303 Carol enabled, 404 Dora
/// disabled, in this order. Package 36 grants Half-Life 2 (220) and its Lost Coast (340),
/// package 40 Half-Life 2 alone, package 50 Portal, which nobody holds; twelve mods share
/// "Half-Life" with Half-Life (70).
struct search_run {
    explicit search_run(bool with_caches = true)
        : tree(config_vdf({{alice, 1700000101}, {unnamed, 1700000202}, {carol, 1700000303}},
                          {{alice, "Alice"}, {carol, "Carol"}, {dora, "Dora"}})),
          directory(tree.work())
    {
        write_file(tree.disabled(), disabled_vdf({{dora, 1700000404}}));
        if (with_caches) {
            std::vector<cached_app> apps = {
                {220, "Half-Life 2"}, {340, "Half-Life 2: Lost Coast"}, {400, "Portal"}, {70, "Half-Life"}};
            for (std::uint32_t mod = 1; mod <= 12; ++mod)
                apps.push_back({1000 + mod, "Half-Life Mod " + std::to_string(mod), "Mod"});
            write_game_caches(tree.data(), {{36, {220, 340}}, {40, {220}}, {50, {400}}}, apps,
                              {{alice, {"36"}}, {unnamed, {"40"}}, {carol, {"36", "40"}}, {dora, {"40"}}});
        }
        zel = std::make_unique<zel_virura>();
        zel->read_shares_and_names();
    }

    /// Shows the window, made active so that keys reach its focus, and waits until the caches
    /// were read.
    MainProgram& open()
    {
        window = std::make_unique<MainProgram>(*zel);
        QSignalSpy ready(search(), SIGNAL(ready()));
        window->show();
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        EXPECT_TRUE(ready.count() > 0 || ready.wait(10000)) << "the caches were not read";
        return *window;
    }

    QObject* search() const { return window->findChild<QObject*>("gameSearch"); }
    QLineEdit* field() const { return window->findChild<QLineEdit*>("gameSearchField"); }
    QListWidget* list() const { return window->findChild<QListWidget*>("gameSearchList"); }
    QLabel* line() const { return window->findChild<QLabel*>("gameSearchLine"); }
    QTableWidget* table() const { return window->findChild<QTableWidget*>("tableWidget"); }

    /// The list as it shows: one text a row, "" when it is hidden.
    std::vector<std::string> listed() const
    {
        std::vector<std::string> rows;
        if (!list()->isVisible())
            return rows;
        for (int row = 0; row < list()->count(); ++row)
            rows.push_back(list()->item(row)->text().toStdString());
        return rows;
    }
    /// The line once the table's changes have reached it; "" when it is hidden.
    std::string shown_line() const
    {
        QApplication::processEvents();
        return line()->isVisible() ? line()->text().toStdString() : std::string();
    }
    int row_of(const std::string& uid) const
    {
        for (int row = 0; row < table()->rowCount(); ++row)
            if (table()->item(row, 3)->data(Qt::EditRole).toString().toStdString() == uid)
                return row;
        ADD_FAILURE() << "no row for " << uid;
        return 0;
    }
    /// Each lender's mark in the "has it" column, by lender ID; empty without the column.
    std::map<std::string, std::string> marks() const
    {
        QApplication::processEvents();
        std::map<std::string, std::string> found;
        if (table()->columnCount() < 6)
            return found;
        EXPECT_EQ(table()->horizontalHeaderItem(5)->text(), "has it");
        for (const auto& uid : {alice, unnamed, carol, dora}) {
            auto* mark = table()->item(row_of(uid), 5);
            found[uid] = mark ? mark->text().toStdString() : "(no item)";
        }
        return found;
    }
    void toggle(const std::string& uid) const
    {
        table()->setFocus(Qt::OtherFocusReason);
        table()->setCurrentCell(row_of(uid), 0);
        QTest::keyClick(table(), Qt::Key_Space);
    }
    void press(QDialogButtonBox::StandardButton which) const
    {
        QTest::mouseClick(window->findChild<QDialogButtonBox*>("buttonBox")->button(which), Qt::LeftButton);
    }

    steam_tree tree;
    working_directory directory;
    std::unique_ptr<zel_virura> zel;
    std::unique_ptr<MainProgram> window;
};

/// Types `text` into the field that has the focus, as keys.
void type(const QString& text)
{
    QTest::keyClicks(QApplication::focusWidget(), text);
}

void key(Qt::Key which, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr) << "nothing has the focus";
    QTest::keyClick(target, which, modifiers);
}

/// Starts a search: the field gets the focus as Ctrl+F gives it, and `text` is typed.
void search_for(search_run& run, const QString& text)
{
    run.field()->setFocus(Qt::ShortcutFocusReason);
    run.field()->selectAll();
    type(text);
}

/// The three files the window may write, with their times, to tell that nothing wrote them.
struct untouched_files {
    explicit untouched_files(const steam_tree& tree) : files{tree.config(), tree.disabled(), tree.settings()}
    {
        for (const auto& file : files)
            states.push_back(state_of(file));
    }
    void expect_unchanged() const
    {
        for (std::size_t i = 0; i < files.size(); ++i)
            EXPECT_TRUE(state_of(files[i]) == states[i]) << files[i] << " was written";
    }
    std::vector<fs::path> files;
    std::vector<file_state> states;
};

const std::string half_life_2_line = "Half-Life 2 (220): you would play Alice's copy; 202 and Carol could lend it "
                                     "too, and Dora, whose share is disabled";
const std::map<std::string, std::string> half_life_2_marks = {
    {alice, "✓ package 36"}, {unnamed, "✓ package 40"}, {carol, "✓ packages 36, 40"}, {dora, "✓ package 40"}};

}  // namespace

TEST(GameSearch, typing_lists_the_apps_and_enter_down_or_a_click_chooses_one)
{
    search_run run;
    run.open();
    untouched_files files(run.tree);
    EXPECT_EQ(run.field()->placeholderText(), "Find a game: who could lend it? (name or app ID)");
    EXPECT_EQ(run.table()->columnCount(), 5) << "no marks column before a game is chosen";
    EXPECT_EQ(run.shown_line(), "");

    // What the list shows as a name is typed, an app ID, and the words of -f for what is not there.
    struct listing_case {
        const char* typed;
        std::vector<std::string> rows;
    };
    const listing_case listings[] = {
        {"half-life 2", {"Half-Life 2 (220)", "Half-Life 2: Lost Coast (340)"}},
        // The apps a lender could lend first; at most ten, and how many more match.
        {"HALF",
         {"Half-Life 2 (220)", "Half-Life 2: Lost Coast (340)", "Half-Life (70)", "Half-Life Mod 1 (1001)",
          "Half-Life Mod 2 (1002)", "Half-Life Mod 3 (1003)", "Half-Life Mod 4 (1004)", "Half-Life Mod 5 (1005)",
          "Half-Life Mod 6 (1006)", "Half-Life Mod 7 (1007)", "5 more apps match; type more of the name"}},
        {"400", {"Portal (400)"}},
        {"999999", {"unknown app 999999"}},
        {"zzz", {"no app in Steam's app cache has a name like 'zzz'"}},
    };
    const char* pictures = std::getenv("ZEL_BUILD_DIR");
    for (const auto& listing : listings) {
        SCOPED_TRACE(listing.typed);
        search_for(run, listing.typed);
        EXPECT_EQ(run.listed(), listing.rows);
        // Pictures, for people, in the build directory.
        if (pictures && listing.rows.size() > 10) {
            EXPECT_TRUE(run.window->grab().save(QString::fromUtf8(pictures) + "/window-search-list-offscreen.png"));
        }
    }
    // Lines that are no app cannot be chosen.
    key(Qt::Key_Return);
    EXPECT_EQ(run.shown_line(), "");
    EXPECT_EQ(run.table()->columnCount(), 5);

    // Enter takes the first app; the list goes, the field names the app.
    search_for(run, "half-life 2");
    key(Qt::Key_Return);
    EXPECT_TRUE(run.listed().empty());
    EXPECT_EQ(run.field()->text(), "Half-Life 2");
    EXPECT_EQ(run.shown_line(), half_life_2_line);
    EXPECT_EQ(run.marks(), half_life_2_marks);
    if (pictures) {
        EXPECT_TRUE(run.window->grab().save(QString::fromUtf8(pictures) + "/window-search-offscreen.png"));
    }
    // The mark of a disabled share is dimmed with its row.
    EXPECT_EQ(run.table()->item(run.row_of(dora), 5)->foreground(),
              run.table()->item(run.row_of(dora), 3)->foreground());
    EXPECT_NE(run.table()->item(run.row_of(alice), 5)->foreground(),
              run.table()->item(run.row_of(dora), 3)->foreground());

    // Down moves the highlight to the second app.
    search_for(run, "half-life 2");
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_EQ(run.field()->text(), "Half-Life 2: Lost Coast");
    EXPECT_EQ(run.shown_line(), "Half-Life 2: Lost Coast (340): you would play Alice's copy; Carol could lend it too");
    EXPECT_EQ(run.marks(), (std::map<std::string, std::string>{
                               {alice, "✓ package 36"}, {unnamed, ""}, {carol, "✓ package 36"}, {dora, ""}}));

    // A click on an app in the list; nobody holds this one.
    search_for(run, "portal");
    ASSERT_EQ(run.listed(), (std::vector<std::string>{"Portal (400)"}));
    QTest::mouseClick(run.list()->viewport(), Qt::LeftButton, {},
                      run.list()->visualItemRect(run.list()->item(0)).center());
    EXPECT_EQ(run.field()->text().toStdString(), "Portal");
    EXPECT_EQ(run.shown_line(), "Portal (400): no lender has it");
    EXPECT_EQ(run.marks(), (std::map<std::string, std::string>{{alice, ""}, {unnamed, ""}, {carol, ""}, {dora, ""}}));

    // Searching writes nothing, and the table is as it opened: Cancel closes without a question.
    run.press(QDialogButtonBox::Cancel);
    EXPECT_FALSE(run.window->isVisible());
    files.expect_unchanged();
}

TEST(GameSearch, the_line_and_the_marks_follow_the_table_before_ok)
{
    search_run run;
    auto& window = run.open();
    untouched_files files(run.tree);
    auto* table = run.table();
    search_for(run, "half-life 2");
    key(Qt::Key_Return);
    ASSERT_EQ(run.shown_line(), half_life_2_line);

    run.toggle(alice);
    EXPECT_EQ(run.shown_line(), "Half-Life 2 (220): you would play 202's copy; Carol could lend it too, and Alice "
                                "and Dora, whose shares are disabled");
    run.toggle(alice);
    EXPECT_EQ(run.shown_line(), half_life_2_line);

    // A name counts as it is typed, before Tab or OK takes it.
    auto* name_editor = qobject_cast<QLineEdit*>(table->cellWidget(run.row_of(unnamed), 2));
    ASSERT_NE(name_editor, nullptr);
    name_editor->setFocus(Qt::TabFocusReason);
    type("Bob");
    EXPECT_EQ(run.shown_line(), "Half-Life 2 (220): you would play Alice's copy; Bob and Carol could lend it too, "
                                "and Dora, whose share is disabled");

    // Alt+Up on Carol's check box, Alt+Down on Alice's: Carol first, then Bob, then Alice.
    table->setFocus(Qt::OtherFocusReason);
    table->setCurrentCell(run.row_of(carol), 0);
    key(Qt::Key_Up, Qt::AltModifier);
    key(Qt::Key_Up, Qt::AltModifier);
    table->setCurrentCell(run.row_of(alice), 0);
    key(Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(run.shown_line(), "Half-Life 2 (220): you would play Carol's copy; Bob and Alice could lend it too, "
                                "and Dora, whose share is disabled");
    // Dora ticked and given the first place by a typed priority.
    run.toggle(dora);
    auto* dora_priority = qobject_cast<QSpinBox*>(table->cellWidget(run.row_of(dora), 1));
    ASSERT_NE(dora_priority, nullptr);
    dora_priority->setFocus(Qt::TabFocusReason);
    dora_priority->selectAll();
    type("1");
    key(Qt::Key_Tab);
    EXPECT_EQ(run.shown_line(),
              "Half-Life 2 (220): you would play Dora's copy; Carol, Bob and Alice could lend it too");
    // The marks go with their shares' rows, wherever those went.
    EXPECT_EQ(run.marks(), half_life_2_marks);

    // Reset puts the table back as it opened, the marks and the line with it.
    run.press(QDialogButtonBox::Reset);
    EXPECT_EQ(run.shown_line(), half_life_2_line);
    EXPECT_EQ(run.marks(), half_life_2_marks);
    run.press(QDialogButtonBox::Cancel);
    EXPECT_FALSE(window.isVisible());
    files.expect_unchanged();
}

TEST(GameSearch, after_a_reload_the_line_names_the_lenders_that_came)
{
    search_run run;
    run.open();
    search_for(run, "half-life 2");
    key(Qt::Key_Return);
    ASSERT_EQ(run.shown_line(), half_life_2_line);

    // Steam rewrites its file meanwhile: Alice has withdrawn, Eve has authorised this computer,
    // and she holds package 36.
    write_file(run.tree.config(), config_vdf({{unnamed, 1700000202}, {carol, 1700000303}, {"505", 1700000505}},
                                             {{carol, "Carol"}, {dora, "Dora"}, {"505", "Eve"}}));
    write_file(run.tree.data() / "userdata" / "505" / "config" / "localconfig.vdf", localconfig_vdf({}, {"36"}));
    // OK finds the file changed and offers Reload, which then says what came and went.
    std::vector<QString> answers = {"Reload", "OK"};
    QTimer answering;
    QPointer<QMessageBox> answered;
    QObject::connect(&answering, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == answered || answers.empty())
            return;
        answered = box;
        for (auto* button : box->buttons())
            if (button->text().remove('&') == answers.front()) {
                answers.erase(answers.begin());
                button->click();
                return;
            }
        ADD_FAILURE() << "no button " << answers.front().toStdString() << " in " << box->text().toStdString();
        box->reject();
    });
    answering.start(10);
    QSignalSpy ready(run.search(), SIGNAL(ready()));
    run.press(QDialogButtonBox::Ok);
    answering.stop();
    EXPECT_TRUE(answers.empty());
    // The new lender's licences are read, and the line follows the table as the files hold it now.
    ASSERT_TRUE(ready.count() > 0 || ready.wait(10000)) << "the caches were not read again";
    EXPECT_EQ(run.shown_line(), "Half-Life 2 (220): you would play 202's copy; Carol and Eve could lend it too, and "
                                "Dora, whose share is disabled");
    const auto marks = run.table()->item(run.row_of("505"), 5);
    ASSERT_NE(marks, nullptr);
    EXPECT_EQ(marks->text(), "✓ package 36");
}

TEST(GameSearch, caches_that_cannot_be_read_are_said_in_the_line_and_ok_still_saves)
{
    struct damage {
        const char* what;
        void (*make)(const steam_tree& tree);
    };
    const damage cases[] = {
        {"no app cache", [](const steam_tree& tree) { fs::remove(tree.data() / "appcache" / "appinfo.vdf"); }},
        {"an app cache cut short",
         [](const steam_tree& tree) {
             auto file = tree.data() / "appcache" / "appinfo.vdf";
             write_file(file, read_file(file).substr(0, 30));
         }},
        {"a package cache that is no cache",
         [](const steam_tree& tree) { write_file(tree.data() / "appcache" / "packageinfo.vdf", "not a cache"); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        search_run run;
        test.make(run.tree);
        // The line says what -f with a name says when it fails on the same files: both read
        // every app of the app cache.
        const auto located = run.tree.run({"-f", "half"});
        ASSERT_EQ(located.status, 1);
        const std::string prefix = "zel-select: error: ";
        ASSERT_EQ(located.err.rfind(prefix, 0), 0u) << located.err;
        const std::string failure =
            "Games cannot be searched: " + located.err.substr(prefix.size(), located.err.size() - prefix.size() - 1);

        run.open();
        EXPECT_EQ(run.shown_line(), failure);
        EXPECT_EQ(run.field()->placeholderText(), "Find a game: Steam's caches could not be read");
        search_for(run, "half");
        key(Qt::Key_Return);
        EXPECT_EQ(run.field()->text(), "") << "the field takes nothing it cannot search";
        EXPECT_TRUE(run.listed().empty());
        EXPECT_EQ(run.table()->columnCount(), 5);
        EXPECT_EQ(run.shown_line(), failure);

        run.toggle(alice);
        run.press(QDialogButtonBox::Ok);
        EXPECT_FALSE(run.window->isVisible());
        EXPECT_EQ(read_file(run.tree.disabled()), disabled_vdf({{alice, 1700000101}, {dora, 1700000404}}));
    }
}

TEST(GameSearch, the_caches_are_read_once_the_window_shows_and_what_is_typed_meanwhile_waits)
{
    search_run run;
    run.window = std::make_unique<MainProgram>(*run.zel);
    QSignalSpy shown(run.search(), SIGNAL(shown()));
    QSignalSpy ready(run.search(), SIGNAL(ready()));
    QTest::qWait(50);
    EXPECT_EQ(ready.count(), 0) << "the caches were read before the window showed";

    run.window->show();
    QApplication::setActiveWindow(run.window.get());
    ASSERT_TRUE(shown.count() > 0 || shown.wait(10000));
    // The read has started and its end has not been handed to the window yet: no event since.
    EXPECT_EQ(run.field()->placeholderText(), "Reading Steam's caches…");
    search_for(run, "portal");
    EXPECT_EQ(run.listed(), (std::vector<std::string>{"Reading Steam's caches…"}));
    // Enter before the read ends chooses once it has.
    key(Qt::Key_Return);
    EXPECT_FALSE(run.line()->isVisible()) << "nothing to choose yet";
    ASSERT_TRUE(ready.count() > 0 || ready.wait(10000));
    EXPECT_EQ(run.listed(), std::vector<std::string>{});
    EXPECT_EQ(run.field()->text().toStdString(), "Portal");
    EXPECT_EQ(run.shown_line(), "Portal (400): no lender has it");
    EXPECT_EQ(run.field()->placeholderText(), "Find a game: who could lend it? (name or app ID)");

    // What is typed after that Enter is a new search, listed once the caches are read.
    run.window = std::make_unique<MainProgram>(*run.zel);
    QSignalSpy shown_again(run.search(), SIGNAL(shown()));
    QSignalSpy ready_again(run.search(), SIGNAL(ready()));
    run.window->show();
    QApplication::setActiveWindow(run.window.get());
    ASSERT_TRUE(shown_again.count() > 0 || shown_again.wait(10000));
    search_for(run, "port");
    key(Qt::Key_Return);
    type("al");
    ASSERT_TRUE(ready_again.count() > 0 || ready_again.wait(10000));
    EXPECT_EQ(run.listed(), (std::vector<std::string>{"Portal (400)"}));
    EXPECT_EQ(run.shown_line(), "");

    // A window closed while its read runs waits for it and goes.
    for (int closing = 0; closing < 5; ++closing) {
        run.window = std::make_unique<MainProgram>(*run.zel);
        QSignalSpy again(run.window->findChild<QObject*>("gameSearch"), SIGNAL(shown()));
        run.window->show();
        ASSERT_TRUE(again.count() > 0 || again.wait(10000));
        run.window.reset();
    }
}

TEST(GameSearch, keys_the_field_is_the_last_stop_ctrl_f_reaches_it_enter_chooses_escape_empties)
{
    search_run run;
    auto& window = run.open();
    untouched_files files(run.tree);
    auto* table = run.table();
    auto* buttons = window.findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_EQ(QApplication::focusWidget(), table) << "the window opens with the focus in the table";
    ASSERT_EQ(table->currentRow(), 0);

    // Shift+Tab from the first check box: the field, then the rightmost button; Tab back.
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), run.field());
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    auto* rightmost = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    ASSERT_NE(rightmost, nullptr);
    for (auto* button : buttons->buttons())
        EXPECT_LE(button->x(), rightmost->x());
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), run.field());
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), table);
    EXPECT_EQ(table->currentRow(), 0);

    // Ctrl+F from the table and from an editor.
    key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), run.field());
    table->cellWidget(run.row_of(unnamed), 2)->setFocus(Qt::TabFocusReason);
    key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), run.field());

    // Enter in the field chooses and presses no OK; Space types a blank and ticks nothing.
    type("half-life");
    key(Qt::Key_Space);
    type("2");
    key(Qt::Key_Return);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(run.shown_line(), half_life_2_line);
    key(Qt::Key_Return);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(table->item(run.row_of(alice), 0)->checkState(), Qt::Checked);
    files.expect_unchanged();

    // Escape empties the field, and the marks and the line go with it; the window stays.
    key(Qt::Key_Escape);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(run.field()->text(), "");
    EXPECT_EQ(run.shown_line(), "");
    EXPECT_EQ(table->columnCount(), 5);
    EXPECT_EQ(QApplication::focusWidget(), run.field());

    // In the empty field Escape is Cancel, as in the table: with a change it asks first.
    run.toggle(alice);
    run.field()->setFocus(Qt::ShortcutFocusReason);
    QString asked;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked = box->text();
            box->button(QMessageBox::Cancel)->click();
        }
    });
    answer.start(10);
    key(Qt::Key_Escape);
    answer.stop();
    EXPECT_EQ(asked, "Save your changes before closing?");
    EXPECT_TRUE(window.isVisible());
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(QApplication::focusWidget(), run.field()) << "back where it was";
    run.toggle(alice);
    run.field()->setFocus(Qt::ShortcutFocusReason);
    key(Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible()) << "an unchanged table closes at once";
    files.expect_unchanged();
}
