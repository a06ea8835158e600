// What the first-person camera's files share: the pitch, the view the camera wrote, the draw
// state, the game's fixed addresses and checked reads of guest data.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/kernel/guest.h"
#include "core/mem/mem.h"

namespace povcam {

// The game build's fixed addresses.
constexpr uint32_t kBusy1 = 0x76EC82, kBusy2 = 0x771130;  // bytes: busy (counts as a pause)
constexpr uint32_t kLoading = 0x7819D6;                   // byte: a level is loading
constexpr uint32_t kPlayerWord = 0x84A5F8;                // word: Varrow's object
constexpr uint32_t kPlayerActions = 0x763260;             // player 1's actions record
constexpr uint32_t kViewIndex = 0x7FA230;                 // signed byte: index into kViewTables
constexpr uint32_t kViewTables = 0x762E44;                // words: view-matrix arrays
constexpr uint32_t kModelNames = 0x6A6108;                // words: per model id, its name
constexpr uint32_t kOwnDrawReturn = 0x7F797;              // the player's own draw call site
constexpr uint32_t kHeldDrawReturn = 0x77F60;             // the draw of items held in the hand

// Shared by the controller poller and the game thread: the view's pitch and the pitch change
// noted for the next camera frame, in degrees.
extern std::atomic<float> s_pitch;
extern std::atomic<float> s_pitch_frame;

// Written by the camera, read by the draws (the one game thread).
struct View {
    bool drawn = false;  // this frame's main camera view was replaced
    bool have = false;   // the vectors below are set
    float eye[3] = {}, fwd[3] = {}, down[3] = {}, head[3] = {};
};
extern View s_view;

// The draw state, touched only by the drawing game thread.
struct Draw {
    int own = 0;               // nesting depth of the player's own draw
    uint32_t body = 0;         // the first model drawn inside it
    uint32_t attach_from = 0;  // return address of the attachment draw in progress
    uint16_t attach_model = 0;
    int attach_outside = 0;    // player attachments drawn outside the player's own draw
};
extern Draw s_draw;

// The gameplay test with or without the setting.
bool Gameplay(bool with_setting);
// Whether XBE_TRACE_POVCAM is set (read once).
bool Tracing();

// Guest reads behind the committed-memory test.
inline bool Readable(uint32_t address, uint32_t size) { return mem::IsCommitted(address, size); }
inline uint8_t Byte(const uint8_t* base, uint32_t address) {
    return Readable(address, 1) ? base[address] : 0;
}
inline float GetFloat(const uint8_t* base, uint32_t address) {
    float value;
    std::memcpy(&value, base + address, 4);
    return value;
}
inline void PutFloat(uint8_t* base, uint32_t address, float value) {
    std::memcpy(base + address, &value, 4);
}

}  // namespace povcam
