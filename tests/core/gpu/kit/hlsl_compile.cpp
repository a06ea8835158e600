#include "tests/core/gpu/kit/hlsl_compile.h"

#include <glslang/SPIRV/GlslangToSpv.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace gpu::testing {

namespace {

EShLanguage StageOf(const char* profile) {
    switch (profile[0]) {
    case 'v': return EShLangVertex;
    case 'h': return EShLangTessControl;
    case 'd': return EShLangTessEvaluation;
    case 'g': return EShLangGeometry;
    default: return EShLangFragment;
    }
}

void InitialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { glslang::InitializeProcess(); });
}

}  // namespace

Compiled CompileHlsl(const std::string& text, const char* entry, const char* profile) {
    InitialiseOnce();
    Compiled result;
    const EShLanguage stage = StageOf(profile);
    glslang::TShader shader(stage);
    const char* source = text.c_str();
    const int length = int(text.size());
    shader.setStringsWithLengths(&source, &length, 1);
    shader.setPreamble("#define VK_LOC(n) [[vk::location(n)]]\n");
    shader.setEntryPoint("main");
    shader.setSourceEntryPoint(entry);
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_3);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_6);
    shader.setHlslIoMapping(true);
    shader.setAutoMapLocations(true);
    shader.setShiftBinding(glslang::EResUbo, 0);
    shader.setShiftBinding(glslang::EResTexture, 2);
    shader.setShiftBinding(glslang::EResSampler, 8);
    const auto messages = EShMessages(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl |
                                      EShMsgHlslOffsets);
    glslang::TShader::ForbidIncluder includer;
    if (!shader.parse(GetDefaultResources(), 100, ENoProfile, false, false, messages,
                      includer)) {
        result.log = shader.getInfoLog();
        return result;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages) || !program.mapIO()) {
        result.log = program.getInfoLog();
        return result;
    }
    glslang::GlslangToSpv(*program.getIntermediate(stage), result.words);
    if (result.words.empty()) {
        result.log = "no SPIR-V";
        return result;
    }
    result.ok = true;
    return result;
}

std::string ValidateSpirv(const std::vector<uint32_t>& words) {
    char path[] = "/tmp/varrow-spirv-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "cannot make a temporary file";
    const size_t bytes = words.size() * 4;
    const bool written = write(fd, words.data(), bytes) == ssize_t(bytes);
    close(fd);
    std::string output = written ? "" : "cannot write the temporary file";
    if (written) {
        const std::string command =
            std::string("spirv-val --target-env vulkan1.3 ") + path + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            output = "cannot run spirv-val";
        } else {
            std::array<char, 512> chunk;
            size_t n;
            while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), n);
            const int status = pclose(pipe);
            if (status == 0) output.clear();
            else if (output.empty()) output = "spirv-val failed";
        }
    }
    unlink(path);
    return output;
}

}  // namespace gpu::testing
