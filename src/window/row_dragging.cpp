#include "window/row_dragging.h"

#include "window/table_columns.h"

#include <QApplication>
#include <QMouseEvent>

row_dragging::row_dragging(QTableWidget* table, std::function<void(int row, long long place)> place)
    : QObject(table), table_(table), place_(std::move(place)), viewport_(table->viewport()),
      line_(new QRubberBand(QRubberBand::Line, table->viewport()))
{
    viewport_->installEventFilter(this);
}

bool row_dragging::eventFilter(QObject* watched, QEvent* event)
{
    // Compared by the pointer kept: while the table is destroyed, its viewport still has events.
    if (watched != viewport_)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        end();
        if (mouse->button() == Qt::LeftButton) {
            grabbed_ = table_->indexAt(mouse->pos());
            start_ = mouse->pos();
        }
        // The press still ticks a check box or takes the focus as usual.
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!grabbed_.isValid() || !(mouse->buttons() & Qt::LeftButton))
            return false;
        if (!dragging_ && (mouse->pos() - start_).manhattanLength() < QApplication::startDragDistance())
            return false;
        if (!dragging_) {
            dragging_ = true;
            table_->viewport()->setCursor(Qt::ClosedHandCursor);
        }
        showTarget(mouse->pos().y());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!dragging_ || mouse->button() != Qt::LeftButton) {
            if (mouse->button() == Qt::LeftButton)
                end();
            return false;
        }
        const int row = grabbed_.row();
        const long long place = placeOf(targetRow(mouse->pos().y()));
        end();
        // Not passed on: a release over a check box would tick it.
        if (row >= 0 && place > 0)
            place_(row, place);
        return true;
    }
    default: return false;
    }
}

int row_dragging::targetRow(int y) const
{
    const int row = table_->rowAt(y);
    if (row >= 0 || table_->rowCount() == 0)
        return row;
    // Above the first row in view or below the last: the row there.
    return y < 0 ? table_->rowAt(0) : table_->rowCount() - 1;
}

long long row_dragging::placeOf(int row) const
{
    auto* priority = table_->item(row, priority_column);
    return priority ? priority->data(Qt::EditRole).toLongLong() : 0;
}

void row_dragging::showTarget(int y)
{
    const int target = targetRow(y);
    if (target < 0 || !grabbed_.isValid()) {
        line_->hide();
        return;
    }
    // Going down, the row lands below the target; going up, above it.
    const bool below = placeOf(target) > placeOf(grabbed_.row());
    const int top = table_->rowViewportPosition(target) + (below ? table_->rowHeight(target) : 0);
    line_->setGeometry(0, top - 1, table_->viewport()->width(), 3);
    line_->show();
}

void row_dragging::end()
{
    if (dragging_)
        table_->viewport()->unsetCursor();
    dragging_ = false;
    grabbed_ = QPersistentModelIndex();
    line_->hide();
}
