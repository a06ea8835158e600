// PLAY and the watch over the running game: saving the settings, applying the mods, starting
// the game program, and bringing the window back when it ends or cannot start.

#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QCheckBox>

#include "launcher/settings/paths.h"
#include "launcher/setup/folders/install.h"
#include "launcher/window/mainwindow.h"

void MainWindow::SyncPlay() {
    play_button->setEnabled(QFileInfo(GameExe()).isFile() && !game && !DecensorDownloading());
}

void MainWindow::Play() {
    if (game) return;
    // Pressed inside the event processing of a running sync: PLAY's own sync goes on to start
    // the game; after Apply now the game starts once it is done.
    if (syncing) {
        if (!sync_for_play) {
            play_after_sync = true;
            SetStatus(tr("The game starts once the mods are applied."));
        }
        return;
    }
    if (!install::GameBuilt()) {
        ShowSetup(false);
        return;
    }
    // The game's "assets" link leads nowhere (a disc not plugged in): the game could not find
    // its files either, and another folder must not be changed in their place.
    if (const QString unreachable = paths::SearchAssets(GameExe()).Unreachable();
        !unreachable.isEmpty()) {
        QMessageBox::warning(this, tr("Play"), unreachable);
        SetStatus(tr("The game was not started: its files are not reachable."));
        return;
    }
    install::MakePortable();
    if (DecensorDownloading()) {
        SetStatus(tr("Wait for the decensor download to finish."));
        return;
    }
    // SaveAll's box says why the file was not written; the status line says what it meant.
    if (!SaveAll()) {
        SetStatus(tr("The game was not started: the settings could not be saved."));
        return;
    }
    sync_for_play = true;
    const bool applied = ApplyMods(true);
    sync_for_play = false;
    if (!applied) return;

    const QString exe = GameExe();
    const QString dir = QFileInfo(exe).absolutePath();
    // Closing the launcher would take the router with it and delete the port mapping that
    // hosting opened just as the game starts: while one is held the launcher stays to watch.
    if (close_on_play && close_on_play->isChecked() && !PortMapped()) {
        if (QProcess::startDetached(exe, {}, dir)) {
            close();
        } else {
            QMessageBox::warning(this, tr("Play"), tr("Could not start %1").arg(exe));
        }
        return;
    }

    game = new QProcess(this);
    game->setWorkingDirectory(dir);
    game->setProcessChannelMode(QProcess::ForwardedChannels);
    connect(game, &QProcess::finished, this,
            [this](int code, QProcess::ExitStatus exit) { GameFinished(code, exit); });
    connect(game, &QProcess::errorOccurred, this,
            [this](QProcess::ProcessError error) { GameFailed(error); });
    SyncPlay();
    SetStatus(tr("Playing…"));
    // Hidden before the start: a failure reported from inside start shows the window again.
    hide();
    game->start(exe, {});
}

void MainWindow::GameFinished(int exit_code, int exit_status) {
    game->deleteLater();
    game = nullptr;
    show();
    raise();
    activateWindow();
    CloseRouter();
    LoadAll();  // the game may have changed settings.toml; also enables PLAY again
    if (exit_status == QProcess::CrashExit || exit_code != 0) {
        SetStatus(tr("The game closed unexpectedly (code %1). Its logs are in the game's log "
                     "folder.")
                      .arg(exit_code));
    } else {
        SetStatus(tr("Welcome back."));
    }
    // Saved over what the game left in settings.toml, now that it has been read.
    TakeLateRouterAnswer();
}

void MainWindow::GameFailed(int error) {
    // Errors of a started game end in finished, which handles them.
    if (error != QProcess::FailedToStart || !game) return;
    const QString exe = game->program();
    QMessageBox::warning(this, tr("Play"), tr("Could not start %1").arg(exe));
    game->deleteLater();
    game = nullptr;
    show();
    RefreshGameStatus();
    TakeLateRouterAnswer();
}
