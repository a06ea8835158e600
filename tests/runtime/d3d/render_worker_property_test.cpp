// Random recording: whatever the game's thread records, the render thread's wrapped backend
// sees, at every draw, the state the game had when it recorded that draw, and every guest
// header and list it reads as it was then, although the game keeps changing the originals.
#include <condition_variable>
#include <cstring>
#include <thread>
#include <deque>
#include <mutex>
#include <random>
#include <string>

#include "core/app/settings.h"
#include "core/gpu/draws/vertex_input.h"
#include "tests/runtime/d3d/render_worker_kit.h"

namespace gpu::worker {
namespace {

constexpr uint32_t kHeaders = 12;
constexpr int kSteps = 10000;

// Guest header bytes as a copy holds them: 20 bytes, or 12 and eight zeros for the types of
// vertex buffers, index buffers and palettes.
std::vector<uint8_t> CopyBytes(uint32_t header) {
    std::vector<uint8_t> bytes(20, 0);
    uint32_t word0;
    std::memcpy(&word0, mem::Base() + header, 4);
    const uint32_t type = (word0 >> 16) & 7;
    std::memcpy(bytes.data(), mem::Base() + header, type >= 2 && type != 3 ? 20 : 12);
    return bytes;
}

struct HeaderWord {
    size_t offset;               // of the word in gpu::State
    std::vector<uint8_t> bytes;  // what its copy must hold
};

struct Expect {
    int kind = 0;  // kDraw, kClear or kCopy
    uint64_t step = 0;
    std::unique_ptr<State> state;  // draws: the live state at recording
    std::vector<HeaderWord> headers;
    std::vector<uint8_t> list;  // clear rectangles, or copy rectangles then points
};

// Zeroes what may differ between a live state and the render thread's copy.
void Normalise(State& s, const std::vector<HeaderWord>& headers) {
    s.method_dirty = s.render_dirty = s.texture_dirty = s.vertex_dirty = s.pixel_dirty = 0;
    s.region_dirty = 0;
    for (const HeaderWord& h : headers)
        std::memset(reinterpret_cast<uint8_t*>(&s) + h.offset, 0, 4);
}

class Checker : public push_test::NullBackend {
public:
    uint32_t ring = 0;

    void Push(Expect e) {
        std::lock_guard<std::mutex> hold(lock_);
        expected_.push_back(std::move(e));
    }
    std::string Failure() {
        std::lock_guard<std::mutex> hold(lock_);
        return failure_;
    }
    size_t Pending() {
        std::lock_guard<std::mutex> hold(lock_);
        return expected_.size();
    }

    void Draw(const State& state, uint32_t, uint32_t, uint32_t, const uint8_t*) override {
        Expect e = Pop(kDraw);
        if (!e.state) return;
        CheckHeaders(e, reinterpret_cast<const uint8_t*>(&state));
        State seen = state;
        Normalise(seen, e.headers);
        Normalise(*e.state, e.headers);
        const auto* a = reinterpret_cast<const uint8_t*>(&seen);
        const auto* b = reinterpret_cast<const uint8_t*>(e.state.get());
        for (size_t at = 0; at < sizeof(State); at += 4) {
            if (at >= kPointersAt && at < kPointersEnd) continue;
            if (std::memcmp(a + at, b + at, 4) != 0) {
                Fail(e, "state word at offset " + std::to_string(at) + " differs");
                return;
            }
        }
        if (seen.vertex_shader != e.state->vertex_shader ||
            seen.pixel_shader != e.state->pixel_shader)
            Fail(e, "shader pointers differ");
    }

    void Clear(const State&, uint32_t count, const uint8_t* rects, uint32_t, uint32_t, float,
               uint32_t) override {
        Expect e = Pop(kClear);
        if (e.list.size() != (rects != nullptr ? count * 16u : 0u) ||
            (rects != nullptr && std::memcmp(rects, e.list.data(), e.list.size()) != 0))
            Fail(e, "clear rectangles differ");
    }

    // Copies wait here while the gate is closed.
    void Close() {
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            closed_ = false;
        }
        opened_.notify_all();
    }

    void Copy(const Surface& source, const Surface& destination, uint32_t count, uint32_t rects,
              uint32_t points) override {
        {
            std::unique_lock<std::mutex> hold(lock_);
            opened_.wait(hold, [&] { return !closed_; });
        }
        Expect e = Pop(kCopy);
        const Surface surfaces[2] = {source, destination};
        CheckHeaders(e, reinterpret_cast<const uint8_t*>(surfaces));
        if (!InRing(rects, count * 16) || !InRing(points, count * 8) ||
            std::memcmp(mem::Base() + rects, e.list.data(), count * 16) != 0 ||
            std::memcmp(mem::Base() + points, e.list.data() + count * 16, count * 8) != 0)
            Fail(e, "copy lists differ from what was recorded");
    }

private:
    Expect Pop(int kind) {
        std::lock_guard<std::mutex> hold(lock_);
        if (expected_.empty() || expected_.front().kind != kind) {
            if (failure_.empty())
                failure_ = "a call the recording did not make, kind " + std::to_string(kind);
            return {};
        }
        Expect e = std::move(expected_.front());
        expected_.pop_front();
        return e;
    }
    bool InRing(uint32_t address, uint32_t size) const {
        return address >= ring && uint64_t(address) + size <= uint64_t(ring) + kRingSize;
    }
    void CheckHeaders(const Expect& e, const uint8_t* record) {
        for (const HeaderWord& h : e.headers) {
            uint32_t word;
            std::memcpy(&word, record + h.offset, 4);
            if (!InRing(word, 20) || std::memcmp(mem::Base() + word, h.bytes.data(), 20) != 0) {
                Fail(e, "header copy at offset " + std::to_string(h.offset) + " differs");
                return;
            }
        }
    }
    void Fail(const Expect& e, const std::string& what) {
        std::lock_guard<std::mutex> hold(lock_);
        if (failure_.empty()) failure_ = "step " + std::to_string(e.step) + ": " + what;
    }

    std::mutex lock_;
    std::condition_variable opened_;
    bool closed_ = false;
    std::deque<Expect> expected_;
    std::string failure_;
};

struct Mode {
    uint32_t pictures;  // pictures per frame (2: batches are kept for the replay)
    bool presents;      // presents now and then; else one at the start and one long frame
};

class Property : public ::testing::TestWithParam<Mode> {};

TEST_P(Property, RenderThreadSeesWhatWasRecorded) {
    const Mode mode = GetParam();
    app::Settings settings;
    settings.pictures_per_frame = mode.pictures;
    app::SetForTest(settings);

    auto* checker = new Checker;
    auto backend = testing::Make(std::unique_ptr<Checker>(checker));
    checker->ring = backend->RingAddress();
    ASSERT_NE(checker->ring, 0u);

    std::mt19937 random(12345 + mode.pictures * 7 + (mode.presents ? 1 : 0));
    const auto pick = [&](uint32_t n) { return uint32_t(random() % n); };

    uint32_t headers[kHeaders];
    for (uint32_t i = 0; i < kHeaders; ++i) {
        const uint32_t types[] = {0, 1, 3, 4, 5};
        headers[i] = testing::NewHeader(types[i % 5], 0x100000 + i * 0x1000);
    }
    const uint32_t lists = mem::AllocSystem(0x4000, 64);
    std::vector<std::shared_ptr<VertexShader>> vertex_shaders(3);
    for (size_t i = 0; i < vertex_shaders.size(); ++i) {
        vertex_shaders[i] = std::make_shared<VertexShader>();
        vertex_shaders[i]->attributes[0].stream = 0;
        vertex_shaders[i]->attributes[1].stream = int32_t(i + 1);
        vertex_shaders[i]->attributes[2].stream = int32_t(5 * i);
    }
    std::vector<std::shared_ptr<PixelShader>> pixel_shaders = {std::make_shared<PixelShader>(),
                                                               std::make_shared<PixelShader>()};
    const auto header_or_none = [&] { return pick(4) == 0 ? 0u : headers[pick(kHeaders)]; };
    const uint32_t target_pixels = mem::AllocContiguous(0x1000, 0, 0xFFFFFFFF, 0x1000);

    State state;
    const auto expect_headers = [&](Expect& e, const uint8_t* record, const size_t* offsets,
                                    size_t n) {
        for (size_t i = 0; i < n; ++i) {
            uint32_t word;
            std::memcpy(&word, record + offsets[i], 4);
            if (word != 0) e.headers.push_back({offsets[i], CopyBytes(word)});
        }
    };
    if (!mode.presents) backend->Present({});

    for (int step = 0; step < kSteps; ++step) {
        const uint32_t what = pick(100);
        auto* bytes = reinterpret_cast<uint8_t*>(&state);
        if (what < 30) {
            // A state change as the Direct3D layer makes it: a word and its dirty bit, a word
            // of a region that is always compared, or a word of a region and the region's mark.
            const uint32_t value = random();
            switch (pick(7)) {
                case 0: {
                    const uint32_t m = pick(2048);
                    state.methods[m] = value;
                    state.method_dirty |= uint64_t(1) << (m / 32);
                    break;
                }
                case 1: {
                    const uint32_t r = 92 + pick(74);
                    state.render_states[r] = value;
                    state.render_dirty |= uint64_t(1) << (r / 16);
                    break;
                }
                case 2: {
                    const uint32_t t = pick(4);
                    state.texture_states[t][pick(32)] = value;
                    state.texture_dirty |= uint64_t(1) << t;
                    break;
                }
                case 3: {
                    const uint32_t c = pick(192);
                    state.vertex_constants[c][pick(4)] = float(value % 1000) / 8.0f;
                    state.vertex_dirty |= uint64_t(1) << (c / 4);
                    break;
                }
                case 4: {
                    const uint32_t c = pick(16);
                    state.pixel_constants[c][pick(4)] = float(value % 1000) / 8.0f;
                    state.pixel_dirty |= uint64_t(1) << (c / 4);
                    break;
                }
                case 5: {
                    const uint32_t slots[] = {2, 3, 16, 17, 18, 19, 256};
                    const uint32_t slot = slots[pick(7)];
                    state.transforms[slot][pick(16)] = float(value % 100);
                    MarkRegions(state, TransformRegion(slot));
                    break;
                }
                default: {
                    const size_t regions[][2] = {
                        {offsetof(State, index_buffer), 16},
                        {offsetof(State, viewport), 24},
                        {offsetof(State, scissors), 132},
                        {offsetof(State, light_enable),
                         offsetof(State, region_dirty) - offsetof(State, light_enable)},
                        {offsetof(State, material),
                         offsetof(State, light_enable) - offsetof(State, material)}};
                    const uint32_t which = pick(5);
                    const auto& r = regions[which];
                    std::memcpy(bytes + r[0] + 4 * pick(uint32_t(r[1] / 4)), &value, 4);
                    if (which == 4) MarkRegions(state, kRegionMaterialLights);
                    break;
                }
            }
        } else if (what < 40) {
            switch (pick(5)) {
                case 0: state.textures[pick(4)] = header_or_none(); break;
                case 1: state.palettes[pick(4)] = header_or_none(); break;
                case 2: {
                    Stream& s = state.streams[pick(16)];
                    s = {header_or_none(), pick(64), pick(256)};
                    break;
                }
                case 3: {
                    const uint32_t h = header_or_none();
                    state.render_target = {h, h ? mem::PhysicalFromVirtual(target_pixels) : 0,
                                           h ? 0x12u : 0, h ? 0x13u : 0};
                    break;
                }
                default: {
                    const uint32_t h = header_or_none();
                    state.depth_target = {h, h ? 0x2000u : 0, h ? 0x22u : 0, h ? 0x23u : 0};
                    break;
                }
            }
        } else if (what < 52) {
            // The game changes a header behind the recording's back.
            const uint32_t h = headers[pick(kHeaders)];
            const uint32_t value = random();
            std::memcpy(mem::Base() + h + 4 + 4 * pick(4), &value, 4);
        } else if (what < 55) {
            if (pick(2) == 0)
                state.vertex_shader = pick(4) == 0 ? nullptr : vertex_shaders[pick(3)];
            else
                state.pixel_shader = pick(4) == 0 ? nullptr : pixel_shaders[pick(2)];
        } else if (what < 85) {
            Expect e;
            e.kind = kDraw;
            e.step = uint64_t(step);
            e.state = std::make_unique<State>(state);
            size_t offsets[26];
            size_t n = 0;
            for (uint32_t i = 0; i < 4; ++i) offsets[n++] = offsetof(State, textures) + 4 * i;
            for (uint32_t i = 0; i < 4; ++i) offsets[n++] = offsetof(State, palettes) + 4 * i;
            for (uint32_t read = StreamsRead(state); read != 0; read &= read - 1)
                offsets[n++] =
                    offsetof(State, streams) + sizeof(Stream) * unsigned(__builtin_ctz(read));
            offsets[n++] = offsetof(State, render_target);
            offsets[n++] = offsetof(State, depth_target);
            expect_headers(e, bytes, offsets, n);
            checker->Push(std::move(e));
            uint16_t indices[6];
            for (uint16_t& i : indices) i = uint16_t(random());
            backend->Draw(state, 1 + pick(10), pick(100), 6,
                          pick(2) ? reinterpret_cast<const uint8_t*>(indices) : nullptr);
        } else if (what < 92) {
            Expect e;
            e.kind = kClear;
            e.step = uint64_t(step);
            const uint32_t count = pick(4);
            std::vector<uint8_t> rects(count * 16);
            for (uint8_t& b : rects) b = uint8_t(random());
            e.list = rects;
            checker->Push(std::move(e));
            backend->Clear(state, count, count != 0 ? rects.data() : nullptr, 0x10, 0, 1.0f, 0);
        } else if (what < 99) {
            Expect e;
            e.kind = kCopy;
            e.step = uint64_t(step);
            const uint32_t count = 1 + pick(200);
            for (uint32_t i = 0; i < count * 24; ++i) mem::Base()[lists + i] = uint8_t(random());
            e.list.assign(mem::Base() + lists, mem::Base() + lists + count * 24);
            const uint32_t hs = header_or_none();
            const uint32_t hd = header_or_none();
            const Surface surfaces[2] = {{hs, 0x3000, 1, 2}, {hd, 0x4000, 3, 4}};
            const size_t offsets[2] = {0, sizeof(Surface)};
            expect_headers(e, reinterpret_cast<const uint8_t*>(surfaces), offsets, 2);
            checker->Push(std::move(e));
            backend->Copy(surfaces[0], surfaces[1], count, lists, lists + count * 16);
            // The game reuses its lists at once.
            std::memset(mem::Base() + lists, 0xEE, count * 24);
        } else if (mode.presents) {
            backend->Present({});
        } else {
            backend->Flush();
        }
    }
    backend->Flush();
    EXPECT_EQ(checker->Failure(), "");
    EXPECT_EQ(checker->Pending(), 0u);
}

// The game records far ahead of a render thread that is held up: the copy ring goes round
// more than once, and still no place is taken again before the render thread has read it.
TEST(CopyRing, NoPlaceIsReusedBeforeItWasRead) {
    app::SetForTest(app::Settings{});
    auto* checker = new Checker;
    auto backend = testing::Make(std::unique_ptr<Checker>(checker));
    checker->ring = backend->RingAddress();
    ASSERT_NE(checker->ring, 0u);
    const uint32_t lists = mem::AllocSystem(0x2000, 64);
    const uint32_t count = 256;  // 6 KiB of ring a copy
    checker->Close();
    std::thread game([&] {
        for (int step = 0; step < 600; ++step) {
            Expect e;
            e.kind = kCopy;
            e.step = uint64_t(step);
            for (uint32_t i = 0; i < count * 24; ++i)
                mem::Base()[lists + i] = uint8_t(step * 31 + i);
            e.list.assign(mem::Base() + lists, mem::Base() + lists + count * 24);
            checker->Push(std::move(e));
            backend->Copy({}, {}, count, lists, lists + count * 16);
        }
        backend->Flush();
    });
    // However long the game thread runs ahead meanwhile, it must not pass the held copies.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    checker->Open();
    game.join();
    EXPECT_EQ(checker->Failure(), "");
    EXPECT_EQ(checker->Pending(), 0u);
}

// A header copy reused by a batch keeps its ring place from being taken again before that batch
// is read. Here the batch that reuses an old copy then records far enough to come round to the
// copy's place on the ring's next lap before it is submitted: it must not wait for itself.
TEST(CopyRing, ABatchNeverWaitsForItself) {
    app::SetForTest(app::Settings{});
    auto backend = testing::Make(std::make_unique<push_test::NullBackend>());
    State state;
    constexpr uint32_t kKiB = 1024;
    const uint32_t lists = mem::AllocSystem(96 * kKiB, 64);
    ASSERT_NE(lists, 0u);
    // A copy of count rectangles and points takes count * 24 bytes of ring.
    auto copy = [&](uint32_t kib) {
        const uint32_t count = kib * kKiB / 24;
        backend->Copy({}, {}, count, lists, lists + count * 16);
    };
    const uint32_t texture = testing::NewHeader(4, 0x1000);
    for (int i = 0; i < 5; ++i) copy(48);
    state.textures[0] = texture;
    backend->Draw(state, 4, 0, 3, nullptr);  // the copy at 240 KiB, in the first quarter
    for (int i = 0; i < 10; ++i) copy(48);
    backend->Flush();                        // the next batch starts at 720 KiB
    backend->Draw(state, 4, 0, 3, nullptr);  // the same header again, 480 KiB later
    // 240 KiB more keeps the batch below its submit size; the next copy passes the ring's end
    // and takes the first quarter again.
    copy(96);
    copy(96);
    copy(48);
    copy(96);
    backend->Draw(state, 4, 0, 3, nullptr);
    const uint32_t sent = backend->Sent().textures[0];
    EXPECT_EQ(std::memcmp(mem::Base() + sent, mem::Base() + texture, 20), 0);
    backend->Flush();
}

INSTANTIATE_TEST_SUITE_P(Modes, Property,
                         ::testing::Values(Mode{1, true}, Mode{2, true}, Mode{2, false}),
                         [](const auto& test) { return std::to_string(test.index); });

}  // namespace
}  // namespace gpu::worker
