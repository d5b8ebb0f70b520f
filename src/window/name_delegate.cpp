#include "window/name_delegate.h"

#include "core/controller.h"

#include <QLineEdit>
#include <QStyle>

QWidget* name_delegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* line = new QLineEdit(parent);
    line->setFrame(line->style()->styleHint(QStyle::SH_ItemView_DrawDelegateFrame, nullptr, line));
    return line;
}

void name_delegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line) {
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    const QString placeholder = zel_share::placeholder_name;
    auto text = index.data(Qt::EditRole).toString();
    line->setPlaceholderText(placeholder);
    if (text == placeholder)
        text.clear();
    // Setting the same text again would move the cursor of someone typing.
    if (line->text() != text)
        line->setText(text);
}

void name_delegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    model->setData(index, line->text().isEmpty() ? QString(zel_share::placeholder_name) : line->text(), Qt::EditRole);
}
