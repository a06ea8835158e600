// The Mods tab: the decensor box at its top, the list of mod folders with their check boxes
// (the enabled mods, kept in launcher.ini), and ApplyMods, which brings the game's extracted
// files in line with them before every game start.

#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

#include "launcher/mods/decensor.h"
#include "launcher/settings/ini.h"
#include "launcher/window/mainwindow.h"
#include "launcher/mods/mods.h"
#include "launcher/window/mods_sync_steps.h"
#include "launcher/window/off_thread.h"
#include "launcher/settings/paths.h"
#include "launcher/window/window_rows.h"
#include "launcher/window/wrapped_list.h"

namespace {

const char* const kEnabledKey = "mods/enabled";
const char* const kAutoCheckKey = "decensor/autoCheck";
const char* const kDecensorMod = "decensor";
constexpr int kListMinHeight = 96;  // room for two rows; the list grows with the window
constexpr int kDialogDelayMs = 300;
constexpr int kLockRetryMs = 100;  // how often a wait for another launcher tries again
constexpr qint64 kMegabyte = 1000000;
constexpr int kBarSteps = 1000;

QStringList EnabledMods() { return ini::ReadNames(kEnabledKey); }

// Clears a flag when the scope ends, also on an early return.
struct FlagScope {
    explicit FlagScope(bool& flag) : flag(flag) { flag = true; }
    ~FlagScope() { flag = false; }
    bool& flag;
};

}  // namespace

QWidget* MainWindow::BuildMods() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(BuildDecensor());
    layout->addWidget(rows::HintLabel(
        tr("Mods replace game files in the extracted game folder (assets). The originals are set "
           "aside and put back when a mod is turned off; the disc image is never changed. "
           "Changes apply when you press Play or Apply, and the game's cache is cleared so the "
           "new files are used.")));
    mods_list = new WrappedList;
    mods_list->setObjectName("mods_list");
    mods_list->setMinimumHeight(kListMinHeight);
    mods_list->setSpacing(4);
    layout->addWidget(mods_list, 1);
    mods_summary = rows::HintLabel(QString());
    mods_summary->setObjectName("mods_summary");
    layout->addWidget(mods_summary);

    auto* buttons = new QHBoxLayout;
    auto* refresh = new QPushButton(tr("Refresh"));
    connect(refresh, &QPushButton::clicked, this, &MainWindow::RefreshMods);
    buttons->addWidget(refresh);
    auto* open = new QPushButton(tr("Open mods folder"));
    connect(open, &QPushButton::clicked, this, [this] {
        const QString folder = mods_field ? mods_field->text() : QString();
        if (!folder.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
    buttons->addWidget(open);
    buttons->addStretch(1);
    auto* apply = new QPushButton(tr("Apply now"));
    connect(apply, &QPushButton::clicked, this, [this] { ApplyMods(false); });
    buttons->addWidget(apply);
    layout->addLayout(buttons);

    connect(mods_list, &QListWidget::itemChanged, this, &MainWindow::ModChecked);
    return page;
}

QWidget* MainWindow::BuildDecensor() {
    decensor = new Decensor(this);
    decensor->assets_folder = [this] {
        const QString exe = GameExe();
        return exe.isEmpty() ? QString() : paths::FindAssets(exe);
    };
    auto* box = new QGroupBox(tr("Decensor"));
    auto* layout = new QVBoxLayout(box);
    decensor_use = new QCheckBox(tr("Use the decensor mod"));
    decensor_use->setObjectName("decensor_use");
    layout->addWidget(decensor_use);
    layout->addWidget(rows::HintLabel(
        tr("Uncensored single-player subtitles (English, French, Italian, Spanish), from %1. Its "
           "audio is a work in progress: so far only the Grand Murky Blob song and the Brom, Oka "
           "Loka, Gloomwood and Breezeton cutscenes are unbleeped, the rest of the speech is "
           "still bleeped in the mod itself. The launcher downloads its latest release, checks "
           "it against the checksum GitHub lists, and takes only the game files from it: the "
           "release's scripts are never run.")
            .arg(QString(Decensor::kWebHost) + "/" + Decensor::kRepository)));
    decensor_status = new QLabel;
    decensor_status->setObjectName("decensor_status");
    decensor_status->setWordWrap(true);
    layout->addWidget(decensor_status);
    decensor_progress = new QProgressBar;
    decensor_progress->setObjectName("decensor_progress");
    decensor_progress->hide();
    layout->addWidget(decensor_progress);

    auto* row = new QHBoxLayout;
    decensor_auto_check = new QCheckBox(tr("Check for updates when the launcher opens"));
    decensor_auto_check->setObjectName("decensor_auto_check");
    // Checked before the signal is connected, so building the box writes nothing.
    decensor_auto_check->setChecked(ini::Read(kAutoCheckKey, true).toBool());
    row->addWidget(decensor_auto_check);
    row->addStretch(1);
    decensor_check = new QPushButton(tr("Check for updates"));
    decensor_check->setObjectName("decensor_check");
    row->addWidget(decensor_check);
    decensor_download = new QPushButton(tr("Download"));
    decensor_download->setObjectName("decensor_download");
    row->addWidget(decensor_download);
    decensor_cancel = new QPushButton(tr("Cancel"));
    decensor_cancel->setObjectName("decensor_cancel");
    decensor_cancel->hide();
    row->addWidget(decensor_cancel);
    layout->addLayout(row);

    connect(decensor_auto_check, &QCheckBox::toggled, this,
            [](bool on) { ini::Write(kAutoCheckKey, on); });
    connect(decensor_check, &QPushButton::clicked, this, [this] {
        decensor_note = tr("Checking GitHub…");
        decensor->Check();
        RefreshDecensor();
    });
    connect(decensor_download, &QPushButton::clicked, this, [this] {
        if (!decensor->release.url.isEmpty()) decensor->Install(mods_field->text());
        RefreshDecensor();
    });
    connect(decensor_cancel, &QPushButton::clicked, decensor, &Decensor::Cancel);
    connect(decensor_use, &QCheckBox::toggled, this, &MainWindow::DecensorSwitched);
    connect(decensor, &Decensor::Checked, this, &MainWindow::DecensorChecked);
    connect(decensor, &Decensor::Progress, this, &MainWindow::DecensorProgress);
    connect(decensor, &Decensor::Finished, this, &MainWindow::DecensorFinished);
    return box;
}

void MainWindow::AutoCheckDecensor() {
    if (!decensor_auto_check->isChecked() || mods_field->text().isEmpty()) return;
    decensor_note = tr("Checking GitHub…");
    RefreshDecensor();
    QTimer::singleShot(0, decensor, &Decensor::Check);
}

void MainWindow::RefreshMods() {
    // The mods are listed on a thread of their own while the window keeps turning: a refresh
    // asked for meanwhile (a timer, a signal) is done once this one is.
    if (listing_mods) {
        list_mods_again = true;
        return;
    }
    const FlagScope listing(listing_mods);
    do {
        list_mods_again = false;
        FillMods();
    } while (list_mods_again);
}

void MainWindow::FillMods() {
    // A decensor install stopped inside its swap is put back before the rows are shown, with
    // or without the network.
    QString recover_error;
    if (mods_field && !Decensor::Recover(mods_field->text(), &recover_error))
        decensor_note = recover_error;
    const QString exe = GameExe();
    const paths::AssetsSearch search =
        exe.isEmpty() ? paths::AssetsSearch() : paths::SearchAssets(exe);
    const QString assets = search.folder;
    const QString unreachable = search.Unreachable();
    const QString folder = mods_field ? mods_field->text() : QString();
    // A state that cannot be read is said as such: never as the originals, nor as not applied.
    // Clicks wait until the rows they aim at are there.
    struct Listing {
        QStringList applied;
        QString unknown;
        QList<mods::Mod> mods;
        QString list_error;
    };
    const Listing listed = off_thread::Run(
        [&] {
            Listing result;
            result.unknown = unreachable;
            if (!assets.isEmpty()) result.applied = mods::Applied(assets, &result.unknown);
            result.mods = mods::List(folder, &result.list_error);
            return result;
        },
        QEventLoop::ExcludeUserInputEvents);
    const QStringList& applied = listed.applied;
    const QString& unknown = listed.unknown;
    loading = true;
    mods_list->clear();
    const QStringList enabled = EnabledMods();
    for (const mods::Mod& mod : listed.mods) {
        QString text = mod.name.left(1).toUpper() + mod.name.mid(1);
        if (!mod.description.isEmpty()) text += "\n" + mod.description;
        text += "\n" + tr("%n file(s)", nullptr, mod.files) +
                (!unknown.isEmpty()             ? tr(" · applied or not: unknown")
                 : applied.contains(mod.name) ? tr(" · applied")
                                              : tr(" · not applied"));
        auto* item = new QListWidgetItem(text, mods_list);
        item->setData(Qt::UserRole, mod.name);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(enabled.contains(mod.name) ? Qt::Checked : Qt::Unchecked);
    }
    if (decensor_use) {
        decensor_use->setChecked(enabled.contains(kDecensorMod));
        RefreshDecensor();
    }

    if (!unknown.isEmpty()) {
        mods_summary->setText(unknown);
    } else if (!listed.list_error.isEmpty()) {
        mods_summary->setText(listed.list_error);
    } else if (mods_list->count() == 0) {
        mods_summary->setText(
            tr("No mods in the mods folder. A mod is a folder laid out like the game's files "
               "(dvddata/…), with an optional mod.txt describing it."));
    } else if (!paths::AssetsExtracted(assets)) {
        mods_summary->setText(tr("Mods need the game's extracted files in the assets folder."));
    } else if (applied.isEmpty()) {
        mods_summary->setText(tr("The game's files are the originals."));
    } else {
        mods_summary->setText(tr("Applied now: %1").arg(applied.join(", ")));
    }
    loading = false;
}

void MainWindow::ModChecked(QListWidgetItem*) {
    if (loading) return;
    // The rows replace the list whole: names without a row (a folder that is gone, the
    // decensor mod before it is installed) drop out.
    QStringList enabled;
    for (int i = 0; i < mods_list->count(); ++i) {
        const QListWidgetItem* row = mods_list->item(i);
        if (row->checkState() == Qt::Checked) enabled << row->data(Qt::UserRole).toString();
    }
    ini::WriteNames(kEnabledKey, enabled);
    // The rows already say what is there: a tick lists nothing again, it only brings the
    // decensor switch and box into line.
    if (decensor_use) {
        const FlagScope filling(loading);
        decensor_use->setChecked(enabled.contains(kDecensorMod));
    }
    RefreshDecensor();
}

void MainWindow::SetModEnabled(const QString& name, bool on) {
    QStringList enabled = EnabledMods();
    enabled.removeAll(name);
    if (on) enabled << name;
    ini::WriteNames(kEnabledKey, enabled);
}

void MainWindow::DecensorSwitched(bool on) {
    if (loading) return;
    SetModEnabled(kDecensorMod, on);
    const QString folder = mods_field->text();
    if (on && !Decensor::Installed(folder) && !decensor->busy) {
        if (!decensor->release.url.isEmpty()) {
            decensor->Install(folder);
        } else {
            install_after_check = true;
            decensor_note = tr("Checking GitHub…");
            decensor->Check();
        }
    }
    RefreshMods();
}

void MainWindow::DecensorChecked(bool ok, const QString& error) {
    decensor_note = ok ? QString() : tr("Could not check for updates: %1").arg(error);
    if (ok && install_after_check && decensor->UpdateAvailable(mods_field->text())) {
        decensor->Install(mods_field->text());
    }
    install_after_check = false;
    RefreshDecensor();
}

void MainWindow::DecensorProgress(const QString& stage, qint64 done, qint64 total) {
    decensor_progress->show();
    if (total > 0) {
        decensor_progress->setFormat(stage + "  %p%");
        decensor_progress->setRange(0, kBarSteps);
        decensor_progress->setValue(int(done * kBarSteps / total));
    } else {
        decensor_progress->setFormat(stage);
        decensor_progress->setRange(0, 0);
    }
    RefreshDecensor();
}

void MainWindow::DecensorFinished(bool ok, const QString& message) {
    decensor_progress->hide();
    decensor_note =
        ok ? message + " " + tr("It is put in place when you press Play or Apply now.") : message;
    RefreshMods();
    RefreshDecensor();
    if (!ok && !Decensor::Cancelled(message)) {
        QMessageBox::warning(this, tr("Decensor"), message);
    }
}

void MainWindow::RefreshDecensor() {
    if (!decensor) return;
    const QString folder = mods_field ? mods_field->text() : QString();
    const bool busy = decensor->busy;
    const bool installed = Decensor::Installed(folder);
    const QString version = Decensor::InstalledVersion(folder);
    const Decensor::Release& release = decensor->release;
    const bool known = !release.url.isEmpty();
    const bool update = known && decensor->UpdateAvailable(folder);

    QStringList lines;
    if (folder.isEmpty()) {
        lines << tr("Set a mods folder in the Launcher tab first.");
    } else if (installed && !version.isEmpty()) {
        lines << tr("Installed: version %1.").arg(version);
    } else if (installed) {
        lines << tr("Installed: a copy of unknown version (added by hand).");
    } else {
        lines << tr("Not downloaded yet.");
    }
    if (known && update) {
        lines << tr("Latest release: %1 (%2, %3 MB) — %4.")
                     .arg(release.tag, release.published,
                          QString::number(release.size / kMegabyte),
                          installed ? tr("update available") : tr("ready to download"));
    } else if (known) {
        lines << tr("Latest release: %1 — up to date.").arg(release.tag);
    }
    if (!decensor_note.isEmpty()) lines << decensor_note;
    decensor_status->setText(lines.join("\n"));

    const bool cancellable = busy && decensor_progress->isVisible();
    decensor_use->setEnabled(!folder.isEmpty());
    decensor_check->setEnabled(!busy && !folder.isEmpty());
    decensor_download->setVisible(!cancellable && (!known || update));
    decensor_download->setEnabled(!busy && update);
    decensor_download->setText(!known     ? tr("Download")
                               : installed ? tr("Update to %1").arg(release.tag)
                                           : tr("Download %1").arg(release.tag));
    decensor_cancel->setVisible(cancellable);
    SyncPlay();
}

bool MainWindow::DecensorDownloading() const { return decensor && decensor->downloading; }

// The event loop runs until the next try at the game's files is due; false when the wait's
// Cancel was pressed (or its box closed, or the window) meanwhile.
bool MainWindow::WaitAMoment(QProgressDialog& dialog) {
    if (dialog.wasCanceled()) return false;
    QEventLoop pause;
    QTimer::singleShot(kLockRetryMs, &pause, &QEventLoop::quit);
    connect(&dialog, &QProgressDialog::canceled, &pause, &QEventLoop::quit);
    pause.exec();
    return !dialog.wasCanceled();
}

bool MainWindow::ApplyMods(bool quiet) {
    // A click on Apply now or PLAY that the progress callback's event processing delivers
    // must not start a second sync over the files the first one is moving.
    if (syncing) return false;
    // The decensor install swaps its folder in on this thread: landing inside the sync's event
    // processing, it would change a mod under the sync.
    if (DecensorDownloading()) {
        SetStatus(tr("Wait for the decensor download to finish."));
        return false;
    }
    const QString exe = GameExe();
    if (exe.isEmpty()) return true;
    // Without this the sync would see no decensor mod and put the censored files back.
    QString recover_error;
    if (!Decensor::Recover(mods_field->text(), &recover_error)) {
        QMessageBox::warning(this, tr("Mods"), recover_error);
        return false;
    }
    const paths::AssetsSearch search = paths::SearchAssets(exe);
    if (!search.Unreachable().isEmpty()) {
        QMessageBox::warning(this, tr("Mods"), search.Unreachable());
        return false;
    }
    const QString assets = search.folder;
    const QStringList enabled = EnabledMods();
    QList<mods::Mod> wanted;
    {
        // Listed on a thread of its own; a second Apply now or PLAY meanwhile finds a sync
        // running, as during the sync itself.
        const FlagScope listing(syncing);
        const QString folder = mods_field->text();
        QString list_error;
        for (const mods::Mod& mod :
             off_thread::Run([&] { return mods::List(folder, &list_error); })) {
            if (enabled.contains(mod.name)) wanted << mod;
        }
        // A mod that could not be read whole would be turned off or applied short: nothing is
        // changed until the mods can be read.
        if (!list_error.isEmpty()) {
            QMessageBox::warning(this, tr("Mods"),
                                 tr("%1\nNothing was changed.").arg(list_error));
            return false;
        }
    }
    // Nothing enabled and nothing of the engine's in the assets folder: no manifest, and no
    // original that a stopped sync left in the store. An assets folder that cannot be opened
    // counts as tracked, so the sync below says why.
    if (wanted.isEmpty() && (assets.isEmpty() || !mods::Tracked(assets))) return true;

    mods::SyncResult result;
    bool stopped = false;
    bool cache_cleared = true;
    QString cache_error;
    const QString cache = paths::CacheDrive(exe);
    {
        const FlagScope scope(syncing);
        QProgressDialog dialog(tr("Applying mods…"), QString(), 0, 0, this);
        dialog.setCancelButton(nullptr);
        dialog.setWindowModality(Qt::WindowModal);
        dialog.setMinimumDuration(kDialogDelayMs);
        // One flow at a time changes the game's files: while another launcher (or this one's
        // decensor swap) holds them, the dialog says what it waits for, with a Cancel that
        // ends the wait before anything is changed; closing the window ends it the same way.
        lock_wait = &dialog;
        // Escape, when it reaches the box as a key rather than as its Cancel's shortcut, only
        // rejects it: that ends the wait too.
        const QMetaObject::Connection escape =
            connect(&dialog, &QDialog::rejected, &dialog, &QProgressDialog::canceled);
        bool shown = false;
        const mods::HeldAssets held = mods::HoldForSync(
            assets,
            [&] {
                if (!std::exchange(shown, true)) {
                    dialog.setLabelText(mods::BusyText(assets));
                    dialog.setCancelButtonText(tr("Cancel"));
                    dialog.show();
                }
                stopped = !WaitAMoment(dialog);
                return !stopped;
            },
            &result);
        lock_wait = nullptr;
        disconnect(escape);
        // The sync itself runs to its end: it has no cancel button.
        dialog.setCancelButton(nullptr);
        if (held.held()) {
            dialog.setLabelText(tr("Applying mods…"));
            result = mods_window::SyncShowingSteps(held, wanted, dialog);
            // The cache is emptied while the files are still held, so no other flow changes them
            // between the sync and the clear.
            if (result.ok && result.changed) cache_cleared = mods::ClearCache(cache, &cache_error);
        }
        dialog.close();
    }
    // A PLAY pressed while Apply now ran starts the game once the event loop is back.
    if (std::exchange(play_after_sync, false) && result.ok)
        QTimer::singleShot(0, this, &MainWindow::Play);
    if (stopped) {
        // The user's own choice: said on the status line, with no box.
        SetStatus(result.error);
        return false;
    }
    if (!result.ok) {
        QMessageBox::warning(this, tr("Mods"), result.error);
        RefreshMods();
        return false;
    }
    if (!cache_cleared) {
        QMessageBox::warning(this, tr("Mods"),
                             tr("The game's cache (%1) could not be emptied: old sounds may play "
                                "until it is.\n%2")
                                 .arg(cache, cache_error));
    }
    RefreshMods();
    if (result.changed) {
        // The status line says what became of the cache, as the warning did.
        SetStatus((cache_cleared
                       ? tr("Mods applied: %1 file(s) replaced, %2 restored. Game cache cleared.")
                       : tr("Mods applied: %1 file(s) replaced, %2 restored. The game's cache "
                            "could not be emptied."))
                      .arg(result.applied)
                      .arg(result.restored));
    } else if (!quiet) {
        SetStatus(tr("Mods are already up to date."));
    }
    return true;
}
