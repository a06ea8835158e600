#include "launcher/settings/ini.h"

#include <QSettings>

#include "launcher/mods/names.h"
#include "launcher/setup/folders/install.h"

namespace ini {

namespace {

// No file name holds '/', so no name stored as it is starts with this.
const QString kBytesPrefix = QStringLiteral("bytes/");

// Whether the INI text gives name back unchanged: valid UTF-16 (an escaped byte is a lone
// surrogate) without a byte-order mark, which reading drops at the start of a value.
bool KeptAsText(const QString& name) {
    return name.isValidUtf16() && !name.contains(QChar(0xFEFF));
}

}  // namespace

QVariant ReadFrom(const QString& file, const QString& key, const QVariant& fallback) {
    const QSettings settings(file, QSettings::IniFormat);
    return settings.value(key, fallback);
}

QVariant Read(const QString& key, const QVariant& fallback) {
    return ReadFrom(install::IniFile(), key, fallback);
}

bool Write(const QString& key, const QVariant& value) {
    QSettings settings(install::IniFile(), QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

QStringList ReadNames(const QString& key) {
    QStringList names = Read(key).toStringList();
    for (QString& name : names) {
        if (!name.startsWith(kBytesPrefix)) continue;
        const QByteArray bytes =
            QByteArray::fromPercentEncoding(name.sliced(kBytesPrefix.size()).toLatin1());
        name = mods::NameOfBytes(bytes.constData(), bytes.size());
    }
    return names;
}

bool WriteNames(const QString& key, const QStringList& names) {
    QStringList stored;
    stored.reserve(names.size());
    for (const QString& name : names) {
        stored.append(KeptAsText(name)
                          ? name
                          : kBytesPrefix +
                                QString::fromLatin1(mods::BytesOfName(name).toPercentEncoding()));
    }
    return Write(key, stored);
}

}  // namespace ini
