#include "window/steam_note.h"

#include <QHBoxLayout>
#include <QLabel>

steam_note::steam_note(QWidget* parent) : QWidget(parent)
{
    setObjectName("steamNote");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* warning = new QLabel("Steam is running: it may undo these changes when it exits.", this);
    warning->setObjectName("steamWarning");
    warning->setWordWrap(true);
    row->addWidget(warning, 1);
    quitSteamButton = new QPushButton(this);
    quitSteamButton->setObjectName("quitSteamButton");
    showQuitting(false);
    quitSteamButton->setAutoDefault(false);
    row->addWidget(quitSteamButton);
}

void steam_note::showQuitting(bool quitting)
{
    quitSteamButton->setText(quitting ? "Quitting Steam…" : "Quit Steam");
    quitSteamButton->setEnabled(!quitting);
}
