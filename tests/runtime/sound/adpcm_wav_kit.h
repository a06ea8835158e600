// Xbox ADPCM blocks rewrapped as an IMA ADPCM WAV file (format 0x11, block align 36 per
// channel, 65 samples a block), the form in which sox decodes the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace adpcm_wav_kit {

inline void Put16(std::string& s, uint16_t v) { s += char(v & 0xFF), s += char(v >> 8); }
inline void Put32(std::string& s, uint32_t v) { Put16(s, uint16_t(v)), Put16(s, uint16_t(v >> 16)); }

// The whole file's bytes.
inline std::string ImaAdpcmWav(const std::vector<uint8_t>& blocks, uint16_t channels) {
    const uint32_t align = 36u * channels, count = uint32_t(blocks.size()) / align;
    std::string fmt;
    Put16(fmt, 0x11), Put16(fmt, channels), Put32(fmt, 48000), Put32(fmt, 48000 * align / 65);
    Put16(fmt, uint16_t(align)), Put16(fmt, 4), Put16(fmt, 2), Put16(fmt, 65);
    std::string wav = "WAVE";
    wav += "fmt ", Put32(wav, uint32_t(fmt.size())), wav += fmt;
    wav += "fact", Put32(wav, 4), Put32(wav, 65 * count);
    wav += "data", Put32(wav, uint32_t(blocks.size()));
    wav.append(blocks.begin(), blocks.end());
    std::string file = "RIFF";
    Put32(file, uint32_t(wav.size()));
    return file + wav;
}

}  // namespace adpcm_wav_kit
