// Doubles of what the device calls outside the Direct3D layer, and the device fixture.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "core/dispatch/dispatch.h"
#include "core/gpu/records/factory.h"
#include "core/mem/mem.h"
#include "runtime/d3d/render_worker/render_worker.h"
#include "runtime/shell/window/game_main.h"
#include "runtime/shell/window/utf8.h"
#include "runtime/system/boot/boot.h"
#include "runtime/system/boot/boot_exit.h"
#include "tests/runtime/d3d/gfxhle_device_kit.h"
#include "title/guest_code.h"

namespace device_test {

// The doubles and the tests share these globals. SetUp resets g_seen and g_on_pace, and only the
// renderer factory sets g_backend.
Seen g_seen;
TestBackend* g_backend = nullptr;
void (*g_on_pace)(unsigned n) = nullptr;

namespace {

// The game's release function: takes esi, drops one use, and uses every register as it likes.
void Release(X86Context& ctx, uint8_t* base) {
    g_seen.released.push_back(ctx.esi);
    const uint32_t common = kernel::Get32(base, ctx.esi);
    // Release drops one use by subtracting kUseUnit from the header's common word, undoing what a
    // binding added.
    kernel::Put32(base, ctx.esi, common - d3d::kUseUnit);
    // Every register is clobbered, so any caller that expects a register to survive the release
    // would fail its test.
    ctx.eax = ctx.ebx = ctx.ecx = ctx.edx = ctx.ebp = ctx.esi = ctx.edi = 0xDEADBEEF;
    kernel::ReturnStdcall(ctx, 0xDEADBEEF, 0);
}

}  // namespace

void TestBackend::Draw(const gpu::State& state, uint32_t primitive, uint32_t first, uint32_t count,
                       const uint8_t* indices) {
    // The base records the call text and the state first, so the Draw log matches the plain
    // recorder.
    RecordingBackend::Draw(state, primitive, first, count, indices);
    tags.push_back(gpu::interp::g_draw_tag);
    std::vector<uint8_t> bytes;
    const gpu::Stream& stream = state.streams[0];
    // Only non-indexed draws with a bound stream 0 copy vertices; the others push an empty vector.
    if (indices == nullptr && stream.header != 0) {
        uint8_t* base = mem::Base();
        // The header's word at +4 is the data's physical address, which is turned into a virtual
        // one before reading.
        const uint32_t data = mem::VirtualFromPhysical(kernel::Get32(base, stream.header + 4));
        // Example: first 6, count 3, stride 24 gives at = data + 144 and size = 72.
        const uint32_t at = data + first * stream.stride, size = count * stream.stride;
        // The bytes are read only if the whole range is committed; otherwise the entry stays
        // empty.
        if (mem::IsCommitted(at, size)) bytes.assign(base + at, base + at + size);
    }
    // An entry is pushed on every draw, so vertices, tags and DrawStates share one index.
    vertices.push_back(std::move(bytes));
}

// The release double is hosted once for the suite at the game's release address.
void DeviceTest::SetUpTestSuite() { guest_kit::HostAt(d3d::kReleaseFunction, Release); }

void DeviceTest::SetUp() {
    g_seen = Seen{};
    g_on_pace = nullptr;
    // A guest word receives the device pointer that CreateDevice writes through ecx.
    device_out_ = guest_.Alloc(4);
    Mark();
}

uint32_t DeviceTest::Create(const Params& p) {
    const uint32_t block = guest_.Alloc(56);
    // These are 13 words of the 56-byte block. Words 4 to 7 and 11 are zero, and the interval is
    // last.
    const uint32_t words[13] = {p.width, p.height, p.format, p.count, 0, 0, 0, 0,
                                p.auto_depth, p.depth_format, p.flags, 0, p.interval};
    guest_.WriteBytes(block, words, sizeof words);
    guest_.context().ecx = device_out_;
    const uint32_t result = guest_.CallPopping(sub_0053D8B0, {block}, 1, "CreateDevice");
    return result;
}

std::vector<std::string> DeviceTest::Calls() const {
    std::vector<std::string> texts = g_backend ? g_backend->Texts() : std::vector<std::string>{};
    // std::min keeps a mark larger than the current log from running past its end.
    return std::vector<std::string>(texts.begin() + std::min(mark_, texts.size()), texts.end());
}

// The mark is 0 before any device has made a backend.
void DeviceTest::Mark() { mark_ = g_backend ? g_backend->Texts().size() : 0; }

uint32_t DeviceTest::Header(uint32_t common, uint32_t data, uint32_t format, uint32_t size,
                            uint32_t parent) {
    const uint32_t header = guest_.Alloc(24);
    const uint32_t words[6] = {common, data, 0, format, size, parent};
    guest_.WriteBytes(header, words, sizeof words);
    return header;
}

void DeviceTest::ClearDirty() {
    gpu::State& s = d3d::State();
    // This zeroes each of the state's five dirty masks at once.
    s.method_dirty = s.render_dirty = s.texture_dirty = s.vertex_dirty = s.pixel_dirty = 0;
}

}  // namespace device_test

// The renderer: a recording backend.
std::unique_ptr<gpu::Backend> gpu::CreateVulkanBackend() {
    auto backend = std::make_unique<device_test::TestBackend>();
    // This is the only place g_backend is set, so it stays null until the device asks for a
    // renderer.
    device_test::g_backend = backend.get();
    return backend;
}

// The device's calls reach the recording backend directly, on the calling thread, so the tests
// read what each call recorded as soon as it returns.
std::unique_ptr<gpu::Backend> gpu::CreateThreadedBackend(std::unique_ptr<Backend> inner) {
    // The inner backend is returned unwrapped.
    return inner;
}

namespace app {
void FrameTools() {}
void Pace(unsigned n) {
    device_test::g_seen.paces.push_back(n);
    // The Pace double records the pace first and then runs the test's hook, if one is set.
    if (device_test::g_on_pace) device_test::g_on_pace(n);
}
void SplashFirstFrame() {}
bool HandingOver() { return device_test::g_seen.handing_over; }
void FinishHandover() { ++device_test::g_seen.handovers; }
// The test backend always starts, so no start-up failure may reach a message box.
bool Alert(const std::wstring&, bool) {
    // ADD_FAILURE fails the test but lets it run on. Returning false reports that the box was
    // dismissed.
    ADD_FAILURE() << "a message box was shown";
    return false;
}
// Each byte is widened to one wide character as it stands.
std::wstring Widen(std::string_view text) { return std::wstring(text.begin(), text.end()); }
}  // namespace app

namespace kernel {
void SetSavedDataAddress(uint32_t address) { device_test::g_seen.saved_addresses.push_back(address); }
void SavePersistedDisplay(uint32_t common, uint32_t format, uint32_t size, const void* pixels,
                          uint32_t byte_count) {
    uint32_t first;
    // Only the first four bytes of the pixels are kept, next to the sizes, for the tests to match.
    std::memcpy(&first, pixels, 4);
    device_test::g_seen.persisted.push_back({common, format, size, byte_count, first});
}
}  // namespace kernel

void x86_profile_frame() { ++device_test::g_seen.frames; }
const uint32_t X86CodeBase = 0x00011000;
const uint32_t X86CodeEnd = 0x00400000;

// The game's own bodies of the functions replaced with a step before them.
void __imp__sub_FFFF0062(X86Context& ctx, uint8_t*) {
    // This counts the call and returns 0x1234 through ReturnStdcall with 6 as the pop argument.
    ++device_test::g_seen.own_lock_calls;
    kernel::ReturnStdcall(ctx, 0x1234, 6);
}
void __imp__sub_FFFF0020(X86Context& ctx, uint8_t*) {
    ++device_test::g_seen.own_light_calls;
    kernel::ReturnStdcall(ctx, 0, 2);
}
void __imp__sub_FFFF001A(X86Context& ctx, uint8_t*) {
    ++device_test::g_seen.own_enable_calls;
    kernel::ReturnStdcall(ctx, 0, 2);
}
