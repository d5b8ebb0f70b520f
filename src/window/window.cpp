#include "window/window.h"

#include "files/files.h"
#include "vdf/vdf_file.h"
#include "window/focus_frames.h"
#include "window/keyboard_navigation.h"
#include "window/name_delegate.h"
#include "window/steam_note.h"
#include "window/steam_quit_thread.h"
#include "window/table_columns.h"
#include "window/window_icon.h"
#include "zel-virura/zel-virura.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace {

/// The lender ID as a number, so that it sorts and shows as one; text that is no plain
/// decimal number stays text, so that OK still finds its share by the same key.
QVariant lender_id_value(const std::string& uid)
{
    auto text = QString::fromStdString(uid);
    bool is_number = false;
    qulonglong number = text.toULongLong(&is_number);
    if (is_number && QString::number(number) == text)
        return QVariant(number);
    return QVariant(text);
}

/// An item that only the window's own editors and check boxes change: an item Qt thinks
/// editable gets an editor of Qt's own when Tab leaves one of ours.
QTableWidgetItem* fixed_item(Qt::ItemFlags extra = {})
{
    auto* item = new QTableWidgetItem;
    item->setFlags((item->flags() | extra) & ~Qt::ItemIsEditable);
    return item;
}

/// The text field inside an always-open editor.
QLineEdit* text_field_of(QWidget* editor)
{
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        return line;
    return editor ? editor->findChild<QLineEdit*>() : nullptr;
}

/// Hands every open editor's value to its cell: an editor commits only when it loses focus,
/// and OK must save what the user sees.
void commit_open_editors(QTableWidget* table)
{
    auto* model = table->model();
    std::vector<std::pair<QWidget*, QPersistentModelIndex>> editors;
    for (int row = 0; row < model->rowCount(); ++row)
        for (int column = 0; column < model->columnCount(); ++column) {
            auto index = model->index(row, column);
            if (auto* editor = table->indexWidget(index))
                editors.emplace_back(editor, QPersistentModelIndex(index));
        }
    // A committed priority may move its row at once, so the cells are held by persistent index.
    for (const auto& [editor, index] : editors)
        if (index.isValid())
            table->itemDelegate(index)->setModelData(editor, model, index);
}

/// The height of the table's editors: the item delegate makes them without a frame.
int frameless_editor_height()
{
    QSpinBox number;
    number.setFrame(false);
    QLineEdit text;
    text.setFrame(false);
    return std::max(number.sizeHint().height(), text.sizeHint().height());
}

/// A step of a quit as the note says it: a sentence.
QString sentence(const std::string& text)
{
    auto words = QString::fromStdString(text);
    if (!words.isEmpty())
        words[0] = words[0].toUpper();
    return words + ".";
}

/// What a failed save tells the user: the program's own messages name the file and the
/// reason; anything else is an internal fault whose text would mean nothing to them.
QString failure_text(const std::exception& error)
{
    if (dynamic_cast<const zel_error*>(&error))
        return QString::fromStdString(error.what());
    return "zel-select ran into a fault of its own while saving.";
}

}  // namespace

MainProgram::MainProgram(zel_virura& controller, QWidget* parent) : QMainWindow(parent), zel(controller)
{
    use_focus_frames();
    setupUi(this);
    setWindowIcon(QIcon::fromTheme("zel-select", packaged_icon()));
    // Rows, made below, as tall as the editors in them, no taller.
    const int editor_height = frameless_editor_height();
    tableWidget->verticalHeader()->setMinimumSectionSize(editor_height);
    tableWidget->verticalHeader()->setDefaultSectionSize(editor_height);
    tableWidget->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tableWidget->setRowCount(static_cast<int>(zel.share.size()));
    tableWidget->setColumnCount(column_count);
    tableWidget->setHorizontalHeaderLabels({"status", "priority", "lender name", "lender ID", "last use"});
    tableWidget->setSelectionMode(QAbstractItemView::NoSelection);
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget->verticalHeader()->hide();
    tableWidget->setItemDelegateForColumn(name_column, new name_delegate(tableWidget));
    // The name column takes the width that is left, and a long name is cut short with an
    // ellipsis instead of pushing the lender ID out of view.
    tableWidget->horizontalHeader()->setSectionResizeMode(name_column, QHeaderView::Stretch);
    tableWidget->setTextElideMode(Qt::ElideRight);
    // Sorting is still off, so this only sets the order the rows are kept in.
    tableWidget->sortByColumn(priority_column, Qt::AscendingOrder);
    connect(tableWidget->horizontalHeader(), &QHeaderView::sectionClicked, this, [this] {
        sortClicked = true;
        tableWidget->horizontalHeader()->setSortIndicatorShown(true);
    });
    connect(tableWidget, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == status_column)
            showRowState(item->row());
    });

    auto* navigation = new keyboard_navigation(this, tableWidget, buttonBox);
    // Steam rewrites config.vdf when it exits, from what it read when it started.
    if (!zel.quits_steam_before_edit && zel.steam_is_running()) {
        steamNote = new steam_note(centralwidget);
        connect(steamNote->quitSteamButton, &QPushButton::clicked, this, &MainProgram::quitSteam);
        steamQuit = new steam_quit_thread(this);
        connect(steamQuit, &steam_quit_thread::stepped, this, &MainProgram::showQuitStep);
        connect(steamQuit, &steam_quit_thread::finished, this, &MainProgram::quitEnded);
        verticalLayout->insertWidget(0, steamNote);
        navigation->setLeadingButton(steamNote->quitSteamButton);
    }

    resetTable();
    openingState = tableState();
    navigation->focusFirst();
}

MainProgram::~MainProgram()
{
    // Closed while Steam quits: the quit ends first, with Steam gone or said to run, never cut off.
    if (steamQuit)
        steamQuit->wait();
}

std::vector<MainProgram::row_state> MainProgram::tableState() const
{
    std::vector<row_state> rows;
    for (int row = 0; row < tableWidget->rowCount(); ++row) {
        auto* status = tableWidget->item(row, status_column);
        auto* priority = tableWidget->item(row, priority_column);
        auto* name = tableWidget->item(row, name_column);
        auto* lender_id = tableWidget->item(row, lender_id_column);
        if (!status || !priority || !name || !lender_id)
            continue;
        // QVariant writes a number as plain decimal text, without the locale's separators.
        row_state state{lender_id->data(Qt::EditRole).toString(), status->checkState() == Qt::Checked,
                        priority->data(Qt::EditRole).toLongLong(), name->text()};
        // What an open editor shows counts, committed or not.
        if (auto* number = qobject_cast<QSpinBox*>(tableWidget->cellWidget(row, priority_column)))
            state.priority = number->value();
        if (auto* field = text_field_of(tableWidget->cellWidget(row, name_column)))
            state.name = field->text().isEmpty() ? QString(zel_share::placeholder_name) : field->text();
        rows.push_back(state);
    }
    // The view's order is the header's business, not a change.
    std::sort(rows.begin(), rows.end(), [](const row_state& a, const row_state& b) { return a.uid < b.uid; });
    return rows;
}

bool MainProgram::discardChanges()
{
    if (tableState() == openingState)
        return true;
    QMessageBox question(QMessageBox::Question, windowTitle(), "Discard your changes?", QMessageBox::NoButton, this);
    auto* discard = question.addButton("Discard", QMessageBox::DestructiveRole);
    auto* keep = question.addButton("Keep editing", QMessageBox::RejectRole);
    question.setDefaultButton(keep);
    question.setEscapeButton(keep);
    question.exec();
    return question.clickedButton() == discard;
}

void MainProgram::closeEvent(QCloseEvent* event)
{
    if (saved || discardChanges())
        event->accept();
    else
        event->ignore();
}

void MainProgram::quitSteam()
{
    quitStep = "Quitting Steam…";
    steamEndedBy.clear();
    steamNote->showQuitting(quitStep, saveAfterQuit);
    // Only the process work runs on the quit's thread: the controller is touched here alone.
    steamQuit->start(zel.steam_to_quit(), steamWaits);
}

void MainProgram::showQuitStep(const steam_quit_step& step)
{
    print_steam_quit_step(step);
    quitStep = sentence(step.text);
    if (step.what == steam_quit_step::kind::ended)
        steamEndedBy = quitStep;
    steamNote->showQuitting(quitStep, saveAfterQuit);
}

void MainProgram::quitEnded()
{
    QString failure;
    try {
        // A Steam the system would not let us end is named, with the reason.
        for (const auto& refusal : steamQuit->result().refusals)
            failure += "\n" + QString::fromStdString(refusal);
    } catch (const std::exception& error) {
        failure = "\n" + QString::fromStdString(error.what());
    }
    const bool save_now = saveAfterQuit;
    saveAfterQuit = false;
    holdForSave(false);
    if (zel.steam_is_running()) {
        QString why = failure.isEmpty() ? "Steam is still running: it may undo these changes when it exits."
                                        : "Steam could not be quit and may undo these changes:" + failure;
        // OK was pressed to save with Steam gone; whether to save with it running is the person's call.
        if (save_now)
            why += "\nNothing was saved: press OK to save anyway.";
        steamNote->showStillRunning(why);
        return;
    }
    zel.quits_steam_before_edit = true;
    if (steamEndedBy.isEmpty()) {
        steamNote->hide();
        tableWidget->setFocus(Qt::OtherFocusReason);
    } else {
        steamNote->showEnded(steamEndedBy);
    }
    // A window closed meanwhile saves nothing.
    if (save_now && isVisible())
        buttonBox->button(QDialogButtonBox::Ok)->click();
}

void MainProgram::holdForSave(bool holding)
{
    tableWidget->setEnabled(!holding);
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(!holding);
    buttonBox->button(QDialogButtonBox::Reset)->setEnabled(!holding);
}

void MainProgram::resetTable()
{
    tableWidget->clearContents();
    tableWidget->setSortingEnabled(false);
    {
        const QSignalBlocker blocker(tableWidget);
        int row = 0;
        for (const auto& uid : zel.priority_order()) {
            const auto& entry = zel.share.at(uid);

            auto* status = fixed_item(Qt::ItemIsUserCheckable);
            status->setText("enable");
            status->setCheckState(entry.enabled ? Qt::Checked : Qt::Unchecked);
            tableWidget->setItem(row, status_column, status);

            auto* priority = fixed_item();
            priority->setData(Qt::EditRole, row + 1);
            tableWidget->setItem(row, priority_column, priority);
            tableWidget->openPersistentEditor(priority);

            auto* name = fixed_item();
            name->setData(Qt::EditRole, QString::fromStdString(entry.name));
            tableWidget->setItem(row, name_column, name);
            if (entry.namefallback)
                tableWidget->openPersistentEditor(name);

            auto* lender_id = fixed_item();
            lender_id->setData(Qt::EditRole, lender_id_value(uid));
            lender_id->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            tableWidget->setItem(row, lender_id_column, lender_id);

            auto* last_use = fixed_item();
            last_use->setData(Qt::DisplayRole, QDateTime::fromSecsSinceEpoch(entry.timeused()));
            tableWidget->setItem(row, last_use_column, last_use);
            ++row;
        }
        for (int filled = 0; filled < row; ++filled) {
            showRowState(filled);
            // A new editor shows its text selected; only the editor with the focus may.
            for (int column : {priority_column, name_column})
                if (auto* field = text_field_of(tableWidget->cellWidget(filled, column)))
                    field->deselect();
        }
    }
    // Sorts the new rows at once by whatever column and direction the header keeps. The arrow
    // shows only once a header was clicked: the opening order is the priorities', which the
    // priority numbers show.
    tableWidget->setSortingEnabled(true);
    tableWidget->horizontalHeader()->setSortIndicatorShown(sortClicked);
    tableWidget->resizeColumnsToContents();
    // The priority column holds small numbers and the spin buttons, whatever the other columns hold.
    QSpinBox widest;
    widest.setFrame(false);
    widest.setRange(-999, 9999);
    widest.setValue(-999);
    tableWidget->setColumnWidth(
        priority_column,
        std::max(widest.sizeHint().width(), tableWidget->horizontalHeader()->sectionSizeHint(priority_column)));
}

void MainProgram::showRowState(int row)
{
    auto* status = tableWidget->item(row, status_column);
    if (!status)
        return;
    const bool enabled = status->checkState() == Qt::Checked;
    const QBrush dimmed = palette().brush(QPalette::Disabled, QPalette::Text);
    const QSignalBlocker blocker(tableWidget);
    for (int column = 0; column < column_count; ++column) {
        if (auto* item = tableWidget->item(row, column))
            item->setForeground(enabled ? QBrush() : dimmed);
        // The editors stay usable; only their text is dimmed.
        if (auto* editor = tableWidget->cellWidget(row, column)) {
            auto colours = editor->palette();
            colours.setBrush(QPalette::Text, enabled ? palette().brush(QPalette::Text) : dimmed);
            editor->setPalette(colours);
        }
    }
    tableWidget->viewport()->update();
}

void MainProgram::save()
{
    commit_open_editors(tableWidget);

    zel.save_edit([this] {
        std::vector<std::pair<long long, std::string>> ranked;
        auto fallback = zel.fallback_names();
        for (const row_state& row : tableState()) {
            auto uid = row.uid.toStdString();
            zel.share.at(uid).enabled = row.enabled;
            ranked.emplace_back(row.priority, uid);
            fallback[uid] = row.name.toStdString();
        }
        // Equal priority numbers fall back to the lender IDs compared as text.
        std::sort(ranked.begin(), ranked.end());
        std::vector<std::string> order;
        for (auto& [number, uid] : ranked)
            order.push_back(std::move(uid));
        zel.set_priority_order(order);
        zel.set_fallback_names(fallback);
    });
}

void MainProgram::on_buttonBox_clicked(QAbstractButton* button)
{
    auto role = buttonBox->buttonRole(button);
    if (role == QDialogButtonBox::AcceptRole) {
        // Steam would undo what is written while it runs: the save waits for the quit.
        if (steamQuit && steamQuit->running()) {
            saveAfterQuit = true;
            holdForSave(true);
            steamNote->showQuitting(quitStep, true);
            return;
        }
        try {
            save();
        } catch (const std::exception& error) {
            QMessageBox::critical(this, windowTitle(),
                                  QString("The changes were not saved completely.\n\n%1\n\n"
                                          "They are still in the table: press OK to try again, "
                                          "or Cancel to leave without saving.")
                                      .arg(failure_text(error)));
            return;
        }
        saved = true;
        close();
    } else if (role == QDialogButtonBox::RejectRole) {
        close();
    } else if (role == QDialogButtonBox::ResetRole) {
        resetTable();
    }
}

void show_gui(zel_virura& zel)
{
    MainProgram window(zel);
    window.show();
    QApplication::exec();
}
