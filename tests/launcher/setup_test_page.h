#pragma once
// Looking at a SetupPage from a Qt test: its widgets by name, its state, the end of a run.

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "launcher/setup/folders/install.h"
#include "launcher/setup/page/setuppage.h"
#include "tests/launcher/setup_test_fixture.h"

namespace setup_test {

constexpr int kRunTimeoutMs = 120000;  // a guard against hangs, not a measure of speed

template <typename T>
T* Find(SetupPage& page, const char* name) {
    T* widget = page.findChild<T*>(name);
    if (!widget) qFatal("no widget %s", name);
    return widget;
}

inline QString Status(SetupPage& page) { return Find<QLabel>(page, "status")->text(); }
inline QString LogText(SetupPage& page) { return Find<QPlainTextEdit>(page, "log")->toPlainText(); }
inline bool Busy(SetupPage& page) { return !Find<QPushButton>(page, "cancel")->isHidden(); }

// Runs the event loop until the run under way has ended.
inline bool WaitForEnd(SetupPage& page) {
    return QTest::qWaitFor([&] { return !Busy(page); }, kRunTimeoutMs);
}

// Puts an earlier extraction in place: the test disc's files plus one only it has.
inline bool PlacePreviousAssets() {
    if (!InstallTree::CopyTree(InstallTree::FixtureDisc(), install::Assets())) return false;
    QFile marker(install::Assets() + "/from-before.txt");
    return marker.open(QIODevice::WriteOnly) && marker.write("an earlier extraction\n") > 0;
}

// The page's state after a run that failed with message.
inline void ExpectFailure(SetupPage& page, const QString& message, const QSignalSpy& done) {
    QCOMPARE(Status(page), "<b>" + message.toHtmlEscaped() + "</b>");
    QVERIFY(LogText(page).endsWith(message));
    QVERIFY(Find<QProgressBar>(page, "progress")->isHidden());
    QCOMPARE(done.count(), 0);
    QVERIFY(Find<QLineEdit>(page, "image")->isEnabled());
}

}  // namespace setup_test
