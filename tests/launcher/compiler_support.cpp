#include "compiler_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace compiler_test {

int Run(const QString& program, const QStringList& args, QString* output) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(30000))
        return -1;
    process.closeWriteChannel();
    process.waitForFinished(-1);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void Shell(const QString& script) {
    QString output;
    const int code = Run(QStringLiteral("bash"), {QStringLiteral("-euc"), script}, &output);
    ASSERT_EQ(code, 0) << output.toStdString();
}

void MakeFixture(const QString& kind, const QString& out, const QString& outside) {
    QString output;
    const int code = Run(QStringLiteral(VARROW_PYTHON),
                         {QStringLiteral(VARROW_SOURCE_DIR "/tests/launcher/compiler_fixtures.py"),
                          kind, out, outside},
                         &output);
    ASSERT_EQ(code, 0) << output.toStdString();
}

QString Sha256Of(const QString& file) {
    QString output;
    EXPECT_EQ(Run(QStringLiteral("sha256sum"), {file}, &output), 0);
    return output.section(QLatin1Char(' '), 0, 0);
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

std::map<QString, QString> Snapshot(const QString& root) {
    std::map<QString, QString> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        QString what =
            QString::asprintf("%o %lu ", unsigned(st.st_mode), (unsigned long)st.st_nlink);
        if (S_ISLNK(st.st_mode)) {
            char target[4096] = {};
            const ssize_t n =
                ::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
            what += QString::fromLocal8Bit(target, n < 0 ? 0 : n);
        } else if (S_ISREG(st.st_mode))
            what += QString::fromLatin1(
                QCryptographicHash::hash(ReadAll(path), QCryptographicHash::Sha256).toHex());
        entries[QDir(root).relativeFilePath(path)] = what;
    }
    return entries;
}

}  // namespace compiler_test
