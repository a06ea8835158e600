// The mods engine on a mod of a few thousand files: applying it against `cp -r` of the same
// files, and an unchanged re-sync against a bare stat walk of the assets and mod trees. Prints
// each time as a multiple of its reference measured in the same run.
// The operations take turns within each round, and which of a pair goes first alternates from
// round to round, so that the disc's write-back of earlier rounds and the machine's other work
// fall on both sides alike; the median round stands for each. [--rounds N] changes the number.
#include "launcher/mods/mods.h"

#include "bench/ratios.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <ftw.h>

namespace {

constexpr int kFolders = 30;
constexpr int kFilesPerFolder = 100;

struct Setup {
    QTemporaryDir dir;
    QString assets = dir.filePath("assets");
    QString mods = dir.filePath("mods");
    QString mod = mods + "/big";
    QString copy = dir.filePath("copy");
    QList<mods::Mod> enabled;

    Setup() {
        QByteArray bytes(32 << 10, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 + (i >> 7));
        Write(assets + "/default.xbe", bytes.left(4096));
        for (int f = 0; f < kFolders; ++f)
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const QString path = QString("/dvddata/part%1/file%2.bin").arg(f).arg(i);
                const int size = 1024 + (f * kFilesPerFolder + i) * 7919 % (31 << 10);
                Write(assets + path, bytes.left(size));
                Write(mod + path, bytes.mid(1, size));
            }
        enabled = mods::List(mods);
    }
    static void Write(const QString& path, const QByteArray& data) {
        QDir().mkpath(path.left(path.lastIndexOf('/')));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) std::abort();
    }
};

Setup& Fixture() {
    static Setup setup;
    return setup;
}

bool g_failed = false;

void Check(const mods::SyncResult& result) {
    if (result.ok) return;
    std::fprintf(stderr, "mods_sync_bench: %s\n", result.error.toLocal8Bit().constData());
    g_failed = true;
}

double Seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

template <class Work>
double Timed(Work&& work) {
    const double start = Seconds();
    work();
    return Seconds() - start;
}

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int Visit(const char*, const struct stat*, int, FTW*) { return 0; }

struct Times {
    std::vector<double> apply, copy, unchanged, walk;
};

// One round: the apply and the copy, each from its empty start, then two unchanged re-syncs
// and two stat walks, taking turns.
void Round(Setup& s, const std::string& copy_command, bool ours_first, Times& t) {
    const auto apply = [&] {
        Check(mods::Sync(s.assets, {}, {}));
        t.apply.push_back(Timed([&] { Check(mods::Sync(s.assets, s.enabled, {})); }));
    };
    const auto copy = [&] {
        QDir(s.copy).removeRecursively();
        t.copy.push_back(Timed([&] {
            if (std::system(copy_command.c_str()) != 0) {
                std::fprintf(stderr, "mods_sync_bench: cp -r failed\n");
                g_failed = true;
            }
        }));
    };
    const QByteArray assets = s.assets.toLocal8Bit(), mod = s.mod.toLocal8Bit();
    const auto unchanged = [&] {
        t.unchanged.push_back(Timed([&] { Check(mods::Sync(s.assets, s.enabled, {})); }));
    };
    const auto walk = [&] {
        t.walk.push_back(Timed([&] {
            nftw(assets.constData(), Visit, 64, FTW_PHYS);
            nftw(mod.constData(), Visit, 64, FTW_PHYS);
        }));
    };
    if (ours_first) {
        apply();
        copy();
    } else {
        copy();
        apply();
    }
    for (int i = 0; i < 2; ++i) {
        if (ours_first) {
            unchanged();
            walk();
        } else {
            walk();
            unchanged();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 11;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: mods_sync_bench [--rounds N]\n");
            return 2;
        }
    }
    Setup& s = Fixture();
    const std::string copy_command =
        "cp -r '" + s.mod.toStdString() + "' '" + s.copy.toStdString() + "'";
    const double load_before = bench_ratios::LoadAverage();
    Times t;
    // One round unmeasured: the trees' pages and folders cached, the state folder made.
    Round(s, copy_command, true, t);
    t = {};
    for (int round = 0; round < rounds; ++round) Round(s, copy_command, round % 2 == 0, t);
    if (g_failed) return 1;
    // Both trees live on the disc the machine's other work uses too: the figures mean most
    // beside the load they were taken under.
    std::printf("load average (1 min) before %.2f, after %.2f; medians of %d rounds\n",
                load_before, bench_ratios::LoadAverage(), rounds);
    // At least 0.7 of cp's throughput; at most twice the walk.
    bench_ratios::PrintRatio({"mods apply", "cp -r", 1 / 0.7}, Median(t.apply), Median(t.copy));
    bench_ratios::PrintRatio({"unchanged re-sync", "stat walk", 2.0}, Median(t.unchanged),
                             Median(t.walk));
    return 0;
}
