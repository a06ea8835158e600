#include "launcher/input/gamepad.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

#include <SDL3/SDL.h>

#include <algorithm>

namespace {

std::uint64_t SdlTicks() { return SDL_GetTicks(); }

Gamepad::TickFn g_ticks = &SdlTicks;

// The orange frame around the focused control; mouse events pass through it.
class Ring : public QWidget {
public:
    explicit Ring(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(245, 124, 44), 3.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 5, 5, Qt::AbsoluteSize);
    }
};

// A popup's focus widget (the popup itself without one), else the application's focus widget.
QWidget* FocusTarget() {
    if (QWidget* popup = QApplication::activePopupWidget()) {
        QWidget* f = popup->focusWidget();
        return f ? f : popup;
    }
    return QApplication::focusWidget();
}

QWidget* ActiveWindow() {
    if (QWidget* popup = QApplication::activePopupWidget()) return popup;
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return QApplication::activeWindow();
}

bool InPopup(const QWidget* w) { return w->window()->windowType() == Qt::Popup; }

int ArrowKey(Gamepad::Dir d) {
    static const int keys[4] = {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right};
    return keys[d];
}

// Shows the newly focused control inside its scroll area, with room around it.
void ScrollToFocus(QWidget* now) {
    if (!now) return;
    for (QWidget* w = now->parentWidget(); w; w = w->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(w);
        if (!area) continue;
        if (QWidget* content = area->widget(); content && content->isAncestorOf(now))
            area->ensureWidgetVisible(now, 24, 48);
        return;
    }
}

// The first visible and enabled push button named "primary" below w, in Qt's child order.
QPushButton* PrimaryButton(QWidget* w) {
    for (QPushButton* b : w->findChildren<QPushButton*>(QStringLiteral("primary")))
        if (b->isVisible() && b->isEnabled()) return b;
    return nullptr;
}

}  // namespace

void Gamepad::SetTicks(TickFn ticks) { g_ticks = ticks ? ticks : &SdlTicks; }

Gamepad::Gamepad(QObject* parent) : QObject(parent), timer(new QTimer(this)) {
    // Queued, so the timer's event has returned before a tick runs: Qt does not deliver a timer's
    // event again while it is still being handled, and a button that opens a modal box runs the
    // box's event loop inside its tick. The pad keeps driving the box.
    connect(timer, &QTimer::timeout, this, &Gamepad::Poll, Qt::QueuedConnection);
    timer->start(16);
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [](QWidget*, QWidget* now) { ScrollToFocus(now); });
}

Gamepad::~Gamepad() {
    Close();
    ring.clear();
}

void Gamepad::Poll() {
    UpdateRing();
    if (!QApplication::activePopupWidget() && !QApplication::activeModalWidget() &&
        !QApplication::activeWindow()) {
        Close();
        return;
    }
    if (!opened && !Open()) return;

    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_EVENT_GAMEPAD_ADDED:
            SDL_OpenGamepad(event.gdevice.which);
            break;
        case SDL_EVENT_GAMEPAD_REMOVED:
            if (SDL_Gamepad* pad = SDL_GetGamepadFromID(event.gdevice.which)) SDL_CloseGamepad(pad);
            break;
        case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
            Button(event.gbutton.button);
            break;
        default:
            break;
        }
        // A button's action may run a nested event loop in which another tick closed SDL.
        if (!opened) return;
    }

    bool pressed[4] = {false, false, false, false};
    int count = 0;
    if (SDL_JoystickID* ids = SDL_GetGamepads(&count)) {
        for (int i = 0; i < count; ++i) {
            SDL_Gamepad* pad = SDL_GetGamepadFromID(ids[i]);
            if (!pad) continue;
            const int x = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTX);
            const int y = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTY);
            pressed[Up] |= SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_DPAD_UP) || y < -16000;
            pressed[Down] |= SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_DPAD_DOWN) || y > 16000;
            pressed[Left] |= SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_DPAD_LEFT) || x < -16000;
            pressed[Right] |= SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_DPAD_RIGHT) || x > 16000;
        }
        SDL_free(ids);
    }

    // A press acts at once, repeats first after 400 ms and then every 110 ms.
    const std::uint64_t now = g_ticks();
    for (int d = Up; d <= Right; ++d) {
        if (pressed[d]) {
            if (!held[d]) {
                next_move[d] = now + 400;
                Move(Dir(d));
            } else if (now >= next_move[d]) {
                next_move[d] = now + 110;
                Move(Dir(d));
            }
        }
        held[d] = pressed[d];
    }
}

bool Gamepad::Open() {
    static std::uint64_t next_try = 0;
    const std::uint64_t now = g_ticks();
    if (now < next_try) return false;
    SDL_SetHint("SDL_NO_SIGNAL_HANDLERS", "1");
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI", "0");
    SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "0");
    if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) {
        next_try = now + 2000;
        return false;
    }
    opened = true;
    return true;
}

void Gamepad::Close() {
    if (!opened) return;
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    opened = false;
    for (bool& h : held) h = false;
}

void Gamepad::Button(int button) {
    switch (button) {
    case SDL_GAMEPAD_BUTTON_SOUTH:
        ring_shown = true;
        Press();
        break;
    case SDL_GAMEPAD_BUTTON_EAST:
        ring_shown = true;
        Key(Qt::Key_Escape);
        break;
    case SDL_GAMEPAD_BUTTON_START: {
        if (QApplication::activePopupWidget()) break;
        QWidget* w = QApplication::activeModalWidget();
        if (!w) w = QApplication::activeWindow();
        if (!w) break;
        if (QPushButton* b = PrimaryButton(w)) b->click();
        break;
    }
    case SDL_GAMEPAD_BUTTON_LEFT_SHOULDER:
        ring_shown = true;
        Tab(-1);
        break;
    case SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER:
        ring_shown = true;
        Tab(+1);
        break;
    default:
        break;
    }
}

void Gamepad::Move(Dir d) {
    ring_shown = true;
    QWidget* t = FocusTarget();
    if (!t) {
        FocusStep(true);
        return;
    }
    const bool forward = d == Down || d == Right;
    const int step = forward ? 1 : -1;
    const bool vertical = d == Up || d == Down;

    if (auto* view = qobject_cast<QAbstractItemView*>(t)) {
        if (!vertical) {
            Key(ArrowKey(d));
            return;
        }
        const QModelIndex c = view->currentIndex();
        if (!c.isValid() || !view->model() ||
            view->model()->sibling(c.row() + step, c.column(), c).isValid() || InPopup(view))
            Key(ArrowKey(d));
        else
            FocusStep(forward);  // the first or last row: the focus leaves the list
        return;
    }

    if (vertical) {
        QScrollBar* bar = nullptr;
        if (auto* plain = qobject_cast<QPlainTextEdit*>(t); plain && plain->isReadOnly())
            bar = plain->verticalScrollBar();
        else if (auto* rich = qobject_cast<QTextEdit*>(t); rich && rich->isReadOnly())
            bar = rich->verticalScrollBar();
        if (bar && (forward ? bar->value() < bar->maximum() : bar->value() > bar->minimum())) {
            bar->setValue(bar->value() + step * 3 * bar->singleStep());
            return;
        }
        FocusStep(forward);
        return;
    }

    if (auto* combo = qobject_cast<QComboBox*>(t); combo && combo->count() > 0) {
        combo->setCurrentIndex(std::clamp(combo->currentIndex() + step, 0, combo->count() - 1));
    } else if (auto* slider = qobject_cast<QAbstractSlider*>(t)) {
        slider->triggerAction(forward ? QAbstractSlider::SliderSingleStepAdd
                                      : QAbstractSlider::SliderSingleStepSub);
    } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(t)) {
        spin->stepBy(step);
    } else if (auto* bar = qobject_cast<QTabBar*>(t)) {
        const int i = bar->currentIndex() + step;
        if (i >= 0 && i < bar->count()) bar->setCurrentIndex(i);
    } else if (qobject_cast<QLineEdit*>(t)) {
        Key(ArrowKey(d));  // moves the text cursor
    } else {
        FocusStep(forward);
    }
}

void Gamepad::Press() {
    QWidget* t = FocusTarget();
    if (!t) return;
    if (auto* button = qobject_cast<QAbstractButton*>(t)) {
        if (button->isEnabled()) button->click();
    } else if (auto* combo = qobject_cast<QComboBox*>(t)) {
        combo->showPopup();
    } else if (auto* view = qobject_cast<QAbstractItemView*>(t)) {
        const QModelIndex c = view->currentIndex();
        if (!InPopup(view) && c.isValid() && (c.flags() & Qt::ItemIsUserCheckable)) {
            const bool checked = c.data(Qt::CheckStateRole).toInt() == Qt::Checked;
            view->model()->setData(c, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        } else {
            Key(Qt::Key_Return);  // in a combo box's list: picks the item and closes the list
        }
    } else if (qobject_cast<QLineEdit*>(t)) {
        // Typing needs a keyboard; South leaves the field alone.
    } else {
        Key(Qt::Key_Space);
    }
}

void Gamepad::Key(int key) {
    QWidget* t = FocusTarget();
    if (!t) t = ActiveWindow();
    if (!t) return;
    QPointer<QWidget> target(t);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), false, 1);
    QCoreApplication::sendEvent(t, &press);
    if (!target) return;  // the press deleted the target
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), false, 1);
    QCoreApplication::sendEvent(target, &release);
}

void Gamepad::Tab(int delta) {
    if (QApplication::activePopupWidget()) return;
    QTabWidget* tabs = nullptr;
    for (QWidget* w = QApplication::focusWidget(); w && !tabs; w = w->parentWidget())
        tabs = qobject_cast<QTabWidget*>(w);
    if (!tabs) {
        QWidget* top = QApplication::activeModalWidget();
        if (!top) top = QApplication::activeWindow();
        if (!top) return;
        for (QTabWidget* candidate : top->findChildren<QTabWidget*>())
            if (candidate->isVisible()) {
                tabs = candidate;
                break;
            }
    }
    if (!tabs) return;
    const int count = tabs->count();
    if (count <= 1) return;
    int i = tabs->currentIndex();
    for (int n = 0; n < count; ++n) {
        i = (i + delta + count) % count;
        if (tabs->isTabEnabled(i)) break;
    }
    tabs->setCurrentIndex(i);
    tabs->tabBar()->setFocus(Qt::TabFocusReason);
}

void Gamepad::FocusStep(bool next) {
    QWidget* w = ActiveWindow();
    if (!w) return;
    QWidget* focus = QApplication::focusWidget();
    QWidget* start = focus && focus->window() == w ? focus : w;
    QWidget* c = start;
    for (int n = 0; n < 4000; ++n) {
        c = next ? c->nextInFocusChain() : c->previousInFocusChain();
        if (!c || c == start) return;
        if (c->window() == w && !c->focusProxy() && c->isVisible() && c->isEnabled() &&
            (c->focusPolicy() & Qt::TabFocus)) {
            c->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

void Gamepad::UpdateRing() {
    auto hide = [this] {
        if (ring) ring->hide();
    };
    if (!ring_shown) return hide();
    QWidget* t = FocusTarget();
    if (!t || !t->isVisible() || InPopup(t)) return hide();
    QWidget* top = t->window();
    if (ring && ring->parentWidget() != top) delete ring.data();
    if (!ring) ring = new Ring(top);
    const QRect r = t->visibleRegion().boundingRect();
    if (r.isEmpty()) return hide();
    const QRect g = QRect(t->mapTo(top, r.topLeft()), r.size()).adjusted(-3, -3, 3, 3);
    if (ring->geometry() == g && ring->isVisible()) return;
    ring->setGeometry(g);
    ring->show();
    ring->raise();
}

bool Gamepad::eventFilter(QObject* object, QEvent* event) {
    if (ring_shown && event->spontaneous() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove) &&
        !dynamic_cast<Ring*>(object))
        ring_shown = false;
    return false;
}
