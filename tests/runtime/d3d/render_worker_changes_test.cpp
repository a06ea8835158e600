// The render thread's list of the State words that changed value since the previous draw: what
// a patch lists (each word that changed, nothing for an equal write or for words that do not
// count as changes), when the list is given up (more words than it holds, a shader, a record
// not of whole words), and what the wrapped backend is handed before each draw (the words
// after a patch, nothing when anything else came between the draws).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/gpu/records/records.h"
#include "core/gpu/state_changes.h"
#include "runtime/d3d/render_worker/render_worker_shared.h"
#include "tests/core/gpu/kit/recording_backend.h"

namespace gpu::worker {
namespace {

constexpr uint32_t kBlendEnable = 0x304, kDepthFunction = 0x354;

// A patch record: values for the words from a byte offset on.
struct Record {
    uint32_t offset;
    std::vector<uint32_t> values;
};

void AddPatch(Batch& batch, const std::vector<Record>& records) {
    Cmd cmd;
    cmd.kind = kPatch;
    cmd.data_offset = uint32_t(batch.bytes.size());
    for (const Record& r : records) {
        const uint32_t header[2] = {r.offset, uint32_t(4 * r.values.size())};
        const auto* h = reinterpret_cast<const uint8_t*>(header);
        batch.bytes.insert(batch.bytes.end(), h, h + 8);
        const auto* v = reinterpret_cast<const uint8_t*>(r.values.data());
        batch.bytes.insert(batch.bytes.end(), v, v + 4 * r.values.size());
    }
    cmd.data_size = uint32_t(batch.bytes.size()) - cmd.data_offset;
    batch.commands.push_back(cmd);
}

constexpr uint32_t Word(size_t offset) { return uint32_t(offset / 4); }

TEST(ChangeSet, APatchListsEachWordThatChangedValue) {
    struct Case {
        const char* name;
        std::vector<Record> records;
        bool changed;
        bool known;
        std::vector<uint32_t> words;
    };
    const size_t streams = offsetof(State, streams), constants = offsetof(State, vertex_constants);
    const size_t render = offsetof(State, render_states);
    const Case cases[] = {
        {"one method", {{kBlendEnable, {1}}}, true, true, {Word(kBlendEnable)}},
        {"two records", {{kBlendEnable, {1}}, {kDepthFunction, {0x203}}}, true, true,
         {Word(kBlendEnable), Word(kDepthFunction)}},
        {"a run with one new value", {{0x340, {0, 0, 5, 0}}}, true, true, {Word(0x348)}},
        {"a render state", {{uint32_t(render + 4 * 147), {0x901}}}, true, true,
         {Word(render + 4 * 147)}},
        {"an equal write", {{kBlendEnable, {0}}}, false, true, {}},
        {"words that do not count", {{uint32_t(streams + 24), {7}}, {uint32_t(constants), {9}}},
         false, true, {}},
        {"eight words", {{0x300, {1, 2, 3, 4, 5, 6, 7, 8}}}, true, true,
         {Word(0x300), Word(0x304), Word(0x308), Word(0x30C), Word(0x310), Word(0x314),
          Word(0x318), Word(0x31C)}},
        {"nine words", {{0x300, {1, 2, 3, 4, 5, 6, 7, 8, 9}}}, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Batch batch;
        AddPatch(batch, c.records);
        auto state = std::make_unique<State>();
        bool changed = false;
        StateChanges changes;
        changes.Start();
        Apply(*state, batch, batch.commands[0], &changed, &changes);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(changes.known, c.known);
        if (c.known) {
            EXPECT_EQ(std::vector<uint32_t>(changes.words, changes.words + changes.count),
                      c.words);
        }
        // Every record landed, listed or not.
        for (const Record& r : c.records)
            EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(state.get()) + r.offset,
                                  r.values.data(), 4 * r.values.size()),
                      0);
    }
}

// Each listed word carries the value it had before the patch that changed it: a word patched
// twice between two draws is listed twice, the second time with the value between.
TEST(ChangeSet, EachListedWordCarriesItsValueBefore) {
    auto state = std::make_unique<State>();
    state->methods[Word(kBlendEnable)] = 5;
    state->methods[Word(0x348)] = 9;
    Batch batch;
    AddPatch(batch, {{kBlendEnable, {1}}, {0x340, {0, 0, 7, 0}}});
    AddPatch(batch, {{kBlendEnable, {2}}});
    bool changed = false;
    StateChanges changes;
    changes.Start();
    Apply(*state, batch, batch.commands[0], &changed, &changes);
    Apply(*state, batch, batch.commands[1], &changed, &changes);
    ASSERT_TRUE(changes.known);
    EXPECT_EQ(std::vector<uint32_t>(changes.words, changes.words + changes.count),
              (std::vector<uint32_t>{Word(kBlendEnable), Word(0x348), Word(kBlendEnable)}));
    EXPECT_EQ(std::vector<uint32_t>(changes.was, changes.was + changes.count),
              (std::vector<uint32_t>{5, 9, 1}));
}

TEST(ChangeSet, AShaderOrARecordNotOfWholeWordsLeavesTheChangesUnknown) {
    struct Case {
        const char* name;
        bool shader;
        uint32_t offset, length;
    };
    const Case cases[] = {{"a vertex shader", true, kBlendEnable, 4},
                          {"a record at an odd offset", false, kBlendEnable + 2, 4},
                          {"a record of two bytes", false, kBlendEnable, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Batch batch;
        Cmd cmd;
        const uint32_t header[2] = {c.offset, c.length};
        batch.bytes.resize(8 + c.length, 0x11);
        std::memcpy(batch.bytes.data(), header, 8);
        cmd.data_size = uint32_t(batch.bytes.size());
        if (c.shader) {
            batch.vertex_shaders.push_back(std::make_shared<VertexShader>());
            cmd.vertex_shader = 0;
        }
        auto state = std::make_unique<State>();
        bool changed = false;
        StateChanges changes;
        changes.Start();
        Apply(*state, batch, cmd, &changed, &changes);
        EXPECT_TRUE(changed);
        EXPECT_FALSE(changes.known);
    }
}

// Batches run on the render side into a recording backend: what it is told before each draw.
TEST(ChangeSet, TheBackendIsHandedTheWordsOnlyWhenNothingElseCameBetween) {
    struct Case {
        const char* name;
        std::vector<uint8_t> between;  // commands between the two draws (kPatch: a new blend)
        std::vector<std::string> told;  // for the second draw
    };
    const std::string words = "ChangedWords " + std::to_string(Word(kBlendEnable));
    const Case cases[] = {
        {"a patch", {kPatch}, {"Changed 1", words}},
        {"nothing", {}, {"Changed 0"}},
        {"a clear", {kPatch, kClear}, {"Changed 1"}},
        {"a clear before the patch", {kClear, kPatch}, {"Changed 1"}},
        {"a copy", {kCopy, kPatch}, {"Changed 1"}},
        {"a flush", {kPatch, kFlush}, {"Changed 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu::testing::RecordingBackend backend;
        auto shared = std::make_unique<Shared>(&backend);
        Batch batch;
        Cmd draw;
        draw.kind = kDraw;
        draw.a = 4;
        draw.c = 3;
        batch.commands.push_back(draw);
        uint32_t blend = 0;
        for (uint8_t kind : c.between) {
            if (kind == kPatch) {
                AddPatch(batch, {{kBlendEnable, {++blend}}});
            } else {
                Cmd cmd;
                cmd.kind = kind;
                batch.commands.push_back(cmd);
            }
        }
        batch.commands.push_back(draw);
        // A patch after the second draw starts the next list afresh.
        AddPatch(batch, {{kDepthFunction, {0x203}}});
        batch.commands.push_back(draw);
        RunBatch(*shared, batch);
        std::vector<std::string> told;
        for (const gpu::testing::Call& call : backend.Calls())
            if (call.slot == 23 || call.slot == 30) told.push_back(call.text);
        std::vector<std::string> want = {"Changed 1"};  // the render thread's first draw
        want.insert(want.end(), c.told.begin(), c.told.end());
        want.push_back("Changed 1");
        want.push_back("ChangedWords " + std::to_string(Word(kDepthFunction)));
        EXPECT_EQ(told, want);
    }
}

}  // namespace
}  // namespace gpu::worker
