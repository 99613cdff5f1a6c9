/*
 * Captures the machine's sound and encodes it as AAC for the recorder. Open checks the format,
 * opens the AAC encoder, keeps its AudioSpecificConfig as the header and picks a source:
 * PulseAudio when a microphone or speaker is wanted and can be opened, otherwise silence paced by
 * the clock. Run then reads 1024-sample blocks from the source, turns them into planar float,
 * encodes them and, through Drain, passes every finished packet to the sink until the stop flag is
 * set. Open must succeed before Run; a source that fails while running is replaced by silence, so
 * the stream keeps flowing.
 */
#include "audio_pipeline.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "library_log.h"

namespace screenrecorder {
namespace {

// The AAC frame length. Open refuses an encoder whose frame_size differs, so one read always fills
// exactly one encoder frame.
constexpr int kFrameSamples = 1024;

// Silence, paced by the clock so that it flows at the real sample rate.
class SilenceSource : public SoundSource {
public:
    SilenceSource(int sampleRate, int channels)
        : rate_(sampleRate), channels_(channels), start_(std::chrono::steady_clock::now()) {}

    bool Read(int16_t* samples, int frames) override {
        std::fill(samples, samples + frames * channels_, 0);
        delivered_ += frames;
        // The due time comes from the total delivered, not from each call, so sleep errors do not
        // add up: at 48000 Hz, after three reads of 1024 frames (3072 in all), the next return is
        // due 64000 µs after start.
        auto due = start_ + std::chrono::microseconds(delivered_ * 1000000 / rate_);
        std::this_thread::sleep_until(due);
        return true;
    }
    const char* Name() const override { return "silence"; }

private:
    int rate_, channels_;
    std::chrono::steady_clock::time_point start_;
    int64_t delivered_ = 0;
};

// One or two PulseAudio record streams (microphone, and the monitor of the default output),
// mixed.
class PulseSource : public SoundSource {
public:
    ~PulseSource() override {
        for (pa_simple* stream : streams_) pa_simple_free(stream);
    }

    bool Open(const AudioSettings& settings) {
        channels_ = settings.channels;
        pa_sample_spec sampleFormat{};
        sampleFormat.format = PA_SAMPLE_S16LE;
        sampleFormat.rate = static_cast<uint32_t>(settings.sampleRate);
        sampleFormat.channels = static_cast<uint8_t>(settings.channels);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        // One fragment holds one block of 1024 16-bit samples per channel, which is 4096 bytes for
        // stereo.
        attr.fragsize = static_cast<uint32_t>(kFrameSamples * 2 * settings.channels);
        auto open = [&](const char* device, const char* what) {
            int error = 0;
            pa_simple* stream = pa_simple_new(nullptr, "ScreenRecorderLib", PA_STREAM_RECORD,
                                              device, what, &sampleFormat, nullptr, &attr, &error);
            if (stream)
                streams_.push_back(stream);
            else
                Log("audio: no PulseAudio %s: %s", what, pa_strerror(error));
        };
        if (settings.microphone) open(nullptr, "microphone");
        // The monitor is opened only when the microphone stream opened or no microphone was asked
        // for. A requested microphone that failed leaves no stream, so Open returns false and the
        // pipeline falls back to silence.
        if (settings.speaker && (streams_.size() == 1 || !settings.microphone))
            open("@DEFAULT_MONITOR@", "speaker");
        return !streams_.empty();
    }

    bool Read(int16_t* samples, int frames) override {
        size_t count = static_cast<size_t>(frames) * channels_;
        mix_.assign(count, 0);
        block_.resize(count);
        for (pa_simple* stream : streams_) {
            int error = 0;
            // Each blocking read paces the loop. The streams are read one after the other into the
            // same block buffer.
            if (pa_simple_read(stream, block_.data(), count * sizeof(int16_t), &error) < 0) {
                Log("audio: PulseAudio read failed: %s", pa_strerror(error));
                return false;
            }
            // Summing in int keeps two loud streams from wrapping before the clamp below.
            for (size_t i = 0; i < count; ++i) mix_[i] += block_[i];
        }
        for (size_t i = 0; i < count; ++i)
            samples[i] = static_cast<int16_t>(std::clamp(mix_[i], -32768, 32767));
        return true;
    }
    const char* Name() const override {
        return streams_.size() > 1 ? "pulse microphone+speaker" : "pulse";
    }

private:
    int channels_ = 1;
    std::vector<pa_simple*> streams_;
    std::vector<int16_t> block_;
    std::vector<int> mix_;
};

}  // namespace

AudioPipeline::~AudioPipeline() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&encoder_);
}

const char* AudioPipeline::SourceName() const {
    return source_ ? source_->Name() : "none";
}

int AudioPipeline::Open(const AudioSettings& settings) {
    settings_ = settings;
    if (settings_.channels < 1 || settings_.channels > 2 || settings_.sampleRate < 8000 ||
        settings_.sampleRate > 96000) {
        Log("audio: unsupported format %d Hz x %d", settings_.sampleRate, settings_.channels);
        return SR_ERR_ARGUMENT;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) {
        Log("audio: AAC encoder missing");
        return SR_ERR_ENCODER;
    }
    encoder_ = avcodec_alloc_context3(codec);
    encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder_->sample_rate = settings_.sampleRate;
    av_channel_layout_default(&encoder_->ch_layout, settings_.channels);
    // 64 kbit/s per channel: 128000 for stereo.
    encoder_->bit_rate = 64000 * settings_.channels;
    encoder_->time_base = AVRational{1, settings_.sampleRate};
    // With a global header the encoder puts the AudioSpecificConfig in extradata, which is kept as
    // header_ below.
    encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(encoder_, codec, nullptr) < 0 || encoder_->frame_size != kFrameSamples) {
        Log("audio: cannot open the AAC encoder");
        return SR_ERR_ENCODER;
    }
    header_.assign(encoder_->extradata, encoder_->extradata + encoder_->extradata_size);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->nb_samples = kFrameSamples;
    frame_->sample_rate = settings_.sampleRate;
    av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout);
    if (av_frame_get_buffer(frame_, 0) < 0) return SR_ERR_ENCODER;

    auto pulse = std::make_unique<PulseSource>();
    // Pulse is tried only when some capture is wanted; otherwise, or when no stream opens, the
    // source is silence at the same rate and channel count.
    if ((settings_.microphone || settings_.speaker) && pulse->Open(settings_))
        source_ = std::move(pulse);
    else
        source_ = std::make_unique<SilenceSource>(settings_.sampleRate, settings_.channels);
    Log("audio: %s, %d Hz x %d, AAC", source_->Name(), settings_.sampleRate, settings_.channels);
    return SR_OK;
}

void AudioPipeline::Run(const std::atomic<bool>& stop, MediaSink& sink) {
    std::vector<int16_t> pcm(static_cast<size_t>(kFrameSamples) * settings_.channels);
    while (!stop.load(std::memory_order_acquire)) {
        // A failed read sends nothing for this block. The silent source starts its own clock, so
        // pacing begins again from now.
        if (!source_->Read(pcm.data(), kFrameSamples)) {
            Log("audio: %s ended, going on with silence", source_->Name());
            source_ = std::make_unique<SilenceSource>(settings_.sampleRate, settings_.channels);
            continue;
        }
        if (av_frame_make_writable(frame_) < 0) break;
        for (int c = 0; c < settings_.channels; ++c) {
            auto* plane = reinterpret_cast<float*>(frame_->data[c]);
            for (int i = 0; i < kFrameSamples; ++i)
                plane[i] = pcm[static_cast<size_t>(i) * settings_.channels + c] / 32768.0f;
        }
        // The pts counts samples, which matches the time base of 1/sampleRate: the third frame has
        // pts 2048.
        frame_->pts = samplesIn_;
        samplesIn_ += kFrameSamples;
        if (avcodec_send_frame(encoder_, frame_) < 0) {
            Log("audio: encoder refused a frame");
            break;
        }
        Drain(sink);
    }
    // A null frame flushes the encoder, also after the break paths, so buffered packets reach the
    // sink before Run returns.
    avcodec_send_frame(encoder_, nullptr);
    Drain(sink);
    Log("audio: %lld samples captured", static_cast<long long>(samplesIn_));
}

void AudioPipeline::Drain(MediaSink& sink) {
    while (true) {
        int rc = avcodec_receive_packet(encoder_, packet_);
        // A negative result means no packet is ready yet or the flush is complete. Either way,
        // everything produced so far has gone to the sink.
        if (rc < 0) return;
        // Each AAC packet goes out as a non-key audio frame of 1024 samples.
        sink.Deliver(SR_MEDIA_AUDIO_FRAME, packet_->data, packet_->size, false, kFrameSamples);
        av_packet_unref(packet_);
    }
}

}  // namespace screenrecorder
