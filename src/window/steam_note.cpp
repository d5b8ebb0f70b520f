#include "window/steam_note.h"

#include <QHBoxLayout>

steam_note::steam_note(QWidget* parent) : QWidget(parent)
{
    setObjectName("steamNote");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    warning = new QLabel("Steam is running: it may undo these changes when it exits.", this);
    warning->setObjectName("steamWarning");
    warning->setWordWrap(true);
    row->addWidget(warning, 1);
    quitSteamButton = new QPushButton("Quit Steam", this);
    quitSteamButton->setObjectName("quitSteamButton");
    quitSteamButton->setAutoDefault(false);
    row->addWidget(quitSteamButton);
}

void steam_note::showQuitting(const QString& step, bool saving)
{
    warning->setText(saving ? step + "\nThe changes will be saved once Steam has quit." : step);
    quitSteamButton->setText("Quitting Steam…");
    quitSteamButton->setEnabled(false);
}

void steam_note::showStillRunning(const QString& why)
{
    warning->setText(why);
    quitSteamButton->setText("Quit Steam");
    quitSteamButton->setEnabled(true);
}

void steam_note::showEnded(const QString& what)
{
    warning->setText(what);
    quitSteamButton->hide();
}
