#pragma once
// A scratch install folder for the setup page's tests: the launcher's root for the whole test
// process (through APPIMAGE), holding the stand-in setup tool, and disc images made on the spot
// with tools/make_xiso.py.

#include <QList>
#include <QProgressBar>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class SetupPage;

namespace setup_test {

// The free space every volume reports in these tests (1 TB), so that runs do not depend on the
// machine's disks; the check itself is tested by setting smaller figures.
constexpr qint64 kPlentyOfSpace = 1000000000000;

class InstallTree {
public:
    InstallTree();

    bool ok() const { return dir.isValid(); }
    QString root() const { return dir.path(); }
    QString path(const QString& relative) const { return root() + "/" + relative; }

    // Back to a clean install folder: no game, no build folder, no launcher.ini, the setup tool
    // in place and the compiler stamped as ready (so no run goes to the network).
    void Reset();
    void StampCompiler();
    void RemoveCompilerStamp();
    // A shipped compiler folder "zig" beside the launcher (the folder APPDIR points at).
    QString ShipCompiler();
    void RemoveTool();
    // Copies a folder tree to dest (created).
    static bool CopyTree(const QString& from, const QString& dest);

    // An XDVDFS image of source written to a file in the scratch folder; empty on failure.
    QString MakeImage(const QString& name, const QString& source, const QStringList& options = {});

    // The committed test disc's folder, and accepting its default.xbe as a release.
    static QString FixtureDisc();
    static void AcceptFixtureRelease();

private:
    QTemporaryDir dir;
    QTemporaryDir appdir;  // APPDIR: where a shipped compiler can be found
};

// Every file below dir as "path sha256", sorted: two trees are equal when the lists are.
QStringList TreeDigest(const QString& dir);

// SHA-256 of a file by the system's sha256sum, an oracle independent of the launcher's code.
QString Sha256Sum(const QString& file);

// Collects the percent values a progress bar shows (busy indicators left out).
class ProgressRecorder {
public:
    explicit ProgressRecorder(QProgressBar* bar);
    const QList<int>& values() const { return seen; }
    bool Rising() const;

private:
    QList<int> seen;
};

}  // namespace setup_test
