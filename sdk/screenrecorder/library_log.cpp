/*
 * Keeps one process-wide log file, opened in append mode and guarded by a single mutex that every
 * function takes. ConfigureLog always closes the current file before reading the new settings, so
 * a new configuration or a zero FileLevel starts from no log. Log stamps each line with local time
 * to the millisecond and flushes it at once.
 */
#include "library_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "option_text.h"

namespace screenrecorder {
namespace {

std::mutex g_logMutex;
FILE* g_logFile = nullptr;
std::string g_logPath;

// Creates the folder one path component at a time. For example, "/tmp/a/b" checks "/tmp", then
// "/tmp/a", then "/tmp/a/b". The empty prefix before a leading slash is skipped.
bool MakeFolders(const std::string& folder) {
    std::string prefix;
    size_t pos = 0;
    // The condition uses <= so that the last component, which has no slash after it, is still
    // handled. After it, pos becomes size + 1 and the loop ends.
    while (pos <= folder.size()) {
        size_t slash = folder.find('/', pos);
        if (slash == std::string::npos) slash = folder.size();
        prefix = folder.substr(0, slash);
        if (!prefix.empty()) {
            struct stat st {};
            if (stat(prefix.c_str(), &st) != 0) {
                // EEXIST is accepted because the folder may appear between stat and mkdir.
                if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
            } else if (!S_ISDIR(st.st_mode)) {
                // A prefix that exists but is not a directory makes the whole path unusable.
                return false;
            }
        }
        pos = slash + 1;
    }
    return true;
}

bool NamesDrive(const std::string& path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

}  // namespace

bool ConfigureLog(std::string_view logConfig) {
    std::lock_guard lock(g_logMutex);
    if (g_logFile) {
        std::fclose(g_logFile);
        g_logFile = nullptr;
        g_logPath.clear();
    }
    // A missing or non-numeric FileLevel counts as 0. The log stays closed.
    if (OptionNumber(logConfig, "FileLevel", 0) == 0) return false;
    std::string folder = OptionValue(logConfig, "FilePath").value_or("");
    // Backslashes become slashes and trailing slashes are dropped, but a lone "/" is kept. For
    // example, "\logs\" becomes "/logs".
    for (char& c : folder)
        if (c == '\\') c = '/';
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty() || NamesDrive(folder) || !MakeFolders(folder)) return false;
    std::string path = folder + "/ScreenRecorderLib.log";
    g_logFile = std::fopen(path.c_str(), "a");
    if (!g_logFile) return false;
    g_logPath = path;
    return true;
}

void CloseLog() {
    std::lock_guard lock(g_logMutex);
    if (g_logFile) std::fclose(g_logFile);
    g_logFile = nullptr;
    g_logPath.clear();
}

std::string LogFilePath() {
    std::lock_guard lock(g_logMutex);
    return g_logPath;
}

void Log(const char* format, ...) {
    std::lock_guard lock(g_logMutex);
    if (!g_logFile) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    std::fprintf(g_logFile, "%04d-%02d-%02d %02d:%02d:%02d.%03ld ", local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                 now.tv_nsec / 1000000);
    va_list args;
    va_start(args, format);
    std::vfprintf(g_logFile, format, args);
    va_end(args);
    std::fputc('\n', g_logFile);
    // Flushing each line puts it in the file even if the process ends without CloseLog.
    std::fflush(g_logFile);
}

}  // namespace screenrecorder
