#include "title/sample_shows.h"

#include <cstdlib>

#include "title/guest_ops.h"

void sub_00011200(X86Context& ctx, uint8_t* base);  // StartThread (sample_code.cpp)

namespace sample {
namespace {

bool Asked(const char* variable) { return std::getenv(variable) != nullptr; }

// push thread; call StartThread (which pops its argument).
void StartThread(X86Context& ctx, uint8_t* base, uint32_t thread, uint32_t return_address) {
    Push(ctx, base, thread);
    Push(ctx, base, return_address);
    sub_00011200(ctx, base);
}

}  // namespace

void StartShow(X86Context& ctx, uint8_t* base, const char* variable, uint32_t thread,
               uint32_t return_address) {
    if (Asked(variable)) StartThread(ctx, base, thread, return_address);
}

void StartPicture(X86Context& ctx, uint8_t* base, uint32_t thread, uint32_t return_address) {
    for (const char* show : kShows) {
        if (Asked(show)) return;
    }
    StartThread(ctx, base, thread, return_address);
}

}  // namespace sample
