/*
 * Collects each remote member's frames, latency marks and sound from engine threads behind one
 * mutex, and turns them into one report per member for each period. take resets the per-period
 * parts (frame base, latencies, peak and sound), while the frame total and the picture uid carry
 * over. A member appears on its first frame or sound and is removed by forget. dominantFrequency
 * estimates the pitch of the buffered sound.
 */
#include "member_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pelta::peer {

namespace {
// 96000 samples is two seconds at 48 kHz. A block that would pass this limit is dropped whole,
// though its peak still counts.
constexpr size_t kMaxSoundPerPeriod = 48000 * 2;  // at most two seconds kept
}

double dominantFrequency(const int16_t* samples, size_t count, int rate) {
    // Fewer than two samples or a non-positive rate give 0.
    if (!samples || count < 2 || rate <= 0) return 0;
    double mean = 0;
    int peak = 0;
    for (size_t i = 0; i < count; ++i) mean += samples[i];
    mean /= static_cast<double>(count);
    for (size_t i = 0; i < count; ++i) {
        // The peak is measured around the mean, so a constant offset does not look loud.
        peak = std::max(peak, static_cast<int>(std::abs(samples[i] - mean)));
    }
    if (peak < 100) return 0;  // silence (about -50 dBFS)
    const double threshold = peak * 0.2;
    // Rising crossings from below -threshold to above +threshold; the frequency is the number
    // of whole periods between the first and the last crossing over the time between them.
    int state = 0;  // -1 below, +1 above
    long first = -1, last = -1, crossings = 0;
    // Example: a 1000 Hz tone at 48000 Hz rises once every 48 samples. In 480 samples the
    // crossings fall at 12, 60, ..., 444, giving first = 12, 9 counted crossings and last = 444,
    // so the result is 9 × 48000 / 432 = 1000.
    for (size_t i = 0; i < count; ++i) {
        const double v = samples[i] - mean;
        if (v < -threshold) {
            state = -1;
        } else if (v > threshold && state == -1) {
            state = 1;
            if (first < 0) {
                first = static_cast<long>(i);
            } else {
                ++crossings;
            }
            last = static_cast<long>(i);
        }
    }
    // At least two rising crossings are needed.
    if (crossings < 1 || last <= first) return 0;
    return static_cast<double>(crossings) * rate / static_cast<double>(last - first);
}

std::string formatReport(const MemberReport& report) {
    char line[256];
    // Output is cut at 255 characters if the uid is very long.
    std::snprintf(line, sizeof line,
                  "uid=%s frames=%llu fps=%.1f latency_ms=%d level=%d tone_hz=%d picture_uid=%lld",
                  report.uid.c_str(), static_cast<unsigned long long>(report.frames), report.fps,
                  report.latencyMs, report.level, report.toneHz,
                  static_cast<long long>(report.pictureUid));
    return line;
}

void MemberMeter::onFrame(const std::string& uid, int latencyMs, int64_t pictureUid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // operator[] creates the member's state on first sight.
    State& state = m_members[uid];
    ++state.frames;
    if (latencyMs >= 0) state.latencies.push_back(latencyMs);
    // Keeps the last readable sender; take does not clear it.
    if (pictureUid >= 0) state.pictureUid = pictureUid;
}

void MemberMeter::onSound(const std::string& uid, const int16_t* samples, size_t count, int rate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    State& state = m_members[uid];
    // The latest block's rate applies to all buffered samples.
    state.rate = rate;
    for (size_t i = 0; i < count; ++i) {
        // abs on int turns -32768 into 32768 without overflow.
        state.peak = std::max(state.peak, std::abs(static_cast<int>(samples[i])));
    }
    if (state.sound.size() + count <= kMaxSoundPerPeriod) {
        state.sound.insert(state.sound.end(), samples, samples + count);
    }
}

void MemberMeter::forget(const std::string& uid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_members.erase(uid);
}

std::vector<MemberReport> MemberMeter::take(double periodSeconds) {
    std::vector<MemberReport> reports;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [uid, state] : m_members) {
        MemberReport report;
        report.uid = uid;
        report.frames = state.frames;
        report.fps =
            periodSeconds > 0
                ? static_cast<double>(state.frames - state.framesAtPeriodStart) / periodSeconds
                : 0;
        report.latencies = state.latencies;
        if (!state.latencies.empty()) {
            std::vector<int> sorted = state.latencies;
            // nth_element works on a copy. For an even count it picks the upper middle:
            // [10,20,30,40] gives index 2, i.e. 30.
            std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
            report.latencyMs = sorted[sorted.size() / 2];
        }
        // 16384 × 255 / 32767 gives 127, and 32768 gives 255.
        report.level = std::min(255, state.peak * 255 / 32767);
        report.toneHz = static_cast<int>(
            std::lround(dominantFrequency(state.sound.data(), state.sound.size(), state.rate)));
        report.pictureUid = state.pictureUid;
        reports.push_back(std::move(report));
        // Starts the next period; the frame total itself is never reset.
        state.framesAtPeriodStart = state.frames;
        state.latencies.clear();
        state.peak = 0;
        state.sound.clear();
    }
    return reports;
}

}  // namespace pelta::peer
