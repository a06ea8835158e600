// Any bytes as settings.toml: loading never crashes, and a document that loads is saved as a
// file that loads again and saves to the same bytes.
#include <cstdint>
#include <cstdlib>

#include <QFile>

#include "launcher/settings/config.h"
#include "tests/kit/private_qt_dir.h"

namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) std::abort();
    return file.readAll();
}

// Checked to be inside the private folder before anything is written.
const private_tmp::QtDir& Scratch() {
    static const private_tmp::QtDir scratch("config fuzzer", QStringLiteral("config_fuzz-XXXXXX"));
    return scratch;
}

}  // namespace

// The scratch folders go to a tmpfs that ends with the process, however it ends.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    private_tmp::Make("config fuzzer", *argc, *argv);
    Scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString path = Scratch().filePath(QStringLiteral("settings.toml"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    Config config;
    if (!config.Load(path)) return 0;
    config.SetKeys(QStringLiteral("player1.keys.b"), {QStringLiteral("E"), QStringLiteral("Mouse 2")});
    QString error;
    // Every document that loads has a text that loads as the same document.
    if (!config.Save(&error)) std::abort();
    const QByteArray first = ReadAll(path);
    Config again;
    if (!again.Load(path) || !again.Save()) std::abort();
    if (ReadAll(path) != first) std::abort();
    return 0;
}
