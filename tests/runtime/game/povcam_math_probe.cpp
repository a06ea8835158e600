// Runs the first-person camera's arithmetic on the lines of standard input and prints what it
// gave, for povcam_math_test.py to compare with its own computation:
//   view <game yaw rad> <scale> <pitch deg> <x> <y> <z> <speed> <facing>
//     -> the 16 floats of the written view, the eye, the head, the facing after
//   boost <look speed> <yaw> <yaw rate> <yaw2> <pitch> <pitch rate> <pitch2> <lowest> <highest>
//     -> yaw, yaw rate, yaw2, pitch, pitch rate, pitch2 after BoostTurn
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "core/features/warp.h"
#include "core/mem/mem.h"
#include "runtime/game/hooks.h"
#include "runtime/game/povcam/povcam.h"
#include "runtime/game/povcam/povcam_state.h"
#include "tests/core/kit/guest_kit.h"
#include "tests/runtime/game/game_bodies.h"

namespace {

void PutF(guest_kit::Guest& g, uint32_t at, float f) { std::memcpy(g.Host(at), &f, 4); }
float F(const guest_kit::Guest& g, uint32_t at) {
    float f;
    std::memcpy(&f, g.Host(at), 4);
    return f;
}
void Print(const float* values, int count) {
    for (int i = 0; i < count; ++i) std::printf("%s%.9g", i ? " " : "", double(values[i]));
}

}  // namespace

int main() {
    guest_kit::Guest g;
    for (uint32_t page : {0x762000u, 0x763000u, 0x76E000u, 0x771000u, 0x781000u, 0x7FA000u, 0x84A000u})
        if (!mem::Commit(page, 0x1000)) return 1;
    warp::SetLevel(1);
    povcam::g_active = true;
    const uint32_t player = g.Alloc(0x400), cam = g.Alloc(0x400), table = g.Alloc(64);
    const uint32_t turn = g.Alloc(0x50), limits = g.Alloc(32);
    g.Write32(0x84A5F8, player);
    g.Write32(cam + 0x3E0, player);
    g.Write32(0x762E44, table);
    g.Write32(turn, limits);
    static float game_view[16];
    game_bodies::g_action[0x00046490] = [table](X86Context& c, uint8_t* base) {
        std::memcpy(base + table, game_view, sizeof game_view);
        c.esp += 4;
    };
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string what;
        in >> what;
        if (what == "view") {
            float yaw, scale, pitch, x, y, z, speed, facing;
            in >> yaw >> scale >> pitch >> x >> y >> z >> speed >> facing;
            // The game's view: only its third column (the heading) matters here.
            for (int i = 0; i < 16; ++i) game_view[i] = float(i) * 0.01f;
            game_view[2] = -std::sin(yaw) * scale;
            game_view[10] = -std::cos(yaw) * scale;
            povcam::s_pitch = pitch;
            povcam::s_pitch_frame = 0.0f;
            PutF(g, player + 0x78, x);
            PutF(g, player + 0x7C, y);
            PutF(g, player + 0x80, z);
            PutF(g, player + 0x110, speed);
            PutF(g, player + 0x114, facing);
            g.PushCall({cam});
            sub_00046490(g.context(), g.base());
            g.context().esp += 4;
            float out[16 + 3 + 3 + 1];
            std::memcpy(out, g.Host(table), 64);
            std::memcpy(out + 16, povcam::s_view.eye, 12);
            std::memcpy(out + 19, povcam::s_view.head, 12);
            out[22] = F(g, player + 0x114);
            Print(out, 23);
        } else if (what == "boost") {
            float v[8];
            in >> povcam::g_look_speed;
            for (float& f : v) in >> f;
            const uint32_t at[] = {turn + 4, turn + 8, turn + 0x10, turn + 0x40, turn + 0x44, turn + 0x4C,
                                   limits + 0x18, limits + 0x1C};
            for (int i = 0; i < 8; ++i) PutF(g, at[i], v[i]);
            povcam::BoostTurn(0x763260, turn);
            float out[6];
            for (int i = 0; i < 6; ++i) out[i] = F(g, at[i]);
            Print(out, 6);
        }
        std::printf("\n");
    }
    return 0;
}
