// The share editor window, driven as a user drives it: the check boxes, the open spin-box and
// text editors, the header and the three buttons; then the files as written.
#include "core/controller.h"
#include "core/edits.h"
#include "files/files.h"
#include "support/zel_test.h"
#include "vdf/vdf_file.h"
#include "window/window.h"

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace zel_test;

namespace {

/// A run up to the window: a Steam tree, its working directory, and the controller after
/// the shares were read and the names gathered, as the run hands it to the window.
struct window_run {
    explicit window_run(const std::string& config_text, const std::string& disabled_text = {},
                        const std::string& settings_text = {})
        : tree(config_text), directory(tree.work())
    {
        if (!disabled_text.empty())
            write_file(tree.disabled(), disabled_text);
        if (!settings_text.empty())
            write_file(tree.settings(), settings_text);
        zel = std::make_unique<zel_virura>();
        zel->read_shares_and_names();
    }

    /// Creates and shows the window on the controller.
    MainProgram& open()
    {
        window = std::make_unique<MainProgram>(*zel);
        window->show();
        return *window;
    }

    steam_tree tree;
    working_directory directory;
    std::unique_ptr<zel_virura> zel;
    std::unique_ptr<MainProgram> window;
};

std::vector<device> devices_of(const std::vector<std::string>& ids)
{
    std::vector<device> devices;
    for (const auto& uid : ids)
        devices.push_back({uid, 1600000000 + std::stoll(uid)});
    return devices;
}

QTableWidget* table_of(MainProgram& window)
{
    return window.findChild<QTableWidget*>("tableWidget");
}

void press(MainProgram& window, QDialogButtonBox::StandardButton which)
{
    auto* box = window.findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->button(which), nullptr);
    QTest::mouseClick(box->button(which), Qt::LeftButton);
}

std::string uid_in_row(QTableWidget* table, int row)
{
    auto* item = table->item(row, 3);
    return item ? item->data(Qt::EditRole).toString().toStdString() : std::string("(no item)");
}

int row_of(QTableWidget* table, const std::string& uid)
{
    for (int row = 0; row < table->rowCount(); ++row)
        if (uid_in_row(table, row) == uid)
            return row;
    ADD_FAILURE() << "no row for lender ID " << uid;
    return 0;
}

/// The lender IDs of the rows, top to bottom.
std::vector<std::string> shown_ids(QTableWidget* table)
{
    std::vector<std::string> ids;
    for (int row = 0; row < table->rowCount(); ++row)
        ids.push_back(uid_in_row(table, row));
    return ids;
}

QSpinBox* priority_editor(QTableWidget* table, const std::string& uid)
{
    return qobject_cast<QSpinBox*>(table->cellWidget(row_of(table, uid), 1));
}

QLineEdit* name_editor(QTableWidget* table, const std::string& uid)
{
    return qobject_cast<QLineEdit*>(table->cellWidget(row_of(table, uid), 2));
}

/// Types a number into the row's open priority editor, over what it showed.
void type_priority(QTableWidget* table, const std::string& uid, int priority)
{
    auto* editor = priority_editor(table, uid);
    ASSERT_NE(editor, nullptr) << uid;
    editor->selectAll();
    QTest::keyClicks(editor, QString::number(priority));
    ASSERT_EQ(editor->value(), priority) << uid;
}

void type_name(QTableWidget* table, const std::string& uid, const QString& name)
{
    auto* editor = name_editor(table, uid);
    ASSERT_NE(editor, nullptr) << uid;
    editor->selectAll();
    // Characters beyond ASCII come as text with no key of their own, as from an input method.
    for (const QChar character : name)
        QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(character), Qt::NoModifier);
    ASSERT_EQ(editor->text(), name);
}

/// Ticks or clears the row's check box with the space key, as on a focused cell.
void toggle(QTableWidget* table, const std::string& uid)
{
    table->setCurrentCell(row_of(table, uid), 0);
    QTest::keyClick(table, Qt::Key_Space);
}

Qt::CheckState check_state(QTableWidget* table, const std::string& uid)
{
    return table->item(row_of(table, uid), 0)->checkState();
}

nlohmann::json saved_settings(const steam_tree& tree)
{
    return nlohmann::json::parse(read_file(tree.settings()));
}

std::vector<std::string> saved_order(const steam_tree& tree)
{
    return saved_settings(tree)["order"].get<std::vector<std::string>>();
}

/// The three files the window may write, with their times, stamped old so that a rewrite shows.
struct file_states {
    explicit file_states(window_run& run) : files{run.tree.config(), run.tree.disabled(), run.tree.settings()}
    {
        for (const auto& file : files) {
            fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
            contents.push_back(read_file(file));
            times.push_back(fs::last_write_time(file));
        }
        // The run read the share files before their times were set back; without this its
        // check for other writers would take the new times for another program's write.
        run.zel->config_origin = files::fingerprint_of(run.tree.config().string());
        run.zel->disabled_origin = files::fingerprint_of(run.tree.disabled().string());
    }
    void expect_unchanged() const
    {
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(read_file(files[i]), contents[i]) << files[i];
            EXPECT_EQ(fs::last_write_time(files[i]), times[i]) << files[i] << " was written";
        }
    }
    void expect_all_written() const
    {
        for (std::size_t i = 0; i < files.size(); ++i)
            EXPECT_GT(fs::last_write_time(files[i]), times[i]) << files[i] << " was not written";
    }

    std::vector<fs::path> files;
    std::vector<std::string> contents;
    std::vector<fs::file_time_type> times;
};

/// Answers the message boxes that open, each with the next of `answers` (a standard button), the
/// last or only one also by accepting it when it has no such button; keeps the first box's text,
/// buttons and default button, every box's text and the last one's icon.
class message_box_closer {
public:
    explicit message_box_closer(QMessageBox::StandardButton answer = QMessageBox::NoButton)
        : message_box_closer(std::vector<QMessageBox::StandardButton>{answer})
    {}
    explicit message_box_closer(std::vector<QMessageBox::StandardButton> answers)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this, answers] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            icon = box->icon();
            if (texts.empty()) {
                text = box->text();
                buttons = box->standardButtons();
                default_answer = box->standardButton(box->defaultButton());
            }
            texts.push_back(box->text());
            const auto answer = answers[std::min(texts.size(), answers.size()) - 1];
            if (texts.size() >= answers.size())
                timer_.stop();
            if (auto* button = box->button(answer))
                button->click();
            else
                box->accept();
        });
        timer_.start(10);
    }
    QString text;
    std::vector<QString> texts;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_answer = QMessageBox::NoButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;

private:
    QTimer timer_;
};

const std::vector<std::pair<std::string, std::string>> steam_names = {{"101", "Alice"}, {"303", "Carol"}};

}  // namespace

TEST(Window, no_shares_ok_writes_an_empty_order_and_both_files)
{
    window_run run(config_vdf({}));
    file_states before(run);
    auto& window = run.open();
    auto* table = table_of(window);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 0);
    ASSERT_EQ(table->columnCount(), 5);
    const char* headers[] = {"status", "priority", "lender name", "lender ID", "last use"};
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(table->horizontalHeaderItem(column)->text().toStdString(), headers[column]);

    press(window, QDialogButtonBox::Ok);
    EXPECT_FALSE(window.isVisible());
    before.expect_all_written();
    EXPECT_EQ(saved_settings(run.tree)["order"], nlohmann::json::array());
    EXPECT_EQ(read_file(run.tree.config()), config_vdf({}));
    EXPECT_EQ(read_file(run.tree.disabled()), disabled_vdf({}));
}

TEST(Window, an_empty_table_says_that_no_lender_has_authorised_this_computer)
{
    window_run empty(config_vdf({}));
    auto& window = empty.open();
    auto* note = window.findChild<QLabel*>("noSharesNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), "No lender has authorised this computer, so there are no shares to edit.");
    auto* layout = window.findChild<QVBoxLayout*>("verticalLayout");
    EXPECT_EQ(layout->indexOf(note) + 1, layout->indexOf(table_of(window))) << "right above the table";

    // Shares that are all disabled fill the table: nothing to say.
    window_run disabled(config_vdf({}), disabled_vdf(devices_of({"101"})));
    EXPECT_EQ(disabled.open().findChild<QLabel*>("noSharesNote"), nullptr);
}

TEST(Window, without_authorized_device_ok_puts_the_section_back_only_for_a_share_ticked)
{
    const std::string config = config_vdf_without_devices(steam_names);
    const std::string disabled = disabled_vdf(devices_of({"101", "202"}));
    {
        window_run run(config, disabled);
        auto& window = run.open();
        auto* table = table_of(window);
        ASSERT_EQ(table->rowCount(), 2);
        EXPECT_EQ(check_state(table, "101"), Qt::Unchecked);
        type_priority(table, "202", 0);
        press(window, QDialogButtonBox::Ok);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(read_file(run.tree.config()), config) << "nothing enabled, Steam's file as it was";
        EXPECT_EQ(read_file(run.tree.disabled()), disabled_vdf(devices_of({"202", "101"})));
    }
    window_run run(config, disabled);
    auto& window = run.open();
    toggle(table_of(window), "202");
    press(window, QDialogButtonBox::Ok);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(read_file(run.tree.config()), config_vdf_with_devices_last(devices_of({"202"}), steam_names));
    EXPECT_EQ(read_file(run.tree.disabled()), disabled_vdf(devices_of({"101"})));
}

// The parts that other tests and the X11 driving find by name, and what a person sees of them.
TEST(Window, named_parts_and_cells_that_only_show)
{
    window_run run(config_vdf(devices_of({"101", "202"}), steam_names));
    auto& window = run.open();
    EXPECT_EQ(window.windowTitle(), "ZEL select");
    auto* table = window.findChild<QTableWidget*>("tableWidget");
    auto* box = window.findChild<QDialogButtonBox*>("buttonBox");
    auto* layout = window.findChild<QVBoxLayout*>("verticalLayout");
    ASSERT_NE(table, nullptr);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->indexOf(box), layout->indexOf(table) + 1) << "the buttons go right below the table";
    EXPECT_EQ(box->standardButtons(), QDialogButtonBox::Cancel | QDialogButtonBox::Ok | QDialogButtonBox::Reset);
    EXPECT_FALSE(table->verticalHeader()->isVisible()) << "row numbers would read as priorities";

    // A click on a cell does not light it up: only the check boxes and editors take part.
    const QRect cell = table->visualItemRect(table->item(row_of(table, "101"), 3));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_TRUE(table->selectedItems().isEmpty());
}

TEST(Window, opens_on_the_shares_in_priority_order)
{
    // 202 is new in config.vdf and goes last; 404 stands only in the disabled-shares file.
    auto config = config_vdf(devices_of({"101", "202", "303"}), steam_names);
    auto unreadable_time = std::string("\"timeused\"\t\t\"") + std::to_string(1600000000 + 303) + "\"";
    config.replace(config.find(unreadable_time), unreadable_time.size(), "\"timeused\"\t\t\"soon\"");
    window_run run(config, disabled_vdf(devices_of({"404"})),
                   R"({"order": ["303", "404", "101"], "namecache": {"fallback": {"404": "Dora"}}})");
    auto& window = run.open();
    auto* table = table_of(window);
    ASSERT_EQ(table->rowCount(), 4);

    struct expected_row {
        std::string uid;
        Qt::CheckState state;
        QString name;
        bool name_editor;
        qint64 timeused;
    };
    const expected_row rows[] = {
        {"303", Qt::Checked, "Carol", false, 0},
        {"404", Qt::Unchecked, "Dora", true, 1600000000 + 404},
        {"101", Qt::Checked, "Alice", false, 1600000000 + 101},
        {"202", Qt::Checked, "Unknown Lender", true, 1600000000 + 202},
    };
    for (int row = 0; row < 4; ++row) {
        const auto& expected = rows[row];
        SCOPED_TRACE(expected.uid);
        EXPECT_EQ(uid_in_row(table, row), expected.uid);
        EXPECT_EQ(table->item(row, 0)->text(), "enable");
        EXPECT_EQ(table->item(row, 0)->checkState(), expected.state);
        EXPECT_TRUE(table->item(row, 0)->flags() & Qt::ItemIsUserCheckable);

        EXPECT_EQ(table->item(row, 1)->data(Qt::EditRole), QVariant(row + 1));
        auto* priority = qobject_cast<QSpinBox*>(table->cellWidget(row, 1));
        ASSERT_NE(priority, nullptr);
        EXPECT_EQ(priority->value(), row + 1);

        EXPECT_EQ(table->item(row, 2)->text(), expected.name);
        auto* name = qobject_cast<QLineEdit*>(table->cellWidget(row, 2));
        EXPECT_EQ(name != nullptr, expected.name_editor);
        if (name) {
            // The placeholder name is the editor's placeholder text over an empty field.
            EXPECT_EQ(name->text(), expected.name == "Unknown Lender" ? QString() : expected.name);
            EXPECT_EQ(name->placeholderText(), "Unknown Lender");
        }

        auto lender_id = table->item(row, 3)->data(Qt::EditRole);
        EXPECT_EQ(lender_id.userType(), QMetaType::ULongLong);
        EXPECT_EQ(lender_id.toULongLong(), std::stoull(expected.uid));
        EXPECT_EQ(table->item(row, 3)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
        EXPECT_EQ(table->cellWidget(row, 3), nullptr);

        EXPECT_EQ(table->item(row, 4)->data(Qt::DisplayRole),
                  QVariant(QDateTime::fromSecsSinceEpoch(expected.timeused)));
    }

    // Each column is already as wide as its contents, but the name column, which takes the
    // width that is left, and the priority column, as wide as a few digits and the spin buttons.
    std::vector<int> widths;
    for (int column = 0; column < 5; ++column)
        widths.push_back(table->columnWidth(column));
    table->resizeColumnsToContents();
    for (int column : {0, 3, 4})
        EXPECT_EQ(table->columnWidth(column), widths[static_cast<std::size_t>(column)]) << "column " << column;
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(2), QHeaderView::Stretch);
    QSpinBox any_number;
    any_number.setRange(INT_MIN, INT_MAX);
    QSpinBox two_digits;
    two_digits.setRange(1, 99);
    EXPECT_LT(widths[1], any_number.sizeHint().width());
    EXPECT_GE(widths[1], std::max(two_digits.sizeHint().width(), table->horizontalHeader()->sectionSizeHint(1)));
    EXPECT_FALSE(table->horizontalHeader()->isSortIndicatorShown()) << "no arrow until a header is clicked";
}

/// The priorities the rows show, top to bottom.
std::vector<int> shown_priorities(QTableWidget* table)
{
    std::vector<int> priorities;
    for (int row = 0; row < table->rowCount(); ++row) {
        auto* editor = qobject_cast<QSpinBox*>(table->cellWidget(row, 1));
        priorities.push_back(editor ? editor->value() : INT_MIN);
    }
    return priorities;
}

std::vector<int> one_to(int count)
{
    std::vector<int> numbers;
    for (int number = 1; number <= count; ++number)
        numbers.push_back(number);
    return numbers;
}

TEST(Window, a_typed_priority_moves_the_share_to_that_place_and_the_column_reads_one_to_n)
{
    struct move_case {
        int shares;
        const char* uid;
        int typed;
        std::vector<std::string> order;
    };
    const move_case cases[] = {
        {6, "2", 5, {"1", "3", "4", "5", "2", "6"}},
        {6, "5", 2, {"1", "5", "2", "3", "4", "6"}},
        {6, "4", 0, {"4", "1", "2", "3", "5", "6"}},   // before the first place: the first
        {6, "3", -2, {"3", "1", "2", "4", "5", "6"}},  // negative: the first
        {6, "1", 50, {"2", "3", "4", "5", "6", "1"}},  // beyond the row count: the last
        {6, "6", 6, {"1", "2", "3", "4", "5", "6"}},   // its own place
        // Places compare as numbers: 10 comes after 9, not after 1.
        {11, "2", 10, {"1", "3", "4", "5", "6", "7", "8", "9", "10", "2", "11"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.uid) + " typed " + std::to_string(test.typed));
        std::vector<std::string> ids;
        for (int uid = 1; uid <= test.shares; ++uid)
            ids.push_back(std::to_string(uid));
        window_run run(config_vdf(devices_of(ids)));
        auto& window = run.open();
        auto* table = table_of(window);
        type_priority(table, test.uid, test.typed);
        QTest::keyClick(priority_editor(table, test.uid), Qt::Key_Tab);
        EXPECT_EQ(shown_ids(table), test.order);
        EXPECT_EQ(shown_priorities(table), one_to(test.shares));

        press(window, QDialogButtonBox::Ok);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(saved_order(run.tree), test.order);
        EXPECT_EQ(read_file(run.tree.config()), config_vdf(devices_of(test.order)));
        EXPECT_EQ(read_file(run.tree.disabled()), disabled_vdf({}));
    }
}

// A number typed and not taken by Tab is taken by OK, and saved as that place.
TEST(Window, ok_takes_a_typed_priority_as_a_place)
{
    window_run run(config_vdf(devices_of({"1", "2", "3", "4"})));
    auto& window = run.open();
    auto* table = table_of(window);
    type_priority(table, "1", 3);
    press(window, QDialogButtonBox::Ok);
    const std::vector<std::string> expected = {"2", "3", "1", "4"};
    EXPECT_EQ(saved_order(run.tree), expected);
    EXPECT_EQ(read_file(run.tree.config()), config_vdf(devices_of(expected)));
}

TEST(Window, ok_saves_check_boxes_and_a_name_for_every_row)
{
    window_run run(config_vdf(devices_of({"101", "202", "303"}), steam_names), disabled_vdf(devices_of({"404"})));
    auto& window = run.open();
    auto* table = table_of(window);
    EXPECT_EQ(name_editor(table, "101"), nullptr);
    EXPECT_EQ(name_editor(table, "303"), nullptr);
    toggle(table, "101");
    toggle(table, "404");
    EXPECT_EQ(check_state(table, "101"), Qt::Unchecked);
    EXPECT_EQ(check_state(table, "404"), Qt::Checked);
    type_name(table, "202", QString::fromUtf8("Zo\u00eb"));
    press(window, QDialogButtonBox::Ok);
    EXPECT_FALSE(window.isVisible());

    EXPECT_EQ(read_file(run.tree.config()), config_vdf(devices_of({"202", "303", "404"}), steam_names));
    EXPECT_EQ(read_file(run.tree.disabled()), disabled_vdf(devices_of({"101"})));
    auto settings = saved_settings(run.tree);
    EXPECT_EQ(settings["order"], nlohmann::json({"101", "202", "303", "404"}));
    EXPECT_EQ(settings["namecache"]["fallback"],
              nlohmann::json({{"101", "Alice"}, {"202", "Zo\u00eb"}, {"303", "Carol"}, {"404", "Unknown Lender"}}));
    EXPECT_FALSE(run.zel->share.at("101").enabled);
    EXPECT_TRUE(run.zel->share.at("404").enabled);
}

TEST(Window, cancel_and_close_ask_to_save_changes_first)
{
    const std::string config_text = config_vdf(devices_of({"101", "202", "303"}), steam_names);
    for (bool by_button : {true, false}) {
        SCOPED_TRACE(by_button ? "Cancel" : "close()");
        window_run run(config_text);
        file_states before(run);
        // As `-g -d Alice -H 303`: applied in memory before the window opens.
        share_edits edits;
        edits.disable = {{"Alice"}};
        edits.high_priority = {{"303"}};
        apply_share_edits(*run.zel, edits);
        auto& window = run.open();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        auto* table = table_of(window);
        EXPECT_EQ(shown_ids(table), (std::vector<std::string>{"303", "101", "202"}));
        EXPECT_EQ(check_state(table, "101"), Qt::Unchecked);
        toggle(table, "202");
        type_priority(table, "202", 7);
        type_name(table, "202", "Bob");
        name_editor(table, "202")->setFocus(Qt::MouseFocusReason);

        auto leave = [&] {
            if (by_button)
                press(window, QDialogButtonBox::Cancel);
            else
                window.close();
        };
        {
            // Cancel in the question goes back to editing, where the focus was.
            const QWidget* focused =
                by_button ? static_cast<QWidget*>(
                                window.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel))
                          : name_editor(table, "202");
            message_box_closer closer(QMessageBox::Cancel);
            leave();
            EXPECT_EQ(closer.text, "Save your changes before closing?");
            EXPECT_EQ(closer.buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
            EXPECT_EQ(closer.default_answer, QMessageBox::Save);
            EXPECT_TRUE(window.isVisible());
            EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
            EXPECT_EQ(QApplication::focusWidget(), focused);
        }
        EXPECT_EQ(priority_editor(table, "202")->value(), 7);
        {
            message_box_closer closer(QMessageBox::Discard);
            leave();
            EXPECT_EQ(closer.text, "Save your changes before closing?");
        }
        EXPECT_FALSE(window.isVisible());
        before.expect_unchanged();
        EXPECT_TRUE(run.zel->share.at("202").enabled);
        EXPECT_EQ(run.zel->priority_order(), (std::vector<std::string>{"303", "101", "202"}));
    }

    // Save saves what OK would save, the edits of the command line with it.
    for (bool by_button : {true, false}) {
        SCOPED_TRACE(by_button ? "Cancel, Save" : "close(), Save");
        window_run run(config_text);
        file_states before(run);
        share_edits edits;
        edits.disable = {{"Alice"}};
        apply_share_edits(*run.zel, edits);
        auto& window = run.open();
        auto* table = table_of(window);
        type_priority(table, "303", 0);
        type_name(table, "202", "Bob");
        {
            message_box_closer closer(QMessageBox::Save);
            if (by_button)
                press(window, QDialogButtonBox::Cancel);
            else
                window.close();
            EXPECT_EQ(closer.text, "Save your changes before closing?");
        }
        EXPECT_FALSE(window.isVisible());
        before.expect_all_written();
        EXPECT_EQ(saved_order(run.tree), (std::vector<std::string>{"303", "101", "202"}));
        EXPECT_EQ(saved_settings(run.tree)["namecache"]["fallback"]["202"], "Bob");
        EXPECT_EQ(read_file(run.tree.disabled()), disabled_vdf(devices_of({"101"})));
    }

    // A table as it opened (here after changes taken back, and after Reset) closes without a question.
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "after Reset" : "changes taken back");
        window_run run(config_vdf(devices_of({"101", "202"}), steam_names));
        file_states before(run);
        auto& window = run.open();
        auto* table = table_of(window);
        toggle(table, "101");
        type_name(table, "202", "Bob");
        if (reset) {
            press(window, QDialogButtonBox::Reset);
        } else {
            toggle(table, "101");
            name_editor(table, "202")->clear();
        }
        message_box_closer closer(QMessageBox::Cancel);
        press(window, QDialogButtonBox::Cancel);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(closer.text, "");
        before.expect_unchanged();
    }
}

TEST(Window, reset_shows_the_table_as_it_opened)
{
    window_run run(config_vdf(devices_of({"101", "202", "303"}), steam_names));
    auto& window = run.open();
    auto* table = table_of(window);
    auto* header = table->horizontalHeader();
    std::vector<int> opening_widths;
    for (int column = 0; column < 5; ++column)
        opening_widths.push_back(table->columnWidth(column));

    toggle(table, "101");
    type_priority(table, "101", 5);
    // Tab hands the value to the cell, which then moves to its place in the sorted view.
    QTest::keyClick(priority_editor(table, "101"), Qt::Key_Tab);
    QCoreApplication::processEvents();
    EXPECT_EQ(shown_ids(table), (std::vector<std::string>{"202", "303", "101"}));
    type_name(table, "202", "Bob");

    auto click_header = [&](int section) {
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2));
    };
    click_header(3);
    if (header->sortIndicatorOrder() == Qt::AscendingOrder)
        click_header(3);
    ASSERT_EQ(header->sortIndicatorSection(), 3);
    ASSERT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_TRUE(header->isSortIndicatorShown()) << "a clicked header shows its arrow";
    EXPECT_EQ(shown_ids(table), (std::vector<std::string>{"303", "202", "101"}));

    press(window, QDialogButtonBox::Reset);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), 1);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(shown_ids(table), (std::vector<std::string>{"101", "202", "303"}));
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(table->columnWidth(column), opening_widths[static_cast<std::size_t>(column)]) << "column " << column;
    int expected_priority = 1;
    for (const char* uid : {"101", "202", "303"}) {
        EXPECT_EQ(check_state(table, uid), Qt::Checked) << uid;
        ASSERT_NE(priority_editor(table, uid), nullptr) << uid;
        EXPECT_EQ(priority_editor(table, uid)->value(), expected_priority++) << uid;
    }
    ASSERT_NE(name_editor(table, "202"), nullptr);
    EXPECT_EQ(name_editor(table, "202")->text(), "");
    EXPECT_EQ(name_editor(table, "202")->placeholderText(), "Unknown Lender");
    EXPECT_EQ(name_editor(table, "101"), nullptr);

    // A header clicked after the Reset sorts and shows its arrow again.
    click_header(3);
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), 3);

    // What OK saves follows the priorities, not the order of the view.
    press(window, QDialogButtonBox::Ok);
    EXPECT_EQ(saved_order(run.tree), (std::vector<std::string>{"101", "202", "303"}));
    EXPECT_EQ(saved_settings(run.tree)["namecache"]["fallback"]["202"], "Unknown Lender");
    EXPECT_EQ(read_file(run.tree.config()), config_vdf(devices_of({"101", "202", "303"}), steam_names));
}

// A name the person typed on an earlier run opens in its editor, as the placeholder does; each
// editor fills its cell, also while a name is typed.
TEST(Window, every_name_editor_fills_its_cell)
{
    window_run run(config_vdf(devices_of({"101", "202", "303", "404"}), steam_names), {},
                   R"({"namecache": {"fallback": {"404": "Dora"}}})");
    auto& window = run.open();
    auto* table = table_of(window);
    QApplication::processEvents();
    const auto fills_its_cell = [&](const std::string& uid) {
        auto* editor = name_editor(table, uid);
        if (!editor)
            return ::testing::AssertionFailure() << "no name editor for " << uid;
        const QRect cell = table->visualRect(table->model()->index(row_of(table, uid), 2));
        // The style may keep a pixel or two of the cell for the grid.
        if (editor->width() < cell.width() - 4 || editor->width() > cell.width())
            return ::testing::AssertionFailure()
                   << uid << "'s editor is " << editor->width() << " wide in a cell " << cell.width() << " wide";
        return ::testing::AssertionSuccess();
    };
    ASSERT_GT(table->columnWidth(2), 200) << "a name column too narrow to tell";
    EXPECT_EQ(name_editor(table, "404")->text(), "Dora");
    EXPECT_TRUE(fills_its_cell("404"));
    EXPECT_TRUE(fills_its_cell("202"));
    type_name(table, "202", "Bob");
    type_name(table, "404", "Dorothea");
    EXPECT_TRUE(fills_its_cell("202"));
    EXPECT_TRUE(fills_its_cell("404"));
    window.resize(900, 400);
    QApplication::processEvents();
    EXPECT_TRUE(fills_its_cell("202"));
    EXPECT_TRUE(fills_its_cell("404"));
}

TEST(Window, failed_save_is_reported_and_the_changes_stay_for_another_try)
{
    struct failure_case {
        const char* what;
        fs::path (steam_tree::*directory)() const;
        const char* blocked_file;  // a directory in its place makes the write fail, also for root
    };
    const failure_case cases[] = {
        {"settings file", &steam_tree::work, "zel-settings.json.tmp"},
        {"config.vdf", &steam_tree::data, "config/config.vdf.new"},
    };
    // Saved with OK, and with Save when closing asks.
    for (bool by_question : {false, true})
        for (const auto& test : cases) {
            SCOPED_TRACE(std::string(test.what) + (by_question ? ", Save when closing" : ", OK"));
            window_run run(config_vdf(devices_of({"101", "202", "303"}), steam_names));
            const auto config_before = read_file(run.tree.config());
            const auto disabled_before = read_file(run.tree.disabled());
            const auto settings_before = run.zel->settings;
            const auto settings_text = read_file(run.tree.settings());
            auto& window = run.open();
            auto* table = table_of(window);
            toggle(table, "303");
            type_priority(table, "303", 0);
            type_name(table, "202", "Bob");

            auto blocker = (run.tree.*test.directory)() / test.blocked_file;
            write_file(blocker / "keep", "");
            {
                message_box_closer closer(by_question ? std::vector{QMessageBox::Save, QMessageBox::Ok}
                                                      : std::vector{QMessageBox::Ok});
                if (by_question)
                    window.close();
                else
                    press(window, QDialogButtonBox::Ok);
                ASSERT_EQ(closer.texts.size(), by_question ? 2u : 1u);
                EXPECT_EQ(closer.icon, QMessageBox::Critical);
                EXPECT_TRUE(closer.texts.back().startsWith("Nothing was saved.\n\n"))
                    << closer.texts.back().toStdString();
                EXPECT_TRUE(closer.texts.back().contains(QString::fromStdString(blocker.filename().string())))
                    << closer.texts.back().toStdString();
            }
            EXPECT_TRUE(window.isVisible());
            EXPECT_EQ(read_file(run.tree.config()), config_before);
            EXPECT_EQ(read_file(run.tree.disabled()), disabled_before);
            EXPECT_EQ(read_file(run.tree.settings()), settings_text);
            // The table keeps what the user did; the controller keeps what the window was opened on.
            EXPECT_EQ(check_state(table, "303"), Qt::Unchecked);
            EXPECT_EQ(priority_editor(table, "303")->value(), 1) << "0 was taken as the first place";
            EXPECT_EQ(name_editor(table, "202")->text(), "Bob");
            EXPECT_EQ(run.zel->settings, settings_before);
            EXPECT_TRUE(run.zel->share.at("303").enabled);

            fs::remove_all(blocker);
            press(window, QDialogButtonBox::Ok);
            EXPECT_FALSE(window.isVisible());
            EXPECT_EQ(read_file(run.tree.config()), config_vdf(devices_of({"101", "202"}), steam_names));
            EXPECT_EQ(read_file(run.tree.disabled()), disabled_vdf(devices_of({"303"})));
            auto settings = saved_settings(run.tree);
            EXPECT_EQ(settings["order"], nlohmann::json({"303", "101", "202"}));
            EXPECT_EQ(settings["namecache"]["fallback"]["202"], "Bob");
        }
}

namespace {

/// The window made active, as a user's click on it makes it, so that keys reach its focus.
MainProgram& open_active(window_run& run)
{
    auto& window = run.open();
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    return window;
}

void key(Qt::Key which, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr) << "nothing has the focus";
    QTest::keyClick(target, which, modifiers);
}

void type_text(const QString& text)
{
    for (const QChar character : text)
        QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown, QString(character),
                            Qt::NoModifier);
}

/// What has the focus, in words: "status 101", "priority 101", "name 202", a button's label or
/// "search field".
std::string focused(QTableWidget* table)
{
    QWidget* widget = QApplication::focusWidget();
    if (!widget)
        return "(nothing)";
    if (widget == table)
        return "status " + uid_in_row(table, table->currentRow());
    if (auto* button = qobject_cast<QPushButton*>(widget))
        return button->text().remove('&').toStdString();
    if (widget->objectName() == "gameSearchField")
        return "search field";
    for (int row = 0; row < table->rowCount(); ++row)
        for (int column : {1, 2}) {
            auto* editor = table->cellWidget(row, column);
            if (editor && (editor == widget || editor->isAncestorOf(widget)))
                return (column == 1 ? "priority " : "name ") + uid_in_row(table, row);
        }
    return "(other: " + widget->objectName().toStdString() + ")";
}

std::string entry_text(const VdfFile& document, const std::string& uid)
{
    auto devices = document.data()["InstallConfigStore"]["AuthorizedDevice"];
    return devices.contains(uid) ? devices[uid].getraw() : std::string();
}

}  // namespace

TEST(WindowKeys, tab_visits_check_boxes_editors_and_buttons_in_reading_order)
{
    window_run run(config_vdf(devices_of({"101", "202", "303"}), steam_names));
    auto& window = open_active(run);
    auto* table = table_of(window);
    const std::vector<std::string> forward = {"status 101", "priority 101", "status 202",  "priority 202",
                                              "name 202",   "status 303",   "priority 303"};
    std::vector<std::string> seen{focused(table)};
    for (int step = 0; step < 11; ++step) {
        key(Qt::Key_Tab);
        seen.push_back(focused(table));
    }
    // The buttons come after the rows in the order the platform shows them, the search field
    // last; then round again.
    ASSERT_EQ(seen.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 7), forward);
    std::vector<std::string> buttons(seen.begin() + 7, seen.begin() + 10);
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<std::string>{"Cancel", "OK", "Reset"}));
    EXPECT_EQ(seen[10], "search field");
    EXPECT_EQ(seen[11], "status 101");
    // Shift+Tab walks the same way back.
    for (int step = 10; step >= 0; --step) {
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(focused(table), seen[static_cast<std::size_t>(step)]) << "back to step " << step;
    }
    EXPECT_EQ(table->findChildren<QLineEdit*>().size(), 4u) << "three spin boxes and one name editor, no others";
}

TEST(WindowKeys, only_check_boxes_and_the_open_editors_change_anything)
{
    window_run run(config_vdf(devices_of({"101", "202", "303"}), steam_names));
    auto& window = open_active(run);
    auto* table = table_of(window);
    for (int row = 0; row < table->rowCount(); ++row)
        for (int column = 0; column < 5; ++column)
            EXPECT_FALSE(table->item(row, column)->flags() & Qt::ItemIsEditable) << row << ", " << column;
    // Leaving an open editor with Tab opens no editor of Qt's own on the next cell.
    name_editor(table, "202")->setFocus(Qt::OtherFocusReason);
    for (int step = 0; step < 12; ++step) {
        key(Qt::Key_Tab);
        type_text("9");
    }
    EXPECT_EQ(table->findChildren<QLineEdit*>().size(), 4u);
    EXPECT_EQ(table->item(row_of(table, "101"), 2)->text(), "Alice");
    EXPECT_EQ(table->item(row_of(table, "101"), 0)->text(), "enable");
}

TEST(WindowKeys, space_ticks_escape_cancels_enter_presses_ok)
{
    window_run run(config_vdf(devices_of({"101", "202", "303"}), steam_names));
    file_states before(run);
    auto& window = open_active(run);
    auto* table = table_of(window);
    ASSERT_EQ(focused(table), "status 101");
    key(Qt::Key_Space);
    EXPECT_EQ(check_state(table, "101"), Qt::Unchecked);
    key(Qt::Key_Space);
    EXPECT_EQ(check_state(table, "101"), Qt::Checked);

    // Escape, even inside an editor, does what Cancel does.
    name_editor(table, "202")->setFocus(Qt::TabFocusReason);
    type_text("Bob");
    {
        message_box_closer closer(QMessageBox::Discard);
        key(Qt::Key_Escape);
        EXPECT_EQ(closer.text, "Save your changes before closing?");
    }
    EXPECT_FALSE(window.isVisible());
    before.expect_unchanged();

    // Enter in an editor takes its value and presses OK, as on a check box.
    struct enter_case {
        const char* what;
        std::function<void(QTableWidget*)> keys;
        std::vector<std::string> order;
        const char* name_202;
        std::string disabled;
    };
    const enter_case cases[] = {
        {"name editor",
         [](QTableWidget* shown) {
             name_editor(shown, "202")->setFocus(Qt::TabFocusReason);
             type_text("Bob");
         },
         {"101", "202"},
         "Bob",
         disabled_vdf({})},
        {"priority editor",
         [](QTableWidget* shown) {
             priority_editor(shown, "202")->setFocus(Qt::TabFocusReason);
             type_text("0");
         },
         {"202", "101"},
         "Unknown Lender",
         disabled_vdf({})},
        {"check box",
         [](QTableWidget*) { key(Qt::Key_Space); },
         {"101", "202"},
         "Unknown Lender",
         disabled_vdf(devices_of({"101"}))},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        window_run enter_run(config_vdf(devices_of({"101", "202"}), steam_names));
        auto& second = open_active(enter_run);
        ASSERT_EQ(focused(table_of(second)), "status 101");
        test.keys(table_of(second));
        key(Qt::Key_Return);
        EXPECT_FALSE(second.isVisible());
        EXPECT_EQ(saved_order(enter_run.tree), test.order);
        EXPECT_EQ(saved_settings(enter_run.tree)["namecache"]["fallback"]["202"], test.name_202);
        EXPECT_EQ(read_file(enter_run.tree.disabled()), test.disabled);
    }

    // A priority editor whose number is not yet whole keeps the focus: Enter waits for it.
    window_run unfinished(config_vdf(devices_of({"101", "202"}), steam_names));
    auto& third = open_active(unfinished);
    auto* third_table = table_of(third);
    priority_editor(third_table, "202")->setFocus(Qt::TabFocusReason);
    for (const char* typed : {"", "-"}) {
        SCOPED_TRACE(std::string("typed \"") + typed + "\"");
        priority_editor(third_table, "202")->selectAll();
        key(Qt::Key_Backspace);
        type_text(typed);
        key(Qt::Key_Return);
        EXPECT_TRUE(third.isVisible());
        EXPECT_EQ(focused(third_table), "priority 202");
    }
    type_text("3");  // -3, before 101's 1
    key(Qt::Key_Return);
    EXPECT_FALSE(third.isVisible());
    EXPECT_EQ(saved_order(unfinished.tree), (std::vector<std::string>{"202", "101"}));

    // A button is pressed with the keyboard alone.
    window_run again(config_vdf(devices_of({"101"}), steam_names));
    auto& fourth = open_active(again);
    auto* ok = fourth.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
    for (int step = 0; step < 6 && QApplication::focusWidget() != ok; ++step)
        key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), ok);
    key(Qt::Key_Return);
    EXPECT_FALSE(fourth.isVisible());
}

TEST(WindowKeys, alt_up_and_alt_down_move_the_focused_share_and_the_focus_goes_with_it)
{
    window_run run(config_vdf(devices_of({"101", "202", "303", "404"}), steam_names));
    auto& window = open_active(run);
    auto* table = table_of(window);
    const std::vector<std::string> opening = {"101", "202", "303", "404"};

    // From the priority editor, the check box and the name editor, each time on the same share.
    priority_editor(table, "202")->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(shown_ids(table), (std::vector<std::string>{"101", "303", "202", "404"}));
    EXPECT_EQ(focused(table), "priority 202");
    key(Qt::Key_Down, Qt::AltModifier);
    key(Qt::Key_Down, Qt::AltModifier);  // already last: stays
    EXPECT_EQ(shown_ids(table), (std::vector<std::string>{"101", "303", "404", "202"}));
    EXPECT_EQ(shown_priorities(table), one_to(4));
    EXPECT_EQ(focused(table), "priority 202");

    key(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(focused(table), "status 202");
    key(Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(shown_ids(table), (std::vector<std::string>{"101", "303", "202", "404"}));
    EXPECT_EQ(focused(table), "status 202");
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    ASSERT_EQ(focused(table), "name 202");
    key(Qt::Key_Up, Qt::AltModifier);
    key(Qt::Key_Up, Qt::AltModifier);
    key(Qt::Key_Up, Qt::AltModifier);  // already first: stays
    EXPECT_EQ(shown_ids(table), (std::vector<std::string>{"202", "101", "303", "404"}));
    EXPECT_EQ(shown_priorities(table), one_to(4));
    EXPECT_EQ(focused(table), "name 202");

    // A number typed and not yet taken is taken first; the move goes on from its place.
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(focused(table), "priority 202");
    priority_editor(table, "202")->selectAll();
    type_text("3");
    key(Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(shown_ids(table), (std::vector<std::string>{"101", "303", "404", "202"}));
    EXPECT_EQ(shown_priorities(table), one_to(4));

    // Sorted by another column, a move puts the view back in priority order first.
    auto* header = table->horizontalHeader();
    header->setSortIndicatorShown(true);
    table->sortItems(3, Qt::DescendingOrder);
    ASSERT_EQ(shown_ids(table), (std::vector<std::string>{"404", "303", "202", "101"}));
    priority_editor(table, "303")->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(shown_ids(table), (std::vector<std::string>{"303", "101", "404", "202"}));
    EXPECT_EQ(shown_priorities(table), one_to(4));
    EXPECT_EQ(header->sortIndicatorSection(), 1);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_FALSE(header->isSortIndicatorShown());
    EXPECT_EQ(focused(table), "priority 303");

    // A move is a change: Reset takes it back, and closing asks about it.
    press(window, QDialogButtonBox::Reset);
    EXPECT_EQ(shown_ids(table), opening);
    priority_editor(table, "101")->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Down, Qt::AltModifier);
    {
        message_box_closer closer(QMessageBox::Cancel);
        press(window, QDialogButtonBox::Cancel);
        EXPECT_EQ(closer.text, "Save your changes before closing?");
    }
    ASSERT_TRUE(window.isVisible());
    press(window, QDialogButtonBox::Ok);
    EXPECT_FALSE(window.isVisible());
    const std::vector<std::string> expected = {"202", "101", "303", "404"};
    EXPECT_EQ(saved_order(run.tree), expected);
    EXPECT_EQ(read_file(run.tree.config()), config_vdf(devices_of(expected), steam_names));
    EXPECT_EQ(read_file(run.tree.disabled()), disabled_vdf({}));
}

/// Drags with the left button from one cell's middle to another's, as a hand on a mouse does.
void drag(QTableWidget* table, int from_row, int from_column, int to_row, int to_column)
{
    auto middle = [table](int row, int column) {
        return table->visualRect(table->model()->index(row, column)).center();
    };
    auto* viewport = table->viewport();
    const QPoint start = middle(from_row, from_column);
    const QPoint end = middle(to_row, to_column);
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    for (int step = 1; step <= 4; ++step) {
        const QPoint at = start + (end - start) * step / 4;
        QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &move);
    }
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, end);
}

TEST(Window, a_row_dragged_onto_another_takes_its_place)
{
    window_run run(config_vdf(devices_of({"1", "2", "3", "4", "5"})), disabled_vdf(devices_of({"6"})));
    auto& window = run.open();
    auto* table = table_of(window);

    // Down, taken by its lender ID and dropped on a check box, which stays as it was.
    drag(table, row_of(table, "2"), 3, row_of(table, "4"), 0);
    EXPECT_EQ(shown_ids(table), (std::vector<std::string>{"1", "3", "4", "2", "5", "6"}));
    EXPECT_EQ(shown_priorities(table), one_to(6));
    EXPECT_EQ(check_state(table, "4"), Qt::Checked);
    EXPECT_EQ(check_state(table, "2"), Qt::Checked);
    // Up, taken by its check box (not ticked by the drag) to the top; then to the bottom.
    drag(table, row_of(table, "6"), 0, row_of(table, "1"), 4);
    EXPECT_EQ(shown_ids(table), (std::vector<std::string>{"6", "1", "3", "4", "2", "5"}));
    EXPECT_EQ(check_state(table, "6"), Qt::Unchecked);
    drag(table, row_of(table, "3"), 4, row_of(table, "5"), 3);
    EXPECT_EQ(shown_ids(table), (std::vector<std::string>{"6", "1", "4", "2", "5", "3"}));
    EXPECT_EQ(shown_priorities(table), one_to(6));
    // Within its own row it is a click: nothing moves.
    drag(table, row_of(table, "4"), 3, row_of(table, "4"), 4);
    EXPECT_EQ(shown_ids(table), (std::vector<std::string>{"6", "1", "4", "2", "5", "3"}));
    EXPECT_TRUE(table->editTriggers() == QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(table->dragDropMode(), QAbstractItemView::NoDragDrop) << "Qt's own moves lose the editors";
    for (const char* uid : {"1", "2", "3", "4", "5", "6"})
        EXPECT_NE(priority_editor(table, uid), nullptr) << uid;

    press(window, QDialogButtonBox::Ok);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(saved_order(run.tree), (std::vector<std::string>{"6", "1", "4", "2", "5", "3"}));
    EXPECT_EQ(read_file(run.tree.config()), config_vdf(devices_of({"1", "4", "2", "5", "3"})));
    EXPECT_EQ(read_file(run.tree.disabled()), disabled_vdf(devices_of({"6"})));
}

TEST(WindowKeys, any_keystroke_sequence_keeps_every_share_whole)
{
    const std::string config_text = config_vdf(devices_of({"101", "202", "303"}), steam_names);
    const VdfFile original_config(window_run(config_text).tree.config().string());
    struct keystroke {
        const char* name;
        std::function<void()> press;
        const char* typed;  // what the name editor holds if it had the focus
    };
    const keystroke last_keys[] = {
        {"7", [] { type_text("7"); }, "7"},
        {"x", [] { type_text("x"); }, "x"},
        {"space", [] { key(Qt::Key_Space); }, " "},
    };
    int saved = 0;
    for (bool forward : {true, false})
        for (int tabs = 0; tabs <= 11; ++tabs)
            for (const auto& last : last_keys) {
                SCOPED_TRACE(std::to_string(tabs) + (forward ? " Tab, then " : " Shift+Tab, then ") + last.name);
                window_run run(config_text);
                auto& window = open_active(run);
                for (int step = 0; step < tabs; ++step)
                    key(forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
                last.press();
                if (window.isVisible()) {
                    press(window, QDialogButtonBox::Ok);
                    ++saved;
                }
                EXPECT_FALSE(window.isVisible());

                VdfFile config(run.tree.config().string());
                VdfFile disabled(run.tree.disabled().string());
                for (const char* uid : {"101", "202", "303"}) {
                    auto enabled = entry_text(config, uid);
                    auto off = entry_text(disabled, uid);
                    EXPECT_TRUE(enabled.empty() != off.empty()) << uid << " must stand in exactly one file";
                    EXPECT_EQ(enabled + off, entry_text(original_config, uid)) << uid << "'s entry changed";
                }
                auto names = saved_settings(run.tree)["namecache"]["fallback"];
                EXPECT_EQ(names["101"], "Alice");
                EXPECT_EQ(names["303"], "Carol");
                EXPECT_TRUE(names["202"] == "Unknown Lender" || names["202"] == last.typed) << names["202"];
            }
    EXPECT_GT(saved, 0);
}

TEST(WindowLook, placeholder_names_idle_selections_dimmed_rows_and_icon)
{
    window_run run(config_vdf(devices_of({"101", "202", "303"}), steam_names), disabled_vdf(devices_of({"404"})));
    auto& window = open_active(run);
    auto* table = table_of(window);

    // The icon is the packaged picture, from the smallest size to the largest.
    const QIcon icon = window.windowIcon();
    ASSERT_FALSE(icon.isNull());
    const char* source = std::getenv("ZEL_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    for (int size : {16, 256}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
        const QImage packaged(QString::fromUtf8(source) + QString("/packaging/icons/%1x%1/zel-select.png").arg(size));
        ASSERT_FALSE(packaged.isNull());
        EXPECT_EQ(icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  packaged.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }

    // No open editor but the focused one shows a selection, also after Reset.
    for (bool after_reset : {false, true}) {
        SCOPED_TRACE(after_reset ? "after Reset" : "at opening");
        if (after_reset)
            press(window, QDialogButtonBox::Reset);
        for (auto* field : table->findChildren<QLineEdit*>())
            EXPECT_FALSE(field->hasSelectedText() && !field->hasFocus()) << field->text().toStdString();
    }

    // Rows no taller than the editors need; a disabled share's row is dimmed, its box usable.
    EXPECT_LE(table->rowHeight(0), std::max(priority_editor(table, "101")->sizeHint().height(),
                                            name_editor(table, "202")->sizeHint().height()));
    const QBrush dimmed = window.palette().brush(QPalette::Disabled, QPalette::Text);
    EXPECT_EQ(table->item(row_of(table, "404"), 3)->foreground(), dimmed);
    EXPECT_NE(table->item(row_of(table, "101"), 3)->foreground(), dimmed);
    toggle(table, "101");
    EXPECT_EQ(table->item(row_of(table, "101"), 3)->foreground(), dimmed);
    toggle(table, "404");
    EXPECT_NE(table->item(row_of(table, "404"), 3)->foreground(), dimmed);

    // What is typed replaces the placeholder; a field left empty saves the placeholder.
    name_editor(table, "202")->setFocus(Qt::MouseFocusReason);
    type_text("Cousin Bob");
    name_editor(table, "404")->setFocus(Qt::MouseFocusReason);
    press(window, QDialogButtonBox::Ok);
    auto names = saved_settings(run.tree)["namecache"]["fallback"];
    EXPECT_EQ(names["202"], "Cousin Bob");
    EXPECT_EQ(names["404"], "Unknown Lender");
}

TEST(WindowLook, each_focus_stop_shows_that_it_has_the_focus_in_the_fusion_and_windows_styles)
{
    for (const char* style_name : {"Fusion", "Windows"}) {
        SCOPED_TRACE(style_name);
        // The window puts its focus frames over whatever style the application has.
        QApplication::setStyle(QStyleFactory::create(style_name));
        window_run run(config_vdf(devices_of({"101", "202"}), steam_names));
        auto& window = open_active(run);
        auto* table = table_of(window);
        auto* box = window.findChild<QDialogButtonBox*>("buttonBox");
        auto* ok = box->button(QDialogButtonBox::Ok);
        auto* cancel = box->button(QDialogButtonBox::Cancel);
        auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
        ASSERT_NE(proxy, nullptr) << "no focus frames over the style";
        EXPECT_EQ(proxy->baseStyle()->objectName().toLower(), QString(style_name).toLower());

        const auto status_cell = [&] {
            return table->viewport()->grab(table->visualItemRect(table->item(row_of(table, "101"), 0))).toImage();
        };
        struct focus_stop {
            const char* what;
            QWidget* widget;
            std::function<QImage()> picture;
        };
        const std::vector<focus_stop> stops = {
            {"OK", ok, [&] { return ok->grab().toImage(); }},
            {"Cancel", cancel, [&] { return cancel->grab().toImage(); }},
            {"priority editor", priority_editor(table, "101"),
             [&] { return priority_editor(table, "101")->grab().toImage(); }},
            {"name editor", name_editor(table, "202"), [&] { return name_editor(table, "202")->grab().toImage(); }},
            {"check box", table, status_cell},
        };
        for (const auto& stop : stops) {
            SCOPED_TRACE(stop.what);
            // Elsewhere: another button, so that a button's look is compared with the default's too.
            (stop.widget == cancel ? static_cast<QWidget*>(ok) : cancel)->setFocus(Qt::TabFocusReason);
            if (stop.widget == table)
                table->setCurrentCell(row_of(table, "101"), 0);
            QApplication::processEvents();
            const QImage without = stop.picture();
            stop.widget->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            ASSERT_TRUE(stop.widget->hasFocus());
            const QImage with = stop.picture();
            EXPECT_NE(with, without) << "the focus does not show";
            // Pictures for people: the buttons' row with OK focused, and with Cancel focused.
            if (const char* build = std::getenv("ZEL_BUILD_DIR"); build && (stop.widget == ok || stop.widget == cancel))
                box->grab().save(QString(build) + "/window-focus-" + QString(stop.what).toLower() + "-" +
                                 QString(style_name).toLower() + ".png");
        }
    }
    QApplication::setStyle(QStyleFactory::create("Fusion"));
}

TEST(WindowLook, a_failed_save_says_what_failed_in_the_users_words)
{
    struct failure {
        const char* what;
        std::function<int()> fail;
        std::vector<std::string> expected;
    };
    const failure failures[] = {
        {"disk full", [] { return ENOSPC; }, {"config.vdf.new", "No space left on device"}},
        {"internal fault",
         []() -> int { throw std::out_of_range("map::at"); },
         {"zel-select ran into a fault of its own while saving."}},
    };
    for (const auto& test : failures) {
        SCOPED_TRACE(test.what);
        window_run run(config_vdf(devices_of({"101"}), steam_names));
        auto& window = run.open();
        files::set_fault_hook([&](files::step step, const std::string& file) {
            return step == files::step::write && file.find("config.vdf.new") != std::string::npos ? test.fail() : 0;
        });
        {
            message_box_closer closer;
            press(window, QDialogButtonBox::Ok);
            for (const auto& part : test.expected)
                EXPECT_TRUE(closer.text.contains(QString::fromStdString(part))) << closer.text.toStdString();
            EXPECT_FALSE(closer.text.contains("map::at")) << closer.text.toStdString();
        }
        files::set_fault_hook({});
        EXPECT_TRUE(window.isVisible());
    }
}

namespace {

/// Answers the message boxes that open, in turn, each with the button labelled by the next of
/// `answers`, and keeps what each said (its text, then its informative text) and its icon; with
/// a `picture` name, also a picture of each box for people to look at, in the build directory.
class message_box_answers {
public:
    explicit message_box_answers(std::vector<QString> answers, const QString& picture = {})
        : answers_(std::move(answers))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this, picture] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box == answered_ || said.size() >= answers_.size())
                return;
            answered_ = box;
            said.push_back(box->text() + (box->informativeText().isEmpty() ? "" : "\n" + box->informativeText()));
            icons.push_back(box->icon());
            if (const char* build = std::getenv("ZEL_BUILD_DIR"); build && !picture.isEmpty())
                box->grab().save(QString(build) + "/" + picture + "-" + QString::number(said.size()) + ".png");
            for (auto* button : box->buttons())
                if (button->text().remove('&') == answers_[said.size() - 1]) {
                    button->click();
                    return;
                }
            ADD_FAILURE() << "no button " << answers_[said.size() - 1].toStdString() << " in "
                          << said.back().toStdString();
            box->reject();
        });
        timer_.start(10);
    }
    std::vector<QString> said;
    std::vector<QMessageBox::Icon> icons;

private:
    std::vector<QString> answers_;
    QPointer<QMessageBox> answered_;
    QTimer timer_;
};

/// `config` with one of Steam's own settings, outside the shares, changed as Steam changes it.
std::string with_steam_setting_changed(std::string config)
{
    const std::string setting = "\"AutoUpdateWindowEnabled\"\t\t\"0\"";
    return config.replace(config.find(setting), setting.size(), "\"AutoUpdateWindowEnabled\"\t\t\"1\"");
}

const std::string config_changed =
    "Steam's config.vdf was changed by another program while this window was open, so nothing was saved.";

}  // namespace

TEST(WindowReload, a_file_changed_meanwhile_is_read_again_with_the_choices_put_back)
{
    window_run run(config_vdf(devices_of({"101", "202", "303"}), steam_names), disabled_vdf(devices_of({"404"})));
    const auto settings_text = read_file(run.tree.settings());
    auto& window = run.open();
    auto* table = table_of(window);
    toggle(table, "303");
    toggle(table, "404");
    type_priority(table, "202", 0);
    type_name(table, "202", "Bob");

    // Steam, still running, rewrites its file: Alice has withdrawn, Eve has authorised this
    // computer, 202 was played, and one of Steam's own settings changed.
    const std::vector<std::pair<std::string, std::string>> lenders = {
        {"101", "Alice"}, {"303", "Carol"}, {"505", "Eve"}};
    const std::vector<device> steam_devices = {{"202", 1700000202}, {"303", 1600000303}, {"505", 1600000505}};
    const std::string steam_text = with_steam_setting_changed(config_vdf(steam_devices, lenders));
    write_file(run.tree.config(), steam_text);
    const auto disabled_text = read_file(run.tree.disabled());

    {
        message_box_answers answers({"Not now"});
        press(window, QDialogButtonBox::Ok);
        ASSERT_EQ(answers.said.size(), 1u);
        EXPECT_EQ(answers.said[0].section('\n', 0, 0).toStdString(), config_changed);
    }
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(read_file(run.tree.config()), steam_text);
    EXPECT_EQ(read_file(run.tree.disabled()), disabled_text);
    EXPECT_EQ(read_file(run.tree.settings()), settings_text) << "a save that wrote nothing left the settings";
    EXPECT_EQ(check_state(table, "303"), Qt::Unchecked);
    EXPECT_EQ(name_editor(table, "202")->text(), "Bob");

    {
        message_box_answers answers({"Reload", "OK"}, "window-reload");
        press(window, QDialogButtonBox::Ok);
        ASSERT_EQ(answers.said.size(), 2u);
        EXPECT_EQ(answers.said[0].section('\n', 0, 0).toStdString(), config_changed);
        EXPECT_EQ(answers.said[1].toStdString(),
                  "Your choices are back on the shares as the files hold them now; press OK to save them.\n\n"
                  "No longer in the files, so gone from the table: Alice (101).\n"
                  "New in the files, added at the end: Eve (505).");
    }
    // Reading again wrote nothing; the table shows the choices on the shares as they are now.
    EXPECT_EQ(read_file(run.tree.config()), steam_text);
    EXPECT_EQ(read_file(run.tree.settings()), settings_text);
    EXPECT_EQ(shown_ids(table), (std::vector<std::string>{"202", "303", "404", "505"}));
    EXPECT_FALSE(table->horizontalHeader()->isSortIndicatorShown()) << "no header was clicked";
    int expected_priority = 1;
    for (const char* uid : {"202", "303", "404", "505"})
        EXPECT_EQ(priority_editor(table, uid)->value(), expected_priority++) << uid;
    EXPECT_EQ(check_state(table, "202"), Qt::Checked);
    EXPECT_EQ(check_state(table, "303"), Qt::Unchecked);
    EXPECT_EQ(check_state(table, "404"), Qt::Checked);
    EXPECT_EQ(check_state(table, "505"), Qt::Checked);
    ASSERT_NE(name_editor(table, "202"), nullptr);
    EXPECT_EQ(name_editor(table, "202")->text(), "Bob");
    EXPECT_EQ(table->item(row_of(table, "505"), 2)->text(), "Eve");
    EXPECT_EQ(table->item(row_of(table, "202"), 4)->data(Qt::DisplayRole).toDateTime(),
              QDateTime::fromSecsSinceEpoch(1700000202));
    if (const char* build = std::getenv("ZEL_BUILD_DIR"))
        window.grab().save(QString(build) + "/window-after-reload.png");

    press(window, QDialogButtonBox::Ok);
    EXPECT_FALSE(window.isVisible());
    // Every share whole in one file, in the merged order, with Steam's own change kept.
    EXPECT_EQ(read_file(run.tree.config()), with_steam_setting_changed(config_vdf(
                                                {steam_devices[0], {"404", 1600000404}, steam_devices[2]}, lenders)));
    EXPECT_EQ(read_file(run.tree.disabled()), disabled_vdf({steam_devices[1]}));
    auto settings = saved_settings(run.tree);
    EXPECT_EQ(settings["order"], nlohmann::json({"202", "303", "404", "505"}));
    EXPECT_EQ(settings["namecache"]["fallback"]["202"], "Bob");
    EXPECT_EQ(settings["namecache"]["fallback"]["505"], "Eve");
}

TEST(WindowReload, reset_after_a_reload_shows_the_files_as_they_are_now)
{
    window_run run(config_vdf(devices_of({"101", "202"}), steam_names));
    auto& window = run.open();
    auto* table = table_of(window);
    toggle(table, "101");
    write_file(run.tree.config(), config_vdf(devices_of({"101", "202", "303"}), steam_names));
    {
        message_box_answers answers({"Reload", "OK"});
        press(window, QDialogButtonBox::Ok);
        ASSERT_EQ(answers.said.size(), 2u);
        EXPECT_TRUE(answers.said[1].endsWith("New in the files, added at the end: Carol (303)."))
            << answers.said[1].toStdString();
    }
    EXPECT_EQ(check_state(table, "101"), Qt::Unchecked);
    {
        // The choices on top of the files are not saved: leaving asks first.
        message_box_closer closer(QMessageBox::Cancel);
        press(window, QDialogButtonBox::Cancel);
        EXPECT_EQ(closer.text, "Save your changes before closing?");
    }
    press(window, QDialogButtonBox::Reset);
    EXPECT_EQ(shown_ids(table), (std::vector<std::string>{"101", "202", "303"}));
    for (const char* uid : {"101", "202", "303"})
        EXPECT_EQ(check_state(table, uid), Qt::Checked) << uid;
    file_states before(run);
    message_box_closer closer(QMessageBox::Cancel);
    press(window, QDialogButtonBox::Cancel);
    EXPECT_EQ(closer.text, "") << "the table shows the files as they are";
    EXPECT_FALSE(window.isVisible());
    before.expect_unchanged();
}

TEST(WindowReload, which_file_changed_is_said_and_a_file_that_cannot_be_read_keeps_the_table)
{
    window_run run(config_vdf(devices_of({"101", "202"}), steam_names), disabled_vdf(devices_of({"404"})));
    auto& window = run.open();
    auto* table = table_of(window);
    toggle(table, "202");
    write_file(run.tree.disabled(), disabled_vdf(devices_of({"404", "505"})));
    {
        message_box_answers answers({"Not now"});
        press(window, QDialogButtonBox::Ok);
        ASSERT_EQ(answers.said.size(), 1u);
        EXPECT_EQ(answers.said[0].section('\n', 0, 0).toStdString(),
                  "The disabled-shares file zel-disabled.vdf was changed by another program while this window was "
                  "open, so nothing was saved.");
    }

    const std::string broken = "\"InstallConfigStore\"\n{\n";
    write_file(run.tree.config(), broken);
    {
        message_box_answers answers({"Reload", "OK"});
        press(window, QDialogButtonBox::Ok);
        ASSERT_EQ(answers.said.size(), 2u);
        EXPECT_EQ(answers.icons[1], QMessageBox::Critical);
        EXPECT_TRUE(answers.said[1].startsWith("The files could not be read again, so the table is as it was.\n\n"))
            << answers.said[1].toStdString();
        EXPECT_TRUE(answers.said[1].contains("config.vdf")) << answers.said[1].toStdString();
    }
    EXPECT_EQ(shown_ids(table), (std::vector<std::string>{"101", "202", "404"}));
    EXPECT_EQ(check_state(table, "202"), Qt::Unchecked);
    EXPECT_EQ(read_file(run.tree.config()), broken);

    // Once the file is whole again, a reload goes through and OK saves.
    write_file(run.tree.config(), config_vdf(devices_of({"101", "202"}), steam_names));
    {
        message_box_answers answers({"Reload", "OK"});
        press(window, QDialogButtonBox::Ok);
        ASSERT_EQ(answers.said.size(), 2u);
        EXPECT_TRUE(answers.said[1].endsWith("New in the files, added at the end: Unknown Lender (505)."))
            << answers.said[1].toStdString();
    }
    press(window, QDialogButtonBox::Ok);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(read_file(run.tree.config()), config_vdf(devices_of({"101"}), steam_names));
    EXPECT_EQ(read_file(run.tree.disabled()), disabled_vdf(devices_of({"202", "404", "505"})));
}
