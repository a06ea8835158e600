#pragma once
// Threads that keep logging numbered lines while a test ends the log, and the judgement of the
// log that results.
//
// The exit line waits for the writers that are inside a write when it closes the log, but only
// up to its drain bound (a storage that hangs): a writer held inside past that may append after
// it. Such a writer's call began before the exit line returned and ended at least the bound
// after the exit began. Each writer times its own calls, and only the line of such a call may
// follow the exit line: any other line after it fails the judgement, however long the exit took.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/logx/logx.h"

namespace log_kit {

using Clock = std::chrono::steady_clock;

// Who wrote a line: "HH:MM:SS.mmm [1] thread T line N" from Write, "raw T line N" from WriteRaw.
struct LineId {
    int thread = -1;
    int index = -1;
    bool raw = false;
    bool operator==(const LineId&) const = default;
};

// The writer of a whole line of either form; nothing for any other text, a torn line included.
// sscanf rather than std::regex, which would take most of a test's time under the sanitizers.
inline std::optional<LineId> ParseWriterLine(const std::string& line) {
    LineId id;
    int h, m, s, ms, end = -1;
    if (sscanf(line.c_str(), "%2d:%2d:%2d.%3d [1] thread %d line %d%n", &h, &m, &s, &ms, &id.thread,
               &id.index, &end) == 6 &&
        end == int(line.size()) && line.size() > 12 && line[2] == ':' && line[12] == ' ')
        return id;
    end = -1;
    id.raw = true;
    if (sscanf(line.c_str(), "raw %d line %d%n", &id.thread, &id.index, &end) == 2 &&
        end == int(line.size()))
        return id;
    return std::nullopt;
}

// "HH:MM:SS.mmm [4] Exit (code)", whole.
inline bool IsExitLine(const std::string& line, int code) {
    int h, m, s, ms, found = -1, end = -1;
    return sscanf(line.c_str(), "%2d:%2d:%2d.%3d [4] Exit (%d)%n", &h, &m, &s, &ms, &found, &end) ==
               5 &&
           end == int(line.size()) && found == code && line.size() > 12 && line[2] == ':' &&
           line[12] == ' ' && line.back() == ')';
}

// When the exit line was asked for and when it returned.
struct Exit {
    Clock::time_point begin, end;
    double Milliseconds() const { return std::chrono::duration<double, std::milli>(end - begin).count(); }
};

inline Exit WriteExitLine(int code) {
    Exit exit;
    exit.begin = Clock::now();
    logx::WriteLast(4, "Exit (%d)", code);
    exit.end = Clock::now();
    return exit;
}

// A call that took at least the drain's bound, the only kind the exit line may leave behind.
struct LongCall {
    LineId id;
    Clock::time_point begin, end;
};

// `count` threads logging "thread T line N" in a loop (the first also a raw line "raw 0 line N"
// after each, when asked), from construction until Stop. Paused, they rest outside any write.
class Writers {
public:
    enum Start { kRunning, kPaused };
    Writers(int count, bool raw_from_first, Clock::duration long_call, Start start = kRunning)
        : count_(count), raw_(raw_from_first), long_call_(long_call) {
        if (start == kPaused) state_ = kPausedBit;
        for (int t = 0; t < count; ++t) threads_.emplace_back([this, t] { Run(t); });
        if (start == kPaused) Pause();
    }
    ~Writers() { Stop(); }
    Writers(const Writers&) = delete;
    Writers& operator=(const Writers&) = delete;

    // Returns once every writer rests outside any call into the log.
    void Pause() {
        state_.fetch_or(kPausedBit);
        for (int parked; (parked = parked_.load()) < count_;) parked_.wait(parked);
    }
    void Resume() {
        state_.fetch_and(~(kPausedBit | kSlowBit));
        state_.notify_all();
    }
    // Until Resume, each writer rests a millisecond after each call: they still race the close
    // and keep knocking on the closed log, without taking the cores from a writer inside a write
    // that the exit line waits for. Called just before the exit line.
    void SlowDown() { state_.fetch_or(kSlowBit); }
    void Stop() {
        state_.fetch_or(kStopBit);
        state_.notify_all();
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
    }

    // Rounds of calls that have returned, over all writers.
    int64_t Returned() const { return returned_.load(); }

    std::vector<LongCall> LongCalls() const {
        std::lock_guard hold(long_lock_);
        return long_calls_;
    }

private:
    static constexpr uint32_t kPausedBit = 1, kStopBit = 2, kSlowBit = 4;

    void Run(int t) {
        for (int index = 0;;) {
            const uint32_t state = state_.load();
            if (state & kStopBit) return;
            if (state & kPausedBit) {
                parked_.fetch_add(1);
                parked_.notify_all();
                state_.wait(state);
                parked_.fetch_sub(1);
                continue;
            }
            Timed({t, index, false}, [&] { logx::Write(1, "thread %d line %d", t, index); });
            if (raw_ && t == 0) {
                char text[48];
                const int n = snprintf(text, sizeof text, "raw %d line %d\n", t, index);
                Timed({t, index, true}, [&] { logx::WriteRaw(text, size_t(n)); });
            }
            ++index;
            returned_.fetch_add(1);
            if (state_.load() & kSlowBit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    template <typename Call>
    void Timed(LineId id, Call call) {
        const auto begin = Clock::now();
        call();
        const auto end = Clock::now();
        if (end - begin >= long_call_) {
            std::lock_guard hold(long_lock_);
            long_calls_.push_back({id, begin, end});
        }
    }

    const int count_;
    const bool raw_;
    const Clock::duration long_call_;
    std::atomic<uint32_t> state_{0};
    std::atomic<int> parked_{0};
    std::atomic<int64_t> returned_{0};
    mutable std::mutex long_lock_;
    std::vector<LongCall> long_calls_;  // under long_lock_
    std::vector<std::thread> threads_;
};

// The log ends with the exit line `code`, once, after whole writers' lines only; after it come
// at most lines of calls the drain may have left behind: begun before the exit returned and
// still running `drain_bound` after it began.
inline ::testing::AssertionResult EndsWithTheExitLine(const std::vector<std::string>& lines, int code,
                                                      const Exit& exit,
                                                      const std::vector<LongCall>& long_calls,
                                                      Clock::duration drain_bound) {
    size_t exit_at = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!IsExitLine(lines[i], code)) continue;
        if (exit_at != lines.size())
            return ::testing::AssertionFailure() << "a second exit line at " << i << ": " << lines[i];
        exit_at = i;
    }
    if (exit_at == lines.size())
        return ::testing::AssertionFailure() << "no exit line (" << code << ") in " << lines.size() << " lines";
    for (size_t i = 0; i < exit_at; ++i)
        if (!ParseWriterLine(lines[i]))
            return ::testing::AssertionFailure() << "line " << i << " is no whole line: " << lines[i];
    for (size_t i = exit_at + 1; i < lines.size(); ++i) {
        const auto id = ParseWriterLine(lines[i]);
        if (!id)
            return ::testing::AssertionFailure() << "line " << i << " after the exit line is no whole line: "
                                                 << lines[i];
        bool left_behind = false;
        for (const LongCall& call : long_calls)
            left_behind |= call.id == *id && call.begin < exit.end && call.end >= exit.begin + drain_bound;
        if (!left_behind)
            return ::testing::AssertionFailure()
                   << "line " << i << " comes after the exit line (" << exit_at << ", which took "
                   << exit.Milliseconds() << " ms), from a writer the exit did not leave behind: " << lines[i];
        std::printf("line %zu after the exit line is a writer's the drain left behind after its bound\n", i);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace log_kit
