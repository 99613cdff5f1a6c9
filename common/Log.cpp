#include "Log.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "FileLocations.h"
#include "Utils.h"
#include "platform/System.h"

namespace {

using Clock = std::chrono::system_clock;

constexpr char kExtension[] = ".log";

// Everything the logger keeps between lines. One instance for the process, guarded by `mutex`
// and never destroyed, so that lines logged from static destructors still work.
struct Logger {
    std::mutex mutex;
    std::atomic<int> threshold{0};
    std::string name;
    std::string day;        // "%4.4d%2.2d%2.2d" of the open file, empty before the first
    std::string startTime;  // "%2.2d%2.2d%2.2d.%3.3d" when the day's first file was opened
    std::string folder;     // with a trailing "/"
    uint32_t counter = 0;
    uint64_t bytesWritten = 0;
    std::string path;
    int fd = -1;
    uint64_t rotationBytes = kLogDefaultRotationBytes;
    std::function<Clock::time_point()> clock;

    // Texts of the last second seen: localtime_r and the formatting run once per second.
    time_t cachedSecond = -1;
    std::tm cachedTm{};
    char cachedDay[64] = {};       // "YYYYMMDD"
    char cachedDateTime[96] = {};  // "YYYY-MM-DD hh:mm:ss"
    char cachedTime[64] = {};      // "hh:mm:ss"
};

Logger& State() {
    static Logger* logger = new Logger;
    return *logger;
}

// "P[pid]T[tid]" of the calling thread, worked out once per thread (and again in a child after
// fork, which has another process id).
std::atomic<unsigned> g_forkGeneration{0};

const std::string& ThreadPrefix() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        ::pthread_atfork(nullptr, nullptr, [] { g_forkGeneration.fetch_add(1); });
    });
    thread_local unsigned generation = ~0u;
    thread_local std::string prefix;
    if (generation != g_forkGeneration.load(std::memory_order_relaxed)) {
        generation = g_forkGeneration.load(std::memory_order_relaxed);
        prefix = "P[" + std::to_string(::getpid()) + "]T[" +
                 std::to_string(platform::CurrentThreadId()) + "]";
    }
    return prefix;
}

struct Moment {
    const Logger* cache;  // the per-second texts
    int millis;
};

Moment Now(Logger& log) {
    Clock::time_point now = log.clock ? log.clock() : Clock::now();
    auto sinceEpoch = now.time_since_epoch();
    auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    time_t second = static_cast<time_t>(seconds.count());
    if (second != log.cachedSecond) {
        std::tm& tm = log.cachedTm;
        localtime_r(&second, &tm);
        log.cachedSecond = second;
        std::snprintf(log.cachedDay, sizeof log.cachedDay, "%4.4d%2.2d%2.2d", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday);
        std::snprintf(log.cachedDateTime, sizeof log.cachedDateTime,
                      "%4.4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        std::snprintf(log.cachedTime, sizeof log.cachedTime, "%2.2d:%2.2d:%2.2d", tm.tm_hour,
                      tm.tm_min, tm.tm_sec);
    }
    int millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count());
    return {&log, millis};
}

std::string StartTimeText(const Moment& m) {
    const std::tm& tm = m.cache->cachedTm;
    char text[64];
    std::snprintf(text, sizeof text, "%2.2d%2.2d%2.2d.%3.3d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  m.millis);
    return text;
}

// "P[pid]T[tid]" followed by the stamp and one blank: the full date and time to the second for
// the first line of a file, the time of day to the millisecond otherwise.
void AppendPrefix(std::string& out, const Moment& m, bool fullDate) {
    out.append(ThreadPrefix());
    if (fullDate) {
        out.append(m.cache->cachedDateTime);
    } else {
        out.append(m.cache->cachedTime);
        const char millis[4] = {'.', static_cast<char>('0' + m.millis / 100),
                                static_cast<char>('0' + m.millis / 10 % 10),
                                static_cast<char>('0' + m.millis % 10)};
        out.append(millis, 4);
    }
    out.push_back(' ');
}

size_t FullPrefixLength(const Moment& m) {
    return ThreadPrefix().size() + std::strlen(m.cache->cachedDateTime) + 1;
}

int OpenAppend(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

void CloseFile(Logger& log) {
    if (log.fd >= 0) ::close(log.fd);
    log.fd = -1;
}

// One write() per line: with O_APPEND a line is never split, also when another process appends
// to the same file.
void WriteLine(int fd, std::string_view line) {
    while (!line.empty()) {
        ssize_t n = ::write(fd, line.data(), line.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // write errors lose the line silently
        }
        line.remove_prefix(static_cast<size_t>(n));
    }
}

// Moves to the day's file when the date changed since the open file was chosen.
bool OpenDayFile(Logger& log, const Moment& m) {
    if (log.day == m.cache->cachedDay) return true;
    const std::string today = m.cache->cachedDay;

    std::string base = platform::EnsureDocumentsFolder();
    if (base.empty()) base = ".";
    std::string folder = base + "/" + files::PeltaFolderName(files::PeltaFolder::Log) + "/" +
                         today + "/" + log.name + "/";
    if (!CreateFolderPath(folder)) {
        std::printf("Failed to create directory: %s.\n", folder.c_str());
        return false;
    }
    log.day = today;
    log.startTime = StartTimeText(m);
    log.folder = folder;
    log.counter = 1;
    log.bytesWritten = 0;
    log.path =
        folder + log.name + "_P" + std::to_string(::getpid()) + "__" + log.startTime + kExtension;
    CloseFile(log);
    log.fd = OpenAppend(log.path);
    return true;
}

void Rotate(Logger& log) {
    // The rotated name is built in a growing string, so a long folder never overflows; a path
    // the file system refuses leaves the log in the previous file.
    std::string next = log.folder + log.name + "_P" + std::to_string(::getpid()) + "_" +
                       log.startTime + "_" + std::to_string(log.counter) + kExtension;
    int fd = OpenAppend(next);
    if (fd < 0) return;
    ++log.counter;
    CloseFile(log);
    log.fd = fd;
    log.path = next;
    log.bytesWritten = 0;
}

// Formats into the calling thread's heap buffer. Messages longer than kLogMaxMessageBytes are
// cut to that length, backed off to the start of a UTF-8 character, and end with "\n" when the
// format did.
std::string_view FormatMessage(const char* format, va_list args) {
    thread_local std::string buffer;
    if (buffer.size() < 512) buffer.resize(512);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
    if (n < 0) {
        va_end(again);
        return {};
    }
    size_t wanted = static_cast<size_t>(n);
    if (wanted >= buffer.size()) {
        buffer.resize(std::min(wanted, kLogMaxMessageBytes) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
    }
    va_end(again);
    if (wanted <= kLogMaxMessageBytes) return std::string_view(buffer.data(), wanted);

    // Drop a UTF-8 character that the cut split: find the last lead byte and keep it only when
    // all of its continuation bytes made it.
    size_t kept = kLogMaxMessageBytes;
    size_t start = kept;
    size_t continuation = 0;
    while (start > 0 && continuation < 3 &&
           (static_cast<unsigned char>(buffer[start - 1]) & 0xC0) == 0x80) {
        --start;
        ++continuation;
    }
    if (start > 0) {
        const unsigned char lead = static_cast<unsigned char>(buffer[start - 1]);
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (lead >= 0xC0 && length > continuation + 1) kept = start - 1;
    }
    size_t formatLength = std::strlen(format);
    if (formatLength > 0 && format[formatLength - 1] == '\n' && kept > 0) buffer[kept - 1] = '\n';
    return std::string_view(buffer.data(), kept);
}

void WriteMessage(Logger& log, std::string_view message) {
    thread_local std::string line;
    const Moment now = Now(log);

    bool fullStamp = log.bytesWritten == 0;
    line.clear();
    AppendPrefix(line, now, fullStamp);
    line.append(message);
    std::fwrite(line.data(), 1, line.size(), stdout);

    if (log.fd < 0) return;
    if (!OpenDayFile(log, now)) std::printf("Failed to create directory.\n");
    if (log.fd < 0) return;

    // A line that would take the file past the limit starts the next file. The limit counts the
    // whole line as it would be written first in a file; an empty file is never left behind.
    const uint64_t fullLength = FullPrefixLength(now) + message.size();
    if (log.bytesWritten > 0 && log.bytesWritten + fullLength > log.rotationBytes) Rotate(log);

    if (fullStamp != (log.bytesWritten == 0)) {
        fullStamp = log.bytesWritten == 0;
        line.clear();
        AppendPrefix(line, now, fullStamp);
        line.append(message);
    }
    log.bytesWritten += line.size();
    WriteLine(log.fd, line);
}

// ---- Qualified function names -----------------------------------------------------------------

bool EndsWithWord(std::string_view text, std::string_view word) {
    if (text.size() < word.size() || text.substr(text.size() - word.size()) != word) return false;
    if (text.size() == word.size()) return true;
    char before = text[text.size() - word.size() - 1];
    return before == ' ' || before == ')' || before == '&';
}

std::string_view TrimRight(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Drops "(...)" groups and "<...>" template arguments from a qualified name; "<lambda(...)>"
// becomes "<lambda>".
std::string CleanQualifiedName(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        char c = name[i];
        if (c == '(' || c == '<') {
            const bool lambda = name.substr(i, 7) == "<lambda";
            int depth = 0;
            size_t j = i;
            for (; j < name.size(); ++j) {
                if (name[j] == '(' || name[j] == '<') ++depth;
                if (name[j] == ')' || name[j] == '>') --depth;
                if (depth == 0) break;
            }
            if (lambda) out += "<lambda>";
            i = j + 1;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    constexpr std::string_view kAnonymous = "{anonymous}::";
    for (size_t at; (at = out.find(kAnonymous)) != std::string::npos;)
        out.erase(at, kAnonymous.size());
    return out;
}

std::string QualifiedFunctionName(std::string_view pretty) {
    // Template argument bindings: "... [with T = int]".
    if (size_t with = pretty.rfind(" [with "); with != std::string_view::npos)
        pretty = pretty.substr(0, with);
    // Qualifiers after the parameter list.
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        pretty = TrimRight(pretty);
        for (std::string_view word : {"const", "volatile", "&&", "&", "noexcept"}) {
            if (EndsWithWord(pretty, word) && pretty.size() > word.size() &&
                pretty[pretty.size() - word.size() - 1] != '(') {
                pretty.remove_suffix(word.size());
                trimmed = true;
                break;
            }
        }
    }
    // The parameter list.
    if (!pretty.empty() && pretty.back() == ')') {
        int depth = 0;
        for (size_t i = pretty.size(); i-- > 0;) {
            if (pretty[i] == ')') ++depth;
            if (pretty[i] == '(' && --depth == 0) {
                pretty = pretty.substr(0, i);
                break;
            }
        }
    }
    // "operator..." names keep their symbols (and a conversion operator its type).
    size_t nameEnd = pretty.size();
    std::string_view operatorTail;
    for (size_t at = pretty.rfind("operator"); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : pretty.rfind("operator", at - 1)) {
        bool wordStart = at == 0 || pretty[at - 1] == ' ' || pretty[at - 1] == ':';
        size_t after = at + 8;
        bool wordEnd =
            after >= pretty.size() ||
            !(std::isalnum(static_cast<unsigned char>(pretty[after])) || pretty[after] == '_');
        if (wordStart && wordEnd) {
            operatorTail = pretty.substr(at);
            nameEnd = at;
            break;
        }
    }
    // The name starts after the last blank outside brackets (the return type ends there).
    size_t start = 0;
    int depth = 0;
    for (size_t i = nameEnd; i-- > 0;) {
        char c = pretty[i];
        if (c == ')' || c == '>' || c == ']') ++depth;
        if (c == '(' || c == '<' || c == '[') --depth;
        if (c == ' ' && depth == 0) {
            start = i + 1;
            break;
        }
    }
    std::string name = CleanQualifiedName(pretty.substr(start, nameEnd - start));
    name.append(operatorTail);
    return name;
}

}  // namespace

void LogInit(const std::string& name) {
    // Read before taking the lock: the version lookup prints its own line.
    const std::string version = GetModuleFileVersion("");
    Logger& log = State();
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        log.threshold = 0;
        log.name = name.empty() ? GetModuleFileName() : name;
        log.day.clear();
        CloseFile(log);
        if (!OpenDayFile(log, Now(log))) {
            std::printf("Failed to create directory.\n");
            return;
        }
    }
    LogPrint(0, "(: Version：%s, Compile Date（%s %s）,PID（%d）\n", version.c_str(), __DATE__,
             __TIME__, static_cast<int>(::getpid()));
}

int LogPrint(int level, const char* format, ...) {
    Logger& log = State();
    if (format == nullptr || level < log.threshold) return 0;
    va_list args;
    va_start(args, format);
    std::string_view message = FormatMessage(format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(log.mutex);
    WriteMessage(log, message);
    return static_cast<int>(message.size());
}

const char* LogFunctionName(const char* prettyFunction) {
    if (prettyFunction == nullptr) return "";
    // Each thread remembers the names it has asked for by the address of the compiler's text,
    // so a trace line costs one lookup without a lock. The names themselves are worked out once
    // per text for the whole process and kept for its life (map nodes never move).
    thread_local std::unordered_map<const char*, const char*> seen;
    auto hit = seen.find(prettyFunction);
    if (hit != seen.end()) return hit->second;

    static std::mutex mutex;
    static auto* names = new std::unordered_map<std::string, std::string>;
    const char* name;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = names->find(prettyFunction);
        if (found == names->end())
            found = names->emplace(prettyFunction, QualifiedFunctionName(prettyFunction)).first;
        name = found->second.c_str();
    }
    seen.emplace(prettyFunction, name);
    return name;
}

void LogSetRotationThreshold(uint64_t bytes) {
    Logger& log = State();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.rotationBytes = bytes;
}

std::string LogCurrentFilePath() {
    Logger& log = State();
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.fd >= 0 ? log.path : std::string();
}

void LogResetForTesting() {
    Logger& log = State();
    std::lock_guard<std::mutex> lock(log.mutex);
    CloseFile(log);
    log.threshold = 0;
    log.name.clear();
    log.day.clear();
    log.startTime.clear();
    log.folder.clear();
    log.counter = 0;
    log.bytesWritten = 0;
    log.path.clear();
    log.rotationBytes = kLogDefaultRotationBytes;
    log.clock = nullptr;
    log.cachedSecond = -1;
}

void LogSetClockForTesting(std::function<std::chrono::system_clock::time_point()> clock) {
    Logger& log = State();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.clock = std::move(clock);
    log.cachedSecond = -1;
}
