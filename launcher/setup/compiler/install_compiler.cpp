#include "launcher/setup/compiler/install_compiler.h"

#include "launcher/setup/compiler/compiler_unpack.h"
#include "launcher/setup/folders/install.h"
#include "launcher/setup/folders/work_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "launcher/files/open/folder.h"

namespace install {

QString CompilerArchiveName() {
    return QStringLiteral("zig-x86_64-linux-0.16.0.tar.xz");
}

QString CompilerSha256() {
    return QStringLiteral("70e49664a74374b48b51e6f3fdfbf437f6395d42509050588bd49abe52ba3d00");
}

QString CompilerHost() {
    return QStringLiteral("ziglang.org");
}

QString CompilerUrl() {
    return QStringLiteral("https://") + CompilerHost() + QStringLiteral("/download/0.16.0/") +
           CompilerArchiveName();
}

qint64 CompilerDownloadBytes() {
    return 55478392;
}

QString OfflineCompiler() {
    const QString path = Root() + QLatin1Char('/') + CompilerArchiveName();
    return QFileInfo(path).isFile() ? path : QString();
}

QString BundledCompiler() {
    const QString dir = Shipped(QStringLiteral("zig"));
    if (dir.isEmpty())
        return {};
    const QFileInfo zig(dir + QStringLiteral("/zig"));  // QFileInfo follows links
    return zig.isFile() && zig.isExecutable() ? dir : QString();
}

bool CompilerReady() {
    QFile stamp(CompilerDir() + QStringLiteral("/sha256.txt"));
    if (!stamp.open(QIODevice::ReadOnly))
        return false;
    return QString::fromLatin1(stamp.readAll()).trimmed() == CompilerSha256();
}

bool UnpackCompiler(const QString& archive, QString* error) {
    // The install folder is where the user keeps the launcher, and the work folder in it may be
    // a link the user made; below it the folders on the way to the compiler folder are the
    // launcher's and are never reached through a link.
    const auto parent = [](QString* why) {
        const files::Folder work = OpenWorkFolder(why);
        if (!work.valid()) return files::Folder();
        return work.Make(QFile::encodeName(QDir(WorkDir()).relativeFilePath(
                             QFileInfo(CompilerDir()).path())),
                         why);
    };
    return UnpackCompilerInto(parent, CompilerDir(), archive, CompilerSha256(), error);
}

}  // namespace install
