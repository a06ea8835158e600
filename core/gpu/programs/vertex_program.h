#pragma once
// The chip's vertex programs: the 128-bit instruction words decoded into fields, and their
// HLSL. Each instruction runs a vector (MAC) and a scalar (ILU) operation side by side on
// three source operands (A, B, C), each a temporary, an input or a constant register with a
// swizzle and a negation; results go to a temporary under a write mask and to an output
// register (or, with the output bank bit clear, a constant register) under another. The
// operations are those of the chip family's vertex-program extension: MOV MUL ADD MAD DP3
// DPH DP4 DST MIN MAX SLT SGE ARL and MOV RCP RCC RSQ EXP LOG LIT.

#include <cstdint>
#include <string>
#include <vector>

namespace gpu::vp {

constexpr uint32_t kMaxInstructions = 136;
constexpr uint32_t kWordsPerInstruction = 4;

enum Mux : uint8_t { kMuxNone = 0, kMuxTemp = 1, kMuxInput = 2, kMuxConstant = 3 };
enum Mac : uint8_t {
    kMacNop, kMacMov, kMacMul, kMacAdd, kMacMad, kMacDp3, kMacDph, kMacDp4, kMacDst, kMacMin,
    kMacMax, kMacSlt, kMacSge, kMacArl
};
enum Ilu : uint8_t { kIluNop, kIluMov, kIluRcp, kIluRcc, kIluRsq, kIluExp, kIluLog, kIluLit };

struct Source {
    uint8_t mux = kMuxNone;
    uint8_t temp = 0;        // temporary register (R12 reads the position output)
    uint8_t swizzle[4] = {0, 1, 2, 3};
    uint8_t negate = 0;
};

struct Instruction {
    uint8_t mac = kMacNop;
    uint8_t ilu = kIluNop;
    uint8_t constant = 0;    // constant register of the sources that read one (0-191)
    uint8_t input = 0;       // input register of the sources that read one (0-15)
    Source a, b, c;
    uint8_t mac_mask = 0;    // x = 8, y = 4, z = 2, w = 1
    uint8_t ilu_mask = 0;
    uint8_t out_mask = 0;
    uint8_t temp = 0;        // destination temporary (R12 is the position output)
    uint8_t out_bank = 0;    // 1: output register; 0: constant register
    uint8_t out_address = 0; // output register (0 position, 3-4 colours, 5 fog, 6 point size,
                             // 7-8 back colours, 9-12 texture coordinates) or constant
    uint8_t out_ilu = 0;     // the output takes the ILU result (else the MAC result)
    uint8_t relative = 0;    // constant reads are relative to a0.x
    uint8_t final = 0;
};

// Decodes up to kMaxInstructions instructions (stopping after the one with the final flag).
// False, with the reason in error, for an empty or too long program, or an encoding the chip
// does not define: unknown operations, a source without a register kind that its operation
// reads, temporaries past R12, constants past 191 (read or written), and output registers
// that do not exist.
bool Decode(const uint32_t* words, size_t word_count, std::vector<Instruction>& out,
            std::string& error);

// The HLSL body of a decoded program for the vertex shader frame (core/gpu/hlsl/hlsl_skeleton.h).
// A constant written by the program is seen by that vertex's later instructions; every vertex
// starts from the constants the draw set.
// available: bit n = input n is fed by the draw; other inputs read (0, 0, 0, 1). inputs: set
// to the inputs the body reads.
std::string Body(const std::vector<Instruction>& program, uint16_t available, uint16_t& inputs);

}  // namespace gpu::vp
