#pragma once
// launcher.ini: opened anew for every read and write so that each reader sees the last write.

#include <QString>
#include <QStringList>
#include <QVariant>

namespace ini {

// The value of key in install::IniFile(), or fallback when the file or the key is missing.
QVariant Read(const QString& key, const QVariant& fallback = {});
// Stores key in install::IniFile(); false when the file could not be written.
bool Write(const QString& key, const QVariant& value);

// The same read on an INI file given by path.
QVariant ReadFrom(const QString& file, const QString& key, const QVariant& fallback = {});

// A list of file names (never holding '/') in key, as the mods engine keeps names: a byte that
// is not UTF-8 as its escape, a leading byte-order mark kept (launcher/mods/names.h). The INI
// text cannot carry either (it is read as UTF-8, and a mark at a value's start is dropped), so
// such a name is stored as "bytes/" and its bytes percent-encoded; every other name is stored
// as it is, as before, so that lists written earlier read as they did.
QStringList ReadNames(const QString& key);
bool WriteNames(const QString& key, const QStringList& names);

}  // namespace ini
