#pragma once
// A scratch install folder five levels below a scratch folder of its own, so the game
// program's search for "assets" (the game folder and five above it) never leaves the scratch
// folder; the launcher finds it through APPIMAGE, its shipped files through APPDIR.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace deep_install {

class Tree {
public:
    Tree() {
        qputenv("APPIMAGE", QFile::encodeName(root() + "/VarrowLauncher.AppImage"));
        qputenv("APPDIR", QFile::encodeName(path("appdir")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path("config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(path("data")));
        Reset();
    }
    // The scratch folder; the install root is top()/1/2/3/4/5.
    QString top() const { return dir.path(); }
    QString root() const { return top() + "/1/2/3/4/5"; }
    QString path(const QString& relative) const { return top() + "/" + relative; }

    // Nothing but an empty install root: no game, build folder, launcher.ini or shipped files.
    void Reset() {
        for (const QString& sub : {QString("1"), QString("appdir"), QString("config"),
                                   QString("data"), QString("assets")}) {
            QDir(path(sub)).removeRecursively();
        }
        QDir().mkpath(root());
    }

private:
    QTemporaryDir dir;
};

// Made on first use; the folder goes when the test program ends (a failing test has printed
// what it needs from it in its failure message).
inline Tree& Scratch() {
    static Tree tree;
    return tree;
}

}  // namespace deep_install
