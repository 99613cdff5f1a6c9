// Sound capture (PulseAudio when a server runs, otherwise silence) and AAC encoding.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media_sink.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace screenrecorder {

struct AudioSettings {
    int sampleRate = 48000;
    int channels = 1;
    bool microphone = true;
    bool speaker = true;  // what the machine plays (the default output's monitor)
};

// Gives 1024-sample blocks of interleaved signed 16-bit sound at the capture rate.
class SoundSource {
public:
    virtual ~SoundSource() = default;
    // Fills `samples` (frames x channels); false when the source has ended.
    virtual bool Read(int16_t* samples, int frames) = 0;
    virtual const char* Name() const = 0;
};

class AudioPipeline {
public:
    AudioPipeline() = default;
    AudioPipeline(const AudioPipeline&) = delete;
    ~AudioPipeline();

    // Opens the AAC encoder and the sound source. Returns SR_OK or a negative code.
    int Open(const AudioSettings& settings);

    // The AudioSpecificConfig of the opened encoder.
    const std::vector<uint8_t>& Header() const { return header_; }
    const char* SourceName() const;

    // Captures, encodes and delivers 1024-sample frames until `stop` is set, then drains.
    void Run(const std::atomic<bool>& stop, MediaSink& sink);

private:
    void Drain(MediaSink& sink);

    AudioSettings settings_;
    std::unique_ptr<SoundSource> source_;
    AVCodecContext* encoder_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int64_t samplesIn_ = 0;
    std::vector<uint8_t> header_;
};

}  // namespace screenrecorder
