// Random effects images, then slots over random X memory and random samples: loading and
// processing stay inside their buffers whatever the image and the parameters say.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/logx/logx.h"
#include "runtime/sound/effects/sfxdsp.h"
#include "tests/kit/private_tmp.h"

// The loader logs every effect it loads: millions of lines in a run. The log goes to a file in
// the fuzzer's private tmpfs and is closed to every later line at once, so none reaches standard
// error and the file stays one line long.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    logx::Init(private_tmp::Make("sfxdsp fuzzer", *argc, *argv) / "logs", "fuzz", false);
    logx::WriteLast(1, "sfxdsp fuzzer: the effects loader's lines are dropped from here on");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint32_t> x(sfxdsp::kXWords);
    // The image is the input; when long enough, its last 16 KiB also become X memory.
    const std::vector<uint8_t> image(data, data + size);
    sfxdsp::Load(image, x.data());
    if (size >= sizeof(uint32_t) * sfxdsp::kXWords)
        std::memcpy(x.data(), data + size - sizeof(uint32_t) * sfxdsp::kXWords, sizeof(uint32_t) * sfxdsp::kXWords);

    sfxdsp::I3dl2 listener;
    std::memset(&listener, 0, sizeof listener);
    std::memcpy(&listener, data, std::min(size, sizeof listener));
    sfxdsp::SetI3dl2(listener);

    float slot[sfxdsp::kBins * sfxdsp::kSlotFrames];
    for (size_t i = 0; i < sizeof slot / sizeof slot[0]; ++i)
        slot[i] = size ? float(int8_t(data[i % size])) / 64.0f : 0.0f;
    for (uint32_t round = 0; round < 4; ++round)
        sfxdsp::Process(slot, size ? data[round % size] % 40 : round);
    for (uint32_t b = 0; b < 40; ++b)
        sfxdsp::Reads(b);
    uint32_t words[8];
    for (uint32_t e = 0; e < sfxdsp::Count() + 1; ++e) {
        sfxdsp::GetData(e, e * 13, words, 8);
        sfxdsp::SetData(e, e * 7, words, 8);
    }
    return 0;
}
