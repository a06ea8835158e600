#include "launcher/input/keys.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace keys {

namespace {

// X11 key codes (Linux input code + 8) of the right-hand modifier keys, which Qt reports
// with the same key code as their left twins.
constexpr quint32 kRightShift = 62;
constexpr quint32 kRightCtrl = 105;
constexpr quint32 kRightAlt = 108;

QString Named(int key, quint32 scan_code) {
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return QStringLiteral("Tab");
    case Qt::Key_Backspace:
        return QStringLiteral("Backspace");
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QStringLiteral("Enter");
    case Qt::Key_Insert:
        return QStringLiteral("Insert");
    case Qt::Key_Delete:
        return QStringLiteral("Delete");
    case Qt::Key_Home:
        return QStringLiteral("Home");
    case Qt::Key_End:
        return QStringLiteral("End");
    case Qt::Key_Left:
        return QStringLiteral("Left");
    case Qt::Key_Up:
        return QStringLiteral("Up");
    case Qt::Key_Right:
        return QStringLiteral("Right");
    case Qt::Key_Down:
        return QStringLiteral("Down");
    case Qt::Key_PageUp:
        return QStringLiteral("Page Up");
    case Qt::Key_PageDown:
        return QStringLiteral("Page Down");
    case Qt::Key_Shift:
        return scan_code == kRightShift ? QStringLiteral("Right Shift")
                                        : QStringLiteral("Left Shift");
    case Qt::Key_Control:
        return scan_code == kRightCtrl ? QStringLiteral("Right Ctrl")
                                       : QStringLiteral("Left Ctrl");
    case Qt::Key_Alt:
        return scan_code == kRightAlt ? QStringLiteral("Right Alt") : QStringLiteral("Left Alt");
    case Qt::Key_AltGr:
        return QStringLiteral("Right Alt");
    case Qt::Key_CapsLock:
        return QStringLiteral("Caps Lock");
    case Qt::Key_Space:
        return QStringLiteral("Space");
    default:
        break;
    }
    // Printable characters by the unshifted key that gives them on a US keyboard.
    static constexpr struct {
        int key;
        char name;
    } kCharacters[] = {
        {Qt::Key_Exclam, '1'},      {Qt::Key_At, '2'},           {Qt::Key_NumberSign, '3'},
        {Qt::Key_Dollar, '4'},      {Qt::Key_Percent, '5'},      {Qt::Key_AsciiCircum, '6'},
        {Qt::Key_Ampersand, '7'},   {Qt::Key_Asterisk, '8'},     {Qt::Key_ParenLeft, '9'},
        {Qt::Key_ParenRight, '0'},  {Qt::Key_Apostrophe, '\''},  {Qt::Key_QuoteDbl, '\''},
        {Qt::Key_Comma, ','},       {Qt::Key_Less, ','},         {Qt::Key_Minus, '-'},
        {Qt::Key_Underscore, '-'},  {Qt::Key_Period, '.'},       {Qt::Key_Greater, '.'},
        {Qt::Key_Slash, '/'},       {Qt::Key_Question, '/'},     {Qt::Key_Semicolon, ';'},
        {Qt::Key_Colon, ';'},       {Qt::Key_Equal, '='},        {Qt::Key_Plus, '='},
        {Qt::Key_BracketLeft, '['}, {Qt::Key_BraceLeft, '['},    {Qt::Key_Backslash, '\\'},
        {Qt::Key_Bar, '\\'},        {Qt::Key_BracketRight, ']'}, {Qt::Key_BraceRight, ']'},
        {Qt::Key_QuoteLeft, '`'},   {Qt::Key_AsciiTilde, '`'},
    };
    for (const auto& character : kCharacters) {
        if (character.key == key) return QString(QLatin1Char(character.name));
    }
    return {};
}

}  // namespace

QStringList Defaults(int row) {
    QStringList names;
    if (row < 0 || row >= static_cast<int>(kActionList.size())) return names;
    const Action& action = kActionList[static_cast<size_t>(row)];
    names << QString::fromUtf8(action.key);
    if (*action.alternative) names << QString::fromUtf8(action.alternative);
    return names;
}

QString FromKey(const QKeyEvent* event) {
    const int key = event->key();
    const bool keypad = event->modifiers().testFlag(Qt::KeypadModifier);
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return QString(QChar(key));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        const QString digit = QChar(key);
        return keypad ? QStringLiteral("Numpad ") + digit : digit;
    }
    if (key >= Qt::Key_F2 && key <= Qt::Key_F12)
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    if (keypad) {
        switch (key) {
        case Qt::Key_Asterisk:
            return QStringLiteral("Numpad *");
        case Qt::Key_Plus:
            return QStringLiteral("Numpad +");
        case Qt::Key_Minus:
            return QStringLiteral("Numpad -");
        case Qt::Key_Slash:
            return QStringLiteral("Numpad /");
        // Layouts with a decimal comma send a comma from the same key.
        case Qt::Key_Period:
        case Qt::Key_Comma:
            return QStringLiteral("Numpad .");
        default:
            break;
        }
    }
    return Named(key, event->nativeScanCode());
}

QString FromMouse(const QMouseEvent* event) {
    switch (event->button()) {
    case Qt::LeftButton:
        return QStringLiteral("Mouse 1");
    case Qt::RightButton:
        return QStringLiteral("Mouse 2");
    case Qt::MiddleButton:
        return QStringLiteral("Mouse 3");
    case Qt::BackButton:
        return QStringLiteral("Mouse 4");
    case Qt::ForwardButton:
        return QStringLiteral("Mouse 5");
    default:
        return {};
    }
}

}  // namespace keys
