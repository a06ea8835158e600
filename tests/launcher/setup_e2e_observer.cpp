// Linked only into the test build of the launcher program (VarrowLauncherSetupTest), never into
// VarrowLauncher. It makes the committed test disc count as a supported release, and writes
// what the setup page shows into setup-run.log in the install folder, so the end-to-end test can
// follow a run of the real program:
//   progress <n>   each percent the progress bar shows (busy indicators left out)
//   status <text>  the status line whenever it changes
//   done           the page reported a finished build; the program then quits
//   failed         the run ended with a message; the program quits with exit code 3
//   quitting       asked to (quit-during-extraction in the install folder), the program quits
//                  as soon as the extraction has made progress
#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <memory>

#include "launcher/setup/folders/install.h"
#include "launcher/setup/disc/install_disc.h"
#include "launcher/setup/page/setuppage.h"

namespace {

// The run must not depend on the free space of the machine's disk.
void PlentyOfSpace() { install::testing::SetAvailableSpace(1000000000000); }

void AcceptTestDisc() {
    QFile xbe(QStringLiteral(VARROW_SOURCE_DIR "/tests/launcher/setup_disc/default.xbe"));
    if (!xbe.open(QIODevice::ReadOnly)) qFatal("the test disc's default.xbe is missing");
    install::testing::AddRelease(
        QString::fromLatin1(QCryptographicHash::hash(xbe.readAll(), QCryptographicHash::Sha1).toHex()),
        "USA");
}

void Observe() {
    auto record = std::make_shared<QFile>(install::Root() + "/setup-run.log");
    if (!record->open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write setup-run.log");
    auto write = [record](const QString& line) {
        record->write(line.toUtf8() + "\n");
        record->flush();
    };

    SetupPage* page = nullptr;
    for (QWidget* widget : QApplication::allWidgets()) {
        if ((page = qobject_cast<SetupPage*>(widget))) break;
    }
    if (!page) {
        write("no setup page");
        QCoreApplication::exit(2);
        return;
    }
    auto* bar = page->findChild<QProgressBar*>("progress");
    auto* status = page->findChild<QLabel*>("status");
    const bool quit_early = QFileInfo::exists(install::Root() + "/quit-during-extraction");

    QObject::connect(bar, &QProgressBar::valueChanged, page, [=](int value) {
        if (bar->maximum() != 100 || value < 0) return;
        write(QString("progress %1").arg(value));
        if (quit_early && value > 0 && value < 35) {
            write("quitting");
            QCoreApplication::quit();
        }
    });
    QObject::connect(page, &SetupPage::Done, page, [=] {
        write("done");
        // After the main window has handled the signal too.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
    auto* poll = new QTimer(page);
    QObject::connect(poll, &QTimer::timeout, page, [=, last = QString()]() mutable {
        if (status->text() == last) return;
        last = status->text();
        write("status " + last);
        if (last.startsWith("<b>")) {
            write("failed");
            QCoreApplication::exit(3);
        }
    });
    poll->start(20);
}

// Runs while the application object is being made: before the main window exists, and before
// the launcher schedules "--install", so the zero-length timer fires first.
void Install() {
    AcceptTestDisc();
    PlentyOfSpace();
    QTimer::singleShot(0, Observe);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
