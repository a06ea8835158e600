// Replacements of library functions the runtime has no use for: they take no lock, trace
// nothing and return 0; three of them clear the record the caller asked to have filled.
#include "runtime/sound/voices/audiohle_frame.h"
#include "runtime/sound/voices/audiohle_guest.h"
#include "runtime/sound/voices/audiohle_replaced.h"

namespace {

template <uint32_t kArguments>
void Nothing(X86Context& context) {
    audiohle::Return(context, audiohle::kOk, kArguments);
}

// Zeroes the record at argument 2 when one is given.
template <uint32_t kArguments, uint32_t kBytes>
void ZeroRecord(X86Context& context) {
    const uint32_t record = kernel::Args(context)[2];
    if (record) audiohle::guest::Zero(record, kBytes);
    audiohle::Return(context, audiohle::kOk, kArguments);
}

}  // namespace

void sub_004C3976(X86Context& context, uint8_t*) { Nothing<0>(context); }
void sub_FFFF004B(X86Context& context, uint8_t*) { Nothing<0>(context); }
void sub_004C394A(X86Context& context, uint8_t*) { Nothing<1>(context); }
void sub_004C652D(X86Context& context, uint8_t*) { Nothing<1>(context); }
void sub_FFFF0057(X86Context& context, uint8_t*) { Nothing<1>(context); }
void sub_FFFF0058(X86Context& context, uint8_t*) { Nothing<2>(context); }
void sub_004C51FF(X86Context& context, uint8_t*) { Nothing<2>(context); }
void sub_004C51F5(X86Context& context, uint8_t*) { Nothing<2>(context); }
void sub_004C51FA(X86Context& context, uint8_t*) { Nothing<2>(context); }
void sub_004C503C(X86Context& context, uint8_t*) { Nothing<2>(context); }
void sub_004C5058(X86Context& context, uint8_t*) { Nothing<2>(context); }
void sub_004C5074(X86Context& context, uint8_t*) { Nothing<2>(context); }
void sub_FFFF005D(X86Context& context, uint8_t*) { Nothing<3>(context); }
void sub_FFFF0060(X86Context& context, uint8_t*) { Nothing<3>(context); }
void sub_FFFF005C(X86Context& context, uint8_t*) { Nothing<3>(context); }
void sub_FFFF0061(X86Context& context, uint8_t*) { Nothing<5>(context); }
void sub_FFFF005A(X86Context& context, uint8_t*) { ZeroRecord<3, 64>(context); }
void sub_004C519C(X86Context& context, uint8_t*) { ZeroRecord<2, 92>(context); }
void sub_004C5230(X86Context& context, uint8_t*) { ZeroRecord<2, 92>(context); }
