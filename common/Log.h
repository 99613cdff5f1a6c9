// The process-wide text log of the client and the updater.
//
// Every line goes to standard output and to
//   Documents/Pelta/Log/<day>/<name>/<name>_P<pid>__<start time>.log
// (rotated files: <name>_P<pid>_<start time>_<n>.log). Each line starts with
// "P[<pid>]T[<tid>]" and a time stamp: the full date and time for the first line of a file, the
// time of day to the millisecond afterwards. The message is the caller's format string; the
// logger adds no line break.
//
// Trace forms used everywhere:
//   LogPrint(0, "->[%s:%d]\n", PELTA_FUNC, __LINE__);          entry (also ">>")
//   LogPrint(0, "<-[%s:%d]\n", PELTA_FUNC, __LINE__);          exit (also "<<")
//   LogPrint(0, "[%s:%d]): failed!\n", PELTA_FUNC, __LINE__);  failure
//   LogPrint(0, "[%s:%d](: succ\n", PELTA_FUNC, __LINE__);     success
//
// LogPrint is safe from any thread: lines from several threads (and processes writing one file)
// stay whole. It formats into a per-thread heap buffer, never onto the caller's stack.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// Opens the day's log file for `name` (the program's file name when empty) and logs the
// version banner. Lines logged before it go to standard output only.
void LogInit(const std::string& name);

// Formats and writes one message when `level` >= 0 (the fixed threshold). Level 0 is used for
// every ordinary and trace line, 2 for fatal start-up lines. Returns the number of message bytes
// written (of no interest to callers).
int LogPrint(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The qualified function name of a __PRETTY_FUNCTION__ text: return type, parameters, template
// arguments and qualifiers removed ("void LiveClient::OpenMic()" -> "LiveClient::OpenMic",
// "int main(int, char**)" -> "main"). The returned text lives as long as the process.
const char* LogFunctionName(const char* prettyFunction);

// The calling function's qualified name, for the "[%s:%d]" of trace lines.
#define PELTA_FUNC (::LogFunctionName(__PRETTY_FUNCTION__))

// The longest message kept: the 64 KiB formatting area minus its terminator. Longer messages
// are cut to this many bytes (at a character boundary) and keep their final line break.
inline constexpr size_t kLogMaxMessageBytes = 65534;
// Default size at which the log moves on to a new file.
inline constexpr uint64_t kLogDefaultRotationBytes = 104857600;

// ---- Test hooks ----------------------------------------------------------------------------
void LogSetRotationThreshold(uint64_t bytes);
// Full path of the file currently written (empty when none is open).
std::string LogCurrentFilePath();
// Closes the file and forgets every state, as before LogInit; restores the default threshold
// and clock.
void LogResetForTesting();
// Replaces the clock the logger reads (nullptr restores the system clock).
void LogSetClockForTesting(std::function<std::chrono::system_clock::time_point()> clock);
