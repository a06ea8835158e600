// Gamepad navigation driven by SDL virtual gamepads attached in this process. The test holds its
// own reference on SDL's joystick subsystem, so the navigator closing the gamepad subsystem does
// not detach them. The navigator's timer is stopped: every tick is a direct Poll with a clock the
// test steps.
#include "launcher/input/gamepad.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "tests/launcher/virtual_pad.h"

#include <functional>
#include <memory>

namespace {

std::uint64_t g_now = 1000;

// Runs the event loop until the condition holds, for at most five seconds.
bool WaitFor(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(5000);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}
int g_reads = 0;  // how often the navigator read the clock: once a tick, and at an open
std::uint64_t FakeTicks() {
    ++g_reads;
    return g_now;
}

// A window with every kind of control the navigator knows, in focus order.
struct Fixture {
    Fixture() {
        auto* layout = new QVBoxLayout(&window);
        disabled_primary = new QPushButton("Disabled main", &window);
        disabled_primary->setObjectName("primary");
        disabled_primary->setEnabled(false);
        combo = new QComboBox(&window);
        combo->addItems({"One", "Two", "Three"});
        list = new QListWidget(&window);
        for (const char* name : {"Alpha", "Beta", "Gamma"}) {
            auto* item = new QListWidgetItem(name, list);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
        }
        text = new QPlainTextEdit(&window);
        text->setReadOnly(true);
        QString lines;
        for (int i = 0; i < 60; ++i) lines += QString("line %1\n").arg(i);
        text->setPlainText(lines);
        text->setFixedHeight(80);
        line = new QLineEdit("abc", &window);
        slider = new QSlider(Qt::Horizontal, &window);
        slider->setRange(0, 10);
        spin = new QSpinBox(&window);
        spin->setRange(0, 1000);
        spin->setValue(500);
        tabs = new QTabWidget(&window);
        for (int i = 0; i < 4; ++i) tabs->addTab(new QWidget, QString("Tab %1").arg(i));
        tabs->setTabEnabled(2, false);
        primary = new QPushButton("Main", &window);
        primary->setObjectName("primary");
        for (QWidget* w : std::initializer_list<QWidget*>{disabled_primary, combo, list, text, line,
                                                          slider, spin, tabs, primary})
            layout->addWidget(w);
        window.resize(400, 700);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QWidget window;
    QPushButton* disabled_primary;
    QComboBox* combo;
    QListWidget* list;
    QPlainTextEdit* text;
    QLineEdit* line;
    QSlider* slider;
    QSpinBox* spin;
    QTabWidget* tabs;
    QPushButton* primary;
};

class GamepadTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_JOYSTICK)) << SDL_GetError();
        Gamepad::SetTicks(&FakeTicks);
        pad = std::make_unique<VirtualPad>();
        ASSERT_NE(pad->id, 0u) << SDL_GetError();
        fx = std::make_unique<Fixture>();
        nav = std::make_unique<Gamepad>();
        nav->timer->stop();
        Tick();  // opens the subsystem and the pad
        ASSERT_TRUE(nav->opened);
    }
    void TearDown() override {
        nav.reset();
        fx.reset();
        pad.reset();
        pad2.reset();
        Gamepad::SetTicks(nullptr);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    void Tick() {
        g_now += 16;
        nav->Poll();
        QCoreApplication::processEvents();
    }
    // A button pressed for one tick and released on the next.
    void Tap(SDL_GamepadButton b, VirtualPad* p = nullptr) {
        p = p ? p : pad.get();
        p->Set(b, true);
        Tick();
        p->Set(b, false);
        Tick();
    }
    void Focus(QWidget* w) {
        w->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), w);
    }

    std::unique_ptr<VirtualPad> pad, pad2;
    std::unique_ptr<Fixture> fx;
    std::unique_ptr<Gamepad> nav;
};

constexpr auto kUp = SDL_GAMEPAD_BUTTON_DPAD_UP;
constexpr auto kDown = SDL_GAMEPAD_BUTTON_DPAD_DOWN;
constexpr auto kLeft = SDL_GAMEPAD_BUTTON_DPAD_LEFT;
constexpr auto kRight = SDL_GAMEPAD_BUTTON_DPAD_RIGHT;
constexpr auto kSouth = SDL_GAMEPAD_BUTTON_SOUTH;
constexpr auto kEast = SDL_GAMEPAD_BUTTON_EAST;
constexpr auto kStart = SDL_GAMEPAD_BUTTON_START;

TEST_F(GamepadTest, StickThresholdsAreStrict) {
    struct Case {
        SDL_GamepadAxis axis;
        int value;
        int change;
    };
    const Case cases[] = {
        {SDL_GAMEPAD_AXIS_LEFTX, 16000, 0},  {SDL_GAMEPAD_AXIS_LEFTX, 16001, 1},
        {SDL_GAMEPAD_AXIS_LEFTX, -16000, 0}, {SDL_GAMEPAD_AXIS_LEFTX, -16001, -1},
        {SDL_GAMEPAD_AXIS_LEFTX, 32767, 1},  {SDL_GAMEPAD_AXIS_LEFTX, -32768, -1},
    };
    Focus(fx->spin);
    for (const Case& c : cases) {
        const int before = fx->spin->value();
        pad->Axis(c.axis, c.value);
        Tick();
        pad->Axis(c.axis, 0);
        Tick();
        EXPECT_EQ(fx->spin->value() - before, c.change) << c.value;
    }
    // Vertical: the focus leaves the spin box only past the threshold.
    pad->Axis(SDL_GAMEPAD_AXIS_LEFTY, -16000);
    Tick();
    EXPECT_EQ(QApplication::focusWidget(), fx->spin);
    pad->Axis(SDL_GAMEPAD_AXIS_LEFTY, -16001);
    Tick();
    EXPECT_EQ(QApplication::focusWidget(), fx->slider);
}

TEST_F(GamepadTest, TwoGamepadsCombine) {
    pad2 = std::make_unique<VirtualPad>();
    Tick();
    Focus(fx->spin);
    pad2->Set(kRight, true);
    Tick();
    EXPECT_EQ(fx->spin->value(), 501);  // the second pad alone moves
    pad->Set(kRight, true);
    Tick();
    EXPECT_EQ(fx->spin->value(), 501);  // both holding is still one held direction
    pad2->Set(kRight, false);
    pad->Set(kRight, false);
    Tick();
    pad->Set(kLeft, true);
    Tick();
    EXPECT_EQ(fx->spin->value(), 500);
    pad->Set(kLeft, false);
    Tick();
    // A button on either pad acts.
    Focus(fx->list);
    fx->list->setCurrentRow(0);
    Tap(kSouth, pad2.get());
    EXPECT_EQ(fx->list->item(0)->checkState(), Qt::Checked);
    Tap(kSouth, pad.get());
    EXPECT_EQ(fx->list->item(0)->checkState(), Qt::Unchecked);
}

TEST_F(GamepadTest, ComboWalkedOpenedPickedAndCancelled) {
    Focus(fx->combo);
    const std::pair<SDL_GamepadButton, int> walk[] = {{kRight, 1}, {kRight, 2}, {kRight, 2},
                                                      {kLeft, 1},  {kLeft, 0},  {kLeft, 0}};
    for (auto [button, index] : walk) {
        Tap(button);
        EXPECT_EQ(fx->combo->currentIndex(), index);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);  // the list stays closed
    }
    // Opened, walked down and picked.
    Tap(kSouth);
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    Tap(kDown);
    Tap(kDown);
    Tap(kDown);  // the last row of a popup list keeps the focus in the list
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    Tap(kSouth);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(fx->combo->currentIndex(), 2);
    // Opened, walked and cancelled.
    Tap(kSouth);
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    Tap(kUp);
    Tap(kEast);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(fx->combo->currentIndex(), 2);
    // Start does nothing over an open popup.
    QSignalSpy clicks(fx->primary, &QPushButton::clicked);
    Tap(kSouth);
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    Tap(kStart);
    EXPECT_EQ(clicks.count(), 0);
    Tap(kEast);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    Tap(kStart);
    EXPECT_EQ(clicks.count(), 1);  // the enabled "primary", not the disabled one before it
}

TEST_F(GamepadTest, CheckableListToggledAndLeftAtItsLastRow) {
    Focus(fx->list);
    fx->list->setCurrentRow(0);
    Tap(kSouth);
    EXPECT_EQ(fx->list->item(0)->checkState(), Qt::Checked);
    Tap(kSouth);
    EXPECT_EQ(fx->list->item(0)->checkState(), Qt::Unchecked);
    Tap(kUp);  // first row, backward: the focus leaves for the control before
    EXPECT_EQ(QApplication::focusWidget(), fx->combo);
    Focus(fx->list);
    Tap(kDown);
    Tap(kDown);
    EXPECT_EQ(fx->list->currentRow(), 2);
    Tap(kSouth);
    EXPECT_EQ(fx->list->item(2)->checkState(), Qt::Checked);
    Tap(kDown);
    EXPECT_EQ(QApplication::focusWidget(), fx->text);
    EXPECT_EQ(fx->list->currentRow(), 2);
}

TEST_F(GamepadTest, ReadOnlyViewScrollsToItsEndThenLeaves) {
    Focus(fx->text);
    QScrollBar* bar = fx->text->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);
    int steps = 0;
    while (bar->value() < bar->maximum() && steps < 100) {
        const int before = bar->value();
        Tap(kDown);
        EXPECT_EQ(bar->value(), std::min(before + 3 * bar->singleStep(), bar->maximum()));
        EXPECT_EQ(QApplication::focusWidget(), fx->text);
        ++steps;
    }
    Tap(kDown);
    EXPECT_EQ(QApplication::focusWidget(), fx->line);
    // Editable text is not scrolled: the focus moves.
    Focus(fx->text);
    fx->text->setReadOnly(false);
    bar->setValue(bar->maximum() / 2);
    const int middle = bar->value();
    Tap(kUp);
    EXPECT_EQ(QApplication::focusWidget(), fx->list);
    EXPECT_EQ(bar->value(), middle);
}

TEST_F(GamepadTest, LineEditSliderSpinBox) {
    struct Case {
        QWidget* focus;
        SDL_GamepadButton button;
        std::function<bool()> expect;
        const char* what;
    };
    Fixture& f = *fx;
    f.line->setCursorPosition(3);
    const Case cases[] = {
        {f.line, kLeft, [&] { return f.line->cursorPosition() == 2; }, "cursor left"},
        {f.line, kRight, [&] { return f.line->cursorPosition() == 3; }, "cursor right"},
        {f.line, kSouth, [&] { return f.line->text() == "abc" && f.line->hasFocus(); }, "south ignored"},
        {f.line, kDown, [&] { return f.slider->hasFocus(); }, "down leaves"},
        {f.slider, kRight, [&] { return f.slider->value() == 1; }, "slider right"},
        {f.slider, kLeft, [&] { return f.slider->value() == 0; }, "slider left"},
        {f.slider, kLeft, [&] { return f.slider->value() == 0; }, "slider at minimum"},
        {f.spin, kRight, [&] { return f.spin->value() == 501; }, "spin right"},
        {f.spin, kLeft, [&] { return f.spin->value() == 500; }, "spin left"},
        {f.spin, kUp, [&] { return f.slider->hasFocus(); }, "up leaves"},
        {f.primary, kRight, [&] { return f.primary->hasFocus() == false; }, "button: focus step"},
    };
    for (const Case& c : cases) {
        Focus(c.focus);
        Tap(c.button);
        EXPECT_TRUE(c.expect()) << c.what;
    }
}

TEST_F(GamepadTest, ShouldersWrapPastDisabledTabsAndTabBarStopsAtEnds) {
    Focus(fx->combo);  // not inside the tab widget: the first visible one is found
    fx->tabs->setCurrentIndex(0);
    const std::pair<SDL_GamepadButton, int> shoulders[] = {
        {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, 1}, {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, 3},
        {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, 0}, {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, 3},
        {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, 1},
    };
    for (auto [button, index] : shoulders) {
        Tap(button);
        EXPECT_EQ(fx->tabs->currentIndex(), index);
        EXPECT_EQ(QApplication::focusWidget(), fx->tabs->tabBar());
    }
    fx->tabs->setCurrentIndex(0);
    Tap(kLeft);
    EXPECT_EQ(fx->tabs->currentIndex(), 0);
    Tap(kRight);
    EXPECT_EQ(fx->tabs->currentIndex(), 1);
    fx->tabs->setCurrentIndex(3);
    Tap(kRight);
    EXPECT_EQ(fx->tabs->currentIndex(), 3);
}

TEST_F(GamepadTest, HeldDirectionRepeatsAt400ThenEvery110) {
    Focus(fx->spin);
    const std::uint64_t start = g_now + 16;
    std::vector<std::uint64_t> moves;
    pad->Set(kRight, true);
    for (int i = 0; i < 60; ++i) {
        const int before = fx->spin->value();
        Tick();
        if (fx->spin->value() != before) moves.push_back(g_now - start);
    }
    EXPECT_EQ(moves, (std::vector<std::uint64_t>{0, 400, 512, 624, 736, 848}));
    // Release and press again: at once.
    pad->Set(kRight, false);
    Tick();
    const int before = fx->spin->value();
    pad->Set(kRight, true);
    Tick();
    EXPECT_EQ(fx->spin->value(), before + 1);
    pad->Set(kRight, false);
    Tick();
}

TEST_F(GamepadTest, ClosedWithoutActiveWindowReopenedOnActivation) {
    ASSERT_NE(SDL_WasInit(SDL_INIT_GAMEPAD), 0u);
    fx->window.hide();
    ASSERT_TRUE(WaitFor([] { return QApplication::activeWindow() == nullptr; }));
    Tick();
    EXPECT_FALSE(nav->opened);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMEPAD), 0u);
    fx->window.show();
    // The offscreen platform activates a window only when it is first shown; this is the call
    // the window system's activation ends in.
    QApplication::setActiveWindow(&fx->window);
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &fx->window; }));
    Tick();
    EXPECT_TRUE(nav->opened) << SDL_GetError() << " " << QApplication::activeWindow();
    EXPECT_NE(SDL_GetGamepadFromID(pad->id), nullptr);  // reported again and opened
    Focus(fx->spin);
    Tap(kRight);
    EXPECT_EQ(fx->spin->value(), 501);
    // A detached pad stops counting at once, even while its direction was held.
    pad->Set(kRight, true);
    Tick();
    EXPECT_EQ(fx->spin->value(), 502);
    pad->Detach();
    for (int i = 0; i < 40; ++i) Tick();
    EXPECT_EQ(fx->spin->value(), 502);
}

TEST_F(GamepadTest, RingFollowsTheFocusAndHidesAfterMouseUse) {
    Focus(fx->slider);
    Tick();
    EXPECT_TRUE(nav->ring.isNull() || !nav->ring->isVisible());  // not before the pad is used
    Tap(kRight);
    ASSERT_FALSE(nav->ring.isNull());
    EXPECT_EQ(nav->ring->parentWidget(), &fx->window);
    EXPECT_TRUE(nav->ring->isVisible());
    EXPECT_EQ(nav->ring->geometry(), fx->slider->geometry().adjusted(-3, -3, 3, 3));
    EXPECT_EQ(nav->ring->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(nav->ring->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QImage shot = fx->window.grab().toImage();
    const QRect g = nav->ring->geometry();
    EXPECT_EQ(shot.pixelColor(g.center().x(), g.top() + 1), QColor(0xF5, 0x7C, 0x2C));
    Tap(kDown);
    EXPECT_EQ(nav->ring->geometry(), fx->spin->geometry().adjusted(-3, -3, 3, 3));
    // A window-system mouse move hides it on the next tick; a synthetic one does not.
    QMouseEvent synthetic(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&fx->window, &synthetic);
    Tick();
    EXPECT_TRUE(nav->ring->isVisible());
    QTest::mouseMove(&fx->window, QPoint(7, 7));  // goes through the window system layer
    Tick();
    EXPECT_FALSE(nav->ring->isVisible());
}

// A button pressed with the pad that opens a modal box (a nested event loop inside the tick that
// pressed it): the box is driven by the pad too, through the running timer. The box's own script
// runs on a timer of the test inside the box's event loop; it counts the navigator's ticks by its
// clock reads and gives up (rejecting the box) only when no tick comes at all.
TEST_F(GamepadTest, ModalBoxOpenedByThePadIsDrivenByThePad) {
    struct Case {
        std::vector<SDL_GamepadButton> in_box;  // tapped one after another inside the box
        int result;
    };
    const Case cases[] = {
        {{kEast}, QMessageBox::Cancel},
        {{kSouth}, QMessageBox::Ok},  // the default button has the focus
        {{kRight, kSouth}, QMessageBox::Cancel},
    };
    for (const Case& c : cases) {
        int result = -1;
        bool gave_up = false;
        auto connection = QObject::connect(fx->primary, &QPushButton::clicked, [&] {
            QMessageBox box(QMessageBox::Question, "Box", "Go on?",
                            QMessageBox::Ok | QMessageBox::Cancel, &fx->window);
            box.setDefaultButton(QMessageBox::Ok);
            std::vector<SDL_GamepadButton> script{c.in_box};
            SDL_GamepadButton down = kSouth;  // the press that opened the box is still held
            int reads_at_change = g_reads;
            QDeadlineTimer hang(30000);
            QTimer driver;
            QObject::connect(&driver, &QTimer::timeout, [&] {
                if (hang.hasExpired()) {
                    gave_up = true;
                    box.reject();
                    return;
                }
                if (QApplication::activeModalWidget() != &box || g_reads < reads_at_change + 2)
                    return;  // two navigator ticks between changes of the buttons
                reads_at_change = g_reads;
                if (down != SDL_GAMEPAD_BUTTON_INVALID) {
                    pad->Set(down, false);
                    down = SDL_GAMEPAD_BUTTON_INVALID;
                } else if (!script.empty()) {
                    down = script.front();
                    script.erase(script.begin());
                    pad->Set(down, true);
                }
            });
            driver.start(5);
            result = box.exec();
            if (down != SDL_GAMEPAD_BUTTON_INVALID) pad->Set(down, false);
        });
        // The offscreen platform gives the activation back to the window only when asked.
        QApplication::setActiveWindow(&fx->window);
        ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &fx->window; }));
        Tick();  // reopened (a button already down when its pad is opened is no press)
        ASSERT_TRUE(nav->opened);
        Focus(fx->primary);
        nav->timer->start(16);
        pad->Set(kSouth, true);
        ASSERT_TRUE(WaitFor([&] { return result != -1; })) << c.in_box.size();
        nav->timer->stop();
        QObject::disconnect(connection);
        Tick();
        EXPECT_FALSE(gave_up) << "no tick inside the box";
        EXPECT_EQ(result, c.result) << c.in_box.size();
    }
}

TEST(GamepadScroll, FocusedControlScrolledIntoViewWithMargins) {
    Gamepad nav;
    nav.timer->stop();
    QScrollArea area;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    std::vector<QPushButton*> buttons;  // their whole rectangle is what the scroll area shows
    for (int i = 0; i < 40; ++i) {
        buttons.push_back(new QPushButton(QString::number(i), content));
        layout->addWidget(buttons.back());
    }
    area.setWidget(content);
    area.resize(300, 200);
    area.show();
    area.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
    QPushButton* target = buttons[30];
    target->setFocus();
    QCoreApplication::processEvents();
    const QRect shown = QRect(target->mapTo(area.viewport(), QPoint(0, 0)), target->size());
    EXPECT_GE(shown.top(), 0);
    // ensureWidgetVisible leaves 48 pixels below the control when scrolling down to it.
    EXPECT_EQ(area.viewport()->height() - shown.bottom() - 1, 48);
}

}  // namespace
