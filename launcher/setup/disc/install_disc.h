#pragma once
// The launcher's reader of original-Xbox disc images (XDVDFS): checks that an image is a
// supported release of the game and extracts its files into a folder.

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>

#include "launcher/files/open/folder.h"

namespace install {

// Outcome of CheckIso. files and bytes are filled once the folder tree was read, also when a
// later step fails.
struct Disc {
    bool ok = false;
    QString error;
    QString sha1;    // SHA-1 of default.xbe, 40 lower-case hex digits
    QString region;  // "USA" or "Europe" for a supported digest
    qint64 bytes = 0;
    qint64 files = 0;
};

using ExtractProgress = std::function<void(qint64 done, qint64 total)>;

Disc CheckIso(const QString& image);

// Copies every file of the image below dest and creates every folder, empty ones too. Runs on a worker thread; cancel is read before
// every chunk and progress (which may be empty) is called after every chunk. dest is made when
// missing and followed to wherever it leads; below it nothing is reached through a link.
bool ExtractIso(const QString& image, const QString& dest, const ExtractProgress& progress,
                std::atomic<bool>& cancel, QString* error);

// The same into the open folder dest: every folder and file is made through its descriptor one
// folder at a time, and a link met below it (standing there, or swapped in meanwhile) is
// refused, never followed or written through. Messages name dest.path().
bool ExtractIsoInto(const QString& image, const files::Folder& dest,
                    const ExtractProgress& progress, std::atomic<bool>& cancel, QString* error);

// The game's default.xbe in folder: the regular file (links followed) named default.xbe in any
// letter case; of several, the one whose name comes first in byte order, the same one that
// CheckIso reads on the disc. Empty when there is none.
QString FindXbe(const QString& folder);

// The region of a supported default.xbe digest (exact, lower-case), else a null string.
QString XbeRelease(const QString& sha1);
bool SupportedXbe(const QString& sha1);

// The storage volume that holds path: its root path and the bytes available to this user, -1
// when the volume cannot be read.
struct StorageSpace {
    QString root;
    qint64 available = -1;
};
StorageSpace SpaceOf(const QString& path);

#ifdef VARROW_DISC_TEST_RELEASES
// Test builds only: accept one more digest as a release, so the success road can be tested
// with images made on the spot. The shipped launcher has no such entry point.
namespace testing {
void AddRelease(const QString& sha1, const QString& region);
void ClearReleases();
// Every volume reports this many bytes available; a negative figure reads the real volume. Runs
// then do not depend on the free space of the machine that runs the tests.
void SetAvailableSpace(qint64 bytes);
}  // namespace testing
#endif

}  // namespace install
