// Random images through the launcher's disc check and, when they are small, its extraction.
// The input is the image from the volume descriptor on (disc_fuzz_image.h).

#include "launcher/setup/disc/install_disc.h"
#include "tests/tools/disc_fuzz_image.h"

#include <QDir>
#include <QString>

#include <atomic>
#include <cstdint>
#include <string>

using disc_fuzz::WorkDir;

// The scratch folders go to a tmpfs that ends with the process, however it ends.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    private_tmp::Make("disc fuzzer");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string image = disc_fuzz::WriteImage(data, size);

    const install::Disc disc = install::CheckIso(QString::fromStdString(image));
    if (disc.files > 0 && disc.files <= 256 && disc.bytes <= (1 << 20)) {
        const QString out = QString::fromStdString(WorkDir() + "/out");
        std::atomic<bool> cancel{false};
        QString error;
        install::ExtractIso(QString::fromStdString(image), out, {}, cancel, &error);
        // Whatever the names on the disc, nothing may appear beside the destination.
        const QStringList beside = QDir(QString::fromStdString(WorkDir())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QString& name : beside) {
            if (name != "image.iso" && name != "out")
                abort();
        }
        QDir(out).removeRecursively();
    }
    return 0;
}
