// Random images through the launcher's disc check and, when they are small, its extraction.
// The input is the image from the volume descriptor on: the harness puts it at 0x10000, so
// mutations land on the descriptor, the tables and the data rather than on 64 KiB of zeros.

#include "launcher/install_disc.h"

#include <QDir>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A plain array: it outlives every exit handler, the one that removes the folder included.
char g_work_dir[] = "/tmp/varrow-disc-fuzz-XXXXXX";

std::string WorkDir() {
    static const bool made = [] {
        if (!mkdtemp(g_work_dir))
            abort();
        atexit([] { std::filesystem::remove_all(g_work_dir); });
        return true;
    }();
    (void)made;
    return g_work_dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string image = WorkDir() + "/image.iso";
    const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, 0x10000) != 0 || pwrite(fd, data, size, 0x10000) != ssize_t(size))
        abort();
    close(fd);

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
