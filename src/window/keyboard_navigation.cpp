#include "window/keyboard_navigation.h"

#include "window/table_columns.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

#include <algorithm>

namespace {

/// Hands an open editor's value to its cell.
void commit_editor(QTableWidget* table, QWidget* editor)
{
    for (int row = 0; row < table->rowCount(); ++row)
        for (int column : {priority_column, name_column})
            if (table->cellWidget(row, column) == editor) {
                auto index = table->model()->index(row, column);
                table->itemDelegate(index)->setModelData(editor, table->model(), index);
                return;
            }
}

}  // namespace

keyboard_navigation::keyboard_navigation(QMainWindow* window, QTableWidget* table, QDialogButtonBox* buttons)
    : QObject(window), window_(window), table_(table), buttons_(buttons)
{
    QApplication::instance()->installEventFilter(this);
}

void keyboard_navigation::focusFirst()
{
    auto stops = focusStops();
    const auto first =
        std::find_if(stops.begin(), stops.end(), [this](const stop& place) { return place.widget != leading_; });
    if (first != stops.end())
        focus(*first);
}

bool keyboard_navigation::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window_ || QApplication::activeModalWidget())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (search_ && key->matches(QKeySequence::Find)) {
        search_->setFocus(Qt::ShortcutFocusReason);
        search_->selectAll();
        return true;
    }
    if (search_ && stopWidget(widget) == search_) {
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            move(widget, key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        // Escape empties a field that holds text; in an empty one it cancels, as everywhere.
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && search_->text().isEmpty()) {
            press(QDialogButtonBox::Cancel);
            return true;
        }
        return false;
    }
    if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) &&
        (key->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier)
        return moveRow(widget, key->key() == Qt::Key_Up ? -1 : 1);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (key->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        move(widget, key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
        return true;
    case Qt::Key_Escape: press(QDialogButtonBox::Cancel); return true;
    case Qt::Key_Space:
        if (widget != table_)
            return false;
        toggleCurrentRow();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: return enter(widget);
    default: return false;
    }
}

std::vector<keyboard_navigation::stop> keyboard_navigation::focusStops() const
{
    std::vector<stop> stops;
    if (leading_ && leading_->isVisibleTo(window_) && leading_->isEnabled())
        stops.push_back({leading_, -1});
    for (int row = 0; row < table_->rowCount(); ++row) {
        stops.push_back({table_, row});
        for (int column : {priority_column, name_column})
            if (auto* editor = table_->cellWidget(row, column))
                stops.push_back({editor, row});
    }
    auto buttons = buttons_->buttons();
    // In the order the platform's layout shows them, left to right.
    std::stable_sort(buttons.begin(), buttons.end(),
                     [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
    for (auto* button : buttons)
        stops.push_back({button, -1});
    if (search_ && search_->isVisibleTo(window_) && search_->isEnabled())
        stops.push_back({search_, -1});
    return stops;
}

QWidget* keyboard_navigation::stopWidget(QWidget* widget) const
{
    for (auto* current = widget; current; current = current->parentWidget()) {
        if (current == search_)
            return search_;
        if (current == table_)
            return table_;
        if (qobject_cast<QAbstractButton*>(current))
            return current;
        if (current->parentWidget() == table_->viewport())
            return current;
    }
    return nullptr;
}

void keyboard_navigation::move(QWidget* widget, bool forward)
{
    auto* from = stopWidget(widget);
    if (from && from != table_ && from != search_ && !qobject_cast<QAbstractButton*>(from))
        commit_editor(table_, from);
    // The commit may have moved the row: the stops are taken after it.
    auto stops = focusStops();
    if (stops.empty())
        return;
    int current = -1;
    for (int place = 0; place < static_cast<int>(stops.size()); ++place) {
        const auto& candidate = stops[static_cast<std::size_t>(place)];
        if (candidate.widget == from && (from != table_ || candidate.row == table_->currentRow()))
            current = place;
    }
    const int count = static_cast<int>(stops.size());
    int next = current < 0 ? (forward ? 0 : count - 1) : (current + (forward ? 1 : count - 1)) % count;
    focus(stops[static_cast<std::size_t>(next)], forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void keyboard_navigation::focus(const stop& place, Qt::FocusReason reason)
{
    if (place.widget == table_) {
        table_->setCurrentCell(place.row, status_column);
        table_->scrollToItem(table_->item(place.row, status_column));
    } else if (place.row >= 0) {
        table_->scrollToItem(table_->item(place.row, status_column));
    }
    place.widget->setFocus(reason);
}

void keyboard_navigation::toggleCurrentRow()
{
    auto* item = table_->item(table_->currentRow(), status_column);
    if (item)
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

bool keyboard_navigation::enter(QWidget* widget)
{
    auto* from = stopWidget(widget);
    if (auto* button = qobject_cast<QAbstractButton*>(from)) {
        button->click();
        return true;
    }
    if (!from)
        return false;
    if (from != table_) {
        // A number half typed ("-", nothing) stays to be finished.
        if (auto* number = qobject_cast<QAbstractSpinBox*>(from); number && !number->hasAcceptableInput())
            return true;
        commit_editor(table_, from);
    }
    // In an editor, on a check box or elsewhere in the table, Enter presses OK, as in a dialog.
    press(QDialogButtonBox::Ok);
    return true;
}

bool keyboard_navigation::moveRow(QWidget* widget, int by)
{
    auto* from = stopWidget(widget);
    if (!from || qobject_cast<QAbstractButton*>(from) || !moveRow_)
        return false;
    int row = -1;
    if (from == table_) {
        row = table_->currentRow();
    } else {
        // A number typed and not yet taken is taken first, as Tab takes it.
        commit_editor(table_, from);
        for (int candidate = 0; candidate < table_->rowCount() && row < 0; ++candidate)
            for (int column : {priority_column, name_column})
                if (table_->cellWidget(candidate, column) == from)
                    row = candidate;
    }
    if (row >= 0)
        moveRow_(row, by);
    return true;
}

void keyboard_navigation::press(QDialogButtonBox::StandardButton which)
{
    if (auto* button = buttons_->button(which))
        button->click();
}
