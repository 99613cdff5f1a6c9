// The library's own log file, configured by the <LogConfig> text of SRAPP_Set_StartLog.
#pragma once

#include <string>
#include <string_view>

namespace screenrecorder {

// Applies a <LogConfig> text. The log goes to "ScreenRecorderLib.log" in the FilePath folder,
// which is created when missing. Nothing is logged when FileLevel is 0, when the folder is
// empty or names a drive ("d:\Log" is no folder on this system), or when it cannot be made.
// Returns true when a log file is open afterwards.
bool ConfigureLog(std::string_view logConfig);

// Closes the log file.
void CloseLog();

// The open log file's path, empty when there is none.
std::string LogFilePath();

// Appends one line (printf-style) with a time stamp; does nothing when no log is open.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace screenrecorder
