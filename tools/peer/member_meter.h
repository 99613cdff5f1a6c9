// What a command-line member measures of each remote member it receives: frames, frame rate,
// how late the pictures arrive (from the time mark the sender draws into them), who the picture
// says it comes from, the sound level and the dominant frequency of the sound.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace pelta::peer {

// The dominant frequency of a block of mono samples, from the crossings of its middle level
// (with hysteresis, so that noise near the middle does not count); 0 for silence.
double dominantFrequency(const int16_t* samples, size_t count, int rate);

struct MemberReport {
    std::string uid;
    uint64_t frames = 0;         // received so far
    double fps = 0;              // in the last period
    int latencyMs = -1;          // median over the last period; -1: no readable mark
    int level = 0;               // 0..255, peak of the last period
    int toneHz = 0;              // dominant frequency of the last period; 0: silence
    int64_t pictureUid = -1;     // the sender the pictures name; -1: none readable
    std::vector<int> latencies;  // every mark read in the last period
};

// One line: "uid=<U> frames=<N> fps=<F> latency_ms=<L> level=<A> tone_hz=<H> picture_uid=<P>".
std::string formatReport(const MemberReport& report);

class MemberMeter {
public:
    // Any thread. `latencyMs` < 0 and `pictureUid` < 0 when the picture carried no mark.
    void onFrame(const std::string& uid, int latencyMs, int64_t pictureUid);
    void onSound(const std::string& uid, const int16_t* samples, size_t count, int rate);
    void forget(const std::string& uid);
    // The reports of every member since the last call, which starts a new period.
    std::vector<MemberReport> take(double periodSeconds);

private:
    struct State {
        uint64_t frames = 0;
        uint64_t framesAtPeriodStart = 0;
        std::vector<int> latencies;
        int64_t pictureUid = -1;
        int peak = 0;
        std::vector<int16_t> sound;
        int rate = 48000;
    };
    std::mutex m_mutex;
    std::map<std::string, State> m_members;
};

}  // namespace pelta::peer
