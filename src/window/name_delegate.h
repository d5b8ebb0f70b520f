// The editor of the lender name column.
#pragma once

#include <QStyledItemDelegate>

/// The name editor shows the placeholder name as placeholder text over an empty field, so that
/// what the user types replaces it; a field left empty stands for the placeholder again.
class name_delegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    /// A plain text field: the toolkit's own editor for text resizes itself to its text as it
    /// changes, down to the width it had when it was first filled, so a typed name's field
    /// would not fill its cell.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    /// Shows the cell's name in `editor`, or an empty field under the placeholder text.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    /// Stores the editor's text in the cell, the placeholder name for an empty field.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};
