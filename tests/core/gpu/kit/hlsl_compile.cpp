/*
 * Packs the renderer's SPIR-V compile into one result and checks SPIR-V by handing it to the
 * spirv-val tool through a temporary file. ValidateSpirv writes the words, runs the tool with its
 * error stream merged into the pipe, and turns the exit status and output into one message.
 */
#include "tests/core/gpu/kit/hlsl_compile.h"

#include "runtime/vulkan/pipelines/vulkan_spirv.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace gpu::testing {

Compiled CompileHlsl(const std::string& text, const char* entry, const char* profile) {
    Compiled result;
    result.ok = CompileSpirv(text, entry, profile, result.words, result.log);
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
            // A zero exit status means valid, so any text the tool printed is dropped; a failure
            // that printed nothing still gets a message.
            if (status == 0) output.clear();
            else if (output.empty()) output = "spirv-val failed";
        }
    }
    // The temporary file is removed on every path after it was made, including a failed write or a
    // failed popen.
    unlink(path);
    return output;
}

}  // namespace gpu::testing
