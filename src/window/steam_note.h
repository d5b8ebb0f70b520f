// The note above the table that Steam is running, with a button that quits it.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

/// Says that Steam may undo the changes when it exits, beside a "Quit Steam" button, and then
/// how quitting it goes; its object name is steamNote, the label's steamWarning and the
/// button's quitSteamButton.
class steam_note : public QWidget {
public:
    /// Builds the note and its children inside `parent`.
    explicit steam_note(QWidget* parent);

    /// While Steam quits: the button disabled as "Quitting Steam…" and the label `step`, the
    /// step under way, followed, when `saving`, by the word that the changes are saved after.
    void showQuitting(const QString& step, bool saving);
    /// After a quit that left Steam running: `why`, and the button usable again.
    void showStillRunning(const QString& why);
    /// After a quit that had to end Steam by force: `what` happened, and no button.
    void showEnded(const QString& what);

    QPushButton* quitSteamButton;

private:
    QLabel* warning;
};
