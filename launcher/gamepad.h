#pragma once
// Drives the launcher's windows with a game controller.
//
// Not built yet: the window's gamepad navigation (reading the controller, moving the focus,
// Start pressing the "primary" button) comes later. Start-up already creates and destroys the
// navigator at its place, after the main window and before the window is shown.

#include <QObject>

class Gamepad : public QObject {
    Q_OBJECT

public:
    explicit Gamepad(QObject* parent = nullptr);
    ~Gamepad() override;
};
