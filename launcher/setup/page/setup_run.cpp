// The install road of the setup page: checks, compiler, disc extraction, the setup tool's run
// with its output turned into progress, and the end of the run.
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <memory>

#include "launcher/mods/assets_lock.h"
#include "launcher/settings/ini.h"
#include "launcher/setup/disc/assets_staging.h"
#include "launcher/setup/folders/install.h"
#include "launcher/setup/compiler/install_compiler.h"
#include "launcher/setup/disc/install_disc.h"
#include "launcher/setup/compiler/reachability.h"
#include "launcher/setup/page/setup_texts.h"
#include "launcher/setup/page/setuppage.h"
#include "launcher/setup/folders/work_folder.h"

namespace {

constexpr char kIsoKey[] = "setup/iso";
constexpr qint64 kBuildSpace = 3221225472;  // 3 GiB for the build besides the disc's files
// How often the swap of the extracted files tries again while another flow holds the old ones.
constexpr int kLockRetryMs = 200;

QString Cancelled() { return SetupPage::tr("Cancelled."); }

}  // namespace

void SetupPage::Start() {
    if (busy) return;
    const QString image = FieldImage();
    run = std::make_shared<setup::RunRecord>();
    log_view->clear();

    for (const char* program : {"curl", "tar"}) {
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            Finish(false, tr("Setup needs the '%1' program. Install it with your package manager and "
                             "try again.")
                              .arg(program));
            return;
        }
    }

    qint64 needed = kBuildSpace;
    if (!image.isEmpty()) {
        const install::Disc disc = disc_checks.Check(image);
        if (!disc.ok) {
            Finish(false, disc.error);
            return;
        }
        needed += disc.bytes;
        ini::Write(kIsoKey, image);
    }

    const install::StorageSpace volume = install::SpaceOf(install::Root());
    if (volume.available < 0) {
        // An unreadable figure says nothing about the space; the tool reports a full disk itself.
        Log(tr("Could not read the free space on %1; going on without checking it.")
                .arg(QDir::toNativeSeparators(install::Root())));
    } else if (volume.available < needed) {
        Finish(false, tr("Not enough free space on %1: %2 needed, %3 free.")
                          .arg(volume.root, setup::SizeText(needed), setup::SizeText(volume.available)));
        return;
    }

    busy = true;
    Refresh();
    install::ClaimWorkDir();  // before the compiler and the setup tool put anything there
    work_before = install::WorkContents();
    PrepareCompiler([this, image] {
        if (image.isEmpty()) {
            RunSetup();
        } else {
            Extract(image);
        }
    });
}

void SetupPage::PrepareCompiler(const std::function<void()>& then) {
    if (!install::BundledCompiler().isEmpty() || install::CompilerReady()) {
        then();
        return;
    }
    const QString archive = install::OfflineCompiler();
    if (archive.isEmpty()) {
        CheckDownloadSite(then);
        return;
    }
    Step(tr("Unpacking the compiler from %1…").arg(QFileInfo(archive).fileName()), -1);
    Log(tr("Using %1 (no download)").arg(archive));
    const setup::Run record = run;
    worker = setup::StartWorker(
        this,
        [record, archive] {
            QString message;
            record->ok = install::UnpackCompiler(archive, &message);
            record->message = message;
        },
        [this, record, then] {
            worker.join();
            if (record->ok) {
                then();
            } else {
                Finish(false, record->message);
            }
        });
}

void SetupPage::CheckDownloadSite(const std::function<void()>& then) {
    Step(tr("Checking the connection to %1…").arg(install::CompilerHost()), -1);
    network = new QNetworkAccessManager(this);
    reachability = install::CheckCompilerSite(network);
    const setup::Run record = run;
    connect(reachability, &QNetworkReply::finished, this, [this, record, then] {
        QNetworkReply* reply = reachability;
        reply->deleteLater();
        network->deleteLater();
        reachability = nullptr;
        network = nullptr;
        if (record->cancel) {
            Finish(false, Cancelled());
        } else if (install::Reachable(*reply)) {
            then();
        } else {
            Log(install::CompilerHost() + ": " + reply->errorString());
            Finish(false, setup::OfflineHelp());
        }
    });
}

void SetupPage::Extract(const QString& image) {
    Step(tr("Extracting the disc image…"), 0);
    Log(tr("Extracting %1 into %2").arg(image, install::Assets()));
    QString left;
    // Shared with the worker, which writes every file through the folder's descriptor.
    const auto staging = std::make_shared<files::Folder>(install::MakeAssetsStaging(&left));
    if (!staging->valid()) {
        Finish(false, left);
        return;
    }

    const setup::Run record = run;
    // Progress is posted to the page as it changes; the page outlives the worker (its
    // destructor waits), so the posted calls always find it.
    auto report = [this, record, last = -1](qint64 done, qint64 total) mutable {
        const int p = int(done * 100 / std::max<qint64>(total, 1));
        if (p == last) return;
        last = p;
        QMetaObject::invokeMethod(
            this,
            [this, record, p] {
                if (record->cancel || record != run) return;
                Step(tr("Extracting the disc image… %1%").arg(p), p * 35 / 100);
            },
            Qt::QueuedConnection);
    };
    worker = setup::StartWorker(
        this,
        [record, image, staging, report]() mutable {
            QString message;
            record->ok =
                install::ExtractIsoInto(image, *staging, report, record->cancel, &message);
            record->message = message;
        },
        [this, record] {
            worker.join();
            if (!record->ok) {
                QString left;
                if (!install::RemoveAssetsStaging(&left)) Log(left);
                Finish(false, record->message);
                return;
            }
            FinishExtract();
        });
}

void SetupPage::FinishExtract() {
    // The previous assets folder is held while it is replaced: a sync of another launcher
    // there finishes first, and one that waits goes on in the new folder.
    QString error;
    bool busy = false;
    mods::HeldAssets held;
    if (QFileInfo::exists(install::Assets()) || QFileInfo(install::Assets()).isSymLink()) {
        held = mods::HeldAssets::TryTake(install::Assets(), &busy, &error);
        if (busy) {
            Step(mods::BusyText(install::Assets()), 35);
            const setup::Run record = run;
            QTimer::singleShot(kLockRetryMs, this, [this, record] {
                if (record != run) return;
                if (!run->cancel) return FinishExtract();
                QString left;
                if (!install::RemoveAssetsStaging(&left)) Log(left);
                Finish(false, Cancelled());
            });
            return;
        }
        if (!held.held()) Log(error);  // replaced all the same: no sync can hold it either
    }
    // The old folder is moved aside first and removed only once the new one is in place, so a
    // move that fails leaves the previous files where they were.
    QString leftover;
    if (!install::SwapInAssets(mods::kLockName, &error, &leftover)) {
        Log(error);
        QString left;
        if (!install::RemoveAssetsStaging(&left)) Log(left);
        Finish(false, tr("Could not move the extracted files into %1").arg(install::Assets()));
        return;
    }
    if (!leftover.isEmpty()) {
        Log(leftover);
        Log(tr("Could not remove all of the previous files."));
    }
    Log(tr("Extracted."));
    RunSetup();
}

void SetupPage::RunSetup() {
    if (run->cancel) {
        Finish(false, Cancelled());
        return;
    }
    Step(tr("Preparing the build…"), 35);
    install::MakePortable();

    const QString tool = install::SetupTool();
    const QString compiler = install::BundledCompiler();
    shipped_compiler = !compiler.isEmpty();
    const int threads = QThread::idealThreadCount();
    QStringList args{"--cli",      "--source", install::Assets(), "--work", install::WorkDir(),
                     "--game-dir", install::GameDir(), "--jobs", QString::number(threads > 0 ? threads : 1)};
    if (shipped_compiler) args << "--toolchain" << compiler;

    output.Clear();
    process = new QProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setWorkingDirectory(install::Root());
    Log(QFileInfo(tool).fileName() + " " + args.join(' '));

    connect(process, &QProcess::readyReadStandardOutput, this, &SetupPage::SetupOutput);
    connect(process, &QProcess::finished, this, &SetupPage::SetupEnded);
    connect(process, &QProcess::errorOccurred, this, [this, tool](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || !process) return;
        process->deleteLater();
        process = nullptr;
        Finish(false, tr("Could not start %1").arg(tool));
    });
    process->start(tool, args);
    if (process) process->closeWriteChannel();
}

void SetupPage::SetupOutput() {
    if (process) HandleLines(output.Append(process->readAllStandardOutput()));
}

void SetupPage::HandleLines(const QList<setup::OutputLine>& lines) {
    for (const setup::OutputLine& line : lines) {
        const setup::LineEffect effect = setup::Interpret(line);
        if (effect.log) Log(line.text);
        // After Cancel the status keeps saying so until the tool has ended.
        if (effect.step && !run->cancel) Step(effect.step_text, effect.percent);
    }
}

void SetupPage::SetupEnded(int code, QProcess::ExitStatus exit_status) {
    SetupOutput();
    HandleLines(output.Flush());  // a last line without a line end
    process->deleteLater();
    process = nullptr;

    if (run->cancel) {
        Finish(false, Cancelled());
        return;
    }
    if (code != 0 || exit_status != QProcess::NormalExit) {
        Finish(false, shipped_compiler || install::CompilerReady() ? setup::BuildFailed()
                                                                   : setup::OfflineHelp());
        return;
    }
    if (!install::GameBuilt()) {
        Finish(false, setup::BuildFailed());
        return;
    }
    if (shipped_compiler) {
        RecordWork();
        install::RemoveWork();  // only build intermediates are left
    }
    install::MarkKitBuilt();
    Finish(true, tr("The game is ready."));
}
