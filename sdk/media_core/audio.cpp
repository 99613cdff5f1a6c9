/*
 * Opens sound sources and sinks, either ALSA PCM devices or virtual ones: a sine tone generator
 * and a sink that discards samples, both paced to real time. WavRecording and WavPlayback each run
 * a worker thread that moves 20 ms blocks through applyVolume, measures them with audioLevel into
 * a LevelMeter, and passes them to a WAV writer or a sink. start stops any earlier run first. stop
 * raises an atomic flag and joins the thread before releasing what the thread uses, so it must run
 * before the object's members go away, as the destructors ensure.
 */
#include "audio.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "scenario.h"
#include "wav.h"

namespace pelta::media {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Paces a virtual device so that it takes as long as real sound would.
class RealTimeClock {
public:
    explicit RealTimeClock(int rate) : m_rate(rate), m_start(std::chrono::steady_clock::now()) {}
    // The deadline counts from the first call's start time, not from the previous call, so pacing
    // does not drift. At rate 48000, the first 960 frames are due 20,000 µs after start and the
    // next 960 at 40,000 µs.
    void advance(size_t frames) {
        m_frames += frames;
        const auto due =
            m_start + std::chrono::microseconds(static_cast<int64_t>(m_frames * 1000000 / m_rate));
        std::this_thread::sleep_until(due);
    }

private:
    int m_rate;
    std::chrono::steady_clock::time_point m_start;
    uint64_t m_frames = 0;
};

class ToneSource : public AudioSource {
public:
    ToneSource(int rate, int channels, double hz, double amplitude)
        : m_rate(rate), m_channels(channels), m_hz(hz), m_amplitude(amplitude), m_clock(rate) {}
    bool read(int16_t* samples, size_t frames) override {
        for (size_t i = 0; i < frames; ++i) {
            // m_n keeps counting across calls, so the sine stays continuous between blocks.
            // Amplitude 0.5 gives a peak of lround(16383.5) = 16384.
            const double v =
                m_amplitude * std::sin(2 * kPi * m_hz * static_cast<double>(m_n++) / m_rate);
            const auto s = static_cast<int16_t>(std::lround(v * 32767.0));
            // The same sample goes into every channel of an interleaved frame.
            for (int c = 0; c < m_channels; ++c) samples[i * m_channels + c] = s;
        }
        m_clock.advance(frames);
        return true;
    }

private:
    int m_rate, m_channels;
    double m_hz, m_amplitude;
    uint64_t m_n = 0;
    RealTimeClock m_clock;
};

class NullSink : public AudioSink {
public:
    explicit NullSink(int rate) : m_clock(rate) {}
    bool write(const int16_t*, size_t frames) override {
        m_clock.advance(frames);
        return true;
    }

private:
    RealTimeClock m_clock;
};

// Installed in open as the ALSA library error handler so that its messages are dropped; failures
// still reach the caller through rc.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

class AlsaDevice : public AudioSource, public AudioSink {
public:
    ~AlsaDevice() override {
        if (m_pcm) snd_pcm_close(m_pcm);
    }
    bool open(const std::string& name, bool capture, int rate, int channels, std::string* error) {
        snd_lib_error_set_handler(quietAlsa);
        m_channels = channels;
        // Opening without blocking: a busy device fails at once instead of hanging.
        int rc = snd_pcm_open(&m_pcm, name.c_str(),
                              capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                              SND_PCM_NONBLOCK);
        // The device is opened non-blocking and then switched to blocking, so readi and writei
        // wait for data instead of returning early.
        if (rc >= 0) rc = snd_pcm_nonblock(m_pcm, 0);
        if (rc >= 0) {
            // 16-bit little-endian interleaved, with resampling allowed and a latency of 100,000
            // µs (100 ms).
            rc = snd_pcm_set_params(m_pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                    static_cast<unsigned>(channels), static_cast<unsigned>(rate), 1,
                                    100000);
        }
        if (rc < 0) {
            if (error) *error = std::string("ALSA: ") + snd_strerror(rc);
            // m_pcm is cleared after closing so the destructor does not close it a second time.
            if (m_pcm) snd_pcm_close(m_pcm);
            m_pcm = nullptr;
            return false;
        }
        return true;
    }
    bool read(int16_t* samples, size_t frames) override {
        size_t done = 0;
        while (done < frames) {
            // Partial transfers loop; the offset is done * m_channels samples because the buffer
            // is interleaved. snd_pcm_recover with its silent flag tries to recover from an
            // underrun or suspend, and on success the transfer is retried.
            snd_pcm_sframes_t n = snd_pcm_readi(m_pcm, samples + done * m_channels, frames - done);
            if (n < 0) n = snd_pcm_recover(m_pcm, static_cast<int>(n), 1);
            if (n < 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool write(const int16_t* samples, size_t frames) override {
        size_t done = 0;
        while (done < frames) {
            snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, samples + done * m_channels, frames - done);
            if (n < 0) n = snd_pcm_recover(m_pcm, static_cast<int>(n), 1);
            if (n < 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    snd_pcm_t* m_pcm = nullptr;
    int m_channels = 1;
};

}  // namespace

std::unique_ptr<AudioSource> openAudioSource(const DeviceInfo& device, int rate, int channels,
                                             std::string* error) {
    // A device marked fail is refused before any backend is tried.
    if (device.fail) {
        if (error) *error = "the device failed to open";
        return nullptr;
    }
    if (device.backend == DeviceBackend::Alsa) {
        auto alsa = std::make_unique<AlsaDevice>();
        if (!alsa->open(device.path, true, rate, channels, error)) return nullptr;
        return alsa;
    }
    const ScenarioData scenario = Scenario::instance().snapshot();
    // Tone precedence: the device's own positive toneHz, then PELTA_VIRTUAL_MIC_HZ if it parses to
    // 20..20000, then the scenario's tone.
    double hz = device.toneHz > 0 ? device.toneHz : scenario.toneHz;
    // PELTA_VIRTUAL_MIC_HZ picks the tone of a microphone that names none, so that members of
    // one room can be told apart by ear (and by frequency).
    if (device.toneHz <= 0) {
        if (const char* env = std::getenv("PELTA_VIRTUAL_MIC_HZ")) {
            const double chosen = std::atof(env);
            if (chosen >= 20 && chosen <= 20000) hz = chosen;
        }
    }
    // A negative device amplitude means none is set and the scenario's is used. The value is
    // capped at 1.0 so samples stay within int16.
    const double amplitude = device.amplitude >= 0 ? device.amplitude : scenario.toneAmplitude;
    return std::make_unique<ToneSource>(rate, channels, hz, std::min(1.0, amplitude));
}

std::unique_ptr<AudioSink> openAudioSink(const DeviceInfo& device, int rate, int channels,
                                         std::string* error) {
    if (device.fail) {
        if (error) *error = "the device failed to open";
        return nullptr;
    }
    if (device.backend == DeviceBackend::Alsa) {
        auto alsa = std::make_unique<AlsaDevice>();
        if (!alsa->open(device.path, false, rate, channels, error)) return nullptr;
        return alsa;
    }
    // Any non-ALSA sink discards samples but still takes real time for them.
    return std::make_unique<NullSink>(rate);
}

int audioLevel(const int16_t* samples, size_t count) {
    int peak = 0;
    for (size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    // A rounding-up division: peak 1 gives (255 + 32766) / 32767 = 1 and peak 32767 gives 255.
    // Peak 32768, from sample -32768, gives 256, and the clamp brings it back to 255.
    if (peak == 0) return 0;
    // Any sound at all gives at least 1, full scale gives 255.
    return std::clamp((peak * 255 + 32766) / 32767, 1, 255);
}

void applyVolume(int16_t* samples, size_t count, int volume) {
    volume = std::clamp(volume, 0, 255);
    // At 255 the samples are left exactly as they are.
    if (volume == 255) return;
    for (size_t i = 0; i < count; ++i) {
        // Truncates toward zero: sample 1000 at volume 128 becomes 128000 / 255 = 501. Because
        // volume / 255 is at most 1, magnitudes never grow.
        samples[i] = static_cast<int16_t>(static_cast<int>(samples[i]) * volume / 255);
    }
}

void LevelMeter::feed(int level) {
    // m_last always holds the latest block. The loop raises m_peak only when level is higher, and
    // compare_exchange_weak reloads seen when another thread changed it first.
    m_last = level;
    int seen = m_peak.load();
    while (level > seen && !m_peak.compare_exchange_weak(seen, level)) {
    }
}

int LevelMeter::take() {
    // Swapping in -1 opens the next window atomically, so a block fed concurrently counts toward
    // the next take.
    const int peak = m_peak.exchange(-1);
    return peak >= 0 ? peak : m_last.load();
}

void LevelMeter::reset() {
    // Back to the state before the first block, where take() answers -1.
    m_peak = -1;
    m_last = -1;
}

WavRecording::~WavRecording() {
    stop();
}

bool WavRecording::start(const DeviceInfo& mic, const std::string& path, int rate,
                         const std::atomic<int>* volume, std::string* error) {
    stop();
    // Recording is mono, at the requested rate.
    m_source = openAudioSource(mic, rate, 1, error);
    if (!m_source) return false;
    if (!m_writer.open(path, rate, 1)) {
        if (error) *error = "cannot create " + path;
        // The source opened above is released again when the file cannot be created.
        m_source.reset();
        return false;
    }
    m_stop = false;
    m_failed = false;
    m_meter.reset();  // levels of an earlier run do not count
    m_running = true;
    m_thread = std::thread([this, rate, volume] {
        // rate / 50 mono samples make 20 ms, so at 16000 Hz a block holds 320 samples.
        std::vector<int16_t> block(static_cast<size_t>(rate / 50));  // 20 ms
        while (!m_stop) {
            if (!m_source->read(block.data(), block.size())) {
                // A device or file failure ends the thread but leaves m_running true; stop then
                // returns false.
                m_failed = true;
                break;
            }
            // The volume is read again for each block, so a change applies within 20 ms. The
            // pointed-to atomic must outlive the run, because the thread reads it until stop
            // joins.
            if (volume) applyVolume(block.data(), block.size(), volume->load());
            m_meter.feed(audioLevel(block.data(), block.size()));
            if (!m_writer.write(block.data(), block.size())) {
                m_failed = true;
                break;
            }
        }
    });
    return true;
}

bool WavRecording::stop() {
    // Stopping a job that is not running counts as success.
    if (!m_running) return true;
    m_stop = true;
    // The thread is joined first, so it no longer writes when the writer is closed.
    if (m_thread.joinable()) m_thread.join();
    const bool finished = m_writer.close();
    m_source.reset();
    m_running = false;
    return finished && !m_failed;
}

WavPlayback::~WavPlayback() {
    stop();
}

bool WavPlayback::start(const DeviceInfo& speaker, const std::string& path,
                        const std::atomic<int>* volume, std::string* error) {
    stop();
    // The reader and the sink are shared with the thread, which keeps them alive for as long as it
    // runs.
    auto reader = std::make_shared<WavReader>();
    if (!reader->open(path, error)) return false;
    if (reader->totalFrames() == 0) {
        if (error) *error = "the file holds no sound";
        return false;
    }
    std::shared_ptr<AudioSink> sink =
        openAudioSink(speaker, reader->sampleRate(), reader->channels(), error);
    if (!sink) return false;
    m_stop = false;
    m_meter.reset();  // levels of an earlier run do not count
    m_running = true;
    m_thread = std::thread([this, reader, sink, volume] {
        // A block holds at least one frame: at 44100 Hz it is 882 frames, or 1764 samples in
        // stereo.
        const size_t frames = static_cast<size_t>(std::max(1, reader->sampleRate() / 50));
        std::vector<int16_t> block(frames * static_cast<size_t>(reader->channels()));
        while (!m_stop) {
            size_t got = reader->read(block.data(), frames);
            // At the end of the file the reader is rewound, so playback loops until stop.
            if (got == 0) {
                reader->rewind();
                continue;
            }
            const size_t count = got * static_cast<size_t>(reader->channels());
            if (volume) applyVolume(block.data(), count, volume->load());
            m_meter.feed(audioLevel(block.data(), count));
            // A failed write ends the thread quietly; running() stays true until stop.
            if (!sink->write(block.data(), got)) break;
        }
    });
    return true;
}

void WavPlayback::stop() {
    if (!m_running) return;
    m_stop = true;
    // Joined so that the reader, the sink and m_meter are no longer used after stop returns.
    if (m_thread.joinable()) m_thread.join();
    m_running = false;
}

}  // namespace pelta::media
