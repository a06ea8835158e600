#pragma once
// launcher.ini: opened anew for every read and write so that each reader sees the last write.

#include <QString>
#include <QVariant>

namespace ini {

// The value of key in install::IniFile(), or fallback when the file or the key is missing.
QVariant Read(const QString& key, const QVariant& fallback = {});
// Stores key in install::IniFile(); false when the file could not be written.
bool Write(const QString& key, const QVariant& value);

// The same read on an INI file given by path.
QVariant ReadFrom(const QString& file, const QString& key, const QVariant& fallback = {});

}  // namespace ini
