// Dragging a row of the share table to another place with the mouse.
#pragma once

#include <QObject>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QRubberBand>
#include <QTableWidget>

#include <functional>

/// A row taken by a cell that has no editor and dropped on another row goes to that row's place
/// in the priority order. Qt's own moves of table items go cell by cell and lose the open
/// editors, so the drop is left to `place`, which renumbers the rows; a line shows where the
/// row will go.
class row_dragging : public QObject {
public:
    row_dragging(QTableWidget* table, std::function<void(int row, long long place)> place);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// The row whose place the pointer at `y` stands for: the first above the rows, the last
    /// below them.
    int targetRow(int y) const;
    long long placeOf(int row) const;
    void showTarget(int y);
    void end();

    QTableWidget* table_;
    std::function<void(int row, long long place)> place_;
    QPersistentModelIndex grabbed_;
    QPoint start_;
    bool dragging_ = false;
    QObject* viewport_;
    QRubberBand* line_;
};
