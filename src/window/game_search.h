// The window's search for a game: a field above the table, the apps that match what is typed
// in a list under it, and for the app chosen a mark on each share whose lender holds it and a
// line that says whose copy Steam would use.
#pragma once

#include "core/controller.h"
#include "core/game_index.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QString>
#include <QTableWidget>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

class game_index_thread;

/// The field (object name gameSearchField), the list of matches (gameSearchList) and the line
/// (gameSearchLine). The caches are read on a thread once read() is called; until then the
/// field says so, and what is typed meanwhile is searched once they are read. While an app is
/// chosen, `table` has a column more, "has it", after its own. Nothing here writes a file.
class game_search : public QWidget {
    Q_OBJECT

public:
    /// Builds the field and the line inside `parent`, which also holds the list of matches, over
    /// whatever lies under the field; the marks go into `table`.
    game_search(QTableWidget* table, QWidget* parent);
    /// Waits for a read of the caches under way.
    ~game_search() override;

    /// Reads the caches of the Steam data folder `steam_data` for the lenders of `shares` on a
    /// thread of its own; a later call (after the shares changed) reads them again.
    void read(share_map shares, std::string steam_data);
    /// Says in the line that the caches cannot be read, for `failure`.
    void showFailure(const std::exception& failure);
    /// The marks and the line follow the table as it is once the event under way is handled:
    /// for every change of a check box, a priority, a name or the rows.
    void tableChanged();
    /// Empties the field and takes away the list, the marks and the line.
    void clear();

    QLineEdit* field;

signals:
    /// The field has been painted for the first time, so the window shows.
    void shown();
    /// The caches were read (or could not be), and the field searches them.
    void ready();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// Lists the apps that the field's text finds.
    void search();
    /// Chooses the app of the list's `row`; nothing for a row that is no app.
    void choose(int row);
    /// Moves the highlight `by` rows among the apps of the list.
    void moveHighlight(int by);
    /// Puts the list under the field, over what lies there, as tall as its rows.
    void placeList();
    /// Shows the line and the marks for the app chosen and the table as it stands now.
    void refresh();
    /// Writes the marks: for each lender ID, the packages its lender holds that grant the app.
    void showMarks(const std::map<std::string, std::vector<std::uint32_t>>& packages);
    /// Sizes the marks' column to its marks, as far as the names keep the room they need.
    void fitMarks();
    /// How much narrower the name column is than its header needs, with the columns as they are.
    int namesShortOf() const;
    /// Makes the window wider by the room the marks take from the names, where the screen has it.
    void makeRoomForMarks();
    void removeMarks();
    /// The shares as the table shows them: its check boxes, its priorities and its names, typed
    /// ones too.
    std::vector<shown_share> shownShares() const;
    void readEnded();
    void showLine(const QString& text);

    QPointer<QTableWidget> table_;
    QListWidget* list_;
    QLabel* line_;
    game_index_thread* reading_;
    std::optional<game_index> index_;
    QString failure_;
    /// The apps of the list's first rows, top to bottom.
    std::vector<game_index::app> listed_;
    std::optional<game_index::app> chosen_;
    std::vector<game_index::package_holders> holders_;
    bool refreshPending_ = false;
    /// Enter was pressed in the field while the caches were being read.
    bool choosePending_ = false;
    bool painted_ = false;
};
