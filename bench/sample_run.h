#pragma once
// The game program as the frame benchmark runs it: copied with the sample's assets into a
// folder of its own (portable.txt), windowed at a given size with vsync off, on the software
// GPU, with the present clock layer loaded; its presents arrive as steady-clock stamps.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench_frames {

struct SampleSetup {
    std::string game;          // the built game program
    std::string assets;        // the sample's assets folder
    std::string layer_folder;  // the folder holding the present clock layer's manifest
    std::string layer_name;
    uint32_t width = 0, height = 0;
    std::vector<std::pair<std::string, std::string>> show;  // environment choosing the show
};

class SampleRun {
public:
    // Makes the folder, starts the program; false (with the reason in error()) on a failure.
    bool Start(const SampleSetup& setup);
    // The next present's stamp in steady-clock nanoseconds; false when the program ended or
    // nothing came for a long while (a guard against hangs, not a measure).
    bool Next(uint64_t& ns);
    // Ends the program (SIGTERM, then SIGKILL when it does not end) and removes the folder.
    void Stop();
    ~SampleRun() { Stop(); }
    const std::string& error() const { return error_; }

private:
    bool Fail(const std::string& why);

    std::string folder_;
    pid_t pid_ = -1;
    int clock_ = -1;   // the pipe's reading end
    int keeper_ = -1;  // a writing end held open so that reads wait instead of seeing its end
    std::string error_;
};

}  // namespace bench_frames
