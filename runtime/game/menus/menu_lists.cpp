// The list menu's capture: item bounds from the glyph hook, the panel's quads and camera, and
// the copy published for the pad hook. Also the shared clock, trace switch and guest reads.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/kernel/guest.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/game/hooks.h"
#include "runtime/game/menus/menu_mouse.h"

namespace menus {

namespace {

// The word here points at the item records, each kRecordBytes long; the item hook gets a byte
// offset into them in edi.
constexpr uint32_t kItemRecords = 0x849924;
constexpr uint32_t kItemCount = 0x7768D4;
constexpr uint32_t kCursorWord = 0x849910;
constexpr uint32_t kCamera = 0x84B868;
constexpr uint32_t kDevice = 0x5499E8;
constexpr uint32_t kRecordBytes = 920;
// Bounds g_building.items; offsets past 32 records are refused, so the item index never leaves the
// array.
constexpr int kMaxItems = 32;
constexpr int kMaxQuads = 64;

// -1 means Now reads the steady clock; any value stored by SetClock pins Now to that many
// microseconds.
std::atomic<int64_t> g_clock{-1};
// Guards g_building, g_shown and g_item. The hooks fill g_building while the game draws, and only
// whole lists or panels are copied into g_shown, which Shown hands out.
std::mutex g_list_lock;
List g_building;
List g_shown;
// Index of the item being drawn, or -1 between items and after a refused offset; glyphs that
// arrive while it is -1 are ignored.
int g_item = -1;
// Atomic so the quad hook can test it before taking the lock; quads drawn outside PanelBegin and
// PanelEnd return at once.
std::atomic<bool> g_panel_capture{false};

// Row-major product out = a × b. With view as a and projection as b, a row vector [x y z 1] passes
// through view first.
void Multiply(const float (&a)[4][4], const float (&b)[4][4], float (&out)[4][4]) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[r][k] * b[k][c];
            out[r][c] = sum;
        }
}

// Sixteen floats, row by row: float i lands in row i / 4, column i % 4.
void ReadMatrix(const uint8_t* base, uint32_t address, float (&m)[4][4]) {
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = GetFloat(base, address + 4 * uint32_t(i));
}

void LogMatrix(const char* name, const float (&m)[4][4]) {
    logx::Write(4,
                "menu mouse:   %s %.3f %.3f %.3f %.3f | %.3f %.3f %.3f %.3f | %.3f %.3f %.3f %.3f | "
                "%.3f %.3f %.3f %.3f",
                name, m[0][0], m[0][1], m[0][2], m[0][3], m[1][0], m[1][1], m[1][2], m[1][3], m[2][0],
                m[2][1], m[2][2], m[2][3], m[3][0], m[3][1], m[3][2], m[3][3]);
}

// Writes the published list; called under the list lock.
void LogList(const char* name) {
    const List& l = g_shown;
    logx::Write(4, "menu mouse: %s, %d items, cursor %d, %d panel quads", name, l.count, l.cursor,
                l.quad_count);
    for (int i = 0; i < l.count && i < kMaxItems; ++i) {
        const Item& it = l.items[i];
        logx::Write(4, "menu mouse:   %d: %.1f,%.1f to %.1f,%.1f%s", i, it.x0, it.y0, it.x1, it.y1,
                    it.greyed ? " greyed" : "");
    }
    // The 640 by 480 default stays when FrameSize cannot read the device.
    float w = 640, h = 480;
    FrameSize(kernel::g_base, w, h);
    for (int q = 0; q < l.quad_count; ++q) {
        // With more than two quads, only the first and last are logged, to keep the trace short.
        if (l.quad_count > 2 && q != 0 && q != l.quad_count - 1) continue;
        for (const Vertex& p : l.quads[q]) {
            float sx = -1, sy = -1;
            const bool front = Project(l, p, w, h, sx, sy);
            if (!front) sx = sy = -1;
            logx::Write(4, "menu mouse:   quad %d: %.2f,%.2f,%.2f uv %.3f,%.3f on screen %.1f,%.1f%s", q, p.x,
                        p.y, p.z, p.u, p.v, sx, sy, front ? "" : " (behind)");
        }
    }
    LogMatrix("view", l.view);
    LogMatrix("projection", l.projection);
}

}  // namespace

// Microseconds, from nanoseconds divided by 1000, unless a fixed clock is set.
int64_t Now() {
    const int64_t fixed = g_clock.load();
    if (fixed >= 0) return fixed;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() /
           1000;
}

void SetClock(int64_t us) { g_clock.store(us); }

bool Trace() {
    static const bool on = std::getenv("XBE_TRACE_MENU_MOUSE") != nullptr;
    return on;
}

// Rejects 0 and any range running past the 4 GiB end: address 0xFFFFFFFE with size 4 reaches
// 0x100000002 and fails.
bool Readable(uint32_t address, uint32_t size) {
    return address != 0 && uint64_t(address) + size <= 0x100000000ull && mem::IsCommitted(address, size);
}

float GetFloat(const uint8_t* base, uint32_t address) {
    float f;
    std::memcpy(&f, base + address, 4);
    return f;
}

bool FrameSize(const uint8_t* base, float& w, float& h) {
    if (!Readable(kDevice, 4)) return false;
    const uint32_t device = kernel::Get32(base, kDevice);
    // The extra comparisons reject pointers whose offset address wrapped past zero.
    if (!Readable(device + 0x1A14, 4) || device + 0x1A14 < device) return false;
    const uint32_t surface = kernel::Get32(base, device + 0x1A14);
    if (!Readable(surface + 0x10, 4) || surface + 0x10 < surface) return false;
    const uint32_t size = kernel::Get32(base, surface + 0x10);
    // The word packs width - 1 in its low 12 bits and height - 1 in the next 12: 0x1DF27F gives
    // 0x27F + 1 = 640 by 0x1DF + 1 = 480.
    w = float((size & 0xFFF) + 1);
    h = float(((size >> 12) & 0xFFF) + 1);
    return true;
}

// Multiplies [x y z 1] by the composite matrix. A w of 1e-6 or less means the point is on or
// behind the camera plane, and the result is false. Otherwise the normalized x and y map to pixels
// with y flipped: (0, 0) lands at the centre, and y = 1 lands at the top row.
bool Project(const List& list, const Vertex& p, float w, float h, float& sx, float& sy) {
    const float (&m)[4][4] = list.composite;
    auto dot = [&](int c) { return p.x * m[0][c] + p.y * m[1][c] + p.z * m[2][c] + m[3][c]; };
    const float pw = dot(3);
    if (pw <= 1e-6f) return false;
    const float nx = dot(0) / pw, ny = dot(1) / pw;
    sx = (nx + 1) * 0.5f * w;
    sy = (1 - ny) * 0.5f * h;
    return true;
}

// Copied under the lock, so the caller gets one consistent list and never a half-published one.
List Shown() {
    std::lock_guard<std::mutex> hold(g_list_lock);
    return g_shown;
}

// Only the quad count is reset; the matrices keep their last values until a quad reads the camera
// again.
void PanelBegin() {
    g_panel_capture = true;
    std::lock_guard<std::mutex> hold(g_list_lock);
    g_building.quad_count = 0;
}

void PanelEnd() {
    g_panel_capture = false;
    std::lock_guard<std::mutex> hold(g_list_lock);
    // A capture with no quads leaves the previously published panel in place.
    if (g_building.quad_count == 0) return;
    const int32_t old = g_shown.quad_count;
    g_shown.quad_count = g_building.quad_count;
    // All kMaxQuads slots are copied, but only the first quad_count are meaningful.
    std::memcpy(g_shown.quads, g_building.quads, sizeof g_shown.quads);
    std::memcpy(g_shown.composite, g_building.composite, sizeof g_shown.composite);
    std::memcpy(g_shown.view, g_building.view, sizeof g_shown.view);
    std::memcpy(g_shown.projection, g_building.projection, sizeof g_shown.projection);
    if (Trace() && old != g_shown.quad_count) LogList("panel");
}

}  // namespace menus

using namespace menus;

// The record's byte offset picks the item: edi = 1840 is item 2. An offset inside the first record
// starts a new list by clearing the count.
void VarrowListItem(X86Context& ctx, uint8_t* base) {
    std::lock_guard<std::mutex> hold(g_list_lock);
    g_item = -1;
    if (!Readable(kItemRecords, 4)) return;
    const uint32_t p = kernel::Get32(base, kItemRecords);
    const uint32_t e = ctx.edi;
    if (p == 0 || e >= kRecordBytes * kMaxItems || !Readable(p + e + 0x103, 1)) return;
    g_item = int(e / kRecordBytes);
    if (e < kRecordBytes) g_building.count = 0;
    Item& item = g_building.items[g_item];
    // Cleared so that the glyph hook's min and max start from this item alone.
    item = Item{};
    // The byte at offset 0x103 of the item's record decides the greyed flag.
    item.greyed = base[p + e + 0x103] != 0;
}

void VarrowListGlyph(X86Context& ctx, uint8_t*) {
    std::lock_guard<std::mutex> hold(g_list_lock);
    if (g_item < 0) return;
    Item& item = g_building.items[g_item];
    // Each glyph gives two corners, x from xmm6 with y from xmm4 and x from xmm7 with y from xmm5,
    // and both widen the item's bounds.
    for (auto [x, y] : {std::pair{ctx.xmm[6].f[0], ctx.xmm[4].f[0]}, std::pair{ctx.xmm[7].f[0], ctx.xmm[5].f[0]}}) {
        item.x0 = std::min(item.x0, x);
        item.y0 = std::min(item.y0, y);
        item.x1 = std::max(item.x1, x);
        item.y1 = std::max(item.y1, y);
    }
}

void VarrowListItemDrawn(X86Context&, uint8_t* base) {
    std::lock_guard<std::mutex> hold(g_list_lock);
    if (g_item < 0) return;
    // The list so far ends at this item; count is its index + 1.
    g_building.count = g_item + 1;
    g_item = -1;
    if (!Readable(kItemCount, 4) || !Readable(kCursorWord, 4)) return;
    const int32_t total = int32_t(kernel::Get32(base, kItemCount));
    // Publishes only after the last item: with a total of 5, items 0 to 3 leave count below 5 and
    // return. A total of 0 or less publishes after every item, and the total is capped at 32.
    if (total > 0 && g_building.count < std::min(total, kMaxItems)) return;
    const int32_t old_count = g_shown.count, old_cursor = g_shown.cursor;
    g_building.cursor = int32_t(kernel::Get32(base, kCursorWord));
    g_building.time = Now();
    g_shown.count = g_building.count;
    // Only the first count items are copied; older entries past count stay in g_shown but lie
    // outside its count.
    std::copy(g_building.items, g_building.items + g_building.count, g_shown.items);
    g_shown.cursor = g_building.cursor;
    g_shown.time = g_building.time;
    if (Trace() && (old_count != g_shown.count || old_cursor != g_shown.cursor)) LogList("shown");
}

void VarrowPanelQuad(X86Context& ctx, uint8_t* base) {
    if (!g_panel_capture) return;
    const uint32_t frame = ctx.esp + 0x44;
    // The quad's four vertices lie 0x30 bytes apart, each with x, y, z at 0, 4, 8 and u, v at
    // 0x10, 0x14.
    if (!Readable(frame, 0x30 * 4)) return;
    std::lock_guard<std::mutex> hold(g_list_lock);
    // Past kMaxQuads, further quads of the same panel are dropped.
    if (g_building.quad_count >= kMaxQuads) return;
    Vertex(&quad)[4] = g_building.quads[g_building.quad_count++];
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t v = frame + 0x30 * k;
        quad[k] = {GetFloat(base, v), GetFloat(base, v + 4), GetFloat(base, v + 8), GetFloat(base, v + 0x10),
                   GetFloat(base, v + 0x14)};
    }
    // The vertices are kept even when the camera cannot be read; the matrices then stay as they
    // were.
    if (!Readable(kCamera, 4)) return;
    const uint32_t camera = kernel::Get32(base, kCamera);
    // View at camera + 0x10 and projection at camera + 0x90, 64 bytes each, so 0xC0 bytes from +
    // 0x10 covers both.
    if (camera == 0 || !Readable(camera + 0x10, 0xC0) || camera + 0x10 < camera) return;
    ReadMatrix(base, camera + 0x10, g_building.view);
    ReadMatrix(base, camera + 0x90, g_building.projection);
    Multiply(g_building.view, g_building.projection, g_building.composite);
}
