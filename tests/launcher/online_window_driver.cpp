// The launcher's main window on its Multiplayer tab, driven by the Python tests one command a
// line on stdin, one answer a line on stdout. It runs on the offscreen platform over a scratch
// install folder of its own (argv[1]) with a built game in it.
//   stun <host> <port>   the STUN server the router asks                 -> ok
//   host                 "Host a room"; waits for the code               -> code <words> | none <label>
//   new                  "New code"                                      -> code <words>
//   join <words...>      the code typed into the join field, "Join"      -> <join status>
//   local                "This network only"                             -> ok
//   settings             -> the path of the settings.toml the window saves
//   shot <file>          a picture of the window, as "--screenshot" takes it  -> ok | failed
//   hostnow              "Host a room", answered before the router is   -> pending | code <words>
//   play                 "Close the launcher when the game starts" on, PLAY; waits for the
//                        window to go                -> hidden watching (a game it watches)
//                                                     | hidden closed (the launcher's end)
//                                                     | visible
//   shown                waits for the window to come back               -> shown | hidden
//   game                 -> the game program's path
// The game is a script that writes "<its path>.started" and runs until "<its path>.stop"
// exists. At the end of input the window closes, and with it the router.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <iostream>
#include <memory>
#include <string>

#include "launcher/online/online_stun.h"
#include "launcher/settings/ini.h"
#include "launcher/settings/paths.h"
#include "launcher/setup/folders/install.h"
#include "launcher/window/mainwindow.h"

namespace {

constexpr int kWaitMs = 120000;  // a guard against hangs: the router may search for seconds

QPushButton* Button(QWidget& window, const QString& text) {
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == text) return button;
    }
    qFatal("no button %s", qPrintable(text));
}

template <typename T>
T* Named(QWidget& window, const char* name) {
    T* widget = window.findChild<T*>(name);
    if (!widget) qFatal("no widget %s", name);
    return widget;
}

void Answer(const QString& text) { std::cout << text.toStdString() << std::endl; }

// The install folder and the per-user folders inside it, before the application starts.
void PlaceInstall(const QString& folder) {
    qputenv("APPIMAGE", QFile::encodeName(folder + "/VarrowLauncher.AppImage"));
    qputenv("APPDIR", QFile::encodeName(folder + "/appdir"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder + "/data"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: online_window_driver <install folder>\n";
        return 2;
    }
    PlaceInstall(QString::fromLocal8Bit(argv[1]));
    QApplication app(argc, argv);
    // The decensor box's release check never leaves the machine.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", 1));
    QDir().mkpath(install::GameDir());
    QFile game(install::GameExe());
    if (!game.open(QIODevice::WriteOnly)) qFatal("cannot write the game");
    game.write("#!/bin/sh\n: > \"$0.started\"\nwhile [ ! -e \"$0.stop\" ]; do sleep 0.1; done\n");
    game.close();
    game.setPermissions(game.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                        QFileDevice::ExeOther);
    install::MarkKitBuilt();
    install::MakePortable();
    ini::Write("decensor/autoCheck", false);

    auto window = std::make_unique<MainWindow>();
    window->show();
    auto* tabs = window->findChild<QTabWidget*>();
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == "Multiplayer") tabs->setCurrentIndex(i);
    }
    auto* code = Named<QLineEdit>(*window, "code_field");

    std::string line;
    while (std::getline(std::cin, line)) {
        const QStringList words = QString::fromStdString(line).split(' ', Qt::SkipEmptyParts);
        const QString command = words.value(0);
        if (command == "stun" && words.size() == 3) {
            online::stun::Target() = {words[1], uint16_t(words[2].toUInt())};
            Answer("ok");
        } else if (command == "host" || command == "new") {
            const QString before = code->text();
            Button(*window, command == "host" ? "Host a room" : "New code")->click();
            // Hosting clears the code first; a new code replaces it.
            static_cast<void>(QTest::qWaitFor(
                [&] { return !code->text().isEmpty() && code->text() != before; }, kWaitMs));
            Answer(code->text().isEmpty()
                       ? "none " + Named<QLabel>(*window, "host_label")->text()
                       : "code " + code->text());
        } else if (command == "join") {
            Button(*window, "Join a room")->click();
            Named<QLineEdit>(*window, "join_code")->setText(words.mid(1).join(' '));
            Button(*window, "Join")->click();
            Answer(Named<QLabel>(*window, "join_status")->text());
        } else if (command == "local") {
            Button(*window, "This network only")->click();
            Answer("ok");
        } else if (command == "shot" && words.size() == 2) {
            QTest::qWait(300);  // as "--screenshot" waits: pending layouts are done
            Answer(window->grab().save(words[1]) ? "ok" : "failed");
        } else if (command == "hostnow") {
            // No event is processed between the click and the answer: the router's reply,
            // which comes through the event loop, cannot have been shown yet.
            Button(*window, "Host a room")->click();
            Answer(code->text().isEmpty() ? "pending" : "code " + code->text());
        } else if (command == "play") {
            Named<QCheckBox>(*window, "close_on_play")->setChecked(true);
            Button(*window, "PLAY")->click();
            static_cast<void>(QTest::qWaitFor([&] { return !window->isVisible(); }, kWaitMs));
            if (window->isVisible())
                Answer("visible");
            else
                Answer(window->findChild<QProcess*>() ? "hidden watching" : "hidden closed");
        } else if (command == "shown") {
            static_cast<void>(QTest::qWaitFor([&] { return window->isVisible(); }, kWaitMs));
            Answer(window->isVisible() ? "shown" : "hidden");
        } else if (command == "game") {
            Answer(install::GameExe());
        } else if (command == "settings") {
            Answer(paths::SettingsFile(install::GameExe()));
        } else {
            Answer("unknown command");
        }
    }
    window.reset();
    return 0;
}
