#pragma once
// Shared pieces of the compiler toolchain tests: running the outside tools that serve as
// oracles and fixture makers, and comparing folder trees.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>

namespace compiler_test {

// The install root the test's main points APPIMAGE at, and the APPDIR it sets.
QString InstallRoot();
QString AppDir();

// Runs program and returns its exit code (-1 when it could not run); stdout and stderr go
// to *output when given.
int Run(const QString& program, const QStringList& args, QString* output = nullptr);
// bash -c script, failing the current test when it does not exit with 0.
void Shell(const QString& script);

// Writes a hostile or unusual archive with the fixture script (see compiler_fixtures.py).
void MakeFixture(const QString& kind, const QString& out, const QString& outside);
// SHA-256 of a file as sha256sum prints it.
QString Sha256Of(const QString& file);

QByteArray ReadAll(const QString& path);
void WriteFile(const QString& path, const QByteArray& bytes);

// Every entry below root, links not followed: relative path -> type, mode, link count,
// link target or content digest. Two equal snapshots mean nothing changed.
std::map<QString, QString> Snapshot(const QString& root);

}  // namespace compiler_test
