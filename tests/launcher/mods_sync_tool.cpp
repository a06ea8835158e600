// Runs one mods sync and prints its result as one JSON line, for the tests that drive the
// engine from outside (under strace, with kills and failing calls injected).
//   mods_sync_tool <assets> <mods folder> [mod name...]   the mods in priority order
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cstdio>

#include "launcher/mods/mods.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: mods_sync_tool <assets> <mods folder> [mod name...]\n");
        return 2;
    }
    const QList<mods::Mod> listed = mods::List(QString::fromLocal8Bit(argv[2]));
    QList<mods::Mod> enabled;
    for (int i = 3; i < argc; ++i) {
        const QString name = QString::fromLocal8Bit(argv[i]);
        const auto found = std::find_if(listed.begin(), listed.end(),
                                        [&](const mods::Mod& mod) { return mod.name == name; });
        if (found == listed.end()) {
            std::fprintf(stderr, "mods_sync_tool: %s is not a listed mod\n", argv[i]);
            return 2;
        }
        enabled.append(*found);
    }
    QJsonArray progress;
    const mods::SyncResult result =
        mods::Sync(QString::fromLocal8Bit(argv[1]), enabled, [&](int done, int total) {
            progress.append(QJsonArray{done, total});
        });
    const QJsonObject out{{"ok", result.ok},           {"changed", result.changed},
                          {"error", result.error},     {"applied", result.applied},
                          {"restored", result.restored}, {"progress", progress}};
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    return 0;
}
