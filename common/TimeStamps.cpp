// Local-time stamp texts.

#include <cstdio>
#include <ctime>

#include "Utils.h"

namespace {

// ok is false when localtime_r failed, and the formatters then return empty text.
struct LocalMoment {
    bool ok = false;
    std::tm tm{};
    int millis = 0;
};

LocalMoment Local(TimePoint when) {
    LocalMoment m;
    auto sinceEpoch = when.time_since_epoch();
    // floor rather than truncation keeps millis non-negative before the epoch: -0.5 s gives
    // seconds -1 and millis 500.
    auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    time_t t = static_cast<time_t>(seconds.count());
    // localtime_r writes into this struct, not into storage shared between threads.
    m.ok = localtime_r(&t, &m.tm) != nullptr;
    m.millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count());
    return m;
}

}  // namespace

std::string FormatDay(TimePoint when) {
    LocalMoment m = Local(when);
    if (!m.ok) return {};
    char text[64];
    // The 64-byte area is far more than any of these texts needs. %4.4d pads the year to at least
    // four digits.
    std::snprintf(text, sizeof text, "%4.4d%2.2d%2.2d", m.tm.tm_year + 1900, m.tm.tm_mon + 1,
                  m.tm.tm_mday);
    return text;
}

std::string FormatTimeCompact(TimePoint when) {
    LocalMoment m = Local(when);
    if (!m.ok) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%2.2d%2.2d%2.2d.%3.3d", m.tm.tm_hour, m.tm.tm_min,
                  m.tm.tm_sec, m.millis);
    return text;
}

std::string FormatTimeOfDay(TimePoint when) {
    LocalMoment m = Local(when);
    if (!m.ok) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d.%3.3d", m.tm.tm_hour, m.tm.tm_min,
                  m.tm.tm_sec, m.millis);
    return text;
}

std::string FormatDateTimeAt(TimePoint when) {
    LocalMoment m = Local(when);
    if (!m.ok) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%4.4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d", m.tm.tm_year + 1900,
                  m.tm.tm_mon + 1, m.tm.tm_mday, m.tm.tm_hour, m.tm.tm_min, m.tm.tm_sec);
    return text;
}

// These forms read the system clock at each call, so two calls can fall in different seconds.
std::string FormatDay() {
    return FormatDay(std::chrono::system_clock::now());
}
std::string FormatTimeCompact() {
    return FormatTimeCompact(std::chrono::system_clock::now());
}
std::string FormatTimeOfDay() {
    return FormatTimeOfDay(std::chrono::system_clock::now());
}

std::string FormatDateTime(int64_t t) {
    // Worked out on time_t directly, so no value of t can overflow a clock duration.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // t == 0 takes the now + t branch, which gives the current time. Example: -3600 means one hour
    // ago.
    const time_t when = static_cast<time_t>(t > 0 ? t : now + t);
    std::tm tm{};
    // Returns empty text when localtime_r cannot convert the time.
    if (localtime_r(&when, &tm) == nullptr) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%4.4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}
