// The share editor window: a table of the shares in which they are enabled, re-prioritised
// and named, saved with OK.
#pragma once

#include "gui.h"

#include <QAbstractButton>
#include <QMainWindow>

class zel_virura;

/// The window of window mode. It works on the run's controller, which it does not own, and
/// changes it only when OK is pressed.
class MainProgram : public QMainWindow, public Ui_MainWindow {
    Q_OBJECT

public:
    /// Builds the window and fills the table from `controller`'s shares and priority order;
    /// throws what resetTable() throws.
    explicit MainProgram(zel_virura& controller, QWidget* parent = nullptr);

    /// Fills the table from the controller's in-memory state, in priority order, keeping the
    /// header's sort column and direction. Throws std::out_of_range when the priority order
    /// names a lender ID that has no share.
    void resetTable();

private slots:
    /// OK saves the table and closes the window (a failed save is reported and the window
    /// stays open); Cancel closes without saving; Reset refills the table.
    void on_buttonBox_clicked(QAbstractButton* button);

private:
    /// Stores every row in the controller and writes the settings and share files; throws
    /// what writing throws, with the controller's in-memory state as it was before the call.
    void save();
    /// Shows a disabled share's row dimmed, an enabled one's as usual.
    void showRowState(int row);

    zel_virura& zel;
};

/// Shows the share editor window and runs the event loop until it closes; throws what the
/// window's constructor throws. Needs the QApplication to exist.
void show_gui(zel_virura& zel);
