#include "launcher/gamepad.h"

Gamepad::Gamepad(QObject* parent) : QObject(parent) {}

Gamepad::~Gamepad() = default;
