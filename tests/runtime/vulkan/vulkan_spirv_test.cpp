// The renderer's HLSL compile: a table of small shaders of every stage compiles, spirv-val
// (Vulkan 1.3 rules) accepts the SPIR-V, spirv-dis shows the bindings the registers land on
// (b0-b1 -> 0-1, t0-t5 -> 2-7, s0-s5 -> 8-13) and the entry point always named "main"; broken
// text and includes are refused with glslang's message.
#include "runtime/vulkan/pipelines/vulkan_spirv.h"
#include "runtime/vulkan/pipelines/vulkan_pipeline_keys.h"

#include "core/gpu/hlsl/hlsl_extra.h"
#include "tests/core/gpu/kit/hlsl_compile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>

namespace {

// spirv-dis's text of the words.
std::string Disassemble(const std::vector<uint32_t>& words) {
    // mkstemp replaces the trailing XXXXXX in place, so the template must be a writable array;
    // path then names the file handed to spirv-dis.
    char path[] = "/tmp/varrow-dis-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    // Words go out as raw bytes, four per word in host byte order; a short or failed write leaves
    // the returned text empty.
    const bool written = write(fd, words.data(), words.size() * 4) == ssize_t(words.size() * 4);
    close(fd);
    std::string text;
    if (written) {
        // Merging stderr into the pipe means a spirv-dis complaint comes back as text instead of
        // nothing, and --raw-id keeps numeric ids so the %\d+ patterns below match.
        FILE* pipe = popen((std::string("spirv-dis --raw-id ") + path + " 2>&1").c_str(), "r");
        if (pipe != nullptr) {
            char chunk[4096];
            size_t n;
            while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
            pclose(pipe);
        }
    }
    // The temporary file is removed whether or not the write and the disassembly succeeded.
    unlink(path);
    return text;
}

// Gathers every number from "OpDecorate %id Binding n" lines into a set, so two resources on one
// binding count once.
std::set<int> Bindings(const std::string& dis) {
    std::set<int> out;
    const std::regex binding(R"(OpDecorate %\d+ Binding (\d+))");
    for (auto it = std::sregex_iterator(dis.begin(), dis.end(), binding);
         it != std::sregex_iterator(); ++it)
        out.insert(std::stoi((*it)[1]));
    return out;
}

// Uses only b0 and b1, so the expected bindings are {0, 1}.
const char* const kVertex = R"(cbuffer Constants : register(b0) { float4 c[192]; };
cbuffer Draw : register(b1) { float4 surf; };
struct In { [[vk::location(0)]] float4 p : POSITION; };
float4 main(In i) : SV_Position { return i.p * c[4] + surf; }
)";

// Six textures and six samplers: register tN lands on binding 2 + N and sN on 8 + N, giving 2-7
// and 8-13.
const char* const kPixel = R"(Texture2D t0 : register(t0); Texture2D t1 : register(t1);
Texture2D t2 : register(t2); Texture2D t3 : register(t3); Texture3D t4 : register(t4);
TextureCube t5 : register(t5);
SamplerState s0 : register(s0); SamplerState s1 : register(s1); SamplerState s2 : register(s2);
SamplerState s3 : register(s3); SamplerState s4 : register(s4); SamplerState s5 : register(s5);
float4 shade(float4 pos : SV_Position) : SV_Target {
    float2 uv = pos.xy;
    return t0.Sample(s0, uv) + t1.Sample(s1, uv) + t2.Sample(s2, uv) + t3.Sample(s3, uv) +
           t4.Sample(s4, uv.xyx) + t5.Sample(s5, uv.xyx);
}
)";

// Vertex ids 0, 1 and 2 give uv (0,0), (2,0) and (0,2), hence positions (-1,-1), (3,-1) and
// (-1,3), a triangle covering the screen; it reads no resources, so no bindings.
const char* const kFullScreen = R"(float4 main(uint id : SV_VertexID) : SV_Position {
    float2 uv = float2((id << 1) & 2, id & 2);
    return float4(uv * 2 - 1, 0, 1);
}
)";

TEST(CompileSpirv, FixturesCompileValidateAndBind) {
    // One text holds both the hull entry "hs" and the domain entry "ds"; each case compiles it for
    // one of them.
    const std::string tess = gpu::TessHlsl(0);
    const struct {
        const char* name;
        std::string text;
        const char* entry;
        const char* profile;
        const char* model;  // the execution model of the one entry point
        std::set<int> bindings;
    } cases[] = {
        {"vertex constants", kVertex, "main", "vs_5_0", "Vertex", {0, 1}},
        {"full-screen triangle", kFullScreen, "main", "vs_5_0", "Vertex", {}},
        {"six textures and samplers", kPixel, "shade", "ps_5_0", "Fragment",
         {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {"point sprites", gpu::PointHlsl(), "main", "gs_5_0", "Geometry", {1}},
        {"hull", tess, "hs", "hs_5_0", "TessellationControl", {1}},
        {"domain", tess, "ds", "ds_5_0", "TessellationEvaluation", {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> words;
        std::string error;
        // ASSERT ends the test at the first case that fails to compile, since the checks after it
        // need valid words.
        ASSERT_TRUE(gpu::CompileSpirv(c.text, c.entry, c.profile, words, error)) << error;
        EXPECT_EQ(gpu::testing::ValidateSpirv(words), "");
        const std::string dis = Disassemble(words);
        ASSERT_FALSE(dis.empty());
        EXPECT_EQ(Bindings(dis), c.bindings) << dis;
        std::smatch entry;
        // Captures the execution model and name of the first OpEntryPoint; the name must be "main"
        // even where the HLSL entry was "shade", "hs" or "ds".
        ASSERT_TRUE(std::regex_search(dis, entry, std::regex(R"re(OpEntryPoint (\w+) %\d+ "(\w+)")re")))
            << dis;
        EXPECT_EQ(entry[1], c.model);
        EXPECT_EQ(entry[2], "main");
        // Searching again from one past the first match proves the module has exactly one entry
        // point.
        EXPECT_EQ(dis.find("OpEntryPoint", entry.position(0) + 1), std::string::npos);
        // Every resource must sit in descriptor set 0.
        EXPECT_EQ(dis.find("DescriptorSet 1"), std::string::npos);
    }
}

TEST(CompileSpirv, RefusesBrokenTextAndIncludes) {
    const struct {
        const char* name;
        std::string text;
        const char* entry;
        const char* message;  // part of glslang's log
    } cases[] = {
        {"syntax", "float4 main( : SV_Position { return 0; }", "main", "ERROR"},
        {"include", "#include \"other.hlsl\"\nfloat4 main() : SV_Position { return 0; }", "main",
         "include"},
        {"empty", "", "main", "Entry point not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting with non-empty words lets the last check prove that a refused compile clears
        // the output.
        std::vector<uint32_t> words{1, 2, 3};
        std::string error;
        EXPECT_FALSE(gpu::CompileSpirv(c.text, c.entry, "vs_5_0", words, error));
        // The expected message need only appear somewhere in glslang's log.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_TRUE(words.empty());
    }
}

// The inputs a vertex shader reads decide which attributes a key must give, and of which kind.
TEST(VertexInputs, FromSpirvAgainstKeys) {
    const std::string text = R"(struct In {
    [[vk::location(0)]] float4 p : POSITION;
    [[vk::location(2)]] int4 i : BLENDINDICES;
    [[vk::location(5)]] uint u : TEXCOORD5;
    uint id : SV_VertexID;
};
float4 main(In v) : SV_Position { return v.p + float4(v.i) + float(v.u + v.id); }
)";
    std::vector<uint32_t> words;
    std::string error;
    ASSERT_TRUE(gpu::CompileSpirv(text, "main", "vs_5_0", words, error)) << error;
    std::vector<gpu::VertexInput> inputs;
    ASSERT_TRUE(gpu::VertexInputsOf(words, inputs));
    std::set<std::pair<uint32_t, int>> got;
    // SV_VertexID is a built-in with no location, so only the three located inputs are expected.
    for (const gpu::VertexInput& input : inputs) got.insert({input.location, input.kind});
    EXPECT_EQ(got, (std::set<std::pair<uint32_t, int>>{{0, gpu::VertexInput::kFloat},
                                                        {2, gpu::VertexInput::kSigned},
                                                        {5, gpu::VertexInput::kUnsigned}}));
    std::vector<gpu::VertexInput> none;
    // Three words are too few for a SPIR-V header, so the words are refused.
    EXPECT_FALSE(gpu::VertexInputsOf({1, 2, 3}, none));
    // After the magic number and header comes an instruction whose upper half claims 0xFFFF words,
    // far more than remain.
    EXPECT_FALSE(gpu::VertexInputsOf({0x07230203, 0, 0, 9, 0, 0xFFFF0001}, none));  // cut short

    const struct {
        const char* name;
        uint32_t mask;
        uint32_t formats[6];
        const char* want;
    } cases[] = {
        {"all given", 0b100101, {2, 0, 14, 0, 0, 42}, nullptr},
        {"more given than read", 0b111111, {41, 28, 38, 61, 16, 42}, nullptr},
        {"position missing", 0b100100, {0, 0, 14, 0, 0, 42}, "vertex input without an attribute"},
        {"normalised bytes for integers", 0b100101, {2, 0, 28, 0, 0, 42},
         "vertex input of another type"},
        {"signed for unsigned", 0b100101, {2, 0, 14, 0, 0, 59}, "vertex input of another type"},
        {"integers for floats", 0b100101, {14, 0, 14, 0, 0, 42}, "vertex input of another type"},
    };
    for (const auto& c : cases) {
        gpu::PsoKey key;
        // Zeroing the whole key first means fields not set below hold no leftover values.
        gpu::ZeroKey(key);
        key.attribute_mask = c.mask;
        for (int i = 0; i < 6; ++i) key.attributes[i] = c.formats[i];
        // A null want means no fault; EXPECT_STREQ treats two null pointers as equal.
        EXPECT_STREQ(gpu::InputFault(key, inputs), c.want) << c.name;
    }
}

}  // namespace
