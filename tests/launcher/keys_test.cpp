// Key names over Qt's key codes (checked against the game program's key-name reader), mouse
// button names, and the key-capture button's states.

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMetaEnum>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/input/key_names.h"
#include "launcher/input/keybutton.h"
#include "launcher/input/keys.h"

namespace {

// Builds a synthetic key press with the given modifiers and native scan code, native virtual key
// and native modifiers left at zero, and passes it to keys::FromKey; the scan code is what tells
// the two sides of a modifier apart, as with Control at 37 naming "Left Ctrl" and at 105 "Right
// Ctrl" in the table below.
QString Name(int key, Qt::KeyboardModifiers modifiers = {}, quint32 scan_code = 0) {
    const QKeyEvent event(QEvent::KeyPress, key, modifiers, scan_code, 0, 0);
    return keys::FromKey(&event);
}

// A press at (1, 1) where the button is both the one that changed and the only one held, with no
// keyboard modifiers.
QString Mouse(Qt::MouseButton button) {
    const QMouseEvent event(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), button,
                            button, {});
    return keys::FromMouse(&event);
}

// Walks every Qt::Key value under three modifier sets and four scan codes, then printable ASCII
// and mouse button bits, and requires each non-empty name to give a nonzero virtual key from
// input::VkOfName, with no two different names landing on the same virtual key.
TEST(KeyNames, EveryNameIsOneTheGameReadsAndNoTwoShareAVirtualKey) {
    std::map<QString, int> vk_of;
    std::map<int, QString> name_of;
    // Empty names are keys the launcher refuses, so they are skipped; vk_of gathers the distinct
    // names for the final count, and name_of keeps the first name seen per virtual key, so emplace
    // reports fresh as false on a repeat and that only passes when the name is the same one.
    const auto record = [&](const QString& name, const QString& from) {
        if (name.isEmpty()) return;
        const int vk = input::VkOfName(name.toStdString());
        EXPECT_NE(vk, 0) << name.toStdString() << " from " << from.toStdString();
        vk_of[name] = vk;
        auto [it, fresh] = name_of.emplace(vk, name);
        EXPECT_TRUE(fresh || it->second == name)
            << name.toStdString() << " and " << it->second.toStdString() << " share " << vk;
    };
    const QMetaEnum codes = QMetaEnum::fromType<Qt::Key>();
    // Guards the loop: with an empty key list every check below would pass without testing
    // anything.
    ASSERT_GT(codes.keyCount(), 400);
    for (int i = 0; i < codes.keyCount(); ++i) {
        const int key = codes.value(i);
        for (const Qt::KeyboardModifiers modifiers :
             {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::KeypadModifier),
              Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::ControlModifier)}) {
            // Scan 0 plus 62, 105 and 108, which the table shows turning Shift, Control and Alt
            // into their right-hand names, so the right-side variants are produced and checked
            // too.
            for (const quint32 scan : {0u, 62u, 105u, 108u})
                record(Name(key, modifiers, scan), codes.key(i));
        }
    }
    // Every printable ASCII character as a key code, and the mouse buttons.
    for (int key = 0x20; key < 0x7F; ++key) record(Name(key), QString::number(key));
    // Bits 0 to 26 of Qt::MouseButton, one button per bit; names from any of them join the same
    // collision check as the keys.
    for (int bit = 0; bit < 27; ++bit) {
        const auto button = Qt::MouseButton(1u << bit);
        record(Mouse(button), "button bit " + QString::number(bit));
    }
    // The whole vocabulary: letters, digits on both rows, F2 to F12, 11 keypad and
    // punctuation names, 21 named keys and five mouse buttons.
    EXPECT_EQ(vk_of.size(), 26u + 20u + 11u + 5u + 11u + 21u + 5u);
}

// Each case pairs one event with the exact name expected, and an empty name means the key is
// refused: F1, F13, Escape, Pause, Meta and non-ASCII letters among them.
TEST(KeyNames, TableOfEvents) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 scan;
        const char* name;
    };
    // Shorthands that keep the table rows short.
    const Qt::KeyboardModifiers none;
    // Keypad events carry this modifier, which turns "1" into "Numpad 1" and lets "End" or
    // "Insert" keep their own names.
    const Qt::KeyboardModifiers pad = Qt::KeypadModifier;
    const Case cases[] = {
        {Qt::Key_A, Qt::ControlModifier, 38, "A"},
        {Qt::Key_Z, Qt::ShiftModifier, 52, "Z"},
        {Qt::Key_1, none, 10, "1"},
        {Qt::Key_1, pad, 87, "Numpad 1"},
        {Qt::Key_0, pad | Qt::ShiftModifier, 90, "Numpad 0"},
        {Qt::Key_Exclam, Qt::ShiftModifier, 10, "1"},
        {Qt::Key_ParenRight, Qt::ShiftModifier, 19, "0"},
        {Qt::Key_AsciiCircum, Qt::ShiftModifier, 15, "6"},
        {Qt::Key_F1, none, 67, ""},
        {Qt::Key_F2, none, 68, "F2"},
        {Qt::Key_F12, none, 96, "F12"},
        {Qt::Key_F13, none, 191, ""},
        {Qt::Key_Escape, none, 9, ""},
        {Qt::Key_Asterisk, pad, 63, "Numpad *"},
        {Qt::Key_Asterisk, none, 17, "8"},
        {Qt::Key_Plus, pad, 86, "Numpad +"},
        {Qt::Key_Plus, none, 21, "="},
        {Qt::Key_Minus, pad, 82, "Numpad -"},
        {Qt::Key_Slash, pad, 106, "Numpad /"},
        {Qt::Key_Period, pad, 91, "Numpad ."},
        {Qt::Key_Comma, pad, 91, "Numpad ."},
        {Qt::Key_Comma, none, 59, ","},
        {Qt::Key_Enter, pad, 104, "Enter"},
        {Qt::Key_End, pad, 87, "End"},
        {Qt::Key_Insert, pad, 90, "Insert"},
        {Qt::Key_Backtab, Qt::ShiftModifier, 23, "Tab"},
        {Qt::Key_PageDown, none, 117, "Page Down"},
        {Qt::Key_Shift, none, 50, "Left Shift"},
        {Qt::Key_Shift, Qt::ShiftModifier, 62, "Right Shift"},
        {Qt::Key_Control, none, 37, "Left Ctrl"},
        {Qt::Key_Control, none, 105, "Right Ctrl"},
        {Qt::Key_Alt, none, 64, "Left Alt"},
        {Qt::Key_Alt, none, 108, "Right Alt"},
        {Qt::Key_AltGr, none, 108, "Right Alt"},
        {Qt::Key_CapsLock, none, 66, "Caps Lock"},
        {Qt::Key_QuoteDbl, Qt::ShiftModifier, 48, "'"},
        {Qt::Key_Bar, Qt::ShiftModifier, 51, "\\"},
        {Qt::Key_AsciiTilde, Qt::ShiftModifier, 49, "`"},
        {Qt::Key_BraceRight, Qt::ShiftModifier, 35, "]"},
        {Qt::Key_Colon, Qt::ShiftModifier, 47, ";"},
        {Qt::Key_Question, Qt::ShiftModifier, 61, "/"},
        {Qt::Key_Greater, Qt::ShiftModifier, 60, "."},
        {Qt::Key_Pause, none, 127, ""},
        {Qt::Key_Print, none, 107, ""},
        {Qt::Key_SysReq, none, 0, ""},
        {Qt::Key_Clear, pad, 84, ""},
        {Qt::Key_Meta, none, 133, ""},
        {Qt::Key_NumLock, none, 77, ""},
        {Qt::Key_ScrollLock, none, 78, ""},
        {Qt::Key_Menu, none, 135, ""},
        {Qt::Key_Adiaeresis, none, 48, ""},
        {Qt::Key_sterling, none, 0, ""},
        {Qt::Key_unknown, none, 0, ""},
        {0x1B, none, 0, ""},
    };
    // On failure the message gives the key code in hex and the scan code in decimal, since Qt key
    // values are read as hex.
    for (const Case& c : cases) {
        EXPECT_EQ(Name(c.key, c.modifiers, c.scan), QString::fromUtf8(c.name))
            << "key 0x" << std::hex << c.key << " scan " << std::dec << c.scan;
    }
    EXPECT_EQ(Mouse(Qt::LeftButton), "Mouse 1");
    EXPECT_EQ(Mouse(Qt::RightButton), "Mouse 2");
    EXPECT_EQ(Mouse(Qt::MiddleButton), "Mouse 3");
    EXPECT_EQ(Mouse(Qt::BackButton), "Mouse 4");
    EXPECT_EQ(Mouse(Qt::ForwardButton), "Mouse 5");
    EXPECT_EQ(Mouse(Qt::TaskButton), "");
    EXPECT_EQ(Mouse(Qt::ExtraButton4), "");
    // Defaults for index 13 gives a key and a mouse button, in that order, and for 12 a single
    // key.
    EXPECT_EQ(keys::Defaults(13), QStringList({"E", "Mouse 2"}));
    EXPECT_EQ(keys::Defaults(12), QStringList({"Space"}));
}

// Events as they reach the button.
void Press(KeyButton& button, int key, bool repeat = false) {
    // Empty text with the repeat flag; sendEvent delivers it synchronously to the button, so it
    // arrives whether or not the button has focus.
    QKeyEvent event(QEvent::KeyPress, key, {}, QString(), repeat);
    QApplication::sendEvent(&button, &event);
}
void Click(KeyButton& button, Qt::MouseButton which) {
    // The local point is mapped to a global one so both positions describe the same spot on the
    // button.
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(5, 5), button.mapToGlobal(QPointF(5, 5)),
                      which, which, {});
    QApplication::sendEvent(&button, &event);
}
void Release(KeyButton& button, Qt::MouseButton which) {
    // After a release no buttons are held, so the held set is empty while the released button is
    // still named.
    QMouseEvent event(QEvent::MouseButtonRelease, QPointF(5, 5),
                      button.mapToGlobal(QPointF(5, 5)), which, {}, {});
    QApplication::sendEvent(&button, &event);
}
void ReleaseKey(KeyButton& button, int key) {
    QKeyEvent event(QEvent::KeyRelease, key, {});
    QApplication::sendEvent(&button, &event);
}
void FocusOut(KeyButton& button) {
    // Sent straight to the button, so focus loss is simulated without moving focus elsewhere.
    QFocusEvent event(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(&button, &event);
}

// A new button shows an em dash (U+2014) while unbound and takes focus both from Tab and from a
// click.
TEST(KeyButton, BuiltIdleAndUnbound) {
    KeyButton button;
    EXPECT_EQ(button.text(), QString(QChar(0x2014)));
    EXPECT_EQ(button.minimumWidth(), 130);
    EXPECT_EQ(button.focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(button.toolTip(),
              "Click, then press a key or mouse button. Esc cancels, right click clears.");
    EXPECT_FALSE(button.capturing);
}

// Each case sets a starting binding, optionally starts a capture, runs one step, then checks the
// binding, the capturing flag and how many times Changed fired; for example "capturing key binds"
// starts at W, presses Q and must end at Q, idle, with one signal.
TEST(KeyButton, States) {
    using Step = std::function<void(KeyButton&)>;
    struct Case {
        const char* name;
        QString before;
        bool start_capturing;
        Step step;
        QString key;      // the binding afterwards
        bool capturing;   // afterwards
        int signals;      // Changed emitted
    };
    // The factories copy the code and the repeat flag into each step, so the lambdas stay valid
    // inside the constant array.
    const auto key = [](int code, bool repeat = false) {
        return [code, repeat](KeyButton& b) { Press(b, code, repeat); };
    };
    const auto click = [](Qt::MouseButton which) {
        return [which](KeyButton& b) { Click(b, which); };
    };
    const Case cases[] = {
        {"left press starts", "W", false, click(Qt::LeftButton), "W", true, 0},
        {"left click starts and stays down after the release",
         "W",
         false,
         [](KeyButton& b) {
             Click(b, Qt::LeftButton);
             Release(b, Qt::LeftButton);
         },
         "W", true, 0},
        {"Space starts", "W", false, key(Qt::Key_Space), "W", true, 0},
        {"Space starts and stays down after the release",
         "W",
         false,
         [](KeyButton& b) {
             Press(b, Qt::Key_Space);
             ReleaseKey(b, Qt::Key_Space);
         },
         "W", true, 0},
        {"Return starts", "W", false, key(Qt::Key_Return), "W", true, 0},
        {"middle press when idle does nothing", "W", false, click(Qt::MiddleButton), "W", false, 0},
        {"idle right click clears", "W", false, click(Qt::RightButton), "", false, 1},
        {"idle right click emits when empty", "", false, click(Qt::RightButton), "", false, 1},
        {"Backspace clears", "W", false, key(Qt::Key_Backspace), "", false, 1},
        {"Delete clears", "W", false, key(Qt::Key_Delete), "", false, 1},
        {"another key when idle is the button's own", "W", false, key(Qt::Key_Q), "W", false, 0},
        {"capturing right click binds Mouse 2", "W", true, click(Qt::RightButton), "Mouse 2",
         false, 1},
        {"capturing left click binds Mouse 1", "", true, click(Qt::LeftButton), "Mouse 1", false,
         1},
        {"capturing unnamed button keeps capturing", "W", true, click(Qt::TaskButton), "W", true,
         0},
        {"capturing key binds", "W", true, key(Qt::Key_Q), "Q", false, 1},
        {"capturing Space binds Space", "W", true, key(Qt::Key_Space), "Space", false, 1},
        {"capturing Backspace binds it", "W", true, key(Qt::Key_Backspace), "Backspace", false, 1},
        {"Escape cancels", "W", true, key(Qt::Key_Escape), "W", false, 0},
        {"F1 keeps capturing", "W", true, key(Qt::Key_F1), "W", true, 0},
        {"auto-repeat is ignored", "W", true, key(Qt::Key_Q, true), "W", true, 0},
        {"held key binds once",
         "W",
         true,
         [](KeyButton& b) {
             Press(b, Qt::Key_Q);
             Press(b, Qt::Key_Q, true);
             Press(b, Qt::Key_Q, true);
         },
         "Q", false, 1},
        {"focus out stops silently", "W", true, FocusOut, "W", false, 0},
        {"SetKey empty emits nothing", "W", false, [](KeyButton& b) { b.SetKey(""); }, "", false,
         0},
    };
    // One window hosts every case in turn; each button is its child for a single case and is
    // deleted at the end of it.
    QWidget window;
    window.resize(300, 100);
    for (const Case& c : cases) {
        auto* button = new KeyButton(&window);
        // The window is shown before the button is set up, so the button is visible when Start
        // runs.
        window.show();
        button->SetKey(c.before);
        if (c.start_capturing) button->Start();
        // The spy is made only after SetKey and Start, so only the step's own emissions are
        // counted.
        QSignalSpy changed(button, &KeyButton::Changed);
        c.step(*button);
        EXPECT_EQ(button->key, c.key) << c.name;
        EXPECT_EQ(button->capturing, c.capturing) << c.name;
        EXPECT_EQ(changed.count(), c.signals) << c.name;
        // The text follows the state; the grabs exist exactly while capturing.
        const QString text =
            c.capturing ? "Press a key…" : (c.key.isEmpty() ? QString(QChar(0x2014)) : c.key);
        EXPECT_EQ(button->text(), text) << c.name;
        // The keyboard grab, the mouse grab and the pressed look must each match the capturing
        // flag, so none of them may linger after a capture ends or be missing during one.
        EXPECT_EQ(QWidget::keyboardGrabber() == button, c.capturing) << c.name;
        EXPECT_EQ(QWidget::mouseGrabber() == button, c.capturing) << c.name;
        EXPECT_EQ(button->isDown(), c.capturing) << c.name;
        // Stopping before the delete ends any capture still running, so no grab carries into the
        // next case.
        button->Stop();
        delete button;
    }
}

}  // namespace
