/*
 * Turns HLSL text into SPIR-V words with glslang. glslang is started through a once flag on the
 * first compile, so a caller on any thread needs no set-up step. One stage, picked from the
 * profile, is parsed, linked alone, given its I/O mapping and converted. Each failing step returns
 * false with its log.
 */
#include "runtime/vulkan/pipelines/vulkan_spirv.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <mutex>

namespace gpu {

namespace {

// Only the first character is read: 'v', 'h', 'd' and 'g' give the vertex, tessellation control,
// tessellation evaluation and geometry stages. Any other letter, 'p' included, gives a fragment
// stage.
EShLanguage StageOf(const char* profile) {
    switch (profile[0]) {
    case 'v': return EShLangVertex;
    case 'h': return EShLangTessControl;
    case 'd': return EShLangTessEvaluation;
    case 'g': return EShLangGeometry;
    default: return EShLangFragment;
    }
}

}  // namespace

void InitialiseGlslang() {
    static std::once_flag once;
    std::call_once(once, [] { glslang::InitializeProcess(); });
}

bool CompileSpirv(const std::string& text, const char* entry, const char* profile,
                  std::vector<uint32_t>& words, std::string& error) {
    InitialiseGlslang();
    words.clear();
    const EShLanguage stage = StageOf(profile);
    glslang::TShader shader(stage);
    const char* source = text.c_str();
    const int length = int(text.size());
    shader.setStringsWithLengths(&source, &length, 1);
    // The preamble comes before every source, so HLSL text can use VK_LOC(n) to give a value a
    // Vulkan location.
    shader.setPreamble("#define VK_LOC(n) [[vk::location(n)]]\n");
    shader.setEntryPoint("main");
    shader.setSourceEntryPoint(entry);
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_3);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_6);
    shader.setHlslIoMapping(true);
    shader.setAutoMapLocations(true);
    // These shifts move b registers to bindings from 0, t registers to bindings from 2 and s
    // registers to bindings from 8. For example, t1 lands on binding 3 and s1 on binding 9.
    shader.setShiftBinding(glslang::EResUbo, 0);
    shader.setShiftBinding(glslang::EResTexture, 2);
    shader.setShiftBinding(glslang::EResSampler, 8);
    const auto messages = EShMessages(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl |
                                      EShMsgHlslOffsets);
    glslang::TShader::ForbidIncluder includer;
    if (!shader.parse(GetDefaultResources(), 100, ENoProfile, false, false, messages, includer)) {
        error = shader.getInfoLog();
        return false;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages) || !program.mapIO()) {
        error = program.getInfoLog();
        return false;
    }
    glslang::GlslangToSpv(*program.getIntermediate(stage), words);
    // An empty conversion is reported as a failure, so callers can take a true result to mean the
    // words are not empty.
    if (words.empty()) {
        error = "no SPIR-V";
        return false;
    }
    return true;
}

}  // namespace gpu
