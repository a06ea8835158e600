// Outside input of the decensor mod: any bytes as the release feed, and any bytes as the
// downloaded archive. No crash; the feed never yields an address that is not https; the
// archive's reading writes nothing outside its destination.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "launcher/mods/decensor.h"
#include "tests/kit/private_qt_dir.h"

namespace {

void Feed(const QByteArray& bytes) {
    const Decensor::Release release = decensor::ReadFeed(bytes);
    if (!release.url.isEmpty() && QUrl(release.url).scheme() != QLatin1String("https")) std::abort();
    if (release.sha256 != release.sha256.toLower() || release.published.size() > 10) std::abort();
}

// Checked to be inside the private folder before anything is written.
const private_tmp::QtDir& Scratch() {
    static const private_tmp::QtDir scratch("decensor fuzzer", QStringLiteral("decensor_fuzz-XXXXXX"));
    return scratch;
}

void Archive(const QByteArray& bytes) {
    const private_tmp::QtDir& scratch = Scratch();
    const QString archive = scratch.filePath("download.part");
    const QString staging = scratch.filePath("staging");
    QDir(staging).removeRecursively();
    QFile file(archive);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) std::abort();
    file.close();
    QString error;
    const int count = decensor::Extract(archive, staging, &error, {1 << 20, 64});
    if ((count < 0) == error.isEmpty()) std::abort();
    // Only the archive and the staging folder stand in the scratch folder; no links anywhere.
    QDirIterator it(scratch.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().isSymLink()) std::abort();
        if (path != archive && path != staging && !path.startsWith(staging + "/dvddata")) std::abort();
    }
}

}  // namespace

// The scratch folders go to a tmpfs that ends with the process, however it ends.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    private_tmp::Make("decensor fuzzer", *argc, *argv);
#ifndef DECENSOR_FUZZ_FEED
    Scratch();
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
#ifdef DECENSOR_FUZZ_FEED
    Feed(bytes);
#else
    Archive(bytes);
#endif
    return 0;
}
