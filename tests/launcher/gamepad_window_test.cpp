// Gamepad navigation on the launcher's real main window: Start presses the page's main button,
// the shoulders switch the settings tabs, moving through a tab in a short window scrolls each
// control into view, and the ring clips to what is visible of the focused control and goes at
// the next tick after a real pointer move (on an X display of the test's own). The buttons are
// fed to the navigator directly; reading them from SDL is covered by the fixture test.
#include <QApplication>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "launcher/input/gamepad.h"
#include "launcher/setup/page/setuppage.h"
#include "tests/launcher/window_test_kit.h"

namespace {

using window_test::Tree;

class GamepadWindowTest : public testing::Test {
protected:
    void SetUp() override {
        Tree().Reset();
        QDir(Tree().path("config")).removeRecursively();
    }
    void Show(MainWindow& window) {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        nav.timer->stop();
    }
    Gamepad nav;
};

QPushButton* Install(MainWindow& window) {
    return window.findChild<SetupPage*>()->findChild<QPushButton*>("primary");
}

// What a scroll area keeps in view for a focused control: its text cursor when it has one (spin
// boxes, editable combo boxes), else the whole control; in the coordinates of viewport.
QRect FocusRect(QWidget* f, QWidget* viewport) {
    const QRect micro = f->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const QRect whole = f->QWidget::inputMethodQuery(Qt::ImCursorRectangle).toRect();
    if (micro != whole) return QRect(f->mapTo(viewport, micro.topLeft()), micro.size());
    return QRect(f->mapTo(viewport, QPoint(0, 0)), f->size());
}

TEST_F(GamepadWindowTest, StartPressesPlayOrInstall) {
    window_test::MakeGame();
    window_test::ModalAnswers answers;  // whatever PLAY reports about the stand-in game
    MainWindow window;
    Show(window);
    QPushButton* play = window_test::Button(window, "PLAY");
    QSignalSpy played(play, &QPushButton::clicked);

    play->setEnabled(false);
    nav.Button(SDL_GAMEPAD_BUTTON_START);
    EXPECT_EQ(played.count(), 0);
    play->setEnabled(true);
    nav.Button(SDL_GAMEPAD_BUTTON_START);
    EXPECT_EQ(played.count(), 1);
    QTest::qWait(20);
    // PLAY's report on the stand-in game was a message box; the window is active again after it.
    QApplication::setActiveWindow(&window);
    ASSERT_EQ(QApplication::activeWindow(), &window);

    window.ShowSetup(true);
    ASSERT_TRUE(Install(window)->isVisible());
    // Only the click is looked at: no install run starts.
    QObject::disconnect(Install(window), &QPushButton::clicked, nullptr, nullptr);
    QSignalSpy set_up(Install(window), &QPushButton::clicked);
    Install(window)->setEnabled(false);
    nav.Button(SDL_GAMEPAD_BUTTON_START);
    EXPECT_EQ(set_up.count(), 0);
    Install(window)->setEnabled(true);
    nav.Button(SDL_GAMEPAD_BUTTON_START);
    EXPECT_EQ(set_up.count(), 1);
    EXPECT_EQ(played.count(), 1);
}

TEST_F(GamepadWindowTest, ShouldersSwitchTabsWithTheFocusOnTheTabBar) {
    window_test::MakeGame();
    MainWindow window;
    Show(window);
    auto* tabs = window.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_GT(tabs->count(), 1);
    tabs->setCurrentIndex(0);
    nav.Button(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER);
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(QApplication::focusWidget(), tabs->tabBar());
    nav.Button(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER);
    nav.Button(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER);
    EXPECT_EQ(tabs->currentIndex(), tabs->count() - 1);
    nav.Move(Gamepad::Right);  // the tab bar stops at its end
    EXPECT_EQ(tabs->currentIndex(), tabs->count() - 1);
    nav.Move(Gamepad::Left);
    EXPECT_EQ(tabs->currentIndex(), tabs->count() - 2);
}

TEST_F(GamepadWindowTest, MovingDownScrollsEachControlIntoViewAndTheRingClips) {
    window_test::MakeGame();
    MainWindow window;
    Show(window);
    window.resize(900, 420);
    QCoreApplication::processEvents();
    auto* tabs = window.findChild<QTabWidget*>();
    tabs->setCurrentIndex(0);
    auto* area = qobject_cast<QScrollArea*>(tabs->currentWidget());
    ASSERT_NE(area, nullptr);
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the window is not short enough to scroll";
    QWidget* content = area->widget();

    nav.FocusStep(true);
    for (int i = 0; i < 200 && !content->isAncestorOf(QApplication::focusWidget()); ++i)
        nav.Move(Gamepad::Down);
    ASSERT_TRUE(content->isAncestorOf(QApplication::focusWidget()));
    int moves = 0;
    int scrolled = 0;
    int value = bar->value();
    while (content->isAncestorOf(QApplication::focusWidget()) && moves < 300) {
        QWidget* f = QApplication::focusWidget();
        QCoreApplication::processEvents();
        const QRect r = FocusRect(f, area->viewport());
        const int view = area->viewport()->height();
        EXPECT_GE(r.top(), 0) << moves;
        EXPECT_LT(r.bottom(), view) << moves;
        // A control below the view is scrolled in with 48 pixels of room under it, unless the
        // scroll reached its end.
        if (bar->value() > value) {
            ++scrolled;
            EXPECT_TRUE(view - 1 - r.bottom() == 48 || bar->value() == bar->maximum()) << moves;
        }
        value = bar->value();
        nav.Move(Gamepad::Down);
        ++moves;
    }
    EXPECT_GT(scrolled, 1);
    EXPECT_GT(moves, 3);
    EXPECT_GT(bar->value(), bar->minimum());

    // Back to a control and scrolled so that half of it is out of view: the ring covers the
    // visible half only.
    QWidget* f = nullptr;
    for (QWidget* w : content->findChildren<QWidget*>()) {
        const int y = w->mapTo(content, QPoint(0, 0)).y();
        if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus) && y > 100 &&
            y + w->height() / 2 <= bar->maximum()) {
            f = w;
            break;
        }
    }
    ASSERT_NE(f, nullptr);
    f->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const int top = f->mapTo(content, QPoint(0, 0)).y();
    bar->setValue(top + f->height() / 2);
    QCoreApplication::processEvents();
    nav.UpdateRing();
    ASSERT_FALSE(nav.ring.isNull());
    const QRect visible = f->visibleRegion().boundingRect();
    ASSERT_LT(visible.height(), f->height()) << top << " " << bar->value() << " " << bar->maximum();
    ASSERT_GT(visible.height(), 0);
    const QRect expected =
        QRect(f->mapTo(&window, visible.topLeft()), visible.size()).adjusted(-3, -3, 3, 3);
    EXPECT_EQ(nav.ring->geometry(), expected);
    EXPECT_EQ(nav.ring->geometry().top(), area->viewport()->mapTo(&window, QPoint(0, 0)).y() - 3);
    const QImage shot = window.grab().toImage();
    EXPECT_EQ(shot.pixelColor(expected.center().x(), expected.bottom() - 1), QColor(0xF5, 0x7C, 0x2C));
}

// Counts the pointer moves the window system delivers to the application.
class PointerMoves : public QObject {
public:
    PointerMoves() { qApp->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseMove && event->spontaneous()) ++count;
        return false;
    }
    int count = 0;
};

TEST_F(GamepadWindowTest, ARealPointerMoveHidesTheRingAtTheNextTick) {
    if (QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "needs an X display of its own: launcher_gamepad_pointer_test runs it";
    }
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    if (xdotool.isEmpty()) GTEST_SKIP() << "xdotool is not installed (scripts/setup installs it)";
    window_test::MakeGame();
    MainWindow window;
    Show(window);
    nav.Move(Gamepad::Down);
    nav.Poll();
    ASSERT_FALSE(nav.ring.isNull());
    ASSERT_TRUE(nav.ring->isVisible());

    // Two moves inside the window, so that at least one is a move wherever the pointer was.
    PointerMoves moves;
    const QPoint at = window.mapToGlobal(window.rect().center());
    for (const QPoint& to : {at, at + QPoint(7, 5)}) {
        ASSERT_EQ(QProcess::execute(xdotool, {"mousemove", "--sync", QString::number(to.x()),
                                              QString::number(to.y())}),
                  0);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return moves.count > 0; }, 60000));
    EXPECT_TRUE(nav.ring->isVisible());  // until the tick
    nav.Poll();
    EXPECT_FALSE(nav.ring->isVisible());
    // A gamepad move brings it back.
    nav.Move(Gamepad::Down);
    nav.Poll();
    EXPECT_TRUE(nav.ring->isVisible());
}

}  // namespace
