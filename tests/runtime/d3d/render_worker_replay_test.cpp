// Frame generation on the render thread, with a scripted frame interpolation in place of the
// gpu core's: the order of the wrapped backend's calls, what each replayed draw is handed, and
// the replay state after every pass.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/settings.h"
#include "core/gpu/interp/interp.h"
#include "core/gpu/interp/interp_frame.h"
#include "tests/core/gpu/kit/recording_backend.h"
#include "tests/runtime/d3d/render_worker_kit.h"

namespace gpu::interp {
namespace {

// What the script saw; written by the render thread, read after the frame was finished.
std::mutex g_lock;
std::vector<State> g_pass_end;  // the replay state at the end of each pass
State* g_replay = nullptr;
uint32_t g_recorded_draws = 0;

}  // namespace

// Each replayed draw moves constant (draw % 192) and the world matrix by the fraction; even
// draws get another stream 0 header, base vertex and first vertex; every third is hidden.
Blended ScriptedBlend(uint32_t draw, float fraction, State& state, Undo& undo) {
    g_replay = &state;
    const uint32_t c = draw % 192;
    Undo::Constant saved{c, {}};
    std::memcpy(saved.value, state.vertex_constants[c], sizeof saved.value);
    undo.constants.push_back(saved);
    state.vertex_constants[c][0] += 100.0f * fraction;
    Undo::Matrix matrix{256, {}};
    std::memcpy(matrix.value, state.transforms[256], sizeof matrix.value);
    undo.matrices.push_back(matrix);
    state.transforms[256][0] += fraction;
    return {int32_t(draw), draw % 3 == 2};
}

bool ScriptedMoveVertices(uint32_t draw, float, const Blended&, State& state, uint32_t& first,
                          Undo& undo) {
    if (draw % 2 != 0) return false;
    undo.stream = 0;
    undo.header = state.streams[0].header;
    undo.base_vertex = state.base_vertex;
    state.streams[0].header = 0xABC00 + draw;
    state.base_vertex += 7;
    first += 1;
    return true;
}

// The fixture's frames hold four draws: of those, the third is hidden, as ScriptedBlend says.
void ScriptedHiddenDraws(float, std::vector<uint32_t>& draws) {
    for (uint32_t d = 2; d < 4; d += 3) draws.push_back(d);
}

void ScriptedEndPass(uint32_t) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_pass_end.push_back(*g_replay);
}

void ScriptedDraw(const State&, bool, const Tag&, uint32_t, uint32_t, uint32_t, const uint8_t*) {
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_recorded_draws;
}

const Script kScript{ScriptedBlend, ScriptedMoveVertices, ScriptedHiddenDraws, ScriptedEndPass,
                     ScriptedDraw};

}  // namespace gpu::interp

namespace gpu::worker {
namespace {

class PicturesBackend : public gpu::testing::RecordingBackend {
public:
    explicit PicturesBackend(uint32_t n) : n_(n) {}
    uint32_t Pictures() override {
        RecordingBackend::Pictures();
        return n_;
    }

private:
    const uint32_t n_;
};

// The calls that show the order of a frame: draws, clears and the picture calls.
std::vector<std::string> Sequence(const gpu::testing::RecordingBackend& backend) {
    std::vector<std::string> out;
    for (const std::string& text : backend.Texts()) {
        for (const char* name : {"Draw", "Clear", "Keep", "Replaying", "Between", "Present"})
            if (text.rfind(name, 0) == 0) out.push_back(text);
    }
    return out;
}

void Normalise(State& s) {
    s.method_dirty = s.render_dirty = s.texture_dirty = s.vertex_dirty = s.pixel_dirty = 0;
    s.region_dirty = 0;
}

bool SameBytes(State a, State b) {
    Normalise(a);
    Normalise(b);
    const auto* x = reinterpret_cast<const uint8_t*>(&a);
    const auto* y = reinterpret_cast<const uint8_t*>(&b);
    return std::memcmp(x, y, kPointersAt) == 0 &&
           std::memcmp(x + kPointersEnd, y + kPointersEnd, sizeof(State) - kPointersEnd) == 0 &&
           a.vertex_shader == b.vertex_shader && a.pixel_shader == b.pixel_shader;
}

struct Replay : ::testing::Test {
    PicturesBackend* inner = nullptr;
    std::unique_ptr<Threaded> backend;
    State state;

    void Start(uint32_t pictures_setting, uint32_t pictures) {
        app::Settings settings;
        settings.pictures_per_frame = pictures_setting;
        app::SetForTest(settings);
        interp::UseScript(&interp::kScript);
        inner = new PicturesBackend(pictures);
        backend = testing::Make(std::unique_ptr<PicturesBackend>(inner));
        std::lock_guard<std::mutex> hold(interp::g_lock);
        interp::g_pass_end.clear();
        interp::g_recorded_draws = 0;
    }
    void TearDown() override {
        if (backend) backend->Flush();
        backend.reset();
        interp::UseScript(nullptr);
    }

    // A frame: constants and a world matrix set, four draws with a clear in the middle, a
    // submit halfway (so part of the frame is kept and part is the presenting batch).
    void Frame(float seed) {
        state.vertex_constants[2][0] = seed;
        state.vertex_dirty |= 1;
        state.transforms[256][0] = seed;
        MarkRegions(state, kRegionWorld);
        state.streams[0] = {0, 16, 0x42};
        backend->Draw(state, 4, 10, 3, nullptr);
        state.render_states[100] = uint32_t(seed);
        state.render_dirty |= 1 << 6;
        backend->Draw(state, 4, 20, 3, nullptr);
        backend->FencePending(backend->Fence());
        backend->Clear(state, 0, nullptr, 0xF0, 0, 1.0f, 0);
        state.vertex_constants[3][1] = seed + 1;
        state.vertex_dirty |= 1;
        backend->Draw(state, 4, 30, 3, nullptr);
        backend->Draw(state, 4, 40, 3, nullptr);
        backend->Present({0x100, 0x200, 0x300, 0x400});
    }
};

TEST_F(Replay, ThreePicturesAFrame) {
    Start(3, 3);
    Frame(1.0f);  // frame generation starts after the first presented frame
    backend->Flush();
    const size_t first_frame = Sequence(*inner).size();
    Frame(2.0f);
    backend->Flush();
    const State presented = state;

    std::vector<std::string> seq = Sequence(*inner);
    ASSERT_EQ(std::count(seq.begin(), seq.begin() + long(first_frame), "Keep"), 0)
        << "the first frame has nothing to replay";
    seq.erase(seq.begin(), seq.begin() + long(first_frame));
    const std::vector<std::string> pass = {"Replaying 1", "Draw", "Draw",
                                           "Clear",       "Draw", "Replaying 0"};
    std::vector<std::string> expected = {"Draw", "Draw", "Clear", "Draw", "Draw", "Keep"};
    for (const char* between : {"Between 100 200 300 400 1", "Between 100 200 300 400 2"}) {
        expected.insert(expected.end(), pass.begin(), pass.end());
        expected.push_back(between);
    }
    expected.push_back("Present");
    ASSERT_EQ(seq.size(), expected.size());
    for (size_t i = 0; i < seq.size(); ++i)
        EXPECT_EQ(seq[i].substr(0, expected[i].size()), expected[i]) << "call " << i;

    // What the replayed draws were handed: the frame's state moved by the script, with the
    // changes of earlier draws (the hidden one too) undone.
    const std::vector<State> draws = inner->DrawStates();
    ASSERT_EQ(draws.size(), 4u + 4u + 2 * 3u);
    const State* pass1 = &draws[8];
    const float f = 1.0f / 3.0f;
    EXPECT_EQ(pass1[0].vertex_constants[0][0], 0.0f + 100.0f * f);
    EXPECT_EQ(pass1[0].streams[0].header, 0xABC00u);
    EXPECT_EQ(pass1[0].base_vertex, 7u);
    EXPECT_EQ(pass1[0].transforms[256][0], 2.0f + f);
    EXPECT_EQ(pass1[1].vertex_constants[0][0], 0.0f) << "draw 0's change undone";
    EXPECT_EQ(pass1[1].vertex_constants[1][0], 100.0f * f);
    EXPECT_EQ(pass1[1].streams[0].header, 0u);
    EXPECT_EQ(pass1[1].base_vertex, 0u);
    EXPECT_EQ(pass1[1].transforms[256][0], 2.0f + f);
    EXPECT_EQ(pass1[2].vertex_constants[2][0], 2.0f) << "the hidden draw's change undone";
    EXPECT_EQ(pass1[2].vertex_constants[3][0], 100.0f * f);
    EXPECT_EQ(pass1[2].vertex_constants[3][1], 3.0f);
    EXPECT_EQ(pass1[2].streams[0].header, 0u) << "odd draws keep their vertices";
    const std::vector<std::string> texts = inner->Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Draw 4 11 3"), texts.end()) << "first moved";

    // After each pass the replay state is the presented state, bit for bit.
    std::lock_guard<std::mutex> hold(interp::g_lock);
    ASSERT_EQ(interp::g_pass_end.size(), 2u);
    for (const State& end : interp::g_pass_end) EXPECT_TRUE(SameBytes(end, presented));
    EXPECT_EQ(interp::g_recorded_draws, 4u) << "matching starts with the second frame";
}

// Each pass tells the backend first which draws it leaves out, then hands it every draw of the
// frame once, in the frame's order: a draw the pass hides as left out in its own place (the
// script hides the third), so that the backend can number the pass's draws as it numbered the
// frame's, and knows before a run of them which it must not draw.
TEST_F(Replay, AHiddenDrawIsLeftOutInItsPlace) {
    Start(3, 3);
    Frame(1.0f);
    backend->Flush();
    const size_t first_frame = inner->Texts().size();
    Frame(2.0f);
    backend->Flush();
    std::vector<std::string> seq;
    const std::vector<std::string> texts = inner->Texts();
    for (size_t i = first_frame; i < texts.size(); ++i) {
        for (const char* name : {"Draw", "Clear", "LeaveOut", "Replaying", "Between"})
            if (texts[i].rfind(name, 0) == 0) seq.push_back(texts[i].substr(0, texts[i].find(' ')));
        if (texts[i].rfind("LeavingOut", 0) == 0) seq.push_back(texts[i]);
    }
    const std::vector<std::string> pass = {"Replaying", "LeavingOut 2", "Draw",     "Draw",
                                           "Clear",     "LeaveOut",     "Draw",     "Replaying",
                                           "Between"};
    std::vector<std::string> expected = {"Draw", "Draw", "Clear", "Draw", "Draw"};
    for (int i = 0; i < 2; ++i) expected.insert(expected.end(), pass.begin(), pass.end());
    EXPECT_EQ(seq, expected);
}

TEST_F(Replay, NoReplayWithOnePictureAFrameOrAFrameWithoutDraws) {
    Start(1, 3);
    Frame(1.0f);
    Frame(2.0f);
    backend->Flush();
    std::vector<std::string> texts = inner->Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Pictures"), 0) << "not asked when off";
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Replaying 1"), 0);
    backend->Flush();
    backend.reset();

    Start(3, 3);
    Frame(1.0f);
    backend->Present({});  // a frame without draws
    backend->Flush();
    texts = inner->Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Replaying 1"), 0);
}

TEST_F(Replay, AFrameLongerThanTheKeptBoundIsShownWithoutGeneratedPictures) {
    Start(3, 3);
    Frame(1.0f);
    for (size_t i = 0; i < kKeptMax + 1; ++i) backend->FencePending(backend->Fence());
    Frame(2.0f);
    backend->Flush();
    const std::vector<std::string> texts = inner->Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Replaying 1"), 0);
    Frame(3.0f);  // the next frame is replayed again
    backend->Flush();
    const std::vector<std::string> after = inner->Texts();
    EXPECT_EQ(std::count(after.begin(), after.end(), "Replaying 1"), 2);
}

// A batch holding only a redisplay is not kept, and does not cost the frame its replay.
TEST_F(Replay, ARedisplayBatchIsNotKept) {
    Start(3, 3);
    Frame(1.0f);
    backend->Draw(state, 4, 50, 3, nullptr);
    backend->FencePending(backend->Fence());
    backend->Redisplay();
    Frame(2.0f);
    backend->Flush();
    const std::vector<std::string> texts = inner->Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Redisplay"), 1) << "not replayed";
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Replaying 1"), 2);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Draw 4 51 3"), 2) << "the kept draw, moved";
}

// A frame whose copies need the copy ring's places again before it is presented: its kept
// batches are let go, it is shown without generated pictures, and nothing waits forever.
TEST_F(Replay, AFrameThatNeedsItsRingPlacesAgainIsNotReplayed) {
    Start(3, 3);
    Frame(1.0f);
    const uint32_t lists = mem::AllocSystem(0x2000, 64);
    for (int i = 0; i < 200; ++i) backend->Copy({}, {}, 256, lists, lists + 256 * 16);
    Frame(2.0f);
    backend->Flush();
    const std::vector<std::string> texts = inner->Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Replaying 1"), 0);
    Frame(3.0f);
    backend->Flush();
    const std::vector<std::string> after = inner->Texts();
    EXPECT_EQ(std::count(after.begin(), after.end(), "Replaying 1"), 2);
}

// The up ring's wait before it reuses a half: for a fence of the frame being recorded, that
// frame's kept batches are let go (its replay would read the half after the copies), the wait
// returns, and the frame is shown without generated pictures; a wait for a fence of a frame
// already replayed returns at once; the frame after is replayed again.
TEST_F(Replay, AWaitForAReleaseLetsTheRecordedFrameGo) {
    Start(3, 3);
    Frame(1.0f);
    backend->Draw(state, 4, 50, 3, nullptr);
    const uint32_t recorded = backend->Fence();
    backend->WaitFenceReleased(recorded);
    Frame(2.0f);
    backend->Flush();
    const std::vector<std::string> texts = inner->Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Replaying 1"), 0);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Draw 4 50 3"), 1) << "drawn, not replayed";
    backend->WaitFenceReleased(recorded);
    Frame(3.0f);
    backend->Flush();
    const std::vector<std::string> after = inner->Texts();
    EXPECT_EQ(std::count(after.begin(), after.end(), "Replaying 1"), 2);
}

// Patches that change only what a draw does not depend on leave the changed flag alone;
// vertex constants still mark their chunks.
TEST(Apply, ChangedFlagAndVertexDirty) {
    struct Case {
        const char* name;
        size_t offset;
        uint32_t length;
        bool changed;
        uint64_t vertex_dirty;
    };
    const size_t vsc = offsetof(State, vertex_constants);
    const Case cases[] = {
        {"render state", offsetof(State, render_states) + 64, 64, true, 0},
        {"stream words", offsetof(State, streams) + 24, 64, false, 0},
        {"index buffer words", offsetof(State, index_buffer), 12, false, 0},
        {"handle word", offsetof(State, vertex_shader_handle), 4, true, 0},
        {"draw-trigger methods", 0x1800, 64, false, 0},
        {"method 0x0B80", 0x0B80, 4, false, 0},
        {"method 0x1EA4", 0x1EA4, 4, false, 0},
        {"method 0x1EA8", 0x1EA8, 4, true, 0},
        {"vertex constants 4-7", vsc + 64, 64, false, 2},
        {"vertex constants 3-4", vsc + 48, 32, false, 3},
        {"last vertex constant", vsc + 191 * 16, 16, false, uint64_t(1) << 47},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Batch batch;
        const uint32_t header[2] = {uint32_t(c.offset), c.length};
        batch.bytes.resize(8 + c.length, 0x5A);
        std::memcpy(batch.bytes.data(), header, 8);
        Cmd patch;
        patch.data_size = uint32_t(batch.bytes.size());
        State state;
        state.vertex_dirty = 0;
        bool changed = false;
        Apply(state, batch, patch, &changed);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(state.vertex_dirty, c.vertex_dirty);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&state)[c.offset], 0x5A);
    }
    // Equal bytes change nothing; a shader alone does.
    Batch batch;
    batch.vertex_shaders.push_back(std::make_shared<VertexShader>());
    Cmd patch;
    patch.vertex_shader = 0;
    State state;
    bool changed = false;
    Apply(state, batch, patch, &changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(state.vertex_shader, batch.vertex_shaders[0]);
}

}  // namespace
}  // namespace gpu::worker
