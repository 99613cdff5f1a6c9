// Writes one stream of H.264 and AAC frames into an MP4 file: fragmented while it is written,
// so that the file survives its writer, and finished into an ordinary MP4 when it is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVStream;

namespace streamout {

struct StreamOptions {
    int videoWidth = 0;
    int videoHeight = 0;
    int videoFps = 15;
    int audioSampleRate = 48000;
    int audioChannels = 1;
};

// Reads "key=value;" pairs; unknown keys are ignored, missing ones keep their defaults.
StreamOptions ParseStreamOptions(const std::string& text);

// True when an H.264 access unit holds an IDR picture. `lengthSize` is 0 for an Annex B byte
// stream, else the size of the NAL length prefixes (avcC).
bool HoldsIdrPicture(const uint8_t* data, size_t size, int lengthSize);

using LogFunction = std::function<void(int level, const std::string& text)>;

class Mp4Writer {
public:
    Mp4Writer(std::string path, StreamOptions options, LogFunction log);
    ~Mp4Writer();
    Mp4Writer(const Mp4Writer&) = delete;

    // Creates (or empties) the file. False when it cannot be written.
    bool Create();
    // Writes the file header from the stream headers. Returns 0 or -1.
    int StartWrite(const uint8_t* videoHeader, int videoLength, const uint8_t* audioHeader,
                   int audioLength);
    // Returns 0, or -1 when the frame was not written.
    int WriteFrame(const uint8_t* data, int length, uint32_t flags, int64_t timeStampMs);
    // Ends the fragmented file and turns it into an ordinary MP4. Returns 0 or -1. Later calls
    // of the other functions fail.
    int Close();

    int64_t VideoFramesWritten() const { return videoFrames_; }
    int64_t AudioFramesWritten() const { return audioFrames_; }

private:
    struct PendingVideo {
        std::vector<uint8_t> data;
        int64_t timeStampMs = 0;
        bool idr = false;
        bool valid = false;
    };
    int WriteVideo(const uint8_t* data, int length, uint32_t flags, int64_t timeStampMs);
    int WriteAudio(const uint8_t* data, int length, int64_t timeStampMs);
    int WritePendingVideo(int64_t durationMs);
    void CutFragment();
    bool Finish();
    void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    std::mutex mutex_;
    std::string path_;
    StreamOptions options_;
    LogFunction log_;
    AVIOContext* file_ = nullptr;
    AVFormatContext* muxer_ = nullptr;
    AVStream* video_ = nullptr;
    AVStream* audio_ = nullptr;
    bool started_ = false;
    bool closed_ = false;
    bool failed_ = false;
    int nalLengthSize_ = 0;
    PendingVideo pending_;
    int64_t lastVideoMs_ = -1;
    int64_t lastAudioPts_ = -1;
    int64_t fragmentStartMs_ = 0;
    int64_t lastVideoDurationMs_ = 0;
    bool fragmentHasFrames_ = false;
    int64_t videoFrames_ = 0;
    int64_t audioFrames_ = 0;
};

}  // namespace streamout
