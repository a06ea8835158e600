// The sample's shows: each draws in place of the default picture, on a thread of its own, when
// its environment variable is set (only one Direct3D device per process).
#pragma once

#include <cstdint>

#include "core/x86/context.h"

namespace sample {

inline constexpr const char kLevelShow[] = "VARROW_SAMPLE_LEVEL";
inline constexpr const char kMenuShow[] = "VARROW_SAMPLE_MENU";
inline constexpr const char kMovingShow[] = "VARROW_SAMPLE_MOVING";
inline constexpr const char kProgramsShow[] = "VARROW_SAMPLE_PROGRAMS";
inline constexpr const char kServicesShow[] = "VARROW_SAMPLE_SERVICES";

// Every show that replaces the default picture. (The link round's variable is not one: it draws
// nothing.)
inline constexpr const char* kShows[] = {kLevelShow, kMenuShow, kMovingShow, kProgramsShow,
                                         kServicesShow};

// Starts the show's thread (stdcall: context) through the game's StartThread, called from
// return_address, when its variable is set.
void StartShow(X86Context& ctx, uint8_t* base, const char* variable, uint32_t thread,
               uint32_t return_address);

// Starts the default picture's thread the same way unless one of the shows is asked for.
void StartPicture(X86Context& ctx, uint8_t* base, uint32_t thread, uint32_t return_address);

}  // namespace sample
