#include "launcher/input/keybutton.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "launcher/input/keys.h"

namespace {
constexpr int kMinWidth = 130;
}

KeyButton::KeyButton(QWidget* parent) : QPushButton(parent) {
    setMinimumWidth(kMinWidth);
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(tr("Click, then press a key or mouse button. Esc cancels, right click clears."));
    // The release of the click or Space that started a capture runs the push button's own
    // click, which raises the button; it stays down for the whole capture.
    connect(this, &QAbstractButton::released, this, [this] {
        if (capturing) setDown(true);
    });
    Show();
}

void KeyButton::SetKey(const QString& name) {
    key = name;
    Show();
}

void KeyButton::Show() {
    if (capturing)
        setText(tr("Press a key…"));
    else
        setText(key.isEmpty() ? QStringLiteral("\u2014") : key);
}

void KeyButton::Start() {
    capturing = true;
    setDown(true);
    Show();
    // Every key and mouse press of the application now comes here, wherever it happens.
    grabKeyboard();
    grabMouse();
}

void KeyButton::Stop() {
    if (!capturing) return;
    capturing = false;
    releaseKeyboard();
    releaseMouse();
    setDown(false);
    Show();
}

void KeyButton::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (capturing) {
        const QString name = keys::FromMouse(event);
        if (name.isEmpty()) return;
        key = name;
        Stop();
        Q_EMIT Changed();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        Start();
    } else if (event->button() == Qt::RightButton) {
        key.clear();
        Show();
        Q_EMIT Changed();
    }
}

void KeyButton::keyPressEvent(QKeyEvent* event) {
    if (capturing) {
        event->accept();
        if (event->isAutoRepeat()) return;
        if (event->key() == Qt::Key_Escape) {
            Stop();
            return;
        }
        const QString name = keys::FromKey(event);
        if (name.isEmpty()) return;
        key = name;
        Stop();
        Q_EMIT Changed();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
        event->accept();
        Start();
        return;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        event->accept();
        key.clear();
        Show();
        Q_EMIT Changed();
        return;
    default:
        QPushButton::keyPressEvent(event);
    }
}

void KeyButton::focusOutEvent(QFocusEvent* event) {
    Stop();
    QPushButton::focusOutEvent(event);
}
