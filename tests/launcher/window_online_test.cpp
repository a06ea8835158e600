// The Multiplayer tab over a scratch install folder. The router's answers are emitted by the
// test; the process runs in a network namespace of its own, so the real UPnP search and STUN
// query that "Host a room" starts fail at once and never reach a router of the test machine.
// Python's tomllib reads the settings.toml the tab writes.

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <ostream>

#include "launcher/online/online.h"
#include "launcher/online/online_stun.h"
#include "launcher/settings/ini.h"
#include "launcher/settings/paths.h"
#include "launcher/setup/folders/install.h"
#include "tests/launcher/deep_install.h"
#include "tests/launcher/window_test_kit.h"

// Failures show texts as text.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using deep_install::Scratch;
using window_test::Button;
using window_test::ModalAnswers;
using window_test::StatusLine;

const QString kHostingKeyed =
    "<b>Now: hosting a room</b> with a key: only players with its code join from the internet.";
const QString kHostingOpen =
    "<b>Now: hosting</b> without a room key: anyone with your address can join.";
const QString kLocal = "<b>Now: this network only.</b> Games are found on your local network.";
const QString kJoining = "<b>Now: joining a room</b> (from its code).";
const QString kNotACode = "✘ That isn't a room code. Check all 6 words were copied.";
const QString kJoined = "✓ Room code verified: ready to connect. Press Play, then Multiplayer → "
                        "Online Play → Play, and pick the host's match.";
const QString kAdvice =
    "Share the code, press Play, then Multiplayer → Online Play → Host. If this PC has a firewall "
    "(ufw or firewalld on Linux, Windows Defender Firewall), allow UDP port %1. The port closes "
    "when the game ends.";

template <typename T>
T* Named(QWidget& window, const char* name) {
    T* widget = window.findChild<T*>(name);
    if (!widget) qFatal("no widget %s", name);
    return widget;
}

QString SettingsFile() { return paths::SettingsFile(install::GameExe()); }

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool WriteFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QString CodeFor(const char* address, uint32_t key) {
    return online::Encode(online::Code{QHostAddress(QString(address)), key, true});
}

// One window on the Multiplayer tab, shown so that the hosting panel's visibility is real.
class Tab {
public:
    Tab() {
        window.show();
        auto* tabs = window.findChild<QTabWidget*>();
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) == "Multiplayer") tabs->setCurrentIndex(i);
        }
        router = window.findChild<online::Router*>();
        if (!router) qFatal("no router");
    }
    QString Status() { return Named<QLabel>(window, "online_status")->text(); }
    QString HostLabel() { return Named<QLabel>(window, "host_label")->text(); }
    QString Code() { return Named<QLineEdit>(window, "code_field")->text(); }
    QLineEdit* Address() { return Named<QLineEdit>(window, "join_ip"); }
    QLineEdit* JoinCode() { return Named<QLineEdit>(window, "join_code"); }
    QString JoinStatus() { return Named<QLabel>(window, "join_status")->text(); }
    QSpinBox* Port() { return Named<QSpinBox>(window, "system_link_port"); }
    QWidget* HostPanel() { return Named<QWidget>(window, "host_panel"); }
    QWidget* JoinPanel() { return Named<QWidget>(window, "join_panel"); }
    QCheckBox* Protect() { return Named<QCheckBox>(window, "protect_box"); }

    // "Host a room", and the real answers of this namespace's missing router and STUN server
    // waited for, so that only the answers the test emits follow.
    void Host() {
        QSignalSpy opened(router, &online::Router::Opened);
        QSignalSpy asked(router, &online::Router::PublicAddress);
        Button(window, "Host a room")->click();
        while (opened.isEmpty()) opened.wait(1000);
        while (asked.isEmpty()) asked.wait(1000);
        ASSERT_TRUE(HostLabel().startsWith("Couldn't find your public address")) << Q(HostLabel());
    }
    static std::string Q(const QString& text) { return text.toStdString(); }

    ModalAnswers answers;
    MainWindow window;
    online::Router* router = nullptr;
};

// settings.toml as tomllib reads it: the tabs' defaults with the tab's three keys.
QString FileDiffers(const QString& join_ip, int key, int port = 3074) {
    return window_test::TomllibDiffers(
        SettingsFile(),
        window_test::TabDefaults(
            {{"join_ip", join_ip}, {"system_link_key", key}, {"system_link_port", port}}));
}

class OnlineTab : public testing::Test {
protected:
    void SetUp() override {
        Scratch().Reset();
        window_test::MakeGame();
        install::MakePortable();
        // A name that no resolver knows: the query ends at once.
        online::stun::Target() = {"stun.invalid", 3478};
    }
};

TEST_F(OnlineTab, HostingWithTheRoutersAddressNewCodesAndProtect) {
    Tab tab;
    EXPECT_EQ(tab.Status(), kLocal);
    // Before any address is known "New code" does nothing and the protect box writes only
    // launcher.ini.
    EXPECT_TRUE(tab.HostPanel()->isHidden());
    tab.Host();
    EXPECT_FALSE(tab.HostPanel()->isHidden());
    Button(tab.window, "New code")->click();
    EXPECT_EQ(tab.Code(), "");
    tab.Protect()->setChecked(false);
    EXPECT_FALSE(ini::Read("online/protect", true).toBool());
    EXPECT_EQ(tab.Code(), "");
    EXPECT_EQ(ReadFile(SettingsFile()), "<missing>");
    tab.Protect()->setChecked(true);
    EXPECT_TRUE(ini::Read("online/protect", false).toBool());
    EXPECT_EQ(tab.Status(), kHostingOpen);

    // The router opened the port and told its address: the code at once, saved.
    Q_EMIT tab.router->Opened(true, QHostAddress("203.0.113.7"), QString());
    EXPECT_EQ(tab.HostLabel(), "✔ Your router opened UDP port 3074 for this PC: ready.<br>" +
                                   kAdvice.arg(3074));
    online::Code code = online::Decode(tab.Code());
    ASSERT_TRUE(code.valid) << Tab::Q(tab.Code());
    EXPECT_EQ(code.address, QHostAddress("203.0.113.7"));
    EXPECT_NE(code.key, 0u);
    EXPECT_EQ(FileDiffers("", int(code.key)), "");
    EXPECT_EQ(tab.Status(), kHostingKeyed);
    EXPECT_EQ(tab.Address()->echoMode(), QLineEdit::Normal);

    // "New code" while hosting: a new key for the same address, saved at once.
    const QString first = tab.Code();
    Button(tab.window, "New code")->click();
    code = online::Decode(tab.Code());
    ASSERT_TRUE(code.valid);
    EXPECT_EQ(code.address, QHostAddress("203.0.113.7"));
    EXPECT_EQ(FileDiffers("", int(code.key)), "");
    EXPECT_NE(tab.Code(), first);

    // Protect off while hosting: a code without a key, key 0 saved.
    tab.Protect()->setChecked(false);
    code = online::Decode(tab.Code());
    ASSERT_TRUE(code.valid);
    EXPECT_EQ(code.key, 0u);
    EXPECT_EQ(FileDiffers("", 0), "");
    EXPECT_EQ(tab.Status(), kHostingOpen);
    EXPECT_FALSE(ini::Read("online/protect", true).toBool());

    // Copy code: on the clipboard, and said so.
    Button(tab.window, "Copy code")->click();
    EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Clipboard), tab.Code());
    EXPECT_EQ(StatusLine(tab.window)->text(), "Room code copied.");
    EXPECT_TRUE(tab.answers.seen.isEmpty());
}

TEST_F(OnlineTab, HostingThroughTheStunServer) {
    struct Case {
        const char* name;
        bool mapped;        // the router opened the port but gave no address
        QString detail;     // the router's outcome text
        QString waiting;    // host_label while the public address is asked for
        QString result;     // its first line once the address came
    };
    const QString refused = "The router refused to open the port (<ConflictInMappingEntry>).";
    const QString escaped = refused.toHtmlEscaped();
    const Case cases[] = {
        {"not opened", false, refused,
         "Your router didn't open the port: " + escaped + "<br>Finding your public address…",
         "✘ Your router didn't open the port (" + escaped + "). Forward <b>UDP port 3074</b> to "
         "this PC in your router's settings (Router details below), or players from the "
         "internet can't reach you."},
        {"not opened, no detail", false, "",
         "Your router didn't open the port: <br>Finding your public address…",
         "✘ Your router didn't open the port. Forward <b>UDP port 3074</b> to this PC in your "
         "router's settings (Router details below), or players from the internet can't reach "
         "you."},
        // The port is open; only the address came from elsewhere.
        {"opened without an address", true, "",
         "Your router opened UDP port 3074 but didn't tell its address.<br>Finding your public "
         "address…",
         "✔ Your router opened UDP port 3074 for this PC: ready."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch().Reset();
        window_test::MakeGame();
        install::MakePortable();
        Tab tab;
        tab.Host();
        Q_EMIT tab.router->Opened(c.mapped, QHostAddress(), c.detail);
        EXPECT_EQ(tab.HostLabel(), c.waiting);
        EXPECT_EQ(tab.router->property("detail").toString(), c.detail);
        EXPECT_EQ(ReadFile(SettingsFile()), "<missing>");  // nothing saved yet
        Q_EMIT tab.router->PublicAddress(QHostAddress("198.51.100.9"), QString());
        EXPECT_EQ(tab.HostLabel(), c.result + "<br>" + kAdvice.arg(3074));
        const online::Code code = online::Decode(tab.Code());
        ASSERT_TRUE(code.valid);
        EXPECT_EQ(code.address, QHostAddress("198.51.100.9"));
        EXPECT_EQ(FileDiffers("", int(code.key)), "");
        const QHostAddress local = online::LocalAddress();
        EXPECT_EQ(Named<QLabel>(tab.window, "router_details")->text(),
                  "Forward UDP port 3074 to this PC's address on your network: " +
                      (local.isNull() ? QString() : local.toString()));
        EXPECT_TRUE(Named<QLabel>(tab.window, "router_details")->isHidden());
        Button(tab.window, "Router details…")->click();
        EXPECT_FALSE(Named<QLabel>(tab.window, "router_details")->isHidden());
    }

    // Neither the router nor the STUN server gives an address: no code, nothing saved.
    Scratch().Reset();
    window_test::MakeGame();
    install::MakePortable();
    Tab tab;
    tab.Host();
    Q_EMIT tab.router->Opened(false, QHostAddress(), "No router answered.");
    Q_EMIT tab.router->PublicAddress(QHostAddress(), "No answer from <stun>.");
    EXPECT_EQ(tab.HostLabel(), "Couldn't find your public address: No answer from &lt;stun&gt;."
                               "<br>Players on your own network can still join with \"This "
                               "network only\".");
    EXPECT_EQ(tab.Code(), "");
    EXPECT_EQ(ReadFile(SettingsFile()), "<missing>");
}

TEST_F(OnlineTab, JoiningTypingAndBadCodes) {
    Tab tab;
    tab.Port()->setValue(4000);
    Button(tab.window, "Join a room")->click();
    EXPECT_FALSE(tab.JoinPanel()->isHidden());
    EXPECT_TRUE(tab.HostPanel()->isHidden());
    tab.JoinCode()->setText(CodeFor("192.0.2.44", 0x5A5A5));
    Button(tab.window, "Join")->click();
    EXPECT_EQ(tab.JoinStatus(), kJoined);
    EXPECT_EQ(FileDiffers("192.0.2.44:4000", 0x5A5A5, 4000), "");
    EXPECT_EQ(tab.Address()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(tab.Status(), kJoining);
    const QByteArray joined = ReadFile(SettingsFile());

    // Codes that do not decode change nothing.
    const QStringList words = CodeFor("192.0.2.45", 0x1234).split('-');
    QStringList wrong_check = words;
    wrong_check[5] = CodeFor("192.0.2.45", 0x1235).split('-')[5];
    const QString bad[] = {words.mid(0, 5).join('-'), wrong_check.join('-'), "hello"};
    for (const QString& text : bad) {
        SCOPED_TRACE(Tab::Q(text));
        ASSERT_FALSE(online::Decode(text).valid);  // the fixture is what it claims to be
        tab.JoinCode()->setText(text);
        QTest::keyClick(tab.JoinCode(), Qt::Key_Return);
        EXPECT_EQ(tab.JoinStatus(), kNotACode);
        EXPECT_EQ(tab.Address()->text(), "192.0.2.44:4000");
        EXPECT_EQ(tab.Status(), kJoining);
        EXPECT_EQ(ReadFile(SettingsFile()), joined);
    }

    // One typed character leaves the room: no key, shown, and said to be typed by hand.
    QTest::keyClick(tab.Address(), Qt::Key_End);
    QTest::keyClicks(tab.Address(), "1");
    EXPECT_EQ(tab.Address()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(tab.Status(), "<b>Now: joining 192.0.2.44:40001</b> (typed by hand, no room key).");
    Button(tab.window, "Save")->click();
    EXPECT_EQ(FileDiffers("192.0.2.44:40001", 0, 4000), "");

    // Paste takes the clipboard's text, trimmed, and joins.
    QApplication::clipboard()->setText("  " + CodeFor("192.0.2.46", 7) + "\n");
    Button(tab.window, "Paste")->click();
    EXPECT_EQ(FileDiffers("192.0.2.46:4000", 7, 4000), "");
    EXPECT_EQ(tab.Status(), kJoining);

    // "Restore defaults…" ends with the mode of the restored rows: shown, this network only.
    tab.answers.Queue(QMessageBox::Yes);
    Button(tab.window, "Restore defaults…")->click();
    EXPECT_EQ(tab.Address()->text(), "");
    EXPECT_EQ(tab.Address()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(tab.Status(), kLocal);
    EXPECT_EQ(tab.Port()->value(), 3074);
}

TEST_F(OnlineTab, StoredValuesAreShownWithinTheirRanges) {
    struct Case {
        const char* file;
        int port;          // shown
        QString status;
        QString saved_ip;  // saved back
        int saved_key;
    };
    const Case cases[] = {
        {"system_link_port = 0\n", 1, kLocal, "", 0},
        {"system_link_port = 70000\n", 65535, kLocal, "", 0},
        {"system_link_key = 0x123456\n", 3074, kHostingKeyed, "", 0x23456},
        {"join_ip = \" 10.0.0.2:3074 \"\nsystem_link_key = 9\n", 3074, kJoining, "10.0.0.2:3074",
         9},
        {"join_ip = \"a<b\"\n", 3074, "<b>Now: joining a&lt;b</b> (typed by hand, no room key).",
         "a<b", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(WriteFile(SettingsFile(), c.file));
        Tab tab;
        EXPECT_EQ(tab.Port()->value(), c.port);
        EXPECT_EQ(tab.Status(), c.status);
        ASSERT_TRUE(tab.window.SaveAll());
        EXPECT_EQ(FileDiffers(c.saved_ip, c.saved_key, c.port), "");
    }
}

TEST_F(OnlineTab, ThisNetworkOnlyAndLateAnswers) {
    Tab tab;
    tab.Host();
    Q_EMIT tab.router->Opened(true, QHostAddress("203.0.113.7"), QString());
    ASSERT_NE(tab.Code(), "");
    Button(tab.window, "This network only")->click();
    EXPECT_TRUE(tab.HostPanel()->isHidden());
    EXPECT_TRUE(tab.JoinPanel()->isHidden());
    EXPECT_EQ(tab.Status(), kLocal);
    EXPECT_EQ(FileDiffers("", 0), "");
    EXPECT_FALSE(tab.router->Mapped());

    // Answers of a hosting attempt that the user left change no control and save nothing.
    const QByteArray local = ReadFile(SettingsFile());
    for (const char* left_with : {"This network only", "Join a room"}) {
        SCOPED_TRACE(left_with);
        tab.Host();
        Button(tab.window, left_with)->click();
        const QString status = tab.Status();
        Q_EMIT tab.router->Opened(true, QHostAddress("203.0.113.8"), QString());
        Q_EMIT tab.router->Opened(false, QHostAddress(), "late");
        Q_EMIT tab.router->PublicAddress(QHostAddress("203.0.113.9"), QString());
        EXPECT_EQ(tab.Code(), "");
        EXPECT_TRUE(tab.HostLabel().startsWith("Couldn't find your public address"));
        EXPECT_EQ(tab.Status(), status);
        EXPECT_EQ(ReadFile(SettingsFile()), local);
    }
    EXPECT_TRUE(tab.answers.seen.isEmpty());
}

// While the game runs the launcher writes nothing to settings.toml: a router answer that comes
// then is kept, and acted on once the game has ended and what it wrote has been read.
TEST_F(OnlineTab, ARouterAnswerWhileTheGameRunsWaitsForTheGamesEnd) {
    const QString record = Scratch().path("record");
    window_test::PlaceStandIn(record);
    install::MakePortable();
    const QString game_settings = Scratch().path("game-settings.toml");
    ASSERT_TRUE(WriteFile(game_settings, "volume = 33\n"));  // what the game leaves behind
    qputenv("STANDIN_END", "wait");
    qputenv("STANDIN_SETTINGS", QFile::encodeName(game_settings));
    const auto unset = qScopeGuard([] {
        qunsetenv("STANDIN_END");
        qunsetenv("STANDIN_SETTINGS");
    });

    Tab tab;
    tab.Host();
    Button(tab.window, "PLAY")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(record + "/runs"); }, 60000));
    const QByteArray during = ReadFile(SettingsFile());
    ASSERT_EQ(during, "volume = 33\n");

    Q_EMIT tab.router->Opened(true, QHostAddress("203.0.113.7"), QString());
    QTest::qWait(200);
    EXPECT_EQ(ReadFile(SettingsFile()), during);
    EXPECT_EQ(tab.Code(), "");

    ASSERT_TRUE(WriteFile(record + "/release", ""));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.window.isVisible(); }, 60000));
    EXPECT_EQ(StatusLine(tab.window)->text(), "Welcome back.");
    const online::Code code = online::Decode(tab.Code());
    ASSERT_TRUE(code.valid) << Tab::Q(tab.Code());
    EXPECT_EQ(code.address, QHostAddress("203.0.113.7"));
    EXPECT_EQ(window_test::TomllibDiffers(
                  SettingsFile(),
                  window_test::TabDefaults({{"join_ip", ""},
                                            {"system_link_key", int(code.key)},
                                            {"system_link_port", 3074},
                                            {"volume", 33}})),
              "");
    EXPECT_TRUE(tab.answers.seen.isEmpty());
}

TEST_F(OnlineTab, AnUnwritableSettingsFileKeepsTheControls) {
    ASSERT_TRUE(QDir().mkpath(SettingsFile()));  // a folder in the file's place
    Tab tab;
    // Opening the window says the file cannot be read; saving the code says it cannot be written.
    ASSERT_EQ(tab.answers.seen.size(), 1);
    EXPECT_EQ(tab.answers.seen[0].title, "Settings");
    EXPECT_TRUE(tab.answers.seen[0].text.contains("settings.toml could not be read"))
        << Tab::Q(tab.answers.seen[0].text);
    tab.Host();
    Q_EMIT tab.router->Opened(true, QHostAddress("203.0.113.7"), QString());
    ASSERT_EQ(tab.answers.seen.size(), 2);
    EXPECT_EQ(tab.answers.seen[1].title, "Settings");
    EXPECT_TRUE(tab.answers.seen[1].text.startsWith("Could not write"))
        << Tab::Q(tab.answers.seen[1].text);
    const online::Code code = online::Decode(tab.Code());
    ASSERT_TRUE(code.valid);  // the code stays to be saved later
    EXPECT_EQ(tab.Status(), kHostingOpen);  // not refreshed: the file still holds the old mode

    Button(tab.window, "Join a room")->click();
    tab.JoinCode()->setText(CodeFor("192.0.2.44", 3));
    Button(tab.window, "Join")->click();
    EXPECT_EQ(tab.answers.seen.size(), 3);
    EXPECT_EQ(tab.JoinStatus(), "");
    EXPECT_EQ(tab.Address()->text(), "192.0.2.44:3074");
    EXPECT_EQ(tab.Status(), kJoining);

    Button(tab.window, "This network only")->click();
    EXPECT_EQ(tab.answers.seen.size(), 4);
    EXPECT_EQ(tab.Address()->text(), "");

    // Once the file can be written, the next save stores what the controls hold.
    ASSERT_TRUE(QDir(SettingsFile()).removeRecursively());
    ASSERT_TRUE(tab.window.SaveAll());
    EXPECT_EQ(FileDiffers("", 0), "");
}

TEST_F(OnlineTab, GuideText) {
    Tab tab;
    Button(tab.window, "ℹ️ 4+ Players / LAN Guide…")->click();
    ASSERT_EQ(tab.answers.seen.size(), 1);
    EXPECT_EQ(tab.answers.seen[0].title, "Split-Screen & LAN / Online Multiplayer Info");
    EXPECT_EQ(
        tab.answers.seen[0].text,
        "<h3 style='margin-bottom: 6px;'>Split-Screen &amp; LAN / Online Multiplayer</h3><p><b>"
        "Important Note on Player Limits:</b><br>In <i>Varrow: Live &amp; Rewound</i>, local "
        "split-screen on one device supports a <b>maximum of 2 players</b> (in Tinheads mode)."
        "</p><p>It is actually <b>2v2 on a LAN / Online</b> across separate PCs/instances, not "
        "4-player split-screen on one device. The 4 controller profiles in settings exist "
        "because the original Xbox hardware had 4 controller ports, but the game engine "
        "natively caps local couch play to 2 players.</p><hr><h3 style='margin-bottom: 6px;'>"
        "How to Play With 4+ Players (Online Play / LAN)</h3><p>If you have 3 or 4 players "
        "wanting to play together, you must use <b>Online Play</b> (the re-engineered System "
        "Link network play) across separate PCs/instances:</p><ol style='margin-left: -15px; "
        "line-height: 1.5;'><li>In the launcher, go to the <b>Multiplayer</b> tab.</li><li>One "
        "PC clicks <b>Host a room</b> (generating a 6-word room code, or click <b>This network "
        "only</b> if everyone is on the same local network).</li><li>Other players click "
        "<b>Join a room</b> and enter the code.</li><li>Launch the game and go to <b>Multiplayer "
        "&rarr; Online Play</b> in-game:<ul><li>Host chooses <b>Host</b>.</li><li>Other players "
        "choose <b>Play</b>.</li></ul></li></ol>");
}

// Moves the process into a network namespace of its own (a user namespace too when it is not
// root) before any thread starts; false when neither can be made.
bool OwnNetwork() {
    if (unshare(CLONE_NEWNET) == 0) return true;
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!OwnNetwork()) {
        std::puts("skipped: no network namespace can be made here");
        return 77;
    }
    Scratch();  // the scratch install folder and its environment, before the application
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
