#pragma once
// The game program's log: one file in the state folder's "logs" folder.
//
// Levels: 1 detail, 2 warnings, 3 errors, 4 lines that must always stand out (the exit line,
// the system log, traces switched on by environment variables). Every line is written with one
// write(2) on a file opened for appending, so lines from many threads never interleave and a
// line is on disk as soon as Write returns. Before Init, lines go to standard error.

#include <cstddef>
#include <filesystem>
#include <string>

namespace logx {

// Opens folder / (name + ".log"), creating the folder, and takes lines again after a WriteLast.
// A relaunched program appends to the log of the run that started it; otherwise the log starts
// empty. False (and lines keep going to
// standard error) when the file cannot be opened.
bool Init(const std::filesystem::path& folder, const std::string& name, bool relaunched);

// One log line from a level and a printf-style format; a trailing newline is added.
void Write(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes the log's last line, which says how the program ends, and closes the log to every
// later line: lines that other threads write after it are dropped, so they can never come after
// it. Lines already being written when it is called go out before it. It never waits on a
// reader: when the log is standard error and that is a pipe, terminal or socket that stays full,
// the lines stuck on it are left behind and the last line goes out only as far as there is room
// within a few milliseconds. For the exit paths, which flush and end the process at once.
void WriteLast(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Async-signal-safe: writes the text as it stands (no time stamp, no formatting, no newline
// added) with write(2) and takes no lock. For signal handlers. Dropped after WriteLast, as every
// line is.
void WriteRaw(const char* text, size_t length);

// Forces the written lines to storage.
void Flush();

// The log file's path; empty before a successful Init.
std::string Path();

}  // namespace logx
