// Sound devices of the stand-in engines and the two audio jobs built on them: recording a
// microphone into a WAV file, and playing a WAV file on a speaker. Both measure the level of
// the samples that pass through them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "devices.h"
#include "wav.h"

namespace pelta::media {

class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Fills `frames` frames of 16-bit interleaved samples, blocking about as long as the
    // sound takes; returns false when the device failed.
    virtual bool read(int16_t* samples, size_t frames) = 0;
};

class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Plays `frames` frames, blocking about as long as the sound takes.
    virtual bool write(const int16_t* samples, size_t frames) = 0;
};

std::unique_ptr<AudioSource> openAudioSource(const DeviceInfo& device, int rate, int channels,
                                             std::string* error);
std::unique_ptr<AudioSink> openAudioSink(const DeviceInfo& device, int rate, int channels,
                                         std::string* error);

// Level of a block of samples, 0 (silence) to 255 (full scale), from its peak.
int audioLevel(const int16_t* samples, size_t count);

// Scales samples by volume / 255 (0..255), saturating.
void applyVolume(int16_t* samples, size_t count, int volume);

// The level of the sound passing through a job, for reports at a steady interval.
class LevelMeter {
public:
    void feed(int level);
    // The highest level fed since the last take(); when nothing came in between (a report
    // faster than the blocks), the level of the last block. -1 before the first block.
    int take();
    void reset();

private:
    std::atomic<int> m_peak{-1};
    std::atomic<int> m_last{-1};
};

// Records a microphone into a 16-bit PCM WAV file until stopped.
class WavRecording {
public:
    ~WavRecording();
    bool start(const DeviceInfo& mic, const std::string& path, int rate,
               const std::atomic<int>* volume, std::string* error);
    // Stops and completes the file; false when the file could not be finished.
    bool stop();
    bool running() const { return m_running; }
    LevelMeter& meter() { return m_meter; }

private:
    std::unique_ptr<AudioSource> m_source;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    LevelMeter m_meter;
    WavWriter m_writer;
};

// Plays a WAV file on a speaker, from the start again when it ends, until stopped.
class WavPlayback {
public:
    ~WavPlayback();
    bool start(const DeviceInfo& speaker, const std::string& path, const std::atomic<int>* volume,
               std::string* error);
    void stop();
    bool running() const { return m_running; }
    LevelMeter& meter() { return m_meter; }

private:
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    LevelMeter m_meter;
};

}  // namespace pelta::media
