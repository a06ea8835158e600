#pragma once
// Looking at the launcher's main window from a test: its scratch install folder, its buttons
// and status line, the message boxes it opens, and settings.toml read by Python's tomllib.

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <functional>

#include "launcher/window/mainwindow.h"
#include "tests/launcher/setup_test_fixture.h"

namespace window_test {

// The install folder of the whole test process (APPIMAGE points into it), with the per-user
// folders inside it too. Reset: no game, no launcher.ini. Made on first use; its folders go when
// the test program ends.
inline setup_test::InstallTree& Tree() {
    struct WithUserFolders : setup_test::InstallTree {
        WithUserFolders() {
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(path("config")));
            qputenv("XDG_DATA_HOME", QFile::encodeName(path("data")));
            AcceptFixtureRelease();
        }
    };
    static WithUserFolders tree;
    return tree;
}

// A built game (a file at game/Game), and optionally the setup tool stamped as the one it was
// built with, so that no rebuild is offered.
void MakeGame(bool stamp_kit = true);

// tests/launcher/standin_game.sh as the built game, recording into the (emptied) folder record.
void PlaceStandIn(const QString& record);

QPushButton* Button(QWidget& window, const QString& text);
// The status line at the left of PLAY.
QLabel* StatusLine(QWidget& window);

// Answers every message box that opens, recording its title and text. Each box gets the next
// answer from the queue, or the box's escape answer when the queue is empty.
class ModalAnswers {
public:
    ModalAnswers();
    void Queue(QMessageBox::StandardButton answer) { answers.append(answer); }

    struct Seen {
        QString title;
        QString text;
    };
    QList<Seen> seen;

private:
    QTimer timer;
    QList<QMessageBox::StandardButton> answers;
};

// The key table's Graphics, Enhancements and Audio keys at its defaults, as the settings tabs
// write them from an empty document, with the Controls tab's "auto_controllers" and player 1's
// table and the Multiplayer tab's three keys; extra holds more keys, which win.
QJsonObject TabDefaults(const QJsonObject& extra = {});

// Runs tomllib on file and compares it with expected (exactly: keys, values and types); an
// empty text when they agree, else what the script said.
QString TomllibDiffers(const QString& file, const QJsonObject& expected);

}  // namespace window_test
