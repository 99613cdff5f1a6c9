// Screen capture (FFmpeg x11grab) and H.264 encoding (libx264).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "media_sink.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace screenrecorder {

struct VideoSettings {
    int fps = 8;
    // Fixed output size (480 x 360 in the embedded-video mode); 0 keeps the screen's size.
    int outputWidth = 0;
    int outputHeight = 0;
    // <X264> parameter text; empty uses the library's defaults.
    std::string x264Param;
};

// The size of the X screen named by $DISPLAY. Returns SR_OK or SR_ERR_DISPLAY.
int QueryScreenSize(int* width, int* height);

// The encoder options for the settings (also what the benchmark hands to the ffmpeg program).
struct X264Choice {
    int gop = 16;
    int maxBFrames = 0;
    int qmin = -1, qmax = -1;
    int64_t bitRate = 0;
    std::string preset = "veryfast";
    std::string tune = "zerolatency";
    std::string crf = "23";
    std::string qp;
    bool repeatHeaders = false;
};
X264Choice ChooseX264(const VideoSettings& settings);

class VideoPipeline {
public:
    VideoPipeline() = default;
    VideoPipeline(const VideoSettings&) = delete;
    ~VideoPipeline();

    // Connects to the display and opens the encoder. Returns SR_OK or a negative code.
    int Open(const VideoSettings& settings);

    // The H.264 parameter sets (Annex B) of the opened encoder.
    const std::vector<uint8_t>& Header() const { return header_; }
    int Width() const { return outWidth_; }
    int Height() const { return outHeight_; }

    // Captures, encodes and delivers frames until `stop` is set, then drains the encoder.
    // The screen is grabbed and converted on the calling thread and encoded on a second one,
    // so that a slow picture to encode does not delay the next grab.
    void Run(const std::atomic<bool>& stop, MediaSink& sink);

private:
    // Pictures converted but not yet encoded; the grabbing waits when this many are queued.
    static constexpr size_t kMostQueuedPictures = 8;

    AVFrame* TakeFreePicture();
    void Encode(MediaSink& sink);
    void Drain(MediaSink& sink);

    AVFormatContext* grab_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    SwsContext* scaler_ = nullptr;
    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<AVFrame*> ready_;  // converted, waiting for the encoder
    std::vector<AVFrame*> free_;  // encoded, to be reused
    bool captureEnded_ = false;
    AVPacket* packet_ = nullptr;
    int srcWidth_ = 0, srcHeight_ = 0, srcFormat_ = -1;
    int outWidth_ = 0, outHeight_ = 0;
    int64_t framesIn_ = 0;
    std::vector<uint8_t> header_;
};

}  // namespace screenrecorder
