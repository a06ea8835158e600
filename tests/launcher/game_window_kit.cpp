/*
 * Lets tests watch the game process the launcher started: it reads the game's log file, finds the
 * launcher's child QProcess, and asks xdotool and xwininfo whether that process has a viewable
 * window with a fixed name. WaitForGameWindow repeats that check under QTest::qWaitFor, while
 * signal handlers record the process finishing or failing to start, so the wait stops early once
 * the game ends. Each failure message includes the launcher's status line and the game log.
 */
#include "tests/launcher/game_window_kit.h"

#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QTest>

#include "launcher/setup/folders/install.h"
#include "launcher/window/mainwindow.h"
#include "tests/launcher/window_test_kit.h"

namespace game_window {

namespace {

// How the game process ended, as its signals told it.
struct Ending {
    bool ended = false;
    QString how;
};

QString HowItEnded(int code, QProcess::ExitStatus status) {
    if (status == QProcess::CrashExit) return QString("killed by signal %1").arg(code);
    return QString("exited with code %1").arg(code);
}

testing::AssertionResult Failure(MainWindow& window, const QString& what) {
    return testing::AssertionFailure()
           << what.toStdString() << "; status line \""
           << window_test::StatusLine(window)->text().toStdString() << "\"; game log:\n"
           << Log().toStdString();
}

}  // namespace

QString Log() {
    QFile file(install::GameDir() + "/logs/game.log");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

qint64 GamePid(MainWindow& window) {
    QProcess* game = window.findChild<QProcess*>();
    return game ? game->processId() : 0;
}

QString MappedWindow(qint64 pid) {
    QProcess search;
    search.start("xdotool",
                 {"search", "--all", "--pid", QString::number(pid), "--name", "^Bracken Port$"});
    // A missing tool, a 30 s timeout or a non-zero exit all give an empty answer, so the caller
    // just polls again.
    if (!search.waitForFinished(30000) || search.exitCode() != 0) return {};
    const QStringList ids =
        QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // Several windows may match; the first one viewable wins, which skips unmapped windows of the
    // same process.
    for (const QString& id : ids) {
        QProcess info;
        info.start("xwininfo", {"-id", id.trimmed()});
        if (!info.waitForFinished(30000) || info.exitCode() != 0) continue;
        const QString text = QString::fromUtf8(info.readAllStandardOutput());
        if (text.contains("Map State: IsViewable")) return text;
    }
    return {};
}

testing::AssertionResult WaitForGameWindow(MainWindow& window, int timeout_ms, QString* info) {
    // The QPointer turns null if the process object is deleted, and the wait treats that as the
    // game having ended.
    QPointer<QProcess> game = window.findChild<QProcess*>();
    if (!game || game->state() == QProcess::NotRunning) return Failure(window, "no game runs");
    // Read once while the game runs, so the window search and the messages still have it after the
    // process ends.
    const qint64 pid = game->processId();

    // The launcher forgets the process once it has ended: its ending is taken from the signals.
    // The connections go with `watch`, at the end of this wait.
    Ending ending;
    QObject watch;
    QObject::connect(game, &QProcess::finished, &watch,
                     [&ending](int code, QProcess::ExitStatus status) {
                         ending.ended = true;
                         ending.how = HowItEnded(code, status);
                     });
    QObject::connect(game, &QProcess::errorOccurred, &watch,
                     [&ending, game](QProcess::ProcessError error) {
                         // Only a failed start is recorded here; an ending after a start arrives
                         // through finished.
                         if (error != QProcess::FailedToStart) return;
                         ending.ended = true;
                         ending.how = "did not start: " + (game ? game->errorString() : QString());
                     });

    QString found;
    const bool done = QTest::qWaitFor(
        [&] {
            // Returning true on an ending stops the wait early with found still empty, which the
            // checks below tell apart from success.
            if (ending.ended || !game) return true;
            found = MappedWindow(pid);
            return !found.isEmpty();
        },
        timeout_ms);
    const QString who = QString("the game (process %1)").arg(pid);
    if (!done) {
        const QString then = ending.ended ? "; it " + ending.how
                             : game       ? QString(" and still runs")
                                          : QString("; it has ended");
        return Failure(window, QString("%1 showed no window within %2 s%3")
                                   .arg(who)
                                   .arg(timeout_ms / 1000)
                                   .arg(then));
    }
    if (!found.isEmpty()) {
        if (info) *info = found;
        return testing::AssertionSuccess();
    }
    if (ending.ended) return Failure(window, who + " " + ending.how + " before its window showed");
    // The process object went away without a finished signal being seen.
    return Failure(window, who + " ended before its window showed");
}

}  // namespace game_window
