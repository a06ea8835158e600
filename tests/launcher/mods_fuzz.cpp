// Any bytes as the manifest of a tiny assets folder: a sync with a mod and one without never
// crash, and never write outside the assets folder (the mod and a folder beside them stay as
// they were).
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "launcher/mods/mods.h"
#include "tests/kit/private_qt_dir.h"

namespace {

void Write(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) std::abort();
}

std::map<QString, QByteArray> Snapshot(const QString& root, const QString& skip) {
    std::map<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == skip || path.startsWith(skip + '/')) continue;
        QFile file(path);
        tree[path] = it.fileInfo().isDir() ? "/" : file.open(QIODevice::ReadOnly) ? file.readAll() : "?";
    }
    return tree;
}

// Memory-backed (each manifest save is flushed to disc), and checked to be inside the private
// folder before anything is written.
const private_tmp::QtDir& Scratch() {
    static const private_tmp::QtDir scratch("mods fuzzer", QStringLiteral("mods_fuzz-XXXXXX"));
    return scratch;
}

}  // namespace

// The scratch folders go to a tmpfs that ends with the process, however it ends.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    private_tmp::Make("mods fuzzer", *argc, *argv);
    Scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString root = Scratch().path();
    static const QString assets = root + "/game/assets", mods = root + "/game/mods";
    static const std::map<QString, QByteArray> before = [] {
        // Files where keys climbing out of the assets or state folder would lead.
        for (const char* path : {"outside/x", "game/x", "game/original/x", "x", "etc/x"})
            Write(root + "/" + path, "keep");
        Write(mods + "/m/dvddata/a.bin", "mod a");
        Write(mods + "/m/Dvddata/B.bin", "mod b");
        return Snapshot(root, assets);
    }();

    QDir(assets).removeRecursively();
    Write(assets + "/default.xbe", "XBEH");
    Write(assets + "/dvddata/a.bin", "game a");
    Write(assets + "/dvddata/b.bin", "game b");
    Write(assets + "/.launcher-mods/original/dvddata/b.bin", "stored b");
    Write(assets + "/.launcher-mods/manifest.json",
          QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));

    const QList<mods::Mod> listed = mods::List(mods);
    if (!mods::Sync(assets, listed, {}).ok) std::abort();
    if (!mods::Sync(assets, {}, {}).ok) std::abort();
    if (Snapshot(root, assets) != before) std::abort();
    // Every original is back: the stored one over the game's b.bin.
    if (QDir(assets + "/.launcher-mods").exists()) std::abort();
    return 0;
}
