#pragma once
// The install folder and the files the launcher keeps in it. Every path the launcher works
// with starts from these functions; none of them creates anything unless it says so.

#include <QString>
#include <QtGlobal>

namespace install {

// The folder of the file named by APPIMAGE when that is non-empty, else the launcher's folder.
QString Root();
QString IniFile();      // Root + "/launcher.ini"
QString GameDir();      // Root + "/game"
QString Assets();       // GameDir + "/assets"
QString ModsDir();      // Root + "/mods"
QString WorkDir();      // Root + "/build"
QString GameExe();      // GameDir + "/Game"
QString CompilerDir();  // WorkDir + "/toolchain/linux-linux"

// A file or folder the launcher's package carries, or empty when none of the places holds it.
QString Shipped(const QString& name);
// The same search with the launcher's folder and APPDIR given, so it can be checked anywhere.
QString FindShipped(const QString& exe_dir, const QString& app_dir, const QString& name);

QString SetupTool();    // the shipped "setup-linux", else Root + "/setup-linux"
QString LicensesDir();  // the shipped "licenses" folder, or empty

bool GameBuilt();
bool GamescopeSession();

// Bytes in the regular files below dir, hidden ones included; symbolic links are neither
// followed nor counted. 0 for a missing folder.
qint64 FolderSize(const QString& dir);

// Creates the game folder and its portable.txt marker; an existing marker is left alone.
void MakePortable();

// SHA-256 of a whole file as 64 lower-case hex digits; empty when it cannot be read.
QString HashFile(const QString& path);
// The setup tool's digest, computed once per run.
QString KitId();
void MarkKitBuilt();
bool KitChanged();
// Whether the stamp in launcher.ini differs from kit; false for an empty kit.
bool StampDiffers(const QString& kit);

}  // namespace install
