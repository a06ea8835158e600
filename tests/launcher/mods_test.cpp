// The mods engine over small fixture trees: listing, and sequences of syncs checked file by file,
// with Python (mods_oracle.py) as the independent judge of the manifest.
#include "launcher/mods/mods.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

// Paths and contents shown as text in the failures' messages.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << '"' << bytes.toStdString() << '"';
}

namespace {

const std::map<QString, QByteArray> kGame = {
    {"default.xbe", "XBEH"},
    {"mod.txt", "the game's own top-level mod.txt"},
    {"docs/mod.txt", "the game's docs"},
    {"dvddata/sound/menu.wav", "original menu"},
    {"dvddata/levels/a.bin", "original a"},
    {"dvddata/levels/b.bin", "original b"},
};

const std::map<QString, QByteArray> kMods = {
    {"alpha/DVDData/Sound/Menu.WAV", "alpha menu"},
    {"alpha/dvddata/levels/a.bin", "alpha a"},
    {"alpha/dvddata/new.bin", "no counterpart in the game"},
    {"alpha/mod.txt", "  Alpha: louder menus \n\n"},
    {"beta/dvddata/levels/a.bin", "beta a, a little longer"},
    {"beta/docs/mod.txt", "beta docs"},
    {"beta/version.json", "{}"},
    {"delta/dvddata/levels/b.bin", "delta b"},
    {"notes/mod.txt", "only a description"},
    {"versioned/VERSION.JSON", "{}"},
    {"empty/.keep/", ""},
    {".hidden/dvddata/levels/b.bin", "hidden"},
    {".decensor-staging/dvddata/levels/b.bin", "staging"},
};

void Write(const QString& path, const QByteArray& data) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    if (path.endsWith('/')) return;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(data), data.size());
}

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every file and folder below root with its bytes ("/" for folders; a pipe is not read).
std::map<QString, QByteArray> Snapshot(const QString& root) {
    std::map<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo& info = it.fileInfo();
        tree[QDir(root).relativeFilePath(path)] =
            info.isDir() ? "/" : info.isFile() ? Read(path) : "<special>";
    }
    return tree;
}

struct Tree {
    QTemporaryDir dir;
    QString assets = dir.filePath("assets");
    QString mods = dir.filePath("mods");
    QString state = assets + "/.launcher-mods";

    Tree() {
        for (const auto& [path, data] : kGame) Write(assets + "/" + path, data);
        for (const auto& [path, data] : kMods) Write(mods + "/" + path, data);
    }
    QList<mods::Mod> Pick(const QStringList& names) const {
        const QList<mods::Mod> listed = mods::List(mods);
        QList<mods::Mod> picked;
        for (const QString& name : names)
            for (const mods::Mod& mod : listed)
                if (mod.name == name) picked.append(mod);
        return picked;
    }
};

// Something done to the tree before a sync.
using Before = std::function<void(Tree&)>;

void TouchAlphaLevel(Tree& t) {
    QFile file(t.mods + "/alpha/dvddata/levels/a.bin");
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QDateTime was = QFileInfo(file).lastModified();
    ASSERT_TRUE(file.setFileTime(was.addSecs(10), QFileDevice::FileModificationTime));
}
void DropDefaultXbe(Tree& t) { ASSERT_TRUE(QFile::remove(t.assets + "/default.xbe")); }
void DropMenuOriginal(Tree& t) {
    ASSERT_TRUE(QFile::remove(t.state + "/original/dvddata/sound/menu.wav"));
}
void DropManifest(Tree& t) { ASSERT_TRUE(QFile::remove(t.state + "/manifest.json")); }
// A sync stopped right after setting the game's own file aside: the original stands in the
// store, nothing stands in its place and no member records it.
void SetAside(Tree& t, const QString& relative) {
    const QString stored = t.state + "/original/" + relative;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(stored).path()));
    ASSERT_TRUE(QFile::rename(t.assets + "/" + relative, stored));
}
void SetAsideMenu(Tree& t) { SetAside(t, "dvddata/sound/menu.wav"); }
// Stopped once the mod's copy was renamed in, before the manifest write recorded it.
void CopiedMenuUnrecorded(Tree& t) {
    SetAsideMenu(t);
    Write(t.assets + "/dvddata/sound/menu.wav", Read(t.mods + "/alpha/DVDData/Sound/Menu.WAV"));
}
// A mod that replaces the game's program, stopped after its set-aside.
void XbeModSetAside(Tree& t) {
    Write(t.mods + "/xbe/DEFAULT.XBE", "XBEH modded");
    SetAside(t, "default.xbe");
}
// Keys that would lead outside the assets folder, each with a file where its original would be.
void HostileManifest(Tree& t) {
    QFile file(t.state + "/manifest.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject manifest = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QJsonObject evil{{"mod", "evil"}, {"size", 4}, {"modified", ""}};
    for (const char* key : {"../x", "/etc/x", "a/./b", "", "dvddata\\sound\\menu.wav", ".."})
        manifest.insert(key, evil);
    Write(t.state + "/x", "evil");  // where the original of "../x" would stand
    Write(t.state + "/manifest.json", QJsonDocument(manifest).toJson());
}

struct Step {
    Before before;
    QStringList mods;
    bool ok;
    bool changed;
    int applied;
    int restored;
    QString error;  // "%A" stands for the assets folder
    // Game files holding a mod file's bytes (mod folder/relative path as the mod spells it);
    // every other game file holds its own bytes.
    std::map<QString, QString> replaced;
    bool oracle = true;  // Python's reading of the tree must agree
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

const QString kMenu = "dvddata/sound/menu.wav", kA = "dvddata/levels/a.bin",
              kDocs = "docs/mod.txt", kB = "dvddata/levels/b.bin";
const QString kAlphaMenu = "alpha/DVDData/Sound/Menu.WAV", kAlphaA = "alpha/dvddata/levels/a.bin",
              kBetaA = "beta/dvddata/levels/a.bin", kBetaDocs = "beta/docs/mod.txt";
const QString kNoGame =
    "Mods need the game's extracted files in %A (default.xbe with its folders), not only a disc "
    "image.";

const std::vector<Case> kCases = {
    {"case-insensitive match, kept in the game's case; restore-all removes the state folder",
     {{{}, {"alpha"}, true, true, 2, 0, "", {{kMenu, kAlphaMenu}, {kA, kAlphaA}}},
      {{}, {}, true, true, 0, 2, "", {}}}},
    {"last mod wins; handing a file over sets nothing aside again; nested mod.txt applies",
     {{{}, {"alpha", "beta"}, true, true, 3, 0, "",
       {{kMenu, kAlphaMenu}, {kA, kBetaA}, {kDocs, kBetaDocs}}},
      {{}, {"alpha"}, true, true, 1, 1, "", {{kMenu, kAlphaMenu}, {kA, kAlphaA}}},
      {{}, {"beta", "alpha"}, true, true, 1, 0, "",
       {{kMenu, kAlphaMenu}, {kA, kAlphaA}, {kDocs, kBetaDocs}}},
      {{}, {}, true, true, 0, 3, "", {}}}},
    {"a new modification time copies the file again, nothing else",
     {{{}, {"alpha"}, true, true, 2, 0, "", {{kMenu, kAlphaMenu}, {kA, kAlphaA}}},
      {TouchAlphaLevel, {"alpha"}, true, true, 1, 0, "", {{kMenu, kAlphaMenu}, {kA, kAlphaA}}},
      {{}, {"alpha"}, true, false, 0, 0, "", {{kMenu, kAlphaMenu}, {kA, kAlphaA}}}}},
    {"nothing to do: no callback, no state folder",
     {{{}, {}, true, false, 0, 0, "", {}}, {{}, {"notes"}, true, false, 0, 0, "", {}}}},
    {"no default.xbe: the message, and nothing touched",
     {{{}, {"alpha"}, true, true, 2, 0, "", {{kMenu, kAlphaMenu}, {kA, kAlphaA}}},
      {DropDefaultXbe, {}, false, false, 0, 0, kNoGame, {{kMenu, kAlphaMenu}, {kA, kAlphaA}},
       false}}},
    {"a missing original drops its member and leaves the mod's copy",
     {{{}, {"alpha"}, true, true, 2, 0, "", {{kMenu, kAlphaMenu}, {kA, kAlphaA}}},
      {DropMenuOriginal, {}, true, true, 0, 2, "", {{kMenu, kAlphaMenu}}}}},
    {"a deleted manifest heals: stored originals go back, then the mods are applied again",
     {{{}, {"alpha", "beta", "delta"}, true, true, 4, 0, "",
       {{kMenu, kAlphaMenu}, {kA, kBetaA}, {kDocs, kBetaDocs}, {kB, "delta/dvddata/levels/b.bin"}}},
      {DropManifest, {"alpha", "beta"}, true, true, 3, 4, "",
       {{kMenu, kAlphaMenu}, {kA, kBetaA}, {kDocs, kBetaDocs}}},
      {DropManifest, {}, true, true, 0, 3, "", {}}}},
    {"stopped after a set-aside: a sync with no mod puts the original back",
     {{SetAsideMenu, {}, true, true, 0, 1, "", {}}}},
    {"stopped after a set-aside: the next sync with the mod applies that file too",
     {{SetAsideMenu, {"alpha"}, true, true, 2, 1, "", {{kMenu, kAlphaMenu}, {kA, kAlphaA}}},
      {{}, {}, true, true, 0, 2, "", {}}}},
    {"stopped after a set-aside: another mod's run heals the file it does not want",
     {{SetAsideMenu, {"beta"}, true, true, 2, 1, "", {{kA, kBetaA}, {kDocs, kBetaDocs}}}}},
    {"a mod's copy that no member records gives way to the stored original",
     {{CopiedMenuUnrecorded, {}, true, true, 0, 1, "", {}}}},
    {"a replaced default.xbe stopped after its set-aside heals, and applies again",
     {{XbeModSetAside, {}, true, true, 0, 1, "", {}},
      {{}, {"xbe"}, true, true, 1, 0, "", {{"default.xbe", "xbe/DEFAULT.XBE"}}},
      {DropDefaultXbe, {}, true, true, 0, 1, "", {}}}},
    {"hostile manifest keys are ignored",
     {{{}, {"alpha"}, true, true, 2, 0, "", {{kMenu, kAlphaMenu}, {kA, kAlphaA}}},
      {HostileManifest, {"alpha"}, true, false, 0, 0, "", {{kMenu, kAlphaMenu}, {kA, kAlphaA}}},
      {{}, {}, true, true, 0, 2, "", {}}}},
};

// One Python process answering for every step: mods_oracle.py --serve.
class Oracle {
public:
    Oracle() {
        python_.setProcessChannelMode(QProcess::MergedChannels);
        python_.start(VARROW_PYTHON,
                      {VARROW_SOURCE_DIR "/tests/launcher/mods_oracle.py", "--serve"});
    }
    ~Oracle() {
        python_.closeWriteChannel();
        python_.waitForFinished(60000);
    }
    // The oracle's exit status for the tree and mods; its findings go to *output.
    int Check(const Tree& t, const QStringList& names, QString* output) {
        const QJsonArray args = QJsonArray::fromStringList(QStringList{t.assets, t.mods} + names);
        python_.write(QJsonDocument(args).toJson(QJsonDocument::Compact) + "\n");
        for (;;) {
            while (!python_.canReadLine())
                if (!python_.waitForReadyRead(60000)) return -1;
            const QString line = QString::fromUtf8(python_.readLine());
            if (line.startsWith("END ")) return line.mid(4).trimmed().toInt();
            *output += line;
        }
    }

private:
    QProcess python_;
};

TEST(Mods, SyncTable) {
    Oracle oracle;
    for (const Case& c : kCases) {
        Tree t;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE(testing::Message() << c.name << ", step " << i + 1);
            if (step.before) step.before(t);
            const auto before = Snapshot(t.assets);
            std::vector<std::pair<int, int>> calls;
            const mods::SyncResult r = mods::Sync(t.assets, t.Pick(step.mods), [&](int d, int n) {
                calls.emplace_back(d, n);
            });
            EXPECT_EQ(r.ok, step.ok);
            EXPECT_EQ(r.changed, step.changed);
            EXPECT_EQ(r.applied, step.applied);
            EXPECT_EQ(r.restored, step.restored);
            EXPECT_EQ(r.error, QString(step.error).replace("%A", t.assets));
            std::vector<std::pair<int, int>> expected_calls;
            const int total = step.ok ? step.applied + step.restored : 0;
            for (int done = 1; done <= total; ++done) expected_calls.emplace_back(done, total);
            EXPECT_EQ(calls, expected_calls);
            if (!step.ok) {
                EXPECT_EQ(Snapshot(t.assets), before) << "a refused sync changed files";
            }

            for (const auto& [path, data] : kGame) {
                const QString holds = Read(t.assets + "/" + path);
                const auto mod = step.replaced.find(path);
                if (step.ok || path != "default.xbe") {
                    EXPECT_EQ(holds, mod == step.replaced.end() ? data : Read(t.mods + "/" + mod->second))
                        << path.toStdString();
                }
            }
            // Nothing is added to the game's files, and every stored original is the game's own.
            for (const auto& [path, data] : Snapshot(t.assets)) {
                if (path.startsWith(".launcher-mods/original/") && data != "/") {
                    EXPECT_EQ(data, kGame.at(path.mid(24))) << path.toStdString();
                } else if (!path.startsWith(".launcher-mods") && data != "/") {
                    EXPECT_TRUE(kGame.count(path)) << "added " << path.toStdString();
                }
            }
            EXPECT_FALSE(QFileInfo::exists(t.dir.filePath("x"))) << "restored outside";
            if (step.ok && step.replaced.empty()) {
                EXPECT_FALSE(QFileInfo::exists(t.state)) << "state folder left";
            }
            if (step.oracle) {
                QString output;
                EXPECT_EQ(oracle.Check(t, step.mods, &output), 0) << output.toStdString();
            }
        }
    }
}

// The game is found as the setup page and the game program find it: default.xbe in any letter
// case, and only a file.
TEST(Mods, GameIsFoundByItsFileInAnyCase) {
    struct Layout {
        const char* name;
        std::function<void(const QString& xbe)> make;  // given the game's default.xbe path
        bool accepted;
    };
    const std::vector<Layout> layouts = {
        {"DEFAULT.XBE in capitals",
         [](const QString& xbe) {
             ASSERT_TRUE(QFile::rename(xbe, QFileInfo(xbe).path() + "/DEFAULT.XBE"));
         },
         true},
        {"a folder named default.xbe",
         [](const QString& xbe) {
             ASSERT_TRUE(QFile::remove(xbe));
             ASSERT_TRUE(QDir().mkpath(xbe + "/inside"));
         },
         false},
        {"a dangling link named default.xbe",
         [](const QString& xbe) {
             ASSERT_TRUE(QFile::remove(xbe));
             ASSERT_TRUE(QFile::link(xbe + ".gone", xbe));
         },
         false},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Tree t;
        layout.make(t.assets + "/default.xbe");
        const auto before = Snapshot(t.assets);
        const mods::SyncResult r = mods::Sync(t.assets, t.Pick({"alpha"}), {});
        EXPECT_EQ(r.ok, layout.accepted) << r.error.toStdString();
        if (layout.accepted) {
            EXPECT_EQ(r.applied, 2);
            EXPECT_EQ(Read(t.assets + "/" + kMenu), Read(t.mods + "/" + kAlphaMenu));
        } else {
            EXPECT_EQ(r.error, QString(kNoGame).replace("%A", t.assets));
            EXPECT_EQ(Snapshot(t.assets), before);
        }
    }
}

TEST(Mods, ListSkipsHiddenAndNoteOnlyFolders) {
    Tree t;
    const QList<mods::Mod> listed = mods::List(t.mods);
    std::vector<std::tuple<QString, QString, QString, int>> got;
    for (const mods::Mod& mod : listed) got.emplace_back(mod.name, mod.path, mod.description, mod.files);
    const std::vector<std::tuple<QString, QString, QString, int>> expected = {
        {"alpha", t.mods + "/alpha", "Alpha: louder menus", 3},
        {"beta", t.mods + "/beta", "", 2},
        {"delta", t.mods + "/delta", "", 1},
    };
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(mods::List(QString()).isEmpty());
    EXPECT_TRUE(mods::List(t.dir.filePath("missing")).isEmpty());
}

// What counts as a mod file: files and links to files, hidden ones and those in hidden
// folders too; not what a link to a folder holds, a dangling link, a pipe or the description.
TEST(Mods, ListCountsFilesAndLinksToFilesOnly) {
    QTemporaryDir dir;
    const QString mods = dir.filePath("mods"), mod = mods + "/kinds";
    const QString outside = dir.filePath("outside");
    Write(outside + "/one.bin", "1");
    Write(outside + "/two.bin", "2");
    Write(mod + "/mod.txt", "kinds of entries");
    Write(mod + "/dvddata/a.bin", "a");
    Write(mod + "/dvddata/.hidden.bin", "h");
    Write(mod + "/.folder/deep/b.bin", "b");
    ASSERT_TRUE(QFile::link(outside + "/one.bin", mod + "/dvddata/link-to-file.bin"));
    ASSERT_TRUE(QFile::link(outside, mod + "/link-to-folder"));
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), mod + "/dangling.bin"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(mod + "/dvddata/pipe.bin").constData(), 0600), 0);
    const QList<mods::Mod> listed = mods::List(mods);
    ASSERT_EQ(listed.size(), 1);
    // a.bin, .hidden.bin, .folder/deep/b.bin and the link to one.bin.
    EXPECT_EQ(listed[0].files, 4);
    EXPECT_EQ(listed[0].description, "kinds of entries");
}

TEST(Mods, AppliedNamesEachRecordedModOnceInKeyOrder) {
    Tree t;
    EXPECT_TRUE(mods::Applied(t.assets).isEmpty());
    ASSERT_TRUE(mods::Sync(t.assets, t.Pick({"alpha", "beta", "delta"}), {}).ok);
    // Keys in order: docs/mod.txt (beta), dvddata/levels/a.bin (beta), .../b.bin (delta),
    // dvddata/sound/menu.wav (alpha).
    EXPECT_EQ(mods::Applied(t.assets), QStringList({"beta", "delta", "alpha"}));
    DropManifest(t);
    EXPECT_TRUE(mods::Applied(t.assets).isEmpty());
    // Members adopted from stored originals name no mod until they are copied again.
    ASSERT_TRUE(mods::Sync(t.assets, t.Pick({"delta"}), {}).ok);
    EXPECT_EQ(mods::Applied(t.assets), QStringList({"delta"}));
}

// Mods applied, then the assets folder cannot be opened (a file or a dangling link stands at its
// name; a link to a folder opens once the root rule follows it): nothing is known of what is
// applied, so nothing may pass for the originals. Applied and Tracked say why, and the sync that
// would take the mods back fails with that reason instead of reporting success.
TEST(Mods, AnAssetsFolderThatCannotBeOpenedIsNeverTakenForTheOriginals) {
    const std::vector<std::pair<const char*, std::function<void(Tree&, const QString&)>>> cases = {
        {"a file", [](Tree&, const QString& at) { Write(at, "not a folder"); }},
        {"a dangling link",
         [](Tree& t, const QString& at) { ASSERT_TRUE(QFile::link(t.dir.filePath("gone"), at)); }},
    };
    for (const auto& [what, put] : cases) {
        SCOPED_TRACE(what);
        Tree t;
        ASSERT_TRUE(mods::Sync(t.assets, t.Pick({"alpha"}), {}).ok);
        ASSERT_EQ(mods::Applied(t.assets), QStringList{"alpha"});
        const QString moved = t.dir.filePath("moved");
        ASSERT_TRUE(QDir().rename(t.assets, moved));
        put(t, t.assets);
        QString why;
        EXPECT_TRUE(mods::Applied(t.assets, &why).isEmpty());
        EXPECT_TRUE(why.contains(t.assets)) << why.toStdString();
        EXPECT_TRUE(why.contains("Apply now")) << why.toStdString();
        why.clear();
        EXPECT_TRUE(mods::Tracked(t.assets, &why));  // may hold anything: the sync must run
        EXPECT_FALSE(why.isEmpty());
        const mods::SyncResult result = mods::Sync(t.assets, {}, {});
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.changed);
        EXPECT_TRUE(result.error.contains(t.assets)) << result.error.toStdString();
        // The mod's copy stays recorded where it is, for the sync that can reach it.
        EXPECT_TRUE(QFileInfo::exists(moved + "/.launcher-mods/manifest.json"));
    }
    // Nothing at all at the name: no game there, nothing applied, nothing unknown.
    Tree t;
    QString why = "stale";
    EXPECT_FALSE(mods::Tracked(t.dir.filePath("none"), &why));
    EXPECT_TRUE(why.isEmpty());
    EXPECT_TRUE(mods::Applied(t.dir.filePath("none"), &why).isEmpty());
    EXPECT_TRUE(why.isEmpty());
}

// What stands at a path, a link not followed.
QString Kind(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink()) return "link to " + info.symLinkTarget();
    return info.isDir() ? "folder" : info.isFile() ? "file" : "nothing";
}

// Something that is not a file of the engine's at the lock's name (a pipe, a folder, a link)
// refuses the sync with the lock's own reason. The folder itself opens and what is applied there
// can be read, so the message says nothing was changed and never that the applied mods cannot
// be known.
TEST(Mods, ALockThatCannotBeTakenSaysOnlyThatNothingChanged) {
    const std::vector<std::pair<const char*, std::function<void(Tree&, const QString&)>>> cases = {
        {"a pipe",
         [](Tree&, const QString& at) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0600), 0);
         }},
        {"a folder", [](Tree&, const QString& at) { ASSERT_TRUE(QDir().mkpath(at)); }},
        {"a link", [](Tree& t, const QString& at) {
             ASSERT_TRUE(QFile::link(t.dir.filePath("elsewhere"), at));
         }},
    };
    for (const auto& [what, put] : cases) {
        SCOPED_TRACE(what);
        Tree t;
        put(t, t.assets + "/.launcher-mods.lock");
        const QString kind = Kind(t.assets + "/.launcher-mods.lock");
        const auto before = Snapshot(t.dir.path());
        const mods::SyncResult result = mods::Sync(t.assets, t.Pick({"alpha"}), {});
        // What stands at the name is never taken or changed, whether the lock lives there or
        // the sync locks something no other process can replace.
        EXPECT_EQ(Kind(t.assets + "/.launcher-mods.lock"), kind);
        if (result.ok) continue;
        EXPECT_FALSE(result.changed);
        EXPECT_TRUE(result.error.contains(".launcher-mods.lock")) << result.error.toStdString();
        EXPECT_TRUE(result.error.contains("Nothing was changed.")) << result.error.toStdString();
        EXPECT_FALSE(result.error.contains("cannot tell")) << result.error.toStdString();
        EXPECT_EQ(Snapshot(t.dir.path()), before);
    }
}

// Moves what stands at the assets folder's relative path to outside and puts a link to it there.
void LinkOut(Tree& t, const QString& relative, const QString& outside) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(outside).path()));
    ASSERT_TRUE(QDir().rename(t.assets + "/" + relative, outside));
    ASSERT_TRUE(QFile::link(outside, t.assets + "/" + relative));
}

// The engine's state folder must be the real folder it made. A link there (to a folder of the
// user's, or to a state folder elsewhere), a file there, or a link inside it is reported, and
// nothing is changed: not the files the link leads to, not the link, not the game's files.
TEST(Mods, AStateFolderThatIsNotTheEnginesOwnIsReportedAndLeftAlone) {
    struct Layout {
        const char* name;
        QString at;  // the path reported, relative to the assets folder
        // Lays out the state folder; without it alpha is applied, and what stands at the path
        // is moved outside with a link to it in its place.
        std::function<void(Tree&, const QString& outside)> make;
    };
    const std::vector<Layout> layouts = {
        {"the state folder is a link to a folder of the user's", ".launcher-mods",
         [](Tree& t, const QString& outside) {
             Write(outside + "/notes.txt", "the user's notes");
             Write(outside + "/photos/1.jpg", "a photo");
             ASSERT_TRUE(QFile::link(outside, t.state));
         }},
        {"a file stands at the state folder's place", ".launcher-mods",
         [](Tree& t, const QString&) { Write(t.state, "the user's file"); }},
        {"the state folder is a link to a state folder elsewhere", ".launcher-mods", {}},
        {"the originals folder is a link", ".launcher-mods/original", {}},
        {"a folder among the originals is a link", ".launcher-mods/original/dvddata/sound", {}},
        {"the manifest is a link", ".launcher-mods/manifest.json", {}},
        {"the manifest is a dangling link", ".launcher-mods/manifest.json",
         [](Tree& t, const QString& outside) {
             ASSERT_TRUE(QDir().mkpath(t.state));
             ASSERT_TRUE(QFile::link(outside + "/manifest.json", t.state + "/manifest.json"));
         }},
        {"a pipe among the originals", ".launcher-mods/original/pipe",
         [](Tree& t, const QString&) {
             ASSERT_TRUE(QDir().mkpath(t.state + "/original"));
             ASSERT_EQ(::mkfifo(QFile::encodeName(t.state + "/original/pipe").constData(), 0600), 0);
         }},
    };
    for (const Layout& layout : layouts) {
        for (const QStringList& names : {QStringList{}, QStringList{"alpha", "beta"}}) {
            SCOPED_TRACE(testing::Message() << layout.name << ", syncing "
                                            << names.join(',').toStdString());
            Tree t;
            const QString outside = t.dir.filePath("outside");
            if (layout.make) {
                layout.make(t, outside);
            } else {
                ASSERT_TRUE(mods::Sync(t.assets, t.Pick({"alpha"}), {}).ok);
                LinkOut(t, layout.at, outside + "/" + QFileInfo(layout.at).fileName());
            }
            const auto assets_before = Snapshot(t.assets), outside_before = Snapshot(outside);
            const QString offender = t.assets + "/" + layout.at;
            const QString kind = Kind(offender);
            // PLAY with no mod enabled syncs only over a state the engine keeps: this one counts.
            EXPECT_TRUE(mods::Tracked(t.assets));
            int calls = 0;
            const mods::SyncResult r =
                mods::Sync(t.assets, t.Pick(names), [&](int, int) { ++calls; });
            EXPECT_FALSE(r.ok);
            EXPECT_FALSE(r.changed);
            EXPECT_EQ(r.applied, 0);
            EXPECT_EQ(r.restored, 0);
            EXPECT_EQ(calls, 0);
            const QString expected =
                layout.at == ".launcher-mods"
                    ? QString("%1 is not a folder (a link or a file stands there), and the "
                              "launcher keeps the mods' state there. Nothing was changed: move "
                              "it away, then apply the mods again.")
                          .arg(offender)
                    : QString("%1 is a link or a special file inside the mods' state folder. "
                              "Nothing was changed: move it away, then apply the mods again.")
                          .arg(offender);
            EXPECT_EQ(r.error, expected);
            EXPECT_EQ(Kind(offender), kind);
            EXPECT_EQ(Snapshot(t.assets), assets_before);
            EXPECT_EQ(Snapshot(outside), outside_before);
        }
    }
}

// Writes data at path (bytes in the file system's own terms), making the folders on the way.
void WriteBytes(const std::filesystem::path& path, const QByteArray& data) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file.write(data.constData(), data.size());
    ASSERT_TRUE(file.good()) << path;
}

QByteArray ReadBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return "<missing>";
    return QByteArray::fromStdString(
        std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
}

// Names need not be UTF-8: a game file and a folder named in Latin-1 are replaced by a mod
// spelling them in other letter case, their originals stored under the same bytes, and put back.
TEST(Mods, NamesThatAreNotUtf8KeepTheirBytes) {
    Tree t;
    const std::filesystem::path assets(t.assets.toStdString()), mods(t.mods.toStdString());
    // QTemporaryDir cannot remove names that are not UTF-8.
    const auto remove = qScopeGuard([&] { std::filesystem::remove_all(t.dir.path().toStdString()); });
    const std::string latin = "dvddata/\xe9t\xe9.bin", folder = "dvddata/\xc9T\xc9/menu.wav";
    WriteBytes(assets / latin, "game latin");
    WriteBytes(assets / folder, "game folder");
    WriteBytes(mods / "latin" / "DVDDATA/\xe9t\xe9.bin", "mod latin");
    WriteBytes(mods / "latin" / "dvddata/\xc9T\xc9/MENU.WAV", "mod folder");
    Oracle oracle;

    const mods::SyncResult applied = mods::Sync(t.assets, t.Pick({"latin"}), {});
    EXPECT_TRUE(applied.ok) << applied.error.toStdString();
    EXPECT_EQ(applied.applied, 2);
    EXPECT_EQ(ReadBytes(assets / latin), "mod latin");
    EXPECT_EQ(ReadBytes(assets / folder), "mod folder");
    EXPECT_EQ(ReadBytes(assets / ".launcher-mods/original" / latin), "game latin");
    EXPECT_EQ(ReadBytes(assets / ".launcher-mods/original" / folder), "game folder");
    EXPECT_EQ(mods::Applied(t.assets), QStringList{"latin"});
    QString output;
    EXPECT_EQ(oracle.Check(t, {"latin"}, &output), 0) << output.toStdString();

    const mods::SyncResult again = mods::Sync(t.assets, t.Pick({"latin"}), {});
    EXPECT_TRUE(again.ok && !again.changed) << again.error.toStdString();

    const mods::SyncResult restored = mods::Sync(t.assets, {}, {});
    EXPECT_TRUE(restored.ok) << restored.error.toStdString();
    EXPECT_EQ(restored.restored, 2);
    EXPECT_EQ(ReadBytes(assets / latin), "game latin");
    EXPECT_EQ(ReadBytes(assets / folder), "game folder");
    EXPECT_FALSE(std::filesystem::exists(assets / ".launcher-mods"));
}

// A name that starts with a UTF-8 byte-order mark is still that name: the mark is kept when
// the game's file is set aside, when the mod's file is found and copied, and when it comes back.
TEST(Mods, ANameStartingWithAByteOrderMarkKeepsIt) {
    Tree t;
    const std::filesystem::path assets(t.assets.toStdString()), mods(t.mods.toStdString());
    const std::string top = "\xEF\xBB\xBFtop.bin", inner = "dvddata/\xEF\xBB\xBFinner.bin";
    WriteBytes(assets / top, "game top");
    WriteBytes(assets / inner, "game inner");
    // The same names without the mark are other files, which the mod does not supply.
    WriteBytes(assets / "top.bin", "game top without the mark");
    WriteBytes(mods / "marked" / top, "mod top");
    WriteBytes(mods / "marked" / "DVDDATA/\xEF\xBB\xBFINNER.BIN", "mod inner");
    const QList<mods::Mod> listed = t.Pick({"marked"});
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].files, 2);

    const mods::SyncResult applied = mods::Sync(t.assets, listed, {});
    EXPECT_TRUE(applied.ok) << applied.error.toStdString();
    EXPECT_EQ(applied.applied, 2);
    EXPECT_EQ(ReadBytes(assets / top), "mod top");
    EXPECT_EQ(ReadBytes(assets / inner), "mod inner");
    EXPECT_EQ(ReadBytes(assets / "top.bin"), "game top without the mark");
    EXPECT_EQ(ReadBytes(assets / ".launcher-mods/original" / top), "game top");
    EXPECT_EQ(ReadBytes(assets / ".launcher-mods/original" / inner), "game inner");

    const mods::SyncResult again = mods::Sync(t.assets, listed, {});
    EXPECT_TRUE(again.ok && !again.changed) << again.error.toStdString();

    const mods::SyncResult restored = mods::Sync(t.assets, {}, {});
    EXPECT_TRUE(restored.ok) << restored.error.toStdString();
    EXPECT_EQ(restored.restored, 2);
    EXPECT_EQ(ReadBytes(assets / top), "game top");
    EXPECT_EQ(ReadBytes(assets / inner), "game inner");
    EXPECT_EQ(ReadBytes(assets / "top.bin"), "game top without the mark");
    EXPECT_FALSE(std::filesystem::exists(assets / ".launcher-mods"));
}

TEST(Mods, ClearCacheEmptiesTheFolderWithoutFollowingLinks) {
    QTemporaryDir dir;
    const QString cache = dir.filePath("cache"), outside = dir.filePath("outside");
    EXPECT_TRUE(mods::ClearCache(cache));
    Write(cache + "/file", "x");
    Write(cache + "/.hidden", "x");
    Write(cache + "/tree/deeper/file", "x");
    Write(outside + "/kept", "kept");
    ASSERT_TRUE(QFile::link(outside, cache + "/link-to-folder"));
    ASSERT_TRUE(QFile::link(outside + "/kept", cache + "/tree/link-to-file"));
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), cache + "/dangling"));
    EXPECT_TRUE(mods::ClearCache(cache));
    EXPECT_TRUE(QFileInfo(cache).isDir());
    EXPECT_TRUE(Snapshot(cache).empty());
    EXPECT_EQ(Read(outside + "/kept"), "kept");
}

}  // namespace
