#pragma once
// Drives the launcher's windows with a game controller: the D-pad or left stick moves the focus or
// changes the focused control, South activates, East acts as Escape, Start clicks the window's
// "primary" push button and the shoulders switch tabs. An orange ring marks the focused control
// while the controller is in use. Everything happens through Qt alone (focus widget, widget
// classes, active window), so the navigator knows no launcher class.

#include <QObject>
#include <QPointer>

#include <cstdint>

class QTimer;
class QWidget;

class Gamepad : public QObject {
    Q_OBJECT

public:
    // 0 up, 1 down, 2 left, 3 right; down and right step forward in the focus order.
    enum Dir { Up = 0, Down = 1, Left = 2, Right = 3 };

    explicit Gamepad(QObject* parent = nullptr);
    ~Gamepad() override;

    void Poll();
    bool Open();
    void Close();
    void Button(int button);
    void Move(Dir d);
    void Press();
    void Tab(int delta);
    void Key(int key);
    void FocusStep(bool next);
    void UpdateRing();

    bool eventFilter(QObject* object, QEvent* event) override;

    // The millisecond clock Poll and Open read; SDL's tick count unless a test replaces it.
    using TickFn = std::uint64_t (*)();
    static void SetTicks(TickFn ticks);

    QTimer* timer = nullptr;
    bool opened = false;
    bool held[4] = {false, false, false, false};
    std::uint64_t next_move[4] = {0, 0, 0, 0};
    QPointer<QWidget> ring;
    bool ring_shown = false;
};
