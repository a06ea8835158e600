#pragma once
// A QTemporaryDir inside the fuzzer's private folder (private_tmp.h), checked to be there before
// anything is written: made, inside the folder by its canonical path, and on the folder's own file
// system. A fuzzer that cannot have one ends at once, saying why, and writes nothing anywhere.
// Make it in LLVMFuzzerInitialize, right after private_tmp::Make.

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "tests/kit/private_tmp.h"

namespace private_tmp {

class QtDir {
public:
    // name_template as QTemporaryDir takes it, made in Qt's temporary path.
    QtDir(const char* who, const QString& name_template)
        : dir_(QDir::tempPath() + QLatin1Char('/') + name_template) {
        const QString why = WhyNotInside();
        if (why.isEmpty()) return;
        std::fprintf(stderr, "%s: no scratch folder in the private folder: %s\n", who,
                     qPrintable(why));
        if (dir_.isValid()) dir_.remove();  // made, but elsewhere: nothing stays there
        std::exit(1);
    }

    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QString WhyNotInside() const {
        if (Folder().empty()) return QStringLiteral("private_tmp::Make was not called");
        if (!dir_.isValid())
            return QStringLiteral("QTemporaryDir under %1: %2").arg(QDir::tempPath(), dir_.errorString());
        const QString folder = QFileInfo(QString::fromStdString(Folder().string())).canonicalFilePath();
        const QString made = QFileInfo(dir_.path()).canonicalFilePath();
        if (folder.isEmpty() || folder == QLatin1String("/") ||
            !made.startsWith(folder + QLatin1Char('/')))
            return QStringLiteral("%1 is not inside %2").arg(made, folder);
        struct stat in{}, of{};
        if (stat(Folder().c_str(), &of) != 0 || stat(QFile::encodeName(made).constData(), &in) != 0 ||
            in.st_dev != of.st_dev)
            return QStringLiteral("%1 is not on the file system of %2").arg(made, folder);
        return {};
    }

    QTemporaryDir dir_;
};

}  // namespace private_tmp
