// The mods engine over root folders as users keep them: the game's files, the mods folder and
// the cache drive moved to another disc with a link left at their usual place, and a mod whose
// folders nest far deeper than a call per level could go.
#include "launcher/mods/mods.h"

#include "launcher/files/open/folder.h"
#include "launcher/files/tree/remove.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

void Write(const QString& path, const QByteArray& data) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(data), data.size());
}

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A folder kept elsewhere, with a link to it at its usual place.
QString Linked(const QTemporaryDir& dir, const QString& name) {
    const QString real = dir.filePath("other-disc/" + name), link = dir.filePath(name);
    EXPECT_TRUE(QDir().mkpath(real));
    EXPECT_TRUE(QFile::link(real, link));
    return link;
}

QStringList Names(const QList<mods::Mod>& list) {
    QStringList names;
    for (const mods::Mod& mod : list) names << mod.name;
    return names;
}

// Applied and taken back through a linked assets folder, from a linked mods folder; the cache
// drive behind a link is emptied. Every link stays a link.
TEST(ModsRoots, LinkedRootsApplyRestoreAndClear) {
    QTemporaryDir dir;
    const QString assets = Linked(dir, "assets"), mods_folder = Linked(dir, "mods"),
                  cache = Linked(dir, "Z");
    Write(assets + "/default.xbe", "XBEH");
    Write(assets + "/dvddata/sound/menu.wav", "original menu");
    Write(mods_folder + "/alpha/dvddata/sound/menu.wav", "alpha menu");
    Write(cache + "/cached/sound.bin", "old sound");
    Write(cache + "/top.bin", "old");

    const QList<mods::Mod> listed = mods::List(mods_folder);
    ASSERT_EQ(Names(listed), QStringList{"alpha"});
    EXPECT_EQ(listed[0].files, 1);
    mods::SyncResult result = mods::Sync(assets, listed, {});
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.applied, 1);
    EXPECT_EQ(Read(dir.filePath("other-disc/assets/dvddata/sound/menu.wav")), "alpha menu");
    EXPECT_EQ(mods::Applied(assets), QStringList{"alpha"});
    EXPECT_TRUE(mods::Tracked(assets));

    EXPECT_TRUE(mods::ClearCache(cache));
    EXPECT_TRUE(QDir(dir.filePath("other-disc/Z"))
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());

    // The mod turned off: the original comes back through the link.
    result = mods::Sync(assets, {}, {});
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.restored, 1);
    EXPECT_EQ(Read(assets + "/dvddata/sound/menu.wav"), "original menu");
    EXPECT_TRUE(mods::Applied(assets).isEmpty());
    EXPECT_FALSE(mods::Tracked(assets));
    for (const QString& link : {assets, mods_folder, cache}) EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// A mod holding 1,000 nested folders is listed and applied (its one game file among them).
TEST(ModsRoots, AModOfAThousandNestedFoldersListsAndApplies) {
    QTemporaryDir dir;
    const QString assets = dir.filePath("assets"), mods_folder = dir.filePath("mods");
    Write(assets + "/default.xbe", "XBEH");
    Write(assets + "/dvddata/levels/a.bin", "original a");
    Write(mods_folder + "/deep/dvddata/levels/a.bin", "deep a");
    // Made through descriptors: the path passes PATH_MAX long before the bottom.
    int at = ::open(QFile::encodeName(mods_folder + "/deep").constData(),
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    for (int level = 0; level < 1000; ++level) {
        ASSERT_EQ(::mkdirat(at, "n", 0777), 0);
        const int next = ::openat(at, "n", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        ASSERT_GE(next, 0);
        at = next;
    }
    const int bottom = ::openat(at, "bottom.bin", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    EXPECT_GE(bottom, 0);
    ::close(bottom);
    ::close(at);

    const QList<mods::Mod> listed = mods::List(mods_folder);
    ASSERT_EQ(Names(listed), QStringList{"deep"});
    EXPECT_EQ(listed[0].files, 2);
    const mods::SyncResult result = mods::Sync(assets, listed, {});
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.applied, 1);
    EXPECT_EQ(Read(assets + "/dvddata/levels/a.bin"), "deep a");
    // Through descriptors: a removal by paths this long takes QTemporaryDir many seconds.
    QString error;
    EXPECT_TRUE(files::RemoveTree(files::Folder::OpenRoot(mods_folder, &error), "deep", &error))
        << error.toStdString();
}

}  // namespace
