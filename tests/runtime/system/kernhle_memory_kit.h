// Shared by the kernel export and XAPI tests: the log sent to a file of the test's own, read back
// from a mark.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/logx/logx.h"

namespace kernhle_kit {

class Log {
public:
    // The process's log, opened once in a fresh temporary folder.
    static Log& Get() {
        static Log log;
        return log;
    }
    // Where the log ends now.
    std::streamoff Mark() const {
        std::error_code error;
        const auto size = std::filesystem::file_size(path_, error);
        return error ? 0 : std::streamoff(size);
    }
    // What was written after the mark.
    std::string Since(std::streamoff mark) const {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(mark);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // How often the text occurs after the mark.
    int Count(std::streamoff mark, const std::string& text) const {
        const std::string log = Since(mark);
        int count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }

private:
    Log() {
        folder_ = std::filesystem::temp_directory_path() /
                  ("varrow_kernhle_log_" + std::to_string(getpid()));
        logx::Init(folder_, "test", false);
        path_ = logx::Path();
    }
    ~Log() {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
    std::filesystem::path folder_;
    std::string path_;
};

}  // namespace kernhle_kit
