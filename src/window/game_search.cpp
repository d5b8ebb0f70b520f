#include "window/game_search.h"

#include "core/output.h"
#include "text/name_search.h"
#include "text/text.h"
#include "window/game_index_thread.h"
#include "window/table_columns.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QSignalBlocker>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

/// The column that marks the shares whose lenders hold the app chosen, after the table's own.
constexpr int marks_column = column_count;
/// The most apps the list shows.
constexpr std::size_t listed_apps = 10;

const QString field_prompt = "Find a game: who could lend it? (name or app ID)";
const QString reading_prompt = "Reading Steam's caches…";

QString shown_text(const std::string& text)
{
    return QString::fromStdString(printable(text));
}

/// An app as the list names it: its name and app ID.
QString app_label(const game_index::app& app)
{
    if (!app.name)
        return QString("app %1 (no name in Steam's app cache)").arg(app.id);
    return QString("%1 (%2)").arg(shown_text(*app.name)).arg(app.id);
}

/// "✓ package 36", "✓ packages 36, 40".
QString mark_text(const std::vector<std::uint32_t>& packages)
{
    QStringList numbers;
    for (const std::uint32_t package : packages)
        numbers << QString::number(package);
    return QString(packages.size() == 1 ? "✓ package " : "✓ packages ") + numbers.join(", ");
}

}  // namespace

game_search::game_search(QTableWidget* table, QWidget* parent)
    : QWidget(parent), table_(table), reading_(new game_index_thread(this))
{
    setObjectName("gameSearch");
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    field = new QLineEdit(this);
    field->setObjectName("gameSearchField");
    field->setPlaceholderText(field_prompt);
    field->setClearButtonEnabled(true);
    rows->addWidget(field);
    line_ = new QLabel(this);
    line_->setObjectName("gameSearchLine");
    line_->setTextFormat(Qt::PlainText);
    line_->setWordWrap(true);
    // The line can be copied: selected with the mouse, or with Ctrl+A once clicked.
    line_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    line_->hide();
    rows->addWidget(line_);

    // Over the table, not in the layout: the table keeps its place while the person types.
    list_ = new QListWidget(parent);
    list_->setObjectName("gameSearchList");
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setTextElideMode(Qt::ElideRight);
    list_->hide();

    connect(field, &QLineEdit::textEdited, this, [this] {
        // A name typed after Enter is a new search: the choice waits for its own Enter.
        choosePending_ = false;
        search();
    });
    // The clear button empties the field without an edit of the person's own.
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty())
            clear();
    });
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { choose(list_->row(item)); });
    connect(reading_, &game_index_thread::finished, this, &game_search::readEnded);
    field->installEventFilter(this);
    parent->installEventFilter(this);
    table->viewport()->installEventFilter(this);
}

game_search::~game_search() = default;

void game_search::read(share_map shares, std::string steam_data)
{
    if (!index_ && failure_.isEmpty())
        field->setPlaceholderText(reading_prompt);
    reading_->start(std::move(shares), std::move(steam_data));
}

void game_search::showFailure(const std::exception& failure)
{
    // Steam's own files are the person's to fix, and the message names them; anything else is a
    // fault of the program whose text would mean nothing to them.
    failure_ = "Games cannot be searched: " +
               (dynamic_cast<const zel_error*>(&failure)
                    ? QString::fromStdString(failure.what())
                    : QString("zel-select ran into a fault of its own while reading Steam's caches."));
    index_.reset();
    chosen_.reset();
    holders_.clear();
    list_->hide();
    field->setPlaceholderText("Find a game: Steam's caches could not be read");
    // Read-only, not disabled: the field keeps its place among the stops that Tab visits.
    field->setReadOnly(true);
    refresh();
}

void game_search::readEnded()
{
    try {
        index_.emplace(reading_->take());
        failure_.clear();
        field->setReadOnly(false);
        field->setPlaceholderText(field_prompt);
    } catch (const std::exception& failure) {
        showFailure(failure);
    }
    zel_output() << reading_->diagnostics();
    const bool choose_now = std::exchange(choosePending_, false);
    if (index_) {
        // Read again for other shares: the app chosen keeps its place, its holders are new.
        if (chosen_)
            holders_ = index_->holders(chosen_->id);
        if (choose_now && !field->text().isEmpty()) {
            search();
            choose(list_->currentRow() >= 0 ? list_->currentRow() : 0);
        } else if (!field->text().isEmpty() && field->hasFocus() && list_->isVisible()) {
            search();
        }
        refresh();
    }
    emit ready();
}

void game_search::clear()
{
    if (!field->text().isEmpty()) {
        field->clear();
        return;  // textChanged comes back here with the field empty
    }
    list_->hide();
    listed_.clear();
    choosePending_ = false;
    if (chosen_) {
        chosen_.reset();
        holders_.clear();
        refresh();
    }
}

void game_search::search()
{
    const QString text = field->text();
    if (text.isEmpty()) {
        clear();
        return;
    }
    listed_.clear();
    list_->clear();
    QStringList lines;
    const std::string typed = text.toStdString();
    if (!failure_.isEmpty()) {
        list_->hide();
        return;
    }
    if (text.trimmed().isEmpty()) {
        list_->hide();
        return;
    }
    if (!index_) {
        lines << reading_prompt;
    } else if (search_form(typed).empty()) {
        lines << shown_text("neither an app ID nor a name: '" + typed + "'");
    } else {
        const game_index::found found = index_->find(typed, listed_apps);
        listed_ = found.apps;
        for (const auto& app : listed_)
            list_->addItem(app_label(app));
        if (found.apps.empty() && found.unknown_app) {
            bool number = false;
            const qlonglong app = text.trimmed().toLongLong(&number);
            lines << "unknown app " + (number ? QString::number(app) : text.trimmed());
        } else if (found.apps.empty()) {
            lines << "no app in Steam's app cache has a name like '" + shown_text(typed) + "'";
        }
        if (found.more == 1)
            lines << "1 more app matches; type more of the name";
        else if (found.more > 1)
            lines << QString("%1 more apps match; type more of the name").arg(found.more);
    }
    // The lines that say something about the search are no app to choose.
    for (const QString& words : lines) {
        auto* item = new QListWidgetItem(words, list_);
        item->setFlags(Qt::ItemIsEnabled);
        item->setForeground(palette().brush(QPalette::Disabled, QPalette::Text));
    }
    if (!listed_.empty())
        list_->setCurrentRow(0);
    placeList();
}

void game_search::placeList()
{
    if (list_->count() == 0) {
        list_->hide();
        return;
    }
    auto* host = list_->parentWidget();
    const QPoint below = field->mapTo(host, QPoint(0, field->height()));
    const int rows_height = list_->sizeHintForRow(0) * list_->count() + 2 * list_->frameWidth();
    // Within the window: a list taller than the room left scrolls.
    const int room = std::max(list_->sizeHintForRow(0) + 2 * list_->frameWidth(), host->height() - below.y() - 4);
    list_->setGeometry(below.x(), below.y(), field->width(), std::min(rows_height, room));
    list_->raise();
    list_->show();
}

void game_search::moveHighlight(int by)
{
    if (listed_.empty())
        return;
    const int last = static_cast<int>(listed_.size()) - 1;
    const int current = list_->currentRow() < 0 ? (by > 0 ? -1 : last + 1) : list_->currentRow();
    list_->setCurrentRow(std::clamp(current + by, 0, last));
}

void game_search::choose(int row)
{
    if (!index_ || row < 0 || row >= static_cast<int>(listed_.size()))
        return;
    chosen_ = listed_[static_cast<std::size_t>(row)];
    holders_ = index_->holders(chosen_->id);
    list_->hide();
    // The field names the app chosen; only the person's own edits search.
    field->setText(chosen_->name ? shown_text(*chosen_->name) : QString::number(chosen_->id));
    refresh();
}

bool game_search::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == field) {
        if (event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            // After this paint: the window shows, and what follows comes after it.
            QTimer::singleShot(0, this, [this] { emit shown(); });
        } else if (event->type() == QEvent::FocusOut) {
            list_->hide();
        } else if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
                return false;
            switch (key->key()) {
            case Qt::Key_Down:
            case Qt::Key_Up:
                if (!list_->isVisible())
                    search();
                else
                    moveHighlight(key->key() == Qt::Key_Down ? 1 : -1);
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                // The app highlighted, the first until Down or Up moves the highlight.
                if (!list_->isVisible())
                    search();
                // Pressed before the caches are read, it chooses once they are.
                if (!index_ && failure_.isEmpty())
                    choosePending_ = true;
                choose(list_->currentRow() >= 0 ? list_->currentRow() : 0);
                return true;
            case Qt::Key_Escape:
                if (field->text().isEmpty())
                    return false;
                clear();
                return true;
            default: return false;
            }
        }
    } else if (event->type() == QEvent::Resize) {
        if (watched == list_->parentWidget() && list_->isVisible())
            placeList();
        else if (table_ && watched == table_->viewport() && table_->columnCount() > marks_column)
            fitMarks();
    }
    return false;
}

void game_search::tableChanged()
{
    if (refreshPending_)
        return;
    refreshPending_ = true;
    // Many cells change at once (a move renumbers every row): the line follows once for them all.
    QMetaObject::invokeMethod(
        this, [this] { refresh(); }, Qt::QueuedConnection);
}

void game_search::refresh()
{
    refreshPending_ = false;
    if (!table_)
        return;
    // A name typed into a row's editor counts at once, before Tab or OK takes it.
    for (int row = 0; row < table_->rowCount(); ++row)
        if (auto* editor = qobject_cast<QLineEdit*>(table_->cellWidget(row, name_column)))
            connect(editor, &QLineEdit::textChanged, this, &game_search::tableChanged, Qt::UniqueConnection);
    if (!failure_.isEmpty()) {
        removeMarks();
        showLine(failure_);
        return;
    }
    if (!chosen_) {
        removeMarks();
        showLine({});
        return;
    }
    std::map<std::string, std::vector<std::uint32_t>> packages;
    for (const auto& holding : holders_)
        for (const auto& uid : holding.lenders)
            packages[uid].push_back(holding.package);
    showMarks(packages);
    showLine(QString::fromStdString(lending_line(*chosen_, holders_, shownShares())));
}

void game_search::showLine(const QString& text)
{
    line_->setText(text);
    line_->setVisible(!text.isEmpty());
}

std::vector<shown_share> game_search::shownShares() const
{
    std::vector<shown_share> shares;
    for (int row = 0; row < table_->rowCount(); ++row) {
        const auto items = share_row(*table_, row);
        if (!items)
            continue;
        shown_share share;
        share.uid = items->lender_id->data(Qt::EditRole).toString().toStdString();
        share.enabled = items->status->checkState() == Qt::Checked;
        share.priority = items->priority->data(Qt::EditRole).toLongLong();
        auto* editor = qobject_cast<QLineEdit*>(table_->cellWidget(row, name_column));
        QString shown = editor ? editor->text() : items->name->text();
        // The placeholder shows that the table has no name for the lender.
        if (shown == zel_share::placeholder_name)
            shown.clear();
        share.name = shown.toStdString();
        shares.push_back(std::move(share));
    }
    return shares;
}

void game_search::showMarks(const std::map<std::string, std::vector<std::uint32_t>>& packages)
{
    const QSignalBlocker blocker(table_);
    const bool added = table_->columnCount() == marks_column;
    if (added) {
        table_->insertColumn(marks_column);
        table_->setHorizontalHeaderItem(marks_column, new QTableWidgetItem("has it"));
    }
    // Rows stay where they are while their marks change, then sort as the header says.
    const bool arrowShown = table_->horizontalHeader()->isSortIndicatorShown();
    table_->setSortingEnabled(false);
    for (int row = 0; row < table_->rowCount(); ++row) {
        auto* lender_id = table_->item(row, lender_id_column);
        if (!lender_id)
            continue;
        const auto held = packages.find(lender_id->data(Qt::EditRole).toString().toStdString());
        const QString text = held != packages.end() ? mark_text(held->second) : QString();
        auto* mark = table_->item(row, marks_column);
        if (!mark) {
            mark = new QTableWidgetItem;
            mark->setFlags(Qt::ItemIsEnabled);
            table_->setItem(row, marks_column, mark);
        }
        if (mark->text() != text) {
            mark->setText(text);
            mark->setToolTip(text);
        }
        // Dimmed with a disabled share's row.
        if (auto* status = table_->item(row, status_column))
            mark->setForeground(status->foreground());
    }
    table_->setSortingEnabled(true);
    table_->horizontalHeader()->setSortIndicatorShown(arrowShown);
    if (added)
        makeRoomForMarks();
    fitMarks();
}

int game_search::namesShortOf() const
{
    int others = 0;
    for (int column = 0; column < table_->columnCount(); ++column)
        if (column != name_column)
            others += table_->columnWidth(column);
    return table_->horizontalHeader()->sectionSizeHint(name_column) - (table_->viewport()->width() - others);
}

void game_search::makeRoomForMarks()
{
    table_->resizeColumnToContents(marks_column);
    const int short_of = namesShortOf();
    QWidget* shown = window();
    if (short_of <= 0 || !shown->screen())
        return;
    // Wider by what the marks take from the names, as far as the screen has room.
    const QRect room = shown->screen()->availableGeometry();
    const QRect frame = shown->frameGeometry();
    const int wider = std::min(short_of, room.width() - frame.width());
    if (wider <= 0)
        return;
    shown->resize(shown->width() + wider, shown->height());
    if (frame.right() + wider > room.right())
        shown->move(shown->x() - (frame.right() + wider - room.right()), shown->y());
}

void game_search::fitMarks()
{
    // As wide as the marks, unless the names would then have less room than their header needs:
    // the marks are cut short first, and show whole in their tooltips.
    auto* header = table_->horizontalHeader();
    table_->resizeColumnToContents(marks_column);
    const int short_of = namesShortOf();
    if (short_of > 0)
        table_->setColumnWidth(marks_column, std::max(header->sectionSizeHint(marks_column),
                                                      table_->columnWidth(marks_column) - short_of));
}

void game_search::removeMarks()
{
    if (table_->columnCount() > marks_column)
        table_->setColumnCount(marks_column);
}
