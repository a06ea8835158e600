/*
 * Test helpers for the launcher's main window. MakeGame and PlaceStandIn lay out a game program
 * under the install folder. Button and StatusLine find widgets by exact text and stop the test
 * with qFatal when they are missing. ModalAnswers polls for message boxes and answers them from a
 * queue. TabDefaults builds the expected settings JSON from the key table, and TomllibDiffers
 * writes it to a file for a Python script that compares it with a TOML file.
 */
#include "tests/launcher/window_test_kit.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <string_view>

#include "launcher/settings/settings_keys.h"
#include "launcher/setup/folders/install.h"

namespace window_test {

void MakeGame(bool stamp_kit) {
    // The folder must exist before the open. If the open fails, nothing is written and nothing
    // reports it.
    QDir().mkpath(install::GameDir());
    QFile game(install::GameExe());
    if (game.open(QIODevice::WriteOnly)) game.write("#!/bin/sh\n");
    if (stamp_kit) install::MarkKitBuilt();
}

void PlaceStandIn(const QString& record) {
    MakeGame(false);
    // QFile::copy does not overwrite an existing file, so the empty game MakeGame wrote is removed
    // first.
    QFile::remove(install::GameExe());
    if (!QFile::copy(VARROW_SOURCE_DIR "/tests/launcher/standin_game.sh", install::GameExe()))
        qFatal("cannot place the stand-in game");
    // The copy may not keep the executable bit, so owner read, write and execute are set
    // explicitly.
    QFile(install::GameExe())
        .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(record).removeRecursively();
    QDir().mkpath(record);
    // Child processes inherit this variable, so the game the window starts later learns where to
    // record.
    qputenv("STANDIN_RECORD", QFile::encodeName(record));
}

QPushButton* Button(QWidget& window, const QString& text) {
    // The first button whose text matches exactly wins.
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == text) return button;
    }
    qFatal("no button %s", qPrintable(text));
}

QLabel* StatusLine(QWidget& window) {
    // This relies on the layout: the status line is the first direct QLabel child of the widget
    // that holds PLAY.
    QWidget* page = Button(window, "PLAY")->parentWidget();
    auto* label = page->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    if (!label) qFatal("no status line");
    return label;
}

ModalAnswers::ModalAnswers() {
    timer.setInterval(5);
    // Every 5 ms, only a visible QMessageBox that is the active modal widget is handled; anything
    // else is ignored.
    QObject::connect(&timer, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        seen.append({box->windowTitle(), box->text()});
        QAbstractButton* button =
            answers.isEmpty() ? box->escapeButton() : box->button(answers.takeFirst());
        if (button) {
            button->click();
        } else {
            box->reject();
        }
    });
    timer.start();
}

QJsonObject TabDefaults(const QJsonObject& extra) {
    QJsonObject keys;
    const auto online = [](const settings::Key& key) {
        const std::string_view name = key.name;
        return name == "join_ip" || name == "system_link_key" || name == "system_link_port";
    };
    // Keys-type keys are skipped here; only player 1's table below carries bindings.
    for (const settings::Key& key : settings::Table()) {
        if (key.section != settings::Section::Graphics &&
            key.section != settings::Section::Enhancements &&
            key.section != settings::Section::Audio && !online(key)) {
            continue;
        }
        switch (key.type) {
            case settings::Type::Bool:
                keys[key.name] = settings::DefaultBool(key);
                break;
            case settings::Type::Int:
                keys[key.name] = settings::DefaultInt(key);
                break;
            case settings::Type::Str:
                keys[key.name] = settings::DefaultStr(key);
                break;
            case settings::Type::Keys:
                break;
        }
    }
    // The Controls tab: its global switch, and player 1's table with the single-player
    // profile, which it stores as shown.
    keys["auto_controllers"] = settings::DefaultBool(*settings::Find("auto_controllers"));
    QJsonObject player;
    QJsonObject bindings;
    // Every key not in the Global scope lands in player 1's table.
    for (const settings::Key& key : settings::Table()) {
        if (key.scope == settings::Scope::Global) continue;
        const QString name = QString::fromUtf8(key.name);
        switch (key.type) {
            case settings::Type::Bool:
                player[name] = settings::DefaultBool(key);
                break;
            case settings::Type::Int:
                player[name] = settings::DefaultInt(key);
                break;
            case settings::Type::Str:
                player[name] = settings::DefaultStr(key, 1);
                break;
            case settings::Type::Keys: {
                const QStringList names = settings::DefaultKeys(key);
                // A binding is filed under the second dot-separated part of its name, so "a.b"
                // becomes "b". One name is stored as a string, several as an array.
                bindings[name.section('.', 1)] = names.size() == 1
                                                     ? QJsonValue(names[0])
                                                     : QJsonValue(QJsonArray::fromStringList(names));
                break;
            }
        }
    }
    player["keys"] = bindings;
    keys["player1"] = player;
    // Keys in extra replace the computed defaults.
    for (auto it = extra.begin(); it != extra.end(); ++it) keys[it.key()] = it.value();
    return keys;
}

QString TomllibDiffers(const QString& file, const QJsonObject& expected) {
    // The JSON file lives until the function returns, which is after Python has finished or timed
    // out.
    QTemporaryDir dir;
    const QString json = dir.filePath("expected.json");
    QFile out(json);
    if (!out.open(QIODevice::WriteOnly)) return "cannot write " + json;
    out.write(QJsonDocument(expected).toJson());
    out.close();
    QProcess python;
    // Merged channels mean the returned text includes the script's stderr.
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(VARROW_PYTHON3,
                 {VARROW_SOURCE_DIR "/tests/launcher/config_tomllib.py", "check", file, json});
    // Python gets 60 seconds. An empty result means the files agree.
    if (!python.waitForFinished(60000)) return "python did not finish";
    const QString said = QString::fromUtf8(python.readAll());
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        return said.isEmpty() ? QString("python failed") : said;
    }
    return {};
}

}  // namespace window_test
