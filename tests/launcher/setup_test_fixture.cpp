#include "tests/launcher/setup_test_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <vector>

#include "launcher/setup/folders/install.h"
#include "launcher/setup/folders/work_folder.h"
#include "launcher/setup/compiler/install_compiler.h"
#include "launcher/setup/disc/install_disc.h"

namespace setup_test {
namespace {

const QString kTool = QStringLiteral(VARROW_SOURCE_DIR "/tests/launcher/setup_tool/setup-linux");

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace

InstallTree::InstallTree() {
    // The launcher takes the folder of APPIMAGE as its install folder; the file need not exist.
    qputenv("APPIMAGE", QFile::encodeName(root() + "/VarrowLauncher.AppImage"));
    qputenv("APPDIR", QFile::encodeName(appdir.path()));
    install::testing::SetAvailableSpace(kPlentyOfSpace);
    Reset();
}

void InstallTree::Reset() {
    for (const char* sub : {"game", "build", "mods"}) QDir(path(sub)).removeRecursively();
    QFile::remove(path("launcher.ini"));
    QFile::remove(path(install::CompilerArchiveName()));
    QDir(appdir.path() + "/usr").removeRecursively();
    QFile::remove(path("setup-linux"));
    QFile::copy(kTool, path("setup-linux"));
    QFile(path("setup-linux")).setPermissions(QFile::permissions(kTool));
    StampCompiler();
    for (const char* name : {"FAKE_SETUP_EXIT", "FAKE_SETUP_SLEEP", "FAKE_SETUP_NO_GAME", "FAKE_SETUP_RECORD"})
        qunsetenv(name);
}

void InstallTree::StampCompiler() {
    install::ClaimWorkDir();  // the work folder as the launcher makes it, with its marker
    WriteFile(install::CompilerDir() + "/sha256.txt", install::CompilerSha256().toLatin1());
}

void InstallTree::RemoveCompilerStamp() { QFile::remove(install::CompilerDir() + "/sha256.txt"); }

QString InstallTree::ShipCompiler() {
    const QString folder = appdir.path() + "/usr/share/varrow-launcher/zig";
    WriteFile(folder + "/zig", "#!/bin/sh\nexit 0\n");
    QFile(folder + "/zig").setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ExeGroup | QFile::ExeOther);
    return folder;
}

void InstallTree::RemoveTool() { QFile::remove(path("setup-linux")); }

bool InstallTree::CopyTree(const QString& from, const QString& dest) {
    QDir().mkpath(dest);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        const QString target = dest + "/" + QDir(from).relativeFilePath(info.filePath());
        if (info.isDir()) {
            if (!QDir().mkpath(target)) return false;
        } else {
            QDir().mkpath(QFileInfo(target).absolutePath());
            if (!QFile::copy(info.filePath(), target)) return false;
        }
    }
    return true;
}

QString InstallTree::MakeImage(const QString& name, const QString& source, const QStringList& options) {
    const QString image = path(name);
    // posix_spawn rather than QProcess: the worker tests also run under ThreadSanitizer, which
    // cannot follow the way QProcess starts a child.
    QList<QByteArray> words{VARROW_PYTHON3, VARROW_SOURCE_DIR "/tools/make_xiso.py", "--quiet"};
    for (const QString& option : options) words << option.toUtf8();
    words << QFile::encodeName(source) << QFile::encodeName(image);
    std::vector<char*> argv;
    for (QByteArray& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return image;
}

QString InstallTree::FixtureDisc() { return QStringLiteral(VARROW_SOURCE_DIR "/tests/launcher/setup_disc"); }

void InstallTree::AcceptFixtureRelease() {
    QFile xbe(FixtureDisc() + "/default.xbe");
    if (!xbe.open(QIODevice::ReadOnly)) return;
    install::testing::AddRelease(
        QString::fromLatin1(QCryptographicHash::hash(xbe.readAll(), QCryptographicHash::Sha1).toHex()),
        "USA");
}

QStringList TreeDigest(const QString& dir) {
    QStringList lines;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile f(file);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (f.open(QIODevice::ReadOnly)) hash.addData(&f);
        lines << QDir(dir).relativeFilePath(file) + " " + hash.result().toHex();
    }
    lines.sort();
    return lines;
}

QString Sha256Sum(const QString& file) {
    QProcess sum;
    sum.start("sha256sum", {file});
    if (!sum.waitForFinished(60000)) return {};
    return QString::fromLatin1(sum.readAllStandardOutput()).section(' ', 0, 0);
}

ProgressRecorder::ProgressRecorder(QProgressBar* bar) {
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [this, bar](int value) {
        if (bar->maximum() == 100 && value >= 0) seen.append(value);
    });
}

bool ProgressRecorder::Rising() const {
    for (qsizetype i = 1; i < seen.size(); ++i)
        if (seen[i] < seen[i - 1]) return false;
    return true;
}

}  // namespace setup_test
