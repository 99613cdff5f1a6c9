// Hands encoded media to the caller's callback, one call at a time, from any capture thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "ScreenRecorderLib.h"

namespace screenrecorder {

class MediaSink {
public:
    explicit MediaSink(SRecorder_MediaCallback callback)
        : callback_(callback), start_(std::chrono::steady_clock::now()) {}

    // The info and its capture_ms are filled in before the lock is taken. The time therefore marks
    // the call, not the wait for another thread's delivery.
    void Deliver(uint8_t type, const uint8_t* data, int length, bool keyFrame = false,
                 int sampleCount = 0) {
        SRecorder_MediaInfo info{};
        info.media_type = type;
        info.key_frame = keyFrame ? 1 : 0;
        info.sample_count = sampleCount;
        info.capture_ms = ElapsedMs();
        std::lock_guard lock(mutex_);
        // With no callback set, the media is dropped silently.
        if (callback_) callback_(&info, data, length);
    }

    // Milliseconds since the sink was built, on the steady clock, so wall-clock changes do not
    // move it.
    int64_t ElapsedMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start_)
            .count();
    }

private:
    std::mutex mutex_;
    SRecorder_MediaCallback callback_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace screenrecorder
