// The note above the table that Steam is running, with a button that quits it.
#pragma once

#include <QPushButton>
#include <QWidget>

/// Says that Steam may undo the changes when it exits, beside a "Quit Steam" button; its
/// object name is steamNote, the label's steamWarning and the button's quitSteamButton.
class steam_note : public QWidget {
public:
    /// Builds the note and its children inside `parent`.
    explicit steam_note(QWidget* parent);

    /// Shows the button disabled as "Quitting Steam…" while `quitting`, else usable again.
    void showQuitting(bool quitting);

    QPushButton* quitSteamButton;
};
