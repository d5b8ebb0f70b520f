// The columns of the window's share table, left to right, and the items of one row.
#pragma once

#include <QTableWidget>
#include <QTableWidgetItem>

#include <optional>

enum column { status_column, priority_column, name_column, lender_id_column, last_use_column, column_count };

/// The items of a share's row.
struct share_row_items {
    QTableWidgetItem* status;
    QTableWidgetItem* priority;
    QTableWidgetItem* name;
    QTableWidgetItem* lender_id;
};

/// The items of `row`; nothing while the row is being filled and lacks one.
inline std::optional<share_row_items> share_row(const QTableWidget& table, int row)
{
    const share_row_items items{table.item(row, status_column), table.item(row, priority_column),
                                table.item(row, name_column), table.item(row, lender_id_column)};
    if (!items.status || !items.priority || !items.name || !items.lender_id)
        return std::nullopt;
    return items;
}
