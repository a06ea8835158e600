#pragma once
// The game log's text, for tests that check which lines were written.

#include <fstream>
#include <sstream>
#include <string>

#include "core/logx/logx.h"

namespace gpu::testing {

// Everything written to the log file so far.
inline std::string LogText() {
    logx::Flush();
    std::ifstream in(logx::Path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// How often part occurs in text.
inline size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace gpu::testing
