// Every replacement's frame: how far it moves esp and what it answers for an object that is no
// known voice; the no-op replacements' zeroed records.
#include <string>
#include <vector>

#include "tests/runtime/sound/audiohle_kit.h"

namespace audiohle_test {
namespace {

// One row of the frame table. It gives the replacement, how many 4-byte words it is called with
// and pops, the eax it must answer when its first argument names no voice, and a label for the
// trace.
struct Frame {
    GuestFunction fn;
    uint32_t arguments;
    uint32_t unknown_result;  // eax when argument 1 names no voice
    const char* name;
};

// The answer expected from every voice-level replacement in the table when it is given an unknown
// object.
constexpr uint32_t kFail = 0x80004005;

// Voice-level entries expect kFail, and the device-level and no-op entries expect 0. A "zero N"
// label names how many record bytes the next test expects that entry to clear.
const Frame kFrames[] = {
    {sub_004C3960, 1, kFail, "Release"},          {sub_FFFF0056, 5, kFail, "Unlock"},
    {sub_004C6048, 3, kFail, "SetBufferData"},    {sub_004C50E4, 4, kFail, "Play"},
    {sub_004C5108, 1, kFail, "Stop"},             {sub_004C5120, 4, kFail, "StopEx"},
    {sub_004C59E3, 3, kFail, "SetPlayRegion"},    {sub_004C5144, 3, kFail, "SetLoopRegion"},
    {sub_004C5164, 2, kFail, "GetStatus"},        {sub_FFFF004C, 3, kFail, "GetCurrentPosition"},
    {sub_004C5180, 2, kFail, "SetCurrentPosition"}, {sub_FFFF004D, 8, kFail, "Lock"},
    {sub_004C5020, 2, kFail, "SetVolume"},        {sub_FFFF004F, 2, kFail, "SetFrequency"},
    {sub_004C5090, 2, kFail, "SetFilter"},        {sub_004C50AC, 2, kFail, "SetHeadroom"},
    {sub_004C50C8, 2, kFail, "SetMixBinVolumes"}, {sub_004C59C7, 2, kFail, "SetMixBins"},
    {sub_FFFF0051, 3, kFail, "SetMaxDistance"},   {sub_FFFF0052, 3, kFail, "SetMinDistance"},
    {sub_FFFF0053, 5, kFail, "SetPosition"},      {sub_FFFF0055, 5, kFail, "SetVelocity"},
    {sub_FFFF0050, 3, kFail, "SetI3DL2Source"},   {sub_FFFF004E, 3, kFail, "SetAllParameters"},
    {sub_FFFF0054, 4, kFail, "SetRolloffCurve"},  {sub_004C59AB, 2, kFail, "SetOutputBuffer"},
    {sub_004C602C, 2, kFail, "SetFormat"},
    // Device level (arguments 0 where a pointer would be written are given a real word below).
    {sub_004C5008, 1, 0, "synchronised start"},   {sub_004C4FE8, 3, 0, "bin headroom"},
    {sub_FFFF005F, 5, 0, "listener position"},    {sub_FFFF005E, 8, 0, "listener orientation"},
    // Without effect.
    {sub_004C3976, 0, 0, "no-op 004C3976"},       {sub_FFFF004B, 0, 0, "no-op FFFF004B"},
    {sub_004C394A, 1, 0, "no-op 004C394A"},       {sub_004C652D, 1, 0, "no-op 004C652D"},
    {sub_FFFF0057, 1, 0, "no-op FFFF0057"},       {sub_FFFF0058, 2, 0, "no-op FFFF0058"},
    {sub_004C51FF, 2, 0, "no-op 004C51FF"},       {sub_004C51F5, 2, 0, "no-op 004C51F5"},
    {sub_004C51FA, 2, 0, "no-op 004C51FA"},       {sub_004C503C, 2, 0, "no-op 004C503C"},
    {sub_004C5058, 2, 0, "no-op 004C5058"},       {sub_004C5074, 2, 0, "no-op 004C5074"},
    {sub_FFFF005D, 3, 0, "no-op FFFF005D"},       {sub_FFFF0060, 3, 0, "no-op FFFF0060"},
    {sub_FFFF005C, 3, 0, "no-op FFFF005C"},       {sub_FFFF0061, 5, 0, "no-op FFFF0061"},
    {sub_FFFF005A, 3, 0, "zero 64 FFFF005A"},     {sub_004C519C, 2, 0, "zero 92 004C519C"},
    {sub_004C5230, 2, 0, "zero 92 004C5230"},
};

using Frames = SoundTest;

TEST_F(Frames, EachReplacementPopsItsArgumentsAndRefusesUnknownObjects) {
    // This block is never passed to a creation replacement, so the store has no voice for it.
    const uint32_t unknown = g_.Alloc(64);  // a guest object the layer never created
    for (const Frame& f : kFrames) {
        SCOPED_TRACE(f.name);
        // Every argument starts at 0. Entries taking no arguments get an empty vector and a call
        // with nothing on the stack.
        std::vector<uint32_t> args(f.arguments, 0);
        if (!args.empty()) args[0] = unknown;
        // A bin number past 31, an offset, ...; the zeroing no-ops get no record.
        if (f.arguments >= 2) args[1] = std::string(f.name).rfind("zero", 0) == 0 ? 0 : 99;
        // CallPopping is given the entry's word count alongside the arguments, so one call covers
        // both the stack movement and eax.
        EXPECT_EQ(g_.CallPopping(f.fn, args, f.arguments, f.name), f.unknown_result);
    }
}

TEST_F(Frames, ZeroingNoOpsClearTheirRecordAndSkipANullOne) {
    struct Row {
        GuestFunction fn;
        uint32_t arguments;
        uint32_t bytes;
    };
    for (const Row& row : {Row{sub_FFFF005A, 3, 64}, Row{sub_004C519C, 2, 92}, Row{sub_004C5230, 2, 92}}) {
        // The record is twice the largest cleared size and filled with 0xAB. For a 92-byte entry,
        // bytes 0 to 91 must read 0 and bytes 92 to 127 must still read 0xAB.
        const uint32_t record = g_.Alloc(128);
        std::vector<uint8_t> ones(128, 0xAB);
        g_.WriteBytes(record, ones.data(), 128);
        std::vector<uint32_t> args(row.arguments, 0);
        // The record pointer goes in the second argument. The first stays 0.
        args[1] = record;
        EXPECT_EQ(g_.CallPopping(row.fn, args, row.arguments), 0u);
        const auto after = g_.ReadBytes(record, 128);
        // ASSERT stops at the first wrong byte instead of reporting up to 128 failures.
        for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(after[i], i < row.bytes ? 0 : 0xAB) << i;
        // A null record must still answer 0, and there is then no record to write.
        args[1] = 0;
        EXPECT_EQ(g_.CallPopping(row.fn, args, row.arguments), 0u);
    }
}

}  // namespace
}  // namespace audiohle_test
