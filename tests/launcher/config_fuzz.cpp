// Any bytes as settings.toml: loading never crashes, and a document that loads is saved as a
// file that loads again and saves to the same bytes.
#include <cstdint>
#include <cstdlib>

#include <QFile>
#include <QTemporaryDir>

#include "launcher/config.h"

namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) std::abort();
    return file.readAll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("settings.toml"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    Config config;
    if (!config.Load(path)) return 0;
    config.SetKeys(QStringLiteral("player1.keys.b"), {QStringLiteral("E"), QStringLiteral("Mouse 2")});
    QString error;
    if (!config.Save(&error)) {
        // Only a key that no TOML text can hold faithfully may refuse the save.
        if (error != QStringLiteral("a key in the settings cannot be written as TOML")) std::abort();
        return 0;
    }
    const QByteArray first = ReadAll(path);
    Config again;
    if (!again.Load(path) || !again.Save()) std::abort();
    if (ReadAll(path) != first) std::abort();
    return 0;
}
