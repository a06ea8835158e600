#include "launcher/settings/ini.h"

#include <QSettings>

#include "launcher/setup/folders/install.h"

namespace ini {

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

}  // namespace ini
