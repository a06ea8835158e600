// Runs mods syncs and prints each result as one JSON line, for the tests that drive the engine
// from outside (under strace, with kills and failing calls injected).
//   mods_sync_tool <assets> <mods folder> [mod name...]   one sync, the mods in priority order
//   mods_sync_tool --serve    one sync per line of standard input, each line a JSON array of
//                             the same arguments; each result line is flushed as it is written.
//                             An array starting with "--try" makes one try at the assets
//                             folder's lock: {"busy": true} while another holds it, else the sync
//   mods_sync_tool --hold <assets>   takes the assets folder's lock as a sync does, prints
//                             {"held": true} and keeps it until standard input ends
// The serving form spares a test a process start (most of a small sync's time under the
// sanitizers) for every sync that is not itself killed or traced.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "launcher/mods/mods.h"

namespace {

// One sync of arguments (assets, mods folder, mod names...); nullopt with a message on stderr
// when the arguments do not name one.
std::optional<QJsonObject> RunSync(QStringList arguments) {
    const bool one_try = !arguments.isEmpty() && arguments[0] == "--try";
    if (one_try) arguments.removeFirst();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "mods_sync_tool: a sync needs an assets folder and a mods folder\n");
        return std::nullopt;
    }
    const QList<mods::Mod> listed = mods::List(arguments[1]);
    QList<mods::Mod> enabled;
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        const auto found = std::find_if(listed.begin(), listed.end(), [&](const mods::Mod& mod) {
            return mod.name == arguments[i];
        });
        if (found == listed.end()) {
            std::fprintf(stderr, "mods_sync_tool: %s is not a listed mod\n",
                         arguments[i].toLocal8Bit().constData());
            return std::nullopt;
        }
        enabled.append(*found);
    }
    QJsonArray progress;
    const auto step = [&](int done, int total) { progress.append(QJsonArray{done, total}); };
    mods::SyncResult result;
    if (one_try) {
        bool busy = false;
        QString error;
        const mods::HeldAssets held = mods::HeldAssets::TryTake(arguments[0], &busy, &error);
        if (busy) return QJsonObject{{"busy", true}};
        if (!held.held()) return QJsonObject{{"busy", false}, {"ok", false}, {"error", error}};
        result = mods::Sync(held, enabled, step);
    } else {
        result = mods::Sync(arguments[0], enabled, step);
    }
    return QJsonObject{{"ok", result.ok},           {"changed", result.changed},
                       {"error", result.error},     {"applied", result.applied},
                       {"restored", result.restored}, {"progress", progress}};
}

void Print(const QJsonObject& result) {
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// Serves syncs until standard input ends; a line that is not an array of strings, or names no
// sync, ends the tool with status 2 so that the test sees its own mistake.
int Serve() {
    std::string line;
    while (std::getline(std::cin, line)) {
        const QJsonDocument job = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        QStringList arguments;
        bool strings = job.isArray();
        for (const QJsonValue& value : job.array()) {
            strings = strings && value.isString();
            arguments.append(value.toString());
        }
        if (!strings) {
            std::fprintf(stderr, "mods_sync_tool: not a JSON array of strings: %s\n", line.c_str());
            return 2;
        }
        const std::optional<QJsonObject> result = RunSync(arguments);
        if (!result) return 2;
        Print(*result);
    }
    return 0;
}

// Holds the lock of assets until standard input ends.
int Hold(const QString& assets) {
    QString error;
    const mods::HeldAssets held = mods::HeldAssets::Take(assets, {}, &error);
    if (!held.held()) {
        Print(QJsonObject{{"held", false}, {"error", error}});
        return 1;
    }
    Print(QJsonObject{{"held", true}});
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--serve") return Serve();
    if (argc == 3 && std::string(argv[1]) == "--hold") return Hold(QString::fromLocal8Bit(argv[2]));
    if (argc < 3) {
        std::fprintf(stderr, "usage: mods_sync_tool <assets> <mods folder> [mod name...]\n"
                             "       mods_sync_tool --serve\n"
                             "       mods_sync_tool --hold <assets>\n");
        return 2;
    }
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    const std::optional<QJsonObject> result = RunSync(arguments);
    if (!result) return 2;
    Print(*result);
    return 0;
}
