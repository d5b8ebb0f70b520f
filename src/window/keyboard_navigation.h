// The keys of the share editor window, taken before Qt's own handling sees them.
#pragma once

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QObject>
#include <QTableWidget>

#include <functional>
#include <vector>

/// The keys of the window: Tab and Shift+Tab go through each row's check box, priority editor
/// and name editor, then the buttons and last the search field; Space ticks the focused row's
/// check box; Enter presses a button, or OK from the table and its editors; Escape cancels;
/// Alt+Up and Alt+Down move the focused row's share one place; Ctrl+F goes to the search field.
/// Qt's own Tab handling in a table opens editors on cells and skips the buttons, so these keys
/// are taken before Qt sees them. In the search field, Enter and Escape are the field's own,
/// but Escape in an empty field cancels.
class keyboard_navigation : public QObject {
public:
    /// Watches the application's key presses for `window`, which owns the navigation.
    keyboard_navigation(QMainWindow* window, QTableWidget* table, QDialogButtonBox* buttons);

    /// A button above the table, visited first while it is shown.
    void setLeadingButton(QAbstractButton* button) { leading_ = button; }
    /// The search field, the last stop, which Ctrl+F goes to.
    void setSearchField(QLineEdit* field) { search_ = field; }
    /// What Alt+Up (-1) and Alt+Down (+1) do to the share of a row.
    void setMoveRow(std::function<void(int row, int by)> moveRow) { moveRow_ = std::move(moveRow); }

    /// Gives the focus to the first row's check box, or to the first button without rows; not to
    /// the button above the table.
    void focusFirst();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// One place that Tab visits: a button or editor, or the check box of a row (`widget` is
    /// the table then).
    struct stop {
        QWidget* widget;
        int row;
    };

    std::vector<stop> focusStops() const;
    /// The editor or button that holds `widget`, or the table for anything else in it.
    QWidget* stopWidget(QWidget* widget) const;
    void move(QWidget* widget, bool forward);
    void focus(const stop& place, Qt::FocusReason reason = Qt::TabFocusReason);
    void toggleCurrentRow();
    bool enter(QWidget* widget);
    /// Alt+Up or Alt+Down: the share whose row holds the focus, an editor's value taken first.
    bool moveRow(QWidget* widget, int by);
    void press(QDialogButtonBox::StandardButton which);

    QMainWindow* window_;
    QTableWidget* table_;
    QDialogButtonBox* buttons_;
    QAbstractButton* leading_ = nullptr;
    QLineEdit* search_ = nullptr;
    std::function<void(int row, int by)> moveRow_;
};
