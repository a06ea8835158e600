#include "core/input/gamepad.h"

#include "core/app/settings.h"
#include "core/input/input.h"

namespace gamepad {

void Rumble(int port, unsigned short& left, unsigned short& right) {
    if (port < 0 || port >= input::kPorts) return;
    const app::Player& player = app::Get().players[size_t(port)];
    const unsigned percent = player.vibration ? player.vibration_percent : 0;
    left = static_cast<unsigned short>(left * percent / 100);
    right = static_cast<unsigned short>(right * percent / 100);
}

}  // namespace gamepad
