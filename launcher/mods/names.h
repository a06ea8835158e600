#pragma once
// File names as the mods engine keeps them. A name's bytes are decoded as UTF-8 where they are
// UTF-8; every other byte becomes one character of U+DC80..U+DCFF, the escape Python gives such
// names too. So every name goes back to exactly the bytes it came from, and into the manifest's
// JSON text and out of it unchanged, whatever the file system holds
// (a leading byte-order mark included).

#include <QByteArray>
#include <QString>

namespace mods {

QString NameOfBytes(const char* bytes, qsizetype size);

QByteArray BytesOfName(const QString& name);

// The name with its letters in lower case and its escaped bytes kept as they are (Qt's own
// lower-casing turns them into U+FFFD), for matching names without regard to letter case.
QString LowerName(const QString& name);

}  // namespace mods
