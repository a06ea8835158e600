// Random sequences of the game's sound calls with blocks rendered between: buffers and streams
// of any format, regions, loops, packets, bins, levels, 3D and submix routing, the external 3D
// override, effects images, pointers into the sample area or anywhere, and a held clock. Nothing may crash or
// read outside committed memory, whatever the calls say.
//
// Input: a stream of bytes read as operations and their arguments; running out reads zeros.
// The first bytes, cycled, also fill a 64 KiB guest area that serves as samples and records.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "runtime/sound/effects/sfxdsp.h"
#include "runtime/sound/mixer/mixer.h"
#include "runtime/sound/mixer/routes.h"
#include "runtime/sound/voices/audiohle.h"
#include "runtime/sound/voices/audiohle_replaced.h"
#include "runtime/system/services/clock.h"
#include "tests/runtime/sound/sfxdsp_image_kit.h"

namespace {

constexpr uint32_t kArea = 0x10000;

struct Guest {
    Guest() {
        if (!mem::Init()) std::abort();
        kernel::g_base = mem::Base();
        area = mem::AllocSystem(kArea, 4096);
        records = mem::AllocSystem(4096, 16);
        stack_top = mem::AllocStack(0x10000);
        if (!area || !records || !stack_top) std::abort();
    }
    uint32_t area = 0, records = 0, stack_top = 0;
    X86Context context{};
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t U16() { return uint16_t(U8() | U8() << 8); }
    uint32_t U32() { return uint32_t(U16()) | uint32_t(U16()) << 16; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

Guest& G() {
    static Guest g;
    return g;
}

void Put32(uint32_t address, uint32_t value) { std::memcpy(kernel::g_base + address, &value, 4); }
void Put16(uint32_t address, uint16_t value) { std::memcpy(kernel::g_base + address, &value, 2); }

uint32_t Call(GuestFunction fn, const std::vector<uint32_t>& args) {
    X86Context& c = G().context;
    c.esp = G().stack_top - 64;
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        c.esp -= 4;
        Put32(c.esp, *it);
    }
    c.esp -= 4;
    Put32(c.esp, 0xCAFE0000);
    fn(c, kernel::g_base);
    return c.eax;
}

// A record of the game's in the area, with room for the largest record read from it.
uint32_t Record(Reader& r) { return G().area + r.U16() % (kArea - 4096); }

// A value: a small number, a float, or any word.
uint32_t Arg(Reader& r) {
    switch (r.U8() % 3) {
    case 0: return r.U8();
    case 1: {
        const float values[] = {0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 100.0f, 1e30f, -1e30f,
                                __builtin_inff(), __builtin_nanf(""), 1e-40f, 90.0f};
        uint32_t bits;
        std::memcpy(&bits, &values[r.U8() % std::size(values)], 4);
        return bits;
    }
    default: return r.U32();
    }
}

// A wave format record at the address, of PCM or Xbox ADPCM.
uint32_t Format(Reader& r, uint32_t at) {
    Put16(at, (r.U8() & 1) ? audiohle::kTagXboxAdpcm : audiohle::kTagPcm);
    Put16(at + 2, uint16_t(r.U8() % 10));
    Put32(at + 4, r.U8() % 4 == 0 ? r.U32() : 8000u * (1 + r.U8() % 24));
    Put16(at + 12, uint16_t(r.U8() % 20));
    Put16(at + 14, (r.U8() & 1) ? 8 : 16);
    return at;
}

// A mix-bin list of up to 9 (bin, level) pairs at the address.
uint32_t Bins(Reader& r, uint32_t at) {
    const uint32_t count = r.U8() % 10;
    Put32(at, count);
    Put32(at + 4, at + 8);
    for (uint32_t i = 0; i < count; ++i) {
        Put32(at + 8 + 8 * i, r.U8() % 40);
        Put32(at + 12 + 8 * i, (r.U8() & 1) ? uint32_t(-int32_t(r.U16())) : r.U32());
    }
    return at;
}

// Buffer and stream methods that change what is played and how it is routed, with the kinds of
// their arguments after the object: v a value, p a record the game owns (in the area, as the
// game's records always are), d sample data (any address: the mixer reads it bounded), o a
// voice.
struct Method {
    GuestFunction fn;
    const char* args;
};
const Method kMethods[] = {
    {sub_004C6048, "dv"},   {sub_004C50E4, "vvv"},  {sub_004C5108, ""},     {sub_004C5120, "vvv"},
    {sub_004C59E3, "vv"},   {sub_004C5144, "vv"},   {sub_004C5164, "p"},    {sub_FFFF004C, "pp"},
    {sub_004C5180, "v"},    {sub_004C5020, "v"},    {sub_FFFF004F, "v"},    {sub_004C50AC, "v"},
    {sub_FFFF0051, "vv"},   {sub_FFFF0052, "vv"},   {sub_FFFF0053, "vvvv"}, {sub_004C59AB, "o"},
    {sub_004C602C, "p"},    {sub_FFFF0054, "pvv"},  {sub_004C42FC, ""},     {sub_004C5FDA, "p"},
    {sub_004C4490, "p"},    {sub_004C43F8, ""},     {sub_004C4445, ""},     {sub_004C45A9, "vvv"},
    {sub_004C4558, "v"},    {sub_004C4CB7, "v"},    {sub_FFFF0004, "v"},    {sub_004C4DFF, "v"},
    {sub_FFFF0006, "vv"},   {sub_FFFF0007, "vv"},   {sub_FFFF0008, "vvvv"}, {sub_004C5A03, "o"},
};

// Gives every voice back through Release, then forgets any that stayed.
void ReleaseAll() {
    std::vector<std::pair<uint32_t, bool>> voices;
    {
        std::lock_guard lock(audiohle::g_lock);
        for (const auto& [key, v] : audiohle::g_voices) voices.emplace_back(key, v.stream != 0);
    }
    for (const auto& [key, stream] : voices)
        for (int i = 0; i < 4; ++i) Call(stream ? sub_004C4343 : sub_004C3960, {key});
    std::lock_guard lock(audiohle::g_lock);
    audiohle::g_voices.clear();
    audiohle::g_done.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Guest& g = G();
    uint8_t* area = kernel::g_base + g.area;
    for (uint32_t i = 0; i < kArea; ++i) area[i] = size ? data[i % size] : 0;
    Reader r(data, size);
    std::vector<uint32_t> objects;
    std::vector<float> out(6 * 600);
    const uint32_t records = g.records;
    for (int op = 0; op < 200 && r.More(); ++op) {
        const uint32_t object =
            objects.empty() || r.U8() % 16 == 0 ? r.U32() : objects[r.U8() % objects.size()];
        switch (r.U8() % 13) {
        case 0: {  // a buffer
            Put32(records, 24);
            Put32(records + 4, r.U32());
            Put32(records + 8, r.U16());
            Put32(records + 12, (r.U8() & 3) ? Format(r, records + 64) : 0);
            Put32(records + 16, (r.U8() & 1) ? Bins(r, records + 128) : 0);
            Put32(records + 20, 0);
            if (Call(sub_FFFF004A, {records, records + 1024}) == audiohle::kOk)
                objects.push_back(*reinterpret_cast<uint32_t*>(kernel::g_base + records + 1024));
            break;
        }
        case 1: {  // a stream, without a callback: none may run on a made-up address
            Put32(records, r.U32());
            Put32(records + 4, r.U8());
            Put32(records + 8, Format(r, records + 64));
            Put32(records + 12, 0);
            Put32(records + 16, 0);
            Put32(records + 20, (r.U8() & 1) ? Bins(r, records + 128) : 0);
            if (Call(sub_004C69EA, {records, records + 1024}) == audiohle::kOk)
                objects.push_back(*reinterpret_cast<uint32_t*>(kernel::g_base + records + 1024));
            break;
        }
        case 2: {  // a packet
            const uint32_t packet = records + 512;
            Put32(packet, (r.U8() & 3) ? g.area + r.U16() % kArea : r.U32());
            Put32(packet + 4, r.U16());
            Put32(packet + 8, (r.U8() & 1) ? records + 600 : 0);
            Put32(packet + 12, (r.U8() & 1) ? records + 604 : 0);
            Put32(packet + 16, 0);
            Call(sub_004C44E1, {object, packet, 0});
            break;
        }
        case 3:
            Call(sub_004C59C7, {object, Bins(r, records + 128)});
            Call(sub_004C5959, {object, records + 128});
            break;
        case 4:
            Call(sub_004C50C8, {object, Bins(r, records + 128)});
            Call(sub_004C4E51, {object, records + 128});
            break;
        case 5:
            audiohle::SetVoice3d(object, r.U8(), int32_t(Arg(r)), int32_t(Arg(r)), int32_t(Arg(r)),
                                 [&] { const uint32_t b = Arg(r); float f; std::memcpy(&f, &b, 4); return f; }(),
                                 int32_t(Arg(r)), int32_t(Arg(r)));
            break;
        case 6:
            Call(sub_FFFF005F, {0, Arg(r), Arg(r), Arg(r), 0});
            Call(sub_FFFF005E, {0, Arg(r), Arg(r), Arg(r), Arg(r), Arg(r), Arg(r), 0});
            Call(sub_004C4FE8, {0, uint32_t(r.U8() % 40), r.U8()});
            break;
        case 7:
            kernel::Hold(r.U8() % 8 == 0);
            break;
        case 8:
        case 9: {
            const unsigned frames[] = {480, 480, 480, 0, 1, 31, 32, 33, 600};
            const unsigned n = frames[r.U8() % std::size(frames)];
            const unsigned c = (r.U8() & 1) ? 6 : 2;
            audio::g_channels = c;
            audiohle::Render(out.data(), n, c);
            break;
        }
        case 10: {  // an effects image reading and writing chosen bins, or none
            using namespace sfxdsp_kit;
            const uint32_t a = r.U8() % 32, b = r.U8() % 32, o = r.U8() % 32;
            const std::vector<uint8_t> image =
                (r.U8() & 3) == 0 ? std::vector<uint8_t>{}
                                  : MakeImage({{kMixer, r.U8() & 2u, {Bin(a), Bin(b), Bin(o), r.U32(), r.U32()}},
                                               {kIir2, r.U8() & 2u, {Bin(o), Bin(a), r.U32(), r.U32(), r.U32(), r.U32(), r.U32()}}});
            std::lock_guard lock(audiohle::g_lock);
            sfxdsp::Load(image, reinterpret_cast<uint32_t*>(kernel::g_base + sfxdsp::kXAddress));
            break;
        }
        default: {
            const Method& m = kMethods[r.U8() % std::size(kMethods)];
            std::vector<uint32_t> args = {object};
            for (const char* k = m.args; *k; ++k) {
                if (*k == 'p')
                    args.push_back(Record(r));
                else if (*k == 'd')
                    args.push_back((r.U8() & 1) ? G().area + r.U16() % kArea : r.U32());
                else if (*k == 'o')
                    args.push_back(objects.empty() || (r.U8() & 7) == 0 ? r.U32()
                                                                         : objects[r.U8() % objects.size()]);
                else
                    args.push_back(Arg(r));
            }
            Call(m.fn, args);
            break;
        }
        }
    }
    kernel::Hold(false);
    audiohle::Render(out.data(), 480, 2);
    ReleaseAll();
    return 0;
}
