// The shader warm-up over the shader record: a second run builds ahead everything the first
// recorded, after which the render thread's lookups compile and make nothing; a stop joins
// cleanly; with the switch off nothing is warmed but the record still grows; damaged records
// are skipped without a validation message or a memory fault.
#include "tests/runtime/vulkan/vulkan_fixture.h"

#include "core/gpu/hlsl/hlsl_pixel.h"
#include "core/gpu/hlsl/hlsl_vertex.h"
#include "core/gpu/records/hash.h"
#include "core/gpu/records/perf.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>

namespace {

namespace fs = std::filesystem;
using gpu::testing::LogText;
using gpu::VulkanBackend;
using gpu::VulkanBackendProbe;
using vulkan_test::Vulkan;

struct RecordedDraw {
    gpu::shaderlog::VertexEntry vertex;
    gpu::PixelKey pixel;
    uint32_t primitive_class;
};

std::vector<RecordedDraw> Draws() {
    auto vertex = [](uint8_t texcoords) {
        gpu::FixedVertex v;
        v.diffuse = 1;
        v.texcoords = texcoords;
        return gpu::FixedVertexEntry(v, 0);
    };
    auto pixel = [](uint8_t fog, uint8_t alpha_test) {
        gpu::FixedPixel p;
        p.fog = fog;
        p.alpha_test = alpha_test;
        gpu::PixelKey key;
        gpu::ZeroKey(key);
        std::memcpy(key.description, &p, sizeof p);
        return key;
    };
    return {{vertex(0), pixel(0, 0), 2},
            {vertex(0), pixel(1, 1), 2},
            {vertex(1), pixel(0, 0), 0},
            {vertex(1), pixel(1, 1), 1}};
}

// The key of a draw: one float4 attribute of stream 0 for every input its vertex shader reads.
gpu::PsoKey KeyFor(const gpu::DrawShaders& s, uint32_t primitive_class) {
    gpu::PsoKey key;
    gpu::ZeroKey(key);
    key.vertex_source = s.vertex_source;
    key.pixel_source = s.pixel_source;
    std::vector<gpu::VertexInput> inputs;
    gpu::VertexInputsOf(*s.vertex_words, inputs);
    for (const gpu::VertexInput& input : inputs) {
        key.attribute_mask |= 1u << input.location;
        key.attributes[input.location] = 2 | (input.location * 16) << 16;
    }
    key.primitive_class = primitive_class;
    key.colour_bound = 1;
    key.colour_format = 87;
    key.depth_bound = 1;
    key.colour_write_mask = 0xF;
    key.depth_test = 1;
    key.depth_write = 1;
    key.depth_compare = 0x203;
    key.samples = 1;
    return key;
}

// Looks up the draws' shaders and pipelines as the draw path does.
void RunDraws(VulkanBackendProbe& b) {
    for (const RecordedDraw& d : Draws()) {
        gpu::DrawShaders s;
        s.vertex_key = gpu::Hash(&d.vertex, sizeof d.vertex, gpu::kHashSeed);
        b.EnsureVertexShader(d.vertex, {}, s);
        s.pixel_key = gpu::Hash(&d.pixel, sizeof d.pixel, gpu::kHashSeed);
        b.EnsurePixelShader(d.pixel, s);
        ASSERT_TRUE(s.vertex_words && s.pixel_words) << LogText();
        EXPECT_NE(b.EnsurePipeline(KeyFor(s, d.primitive_class), s), VK_NULL_HANDLE) << LogText();
    }
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class WarmUp : public Vulkan {
protected:
    void SetUp() override {
        Vulkan::SetUp();
        // Each test has a shader record of its own.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        setenv("XDG_CACHE_HOME", (temp_->path() / name).c_str(), 1);
    }
    static fs::path Record() { return app::CacheDir() / "shaders.rec"; }

    // A first run: the draws, and one vertex shader of a guest program that shader_programs.bin
    // will not hold.
    void FirstRun() {
        VulkanBackendProbe& b = Start();
        EXPECT_FALSE(b.warm_thread.joinable());  // an empty record: nothing to warm up
        RunDraws(b);
        gpu::shaderlog::VertexEntry orphan = Draws()[0].vertex;
        orphan.program = 0x1234;
        b.recorder.Add(gpu::shaderlog::Kind::kVertex, &orphan, sizeof orphan);
        backend_.reset();
    }

    VulkanBackendProbe& StartAndWarm() {
        VulkanBackendProbe& b = Start();
        if (b.warm_thread.joinable()) b.warm_thread.join();
        return b;
    }
};

TEST_F(WarmUp, TheSecondRunCompilesNothingOnTheRenderThread) {
    FirstRun();
    const size_t recorded = ReadFile(Record()).size();
    EXPECT_GT(recorded, 16u + 4 * (3 + 48));

    VulkanBackendProbe& b = StartAndWarm();
    const std::string log = LogText();
    EXPECT_NE(log.find("shaders: 9 recorded shaders and pipelines, 0 vertex programs"),
              std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(
        log, std::regex("shaders: made 4 of 5 recorded shaders and 4 of 4 pipelines ahead in "
                        "[0-9]+ ms\n")))
        << log;
    EXPECT_EQ(b.warm_pipelines.size(), 4u);

    const uint64_t compiles = gpu::g_perf.compiles.load(), pipelines = gpu::g_perf.pipelines.load();
    RunDraws(b);
    EXPECT_EQ(gpu::g_perf.compiles.load() - compiles, 0u);
    EXPECT_EQ(gpu::g_perf.pipelines.load() - pipelines, 0u);
    EXPECT_TRUE(b.warm_pipelines.empty());  // every one moved to the render thread's cache
    EXPECT_TRUE(b.warm_spirv.empty());
    EXPECT_EQ(b.pipelines.size(), 4u);
    backend_.reset();
    EXPECT_EQ(ReadFile(Record()).size(), recorded);  // nothing new to record
}

TEST_F(WarmUp, AStopBeforeTheFirstItemMakesNothingAndSaysSo) {
    FirstRun();
    backend_ = gpu::CreateVulkanBackend();
    VulkanBackendProbe& b = Probe();
    b.warm_stop = true;
    ASSERT_TRUE(b.Init(vulkan_test::kWidth, vulkan_test::kHeight)) << LogText();
    ASSERT_TRUE(b.warm_thread.joinable());
    b.warm_thread.join();
    EXPECT_TRUE(std::regex_search(
        LogText(), std::regex("shaders: made 0 of 5 recorded shaders and 0 of 4 pipelines ahead "
                              "in [0-9]+ ms, stopped\n")))
        << LogText();
}

TEST_F(WarmUp, TheDestructorStopsAndJoinsARunningWarmUp) {
    FirstRun();
    for (unsigned workers : {1u, 3u}) {
        backend_ = gpu::CreateVulkanBackend();
        VulkanBackendProbe& b = Probe();
        b.warm_workers = workers;
        ASSERT_TRUE(b.Init(vulkan_test::kWidth, vulkan_test::kHeight)) << LogText();
        backend_.reset();  // at once, while the warm-up runs (or just after it ended)
        const std::string log = LogText();
        const size_t starts = log.rfind("shaders: 9 recorded");
        ASSERT_NE(starts, std::string::npos);
        EXPECT_NE(log.find("shaders: made ", starts), std::string::npos) << log;
    }
}

TEST_F(WarmUp, SwitchedOffNothingIsWarmedButTheRecordGrows) {
    FirstRun();
    const std::vector<uint8_t> before = ReadFile(Record());
    app::Settings settings;
    settings.shader_warmup = false;
    app::SetForTest(settings);
    VulkanBackendProbe& b = Start();
    EXPECT_FALSE(b.warm_thread.joinable());
    EXPECT_TRUE(b.recorder.WritingRecords());
    EXPECT_TRUE(b.warm_pipelines.empty());
    const uint64_t compiles = gpu::g_perf.compiles.load();
    RunDraws(b);
    EXPECT_EQ(gpu::g_perf.compiles.load() - compiles, 5u);  // four shaders and the sprite stage
    gpu::DrawShaders s;
    gpu::shaderlog::VertexEntry entry = Draws()[0].vertex;
    entry.description[35] = 1;  // another fixed-function stage, never seen before
    s.vertex_key = gpu::Hash(&entry, sizeof entry, gpu::kHashSeed);
    b.EnsureVertexShader(entry, {}, s);
    ASSERT_NE(s.vertex_words, nullptr);
    backend_.reset();
    EXPECT_EQ(ReadFile(Record()).size(), before.size() + 3 + sizeof entry);
}

// Damaged records, as a crash, a full disk or another program could leave them: random bytes
// changed anywhere in the records, or only in the pipeline keys (so that keys of any value reach
// the device), some files cut short. The warm-up skips what it cannot use.
TEST_F(WarmUp, DamagedRecordsAreSkippedQuietly) {
    FirstRun();
    const std::vector<uint8_t> good = ReadFile(Record());
    std::vector<size_t> key_bytes;  // offsets of the pipeline keys' bytes in the file
    for (size_t at = 16; at + 3 <= good.size();) {
        const size_t length = good[at + 1] | good[at + 2] << 8;
        if (good[at] == 3)
            for (size_t i = 16; i < length; ++i) key_bytes.push_back(at + 3 + i);
        at += 3 + length;
    }
    ASSERT_EQ(key_bytes.size(), 4u * 184);
    std::mt19937 random(28);
    size_t made = 0;
    for (int round = 0; round < 24; ++round) {
        std::vector<uint8_t> bytes = good;
        const bool keys_only = round % 2 == 0;
        const int changes = 1 + int(random() % 12);
        for (int i = 0; i < changes; ++i) {
            const size_t at = keys_only ? key_bytes[random() % key_bytes.size()]
                                        : 16 + random() % (bytes.size() - 16);
            // Mostly single bits; sometimes any byte at all.
            bytes[at] = (random() % 3) ? uint8_t(bytes[at] ^ (1u << (random() % 8)))
                                       : uint8_t(random());
        }
        if (!keys_only && random() % 4 == 0) bytes.resize(16 + random() % (bytes.size() - 16));
        WriteFile(Record(), bytes);
        SCOPED_TRACE(round);
        made += StartAndWarm().warm_pipelines.size();
        backend_.reset();
        ASSERT_EQ(VulkanBackend::DebugMessages(), messages_before_) << LogText();
    }
    EXPECT_GT(made, 0u);  // some damaged keys still make pipelines
}

}  // namespace
