// Linked only into the road test's build of the launcher (VarrowLauncherRoadTest), never into
// VarrowLauncher. It makes the sample title's default.xbe (the digest the build generated) count
// as a supported release, and writes what the main window shows into road-launcher.log in the
// install folder whenever it changes, so the road test can follow the real program:
//   window shown | window hidden
//   play <enabled 0|1> <x> <y>   PLAY on the current page, with its centre on the screen
//   play none                    PLAY is not on the current page (the setup page is)
//   at <name> <x> <y>            the centre of a control the road clicks, while it is on screen:
//                                multiplayer (the tab), host (Host a room), join_room (Join a
//                                room), join_code (the code field)
//   code <words>                 the room code the Multiplayer tab shows
//   joined <text>                the outcome of the last join
//   game ended <code> <crashed 0|1>  the game program the window started has ended
// Each report starts with its "window" line. With ROAD_STUN=<address>:<port> in the environment
// the router asks that STUN server. The program quits when the file road-quit appears in the
// install folder.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <memory>
#include <utility>

#include "launcher/online/online_stun.h"
#include "launcher/setup/folders/install.h"
#include "launcher/setup/disc/install_disc.h"
#include "title/guest_code.h"

namespace {

QMainWindow* FindMainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(widget)) return window;
    }
    return nullptr;
}

QString Centre(const QString& name, QWidget* widget, const QPoint& local) {
    if (!widget || !widget->isVisible()) return {};
    const QPoint at = widget->mapToGlobal(local);
    return QString("\nat %1 %2 %3").arg(name).arg(at.x()).arg(at.y());
}

QPushButton* ButtonSaying(QMainWindow* window, const QString& text) {
    for (auto* button : window->findChildren<QPushButton*>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

// The Multiplayer tab's controls the road clicks, with the code and the join's outcome.
QString DescribeOnline(QMainWindow* window) {
    QString text;
    if (auto* tabs = window->findChild<QTabWidget*>()) {
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) == QObject::tr("Multiplayer"))
                text += Centre("multiplayer", tabs->tabBar(), tabs->tabBar()->tabRect(i).center());
        }
    }
    static const std::pair<const char*, const char*> kButtons[] = {{"host", "Host a room"},
                                                                   {"join_room", "Join a room"}};
    for (const auto& [name, label] : kButtons) {
        QPushButton* button = ButtonSaying(window, QObject::tr(label));
        if (button) text += Centre(name, button, button->rect().center());
    }
    if (auto* field = window->findChild<QLineEdit*>("join_code"))
        text += Centre("join_code", field, field->rect().center());
    if (auto* code = window->findChild<QLineEdit*>("code_field"); code && !code->text().isEmpty())
        text += "\ncode " + code->text();
    if (auto* joined = window->findChild<QLabel*>("join_status"); joined && !joined->text().isEmpty())
        text += "\njoined " + joined->text();
    return text;
}

QString Describe(QMainWindow* window) {
    QString text = window->isVisible() ? "window shown\n" : "window hidden\n";
    // Several pages have a primary button: PLAY is the one that says so.
    QPushButton* play = nullptr;
    for (auto* button : window->findChildren<QPushButton*>("primary")) {
        if (button->text() == QObject::tr("PLAY")) play = button;
    }
    if (!play || !play->isVisible()) return text + "play none" + DescribeOnline(window);
    const QPoint centre = play->mapToGlobal(play->rect().center());
    return text + QString("play %1 %2 %3").arg(play->isEnabled() ? 1 : 0).arg(centre.x()).arg(centre.y()) +
           DescribeOnline(window);
}

void Observe() {
    auto record = std::make_shared<QFile>(install::Root() + "/road-launcher.log");
    if (!record->open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write road-launcher.log");
    auto write = [record](const QString& line) {
        record->write(line.toUtf8() + "\n");
        record->flush();
    };
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp,
                     [write, last = QString(), watched = QPointer<QProcess>()]() mutable {
        if (QFileInfo::exists(install::Root() + "/road-quit")) {
            QCoreApplication::quit();
            return;
        }
        QMainWindow* window = FindMainWindow();
        if (!window) return;
        // The game's process is the window's own child while it runs (the setup tool's is the
        // setup page's); its end is reported once.
        if (auto* game = window->findChild<QProcess*>(QString(), Qt::FindDirectChildrenOnly);
            game && game != watched) {
            watched = game;
            QObject::connect(game, &QProcess::finished, qApp,
                             [write](int code, QProcess::ExitStatus status) {
                                 write(QString("game ended %1 %2")
                                           .arg(code)
                                           .arg(status == QProcess::CrashExit ? 1 : 0));
                             });
        }
        const QString now = Describe(window);
        if (now == last) return;
        last = now;
        write(now);
    });
    poll->start(50);
}

void Install() {
    install::testing::AddRelease(QString::fromLatin1(kImageSha1), "USA");
    install::testing::SetAvailableSpace(1000000000000);  // not the machine's disk
    // The STUN server of the test's own network.
    const QStringList stun = qEnvironmentVariable("ROAD_STUN").split(':');
    if (stun.size() == 2) online::stun::Target() = {stun[0], uint16_t(stun[1].toUInt())};
    QTimer::singleShot(0, Observe);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
