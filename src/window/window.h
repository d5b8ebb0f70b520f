// The share editor window: a table of the shares in which they are enabled, re-prioritised
// and named, saved with OK.
#pragma once

#include "core/controller.h"
#include "errors.h"
#include "window/gui.h"

#include <QAbstractButton>
#include <QMainWindow>
#include <QString>

#include <string>
#include <vector>

class game_search;
class steam_note;
class steam_quit_thread;
struct share_choices;

/// The window of window mode. It works on the run's controller, which it does not own, and
/// changes it only when OK is pressed.
class MainProgram : public QMainWindow, public Ui_MainWindow {
    Q_OBJECT

public:
    /// Builds the window and fills the table from `controller`'s shares and priority order;
    /// throws what resetTable() throws.
    explicit MainProgram(zel_virura& controller, QWidget* parent = nullptr);
    /// Waits for a quit of Steam that still runs, so that the run goes on only once it is over.
    ~MainProgram() override;

    /// How long the Quit Steam button waits on Steam; a run's waits unless changed.
    void setSteamWaits(const steam_waits& waits) { steamWaits = waits; }

    /// Fills the table from the controller's in-memory state as it opened: in priority order,
    /// with no sort arrow and the opening column widths. Throws std::out_of_range when the
    /// priority order names a lender ID that has no share.
    void resetTable();

    /// Puts the share of `row` at `place` of the priority order (counting from 1, held to 1
    /// to n), the others keeping their order, and numbers the priorities 1 to n again; the view
    /// goes back to priority order. The rows' editors and the focus go with their shares.
    void placeShare(int row, long long place);

protected:
    /// Closes at once after a save or when the table is as it opened; else asks whether to
    /// save the changes, and stays open when the person goes back to editing.
    void closeEvent(QCloseEvent* event) override;

private slots:
    /// OK saves the table and closes the window (a failed save is reported and the window
    /// stays open; after another program's write it offers to read the files again); Cancel
    /// closes without saving, asking first when there are changes; Reset refills the table.
    void on_buttonBox_clicked(QAbstractButton* button);
    /// Starts quitting Steam as -Q does, on a thread of its own; the window answers meanwhile.
    void quitSteam();
    /// Says a step of the quit on the warning output, as -Q does, and in the note.
    void showQuitStep(const steam_quit_step& step);
    /// Hides the note once Steam is gone, or says that it was ended or why it still runs; then
    /// saves when OK was pressed meanwhile and Steam is gone.
    void quitEnded();
    /// Starts reading Steam's caches for the game search, for the shares as they are now.
    void readGames();

private:
    /// What a row shows: lender ID, ticked, priority, name.
    struct row_state {
        QString uid;
        bool enabled;
        long long priority;
        QString name;
        bool operator==(const row_state& other) const
        {
            return uid == other.uid && enabled == other.enabled && priority == other.priority && name == other.name;
        }
    };
    /// Every row as it shows now, open editors included (an empty name as the placeholder), by
    /// lender ID.
    std::vector<row_state> tableState() const;
    /// True when nothing changed, or when the person chose to save the changes (and they were
    /// saved) or to discard them; else the focus goes back to where it was.
    bool mayClose();
    /// Sizes the window down and puts it at the screen's top left when its opening size does
    /// not fit in the screen's available area.
    void fitToScreen();

    /// Stores every row in the controller and writes the settings and share files; throws
    /// what writing throws, with the controller's in-memory state as it was before the call.
    void save();
    /// Saves as OK does; true when saved, else the failure was shown to the person.
    bool saveOrReport();
    /// Shows a disabled share's row dimmed, an enabled one's as usual.
    void showRowState(int row);
    /// While Steam quits: holds the table for a save once Steam has quit (Steam would undo what
    /// is written while it runs) and says so; true then, false when no quit runs.
    bool saveWhenSteamHasQuit();
    /// While a save waits for the quit: the table, OK and Reset are held as they are; Cancel works.
    void holdForSave(bool holding);

    /// After a save refused because another program wrote `changed.path`: says what was
    /// written, if anything, and offers to read the files again.
    void offerReload(const share_file_changed& changed);
    /// Reads the share files again and shows the person's choices on the shares as they are
    /// now, not yet saved; names the shares that went or came. Reset then shows the files.
    void reload();
    /// What the table shows as choices: the order by priority, the check boxes, and the names
    /// that differ from those the table was filled with.
    share_choices chosenShares() const;
    /// Puts `choices` into the rows: check boxes, priorities 1 to n in their order, typed names.
    void showChoices(const share_choices& choices);

    zel_virura& zel;
    bool placing = false;  // the priorities are being numbered: no edit of the person's
    std::vector<row_state> openingState;
    bool saved = false;
    std::vector<int> openingWidths;
    game_search* gameSearch = nullptr;
    steam_note* steamNote = nullptr;
    steam_quit_thread* steamQuit = nullptr;
    steam_waits steamWaits;
    QString quitStep;            // the step of the quit under way, as the note says it
    QString steamEndedBy;        // how this quit ended a Steam by force, if it did
    bool saveAfterQuit = false;  // OK was pressed while Steam quits
};

/// Shows the share editor window and runs the event loop until it closes; throws what the
/// window's constructor throws. Needs the QApplication to exist.
void show_gui(zel_virura& zel);
