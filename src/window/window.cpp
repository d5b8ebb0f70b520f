#include "window/window.h"

#include "core/controller.h"
#include "core/reload.h"
#include "files/files.h"
#include "vdf/vdf_file.h"
#include "window/focus_frames.h"
#include "window/game_search.h"
#include "window/keyboard_navigation.h"
#include "window/name_delegate.h"
#include "window/row_dragging.h"
#include "window/steam_note.h"
#include "window/steam_quit_thread.h"
#include "window/table_columns.h"
#include "window/window_icon.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStringList>
#include <QVariant>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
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

/// The lender IDs ordered by their priority numbers, smallest first; equal numbers go by the
/// lender IDs compared as text.
std::vector<std::string> by_priority(std::vector<std::pair<long long, std::string>> ranked)
{
    std::sort(ranked.begin(), ranked.end());
    std::vector<std::string> order;
    for (auto& [number, uid] : ranked)
        order.push_back(std::move(uid));
    return order;
}

/// "Alice (101), Unknown Lender (202)": shares by the names the table showed and lender ID.
QString named_shares(const std::vector<std::string>& ids, const std::map<std::string, QString>& names)
{
    QStringList parts;
    for (const auto& uid : ids) {
        auto name = names.find(uid);
        parts << (name != names.end() ? name->second : QString(zel_share::placeholder_name)) + " (" +
                     QString::fromStdString(uid) + ")";
    }
    return parts.join(", ");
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
    connect(tableWidget->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this] { tableWidget->horizontalHeader()->setSortIndicatorShown(true); });
    gameSearch = new game_search(tableWidget, centralwidget);
    verticalLayout->insertWidget(verticalLayout->indexOf(tableWidget), gameSearch);
    // The caches are read once the window shows, so that it opens as fast without the search.
    connect(gameSearch, &game_search::shown, this, &MainProgram::readGames);
    connect(tableWidget, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() < column_count)
            gameSearch->tableChanged();
        if (item->column() == status_column)
            showRowState(item->row());
        // A typed priority is a place in the order: the column always reads 1 to n.
        else if (item->column() == priority_column && !placing)
            placeShare(item->row(), item->data(Qt::EditRole).toLongLong());
    });

    if (zel.share.empty()) {
        auto* note =
            new QLabel("No lender has authorised this computer, so there are no shares to edit.", centralwidget);
        note->setObjectName("noSharesNote");
        note->setWordWrap(true);
        verticalLayout->insertWidget(verticalLayout->indexOf(tableWidget), note);
    }

    new row_dragging(tableWidget, [this](int row, long long place) { placeShare(row, place); });
    auto* navigation = new keyboard_navigation(this, tableWidget, buttonBox);
    navigation->setSearchField(gameSearch->field);
    navigation->setMoveRow([this](int row, int by) {
        if (auto* priority = tableWidget->item(row, priority_column))
            placeShare(row, priority->data(Qt::EditRole).toLongLong() + by);
    });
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
    fitToScreen();
    navigation->focusFirst();
}

MainProgram::~MainProgram()
{
    // An editor that loses the focus while the widgets go hands in its value: nothing is left to
    // renumber by then.
    tableWidget->disconnect(this);
    // Closed while Steam quits: the quit ends first, with Steam gone or said to run, never cut off.
    if (steamQuit)
        steamQuit->wait();
}

void MainProgram::fitToScreen()
{
    const QRect room = screen()->availableGeometry();
    // The frame is known once the window exists on the platform (on Windows at once, on X11
    // only when a window manager has framed it).
    create();
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    QSize inside = room.size().shrunkBy(frame);
    // At a fractional scale the area is rounded to whole pixels of the window's, which may come
    // to a pixel of the screen's more than there is.
    const qreal ratio = screen()->devicePixelRatio();
    if (ratio != std::floor(ratio))
        inside -= QSize(1, 1);
    if (width() <= inside.width() && height() <= inside.height())
        return;
    // Narrower, the name column gives up its width first, then the table scrolls.
    resize(size().boundedTo(inside));
    move(room.topLeft());
}

std::vector<MainProgram::row_state> MainProgram::tableState() const
{
    std::vector<row_state> rows;
    for (int row = 0; row < tableWidget->rowCount(); ++row) {
        const auto items = share_row(*tableWidget, row);
        if (!items)
            continue;
        // QVariant writes a number as plain decimal text, without the locale's separators.
        row_state state{items->lender_id->data(Qt::EditRole).toString(), items->status->checkState() == Qt::Checked,
                        items->priority->data(Qt::EditRole).toLongLong(), items->name->text()};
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

bool MainProgram::mayClose()
{
    if (saved || tableState() == openingState)
        return true;
    const QPointer<QWidget> focused = QApplication::focusWidget();
    // The platform words and orders the buttons its own way; Escape is Cancel.
    QMessageBox question(QMessageBox::Warning, windowTitle(), "Save your changes before closing?",
                         QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    question.setDefaultButton(QMessageBox::Save);
    const int answer = question.exec();
    // While Steam quits, Save waits for it as OK does, and the window stays open until then.
    if (answer == QMessageBox::Discard || (answer == QMessageBox::Save && !saveWhenSteamHasQuit() && saveOrReport()))
        return true;
    // Back to editing where it was left; without a window manager nothing else would give the
    // window the keyboard back.
    activateWindow();
    if (focused)
        focused->setFocus(Qt::OtherFocusReason);
    return false;
}

void MainProgram::closeEvent(QCloseEvent* event)
{
    if (mayClose())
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

bool MainProgram::saveWhenSteamHasQuit()
{
    if (!steamQuit || !steamQuit->running())
        return false;
    saveAfterQuit = true;
    holdForSave(true);
    steamNote->showQuitting(quitStep, true);
    return true;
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
    // The rows come back in the opening order; sorting is off, so this only sets the order the
    // rows are kept in.
    tableWidget->horizontalHeader()->setSortIndicator(priority_column, Qt::AscendingOrder);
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
    tableWidget->setSortingEnabled(true);
    // The arrow shows only once a header is clicked: the priority numbers show the opening order.
    tableWidget->horizontalHeader()->setSortIndicatorShown(false);
    if (openingWidths.empty()) {
        tableWidget->resizeColumnsToContents();
        // The priority column holds small numbers and the spin buttons, whatever the other columns hold.
        QSpinBox widest;
        widest.setFrame(false);
        widest.setRange(-999, 9999);
        widest.setValue(-999);
        tableWidget->setColumnWidth(
            priority_column,
            std::max(widest.sizeHint().width(), tableWidget->horizontalHeader()->sectionSizeHint(priority_column)));
        for (int column = 0; column < column_count; ++column)
            openingWidths.push_back(tableWidget->columnWidth(column));
        // Where the other columns leave it no room, the name column keeps the width it had, so
        // that it starts from the least: the table then scrolls with the name column narrowest.
        auto* header = tableWidget->horizontalHeader();
        header->resizeSection(name_column, header->minimumSectionSize());
    }
    // Measured again on a Reset, the widths would count only the rows in view.
    for (int column = 0; column < column_count; ++column)
        if (column != name_column)
            tableWidget->setColumnWidth(column, openingWidths[static_cast<std::size_t>(column)]);
    gameSearch->tableChanged();
}

void MainProgram::readGames()
{
    // The thread gets copies: the controller stays this thread's alone.
    try {
        gameSearch->read(zel.share, zel.steam_data_directory());
    } catch (const std::exception& error) {
        gameSearch->showFailure(error);
    }
}

void MainProgram::placeShare(int row, long long place)
{
    auto* moved = tableWidget->item(row, priority_column);
    if (!moved)
        return;
    // The others in their order as it was: by priority, equal numbers by lender ID as text.
    std::vector<std::pair<std::pair<long long, QString>, QTableWidgetItem*>> others;
    for (int other = 0; other < tableWidget->rowCount(); ++other) {
        auto* priority = tableWidget->item(other, priority_column);
        auto* lender_id = tableWidget->item(other, lender_id_column);
        if (other != row && priority && lender_id)
            others.push_back(
                {{priority->data(Qt::EditRole).toLongLong(), lender_id->data(Qt::EditRole).toString()}, priority});
    }
    std::sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QTableWidgetItem*> order;
    for (const auto& other : others)
        order.push_back(other.second);
    const auto count = static_cast<long long>(order.size()) + 1;
    order.insert(order.begin() + (std::clamp(place, 1LL, count) - 1), moved);

    // A move is made in priority order: one place up or down means one row in the view.
    placing = true;
    tableWidget->setSortingEnabled(false);
    int number = 1;
    for (auto* priority : order)
        priority->setData(Qt::EditRole, number++);
    tableWidget->horizontalHeader()->setSortIndicator(priority_column, Qt::AscendingOrder);
    tableWidget->setSortingEnabled(true);
    tableWidget->horizontalHeader()->setSortIndicatorShown(false);
    placing = false;
    tableWidget->scrollToItem(moved);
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
        zel.set_priority_order(by_priority(std::move(ranked)));
        zel.set_fallback_names(fallback);
    });
}

bool MainProgram::saveOrReport()
{
    try {
        save();
    } catch (const share_file_changed& changed) {
        offerReload(changed);
        return false;
    } catch (const std::exception& error) {
        QMessageBox::critical(this, windowTitle(),
                              QString("Nothing was saved.\n\n%1\n\n"
                                      "Your changes are still in the table: press OK to try again, "
                                      "or Cancel to leave without saving.")
                                  .arg(failure_text(error)));
        return false;
    }
    saved = true;
    return true;
}

share_choices MainProgram::chosenShares() const
{
    std::map<QString, QString> shown_at_opening;
    for (const row_state& row : openingState)
        shown_at_opening[row.uid] = row.name;
    share_choices chosen;
    std::vector<std::pair<long long, std::string>> ranked;
    for (const row_state& row : tableState()) {
        auto uid = row.uid.toStdString();
        chosen.enabled[uid] = row.enabled;
        ranked.emplace_back(row.priority, uid);
        if (shown_at_opening[row.uid] != row.name)
            chosen.typed_names[uid] = row.name.toStdString();
    }
    chosen.order = by_priority(std::move(ranked));
    return chosen;
}

void MainProgram::showChoices(const share_choices& choices)
{
    std::map<std::string, int> place;
    for (const auto& uid : choices.order)
        place.emplace(uid, static_cast<int>(place.size()) + 1);
    // Rows stay where they are until every cell holds the choices, then sort as the header says.
    const bool arrowShown = tableWidget->horizontalHeader()->isSortIndicatorShown();
    tableWidget->setSortingEnabled(false);
    for (int row = 0; row < tableWidget->rowCount(); ++row) {
        auto* lender_id = tableWidget->item(row, lender_id_column);
        if (!lender_id)
            continue;
        const auto uid = lender_id->data(Qt::EditRole).toString().toStdString();
        if (auto state = choices.enabled.find(uid); state != choices.enabled.end())
            tableWidget->item(row, status_column)->setCheckState(state->second ? Qt::Checked : Qt::Unchecked);
        if (auto found = place.find(uid); found != place.end())
            tableWidget->item(row, priority_column)->setData(Qt::EditRole, found->second);
        auto typed = choices.typed_names.find(uid);
        if (typed != choices.typed_names.end() && tableWidget->cellWidget(row, name_column))
            tableWidget->item(row, name_column)->setData(Qt::EditRole, QString::fromStdString(typed->second));
    }
    tableWidget->setSortingEnabled(true);
    // Switching sorting on shows the header's arrow, which only a click on a header should show.
    tableWidget->horizontalHeader()->setSortIndicatorShown(arrowShown);
}

void MainProgram::reload()
{
    std::map<std::string, QString> shown_names;
    for (const row_state& row : tableState())
        shown_names[row.uid.toStdString()] = row.name;
    merged_choices merged;
    try {
        merged = reload_shares(zel, chosenShares());
    } catch (const std::exception& error) {
        QMessageBox::critical(
            this, windowTitle(),
            QString("The files could not be read again, so the table is as it was.\n\n%1").arg(failure_text(error)));
        return;
    }
    // The files as they are now are what Reset and the question before closing compare with: the
    // table as it was before no longer stands in them.
    tableWidget->setRowCount(static_cast<int>(zel.share.size()));
    resetTable();
    openingState = tableState();
    showChoices(merged.choices);
    // New lenders' licences are not in the search's index yet.
    if (!merged.added.empty())
        readGames();

    QStringList news;
    if (!merged.vanished.empty())
        news << "No longer in the files, so gone from the table: " + named_shares(merged.vanished, shown_names) + ".";
    if (!merged.added.empty()) {
        std::map<std::string, QString> names;
        for (const auto& uid : merged.added)
            names[uid] = QString::fromStdString(zel.share.at(uid).name);
        news << "New in the files, added at the end: " + named_shares(merged.added, names) + ".";
    }
    if (!news.isEmpty())
        QMessageBox::information(this, windowTitle(),
                                 "Your choices are back on the shares as the files hold them now; press OK to save "
                                 "them.\n\n" +
                                     news.join("\n"));
}

void MainProgram::offerReload(const share_file_changed& changed)
{
    const QString file = QString::fromStdString(
        changed.path == zel.file_config
            ? "Steam's config.vdf"
            : "The disabled-shares file " + files::utf8_path(files::native_path(changed.path).filename()));
    // Seen only after the disabled-shares file was replaced: the shares that were to be enabled
    // wait there, and nothing is lost.
    const QString outcome = changed.disabled_file_written
                                ? " was changed by another program while the changes were being saved, so only "
                                  "the disabled-shares file was written: the shares your changes enabled wait "
                                  "there, disabled."
                                : " was changed by another program while this window was open, so nothing was saved.";
    QMessageBox question(QMessageBox::Warning, windowTitle(), file + outcome, QMessageBox::NoButton, this);
    question.setInformativeText("Reload reads the files again as they are now and puts your choices back onto the "
                                "shares; check the table, then press OK to save.");
    auto* reload_button = question.addButton("Reload", QMessageBox::AcceptRole);
    auto* later = question.addButton("Not now", QMessageBox::RejectRole);
    question.setDefaultButton(reload_button);
    question.setEscapeButton(later);
    question.exec();
    if (question.clickedButton() == reload_button)
        reload();
}

void MainProgram::on_buttonBox_clicked(QAbstractButton* button)
{
    auto role = buttonBox->buttonRole(button);
    if (role == QDialogButtonBox::AcceptRole) {
        if (saveWhenSteamHasQuit())
            return;
        if (saveOrReport())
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
