#include "zel-virura/window.h"

#include "zel-virura.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QSignalBlocker>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace {

enum column { status_column, priority_column, name_column, lender_id_column, last_use_column, column_count };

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

}  // namespace

MainProgram::MainProgram(zel_virura& controller, QWidget* parent) : QMainWindow(parent), zel(controller)
{
    setupUi(this);
    tableWidget->setRowCount(static_cast<int>(zel.share.size()));
    tableWidget->setColumnCount(column_count);
    tableWidget->setHorizontalHeaderLabels({"status", "priority", "lender name", "lender ID", "last use"});
    tableWidget->setSelectionMode(QAbstractItemView::NoSelection);
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget->verticalHeader()->hide();
    // Sorting is still off, so this only puts the header's indicator on "priority".
    tableWidget->sortByColumn(priority_column, Qt::AscendingOrder);
    resetTable();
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

            auto* status = new QTableWidgetItem("enable");
            status->setFlags(status->flags() | Qt::ItemIsUserCheckable);
            status->setCheckState(entry.enabled ? Qt::Checked : Qt::Unchecked);
            tableWidget->setItem(row, status_column, status);

            auto* priority = new QTableWidgetItem;
            priority->setData(Qt::EditRole, row + 1);
            tableWidget->setItem(row, priority_column, priority);
            tableWidget->openPersistentEditor(priority);

            auto* name = new QTableWidgetItem;
            name->setData(Qt::EditRole, QString::fromStdString(entry.name));
            tableWidget->setItem(row, name_column, name);
            if (entry.namefallback)
                tableWidget->openPersistentEditor(name);

            auto* lender_id = new QTableWidgetItem;
            lender_id->setData(Qt::EditRole, lender_id_value(uid));
            lender_id->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            tableWidget->setItem(row, lender_id_column, lender_id);

            auto* last_use = new QTableWidgetItem;
            last_use->setData(Qt::DisplayRole, QDateTime::fromSecsSinceEpoch(entry.timeused()));
            tableWidget->setItem(row, last_use_column, last_use);
            ++row;
        }
    }
    // Sorts the new rows at once by whatever column and direction the header shows.
    tableWidget->setSortingEnabled(true);
    tableWidget->resizeColumnsToContents();
}

void MainProgram::save()
{
    commit_open_editors(tableWidget);

    const auto settings_before = zel.settings;
    std::vector<bool> enabled_before;
    for (const auto& entry : zel.share)
        enabled_before.push_back(entry.enabled);

    try {
        std::vector<std::pair<long long, std::string>> ranked;
        auto& fallback = zel.settings["namecache"]["fallback"];
        for (int row = 0; row < tableWidget->rowCount(); ++row) {
            auto* status = tableWidget->item(row, status_column);
            auto* priority = tableWidget->item(row, priority_column);
            auto* name = tableWidget->item(row, name_column);
            auto* lender_id = tableWidget->item(row, lender_id_column);
            if (!status || !priority || !name || !lender_id)
                continue;
            // QVariant writes a number as plain decimal text, without the locale's separators.
            auto uid = lender_id->data(Qt::EditRole).toString().toStdString();
            zel.share.at(uid).enabled = status->checkState() == Qt::Checked;
            ranked.emplace_back(priority->data(Qt::EditRole).toLongLong(), uid);
            fallback[uid] = name->text().toStdString();
        }
        // Equal priority numbers fall back to the lender IDs compared as text.
        std::sort(ranked.begin(), ranked.end());
        std::vector<std::string> order;
        for (auto& [number, uid] : ranked)
            order.push_back(std::move(uid));
        zel.set_priority_order(order);

        zel.write_settings();
        zel.warn_if_steam_runs();
        zel.write_shares();
    } catch (...) {
        // Keep the in-memory state as the window found it, so Reset and a second OK stay right.
        zel.settings = settings_before;
        std::size_t place = 0;
        for (auto& entry : zel.share)
            entry.enabled = enabled_before[place++];
        throw;
    }
}

void MainProgram::on_buttonBox_clicked(QAbstractButton* button)
{
    auto role = buttonBox->buttonRole(button);
    if (role == QDialogButtonBox::AcceptRole) {
        try {
            save();
        } catch (const std::exception& error) {
            QMessageBox::critical(this, windowTitle(),
                                  QString("The changes were not saved completely.\n\n%1\n\n"
                                          "They are still in the table: press OK to try again, "
                                          "or Cancel to leave without saving.")
                                      .arg(QString::fromStdString(error.what())));
            return;
        }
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
