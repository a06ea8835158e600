#pragma once
// The game program as the frame benchmark runs it: copied with the sample's assets into a
// folder of its own (portable.txt), windowed at a given size with vsync off, on the software
// GPU, with the present clock layer loaded; its presents arrive as steady-clock stamps, and the
// layer holds the presenting thread at a present the benchmark names (present_hold.h), after
// which the benchmark stops the whole program.

#include "bench/task_times.h"

namespace present_hold {
struct Words;
}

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
    std::string display;  // the X display its window opens on; this process's own when empty
    // The program is held right after this many presents (WaitForFirstStop); 0: it runs on.
    int first_stop = 0;
};

class SampleRun {
public:
    // Makes the folder, starts the program; false (with the reason in error()) on a failure.
    bool Start(const SampleSetup& setup);
    // The next present's stamp in steady-clock nanoseconds; false when the program ended or
    // nothing came for a long while (a guard against hangs, not a measure).
    bool Next(uint64_t& ns);
    // Stops every thread of the program (SIGSTOP) and returns once it is stopped, then throws
    // away the stamps still in the pipe; false when the program ended instead.
    bool Pause();
    // Lets a paused program go on (SIGCONT).
    void Resume();
    // Waits until the program's presenting thread is held after its setup's first_stop presents,
    // stops the program and throws away their stamps. False when it ended or presented nothing
    // for a long while.
    bool WaitForFirstStop();
    // Lets a stopped program go on until it has presented `presents` more times: the layer
    // holds the presenting thread right after that present, whatever the load, and this returns
    // once the whole program is stopped again, with the stamps of those presents in order. False
    // when the program ended, presented nothing for a long while, or its stamps do not match its
    // presents. (After Pause, which may stop the program between a present's stamp and its
    // count, the first call may find one stamp short.)
    bool RunPresents(int presents, std::vector<uint64_t>& stamps);
    // Each thread's CPU time so far (task_times.h); false (with the reason in error()) when the
    // program's threads cannot be read.
    bool ThreadTimes(TaskTimes& times);
    // The CPU time all the program's threads have used so far, in seconds, from its process CPU
    // clock; false (with the reason in error()) when it cannot be read.
    bool CpuSeconds(double& seconds);
    // Ends the program (continued first, as a stopped program takes SIGTERM only once it runs;
    // SIGTERM, then SIGKILL when it does not end) and removes the folder.
    void Stop();
    // Makes the signals that end this process (SIGINT, SIGTERM, SIGHUP, and a crash's) continue
    // and end a paused program first: left stopped, it would never end.
    static void EndPausedOnSignals();
    ~SampleRun() { Stop(); }
    const std::string& error() const { return error_; }
    // How many times the program stopped exactly at the present it was given, and the presents
    // RunPresents let it make in all.
    int exact_stops() const { return exact_stops_; }
    long presents_run() const { return presents_run_; }

private:
    bool Fail(const std::string& why);
    // The program ended (or waitpid failed): forgets it and fails with how it ended.
    bool Ended(pid_t changed, int status);
    bool Drain();
    bool WaitHeld();

    present_hold::Words* hold_ = nullptr;  // shared with the layer: its count and the hold

    std::string folder_;
    pid_t pid_ = -1;
    int clock_ = -1;   // the pipe's reading end
    int keeper_ = -1;  // a writing end held open so that reads wait instead of seeing its end
    std::string error_;
    int exact_stops_ = 0;
    long presents_run_ = 0;
};

}  // namespace bench_frames
