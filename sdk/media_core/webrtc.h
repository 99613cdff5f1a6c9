// WebRTC peer connections of the engines, built on GStreamer's webrtcbin: a publisher sends
// the local picture as VP8 and the local sound as Opus; a subscriber receives one remote
// member's and decodes them. Signalling is not done here: a publisher hands out its offer and
// takes the server's answer, a subscriber takes the server's offer and hands out its answer.
// Offers and answers carry every ICE candidate (gathering completes before they are handed out).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "frame.h"

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace pelta::media {

// Sound between the engines and their peer connections: 16-bit mono at 48 kHz, in blocks of
// 20 ms.
constexpr int kPeerAudioRate = 48000;
constexpr size_t kPeerAudioBlock = kPeerAudioRate / 50;

// The VP8 encoder's settings for a live picture, shared with the benchmark's reference pipeline
// (gst-launch-1.0 syntax; the bit rate is added by the caller).
extern const char* const kVp8EncoderSettings;

// Initialises GStreamer once; false (with the reason) when it or a needed plug-in is missing.
bool ensureGStreamer(std::string* error);

// Counters of one peer connection, read from the connection's statistics.
// RTP traffic counted where it passes.
struct TrafficCounter {
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> packets{0};
};

struct PeerStats {
    uint64_t bytes = 0;       // RTP bytes sent (publisher) or received (subscriber)
    uint64_t packets = 0;     // RTP packets sent or received
    int64_t packetsLost = 0;  // as reported by the receiving side
    double roundTripMs = -1;  // -1: not known yet
};

class WebRtcPublisher {
public:
    struct Options {
        int width = 640;
        int height = 480;
        int fps = 15;
        int videoKbps = 400;
    };
    WebRtcPublisher() = default;
    ~WebRtcPublisher();
    WebRtcPublisher(const WebRtcPublisher&) = delete;
    WebRtcPublisher& operator=(const WebRtcPublisher&) = delete;

    // Builds the connection and produces the offer to send to the server.
    bool start(const Options& options, std::string* offerSdp, std::string* error);
    bool setAnswer(const std::string& sdp, std::string* error);
    // Any thread. Frames of another size are scaled to the options' size.
    void pushVideo(const I420Frame& frame);
    void pushAudio(const int16_t* samples, size_t frames);
    PeerStats stats();
    void stop();
    bool running() const { return m_pipeline != nullptr; }

private:
    std::mutex m_mutex;  // pipeline life against pushes
    GstElement* m_pipeline = nullptr;
    GstElement* m_webrtc = nullptr;
    GstElement* m_videoSrc = nullptr;
    GstElement* m_audioSrc = nullptr;
    int m_capsWidth = 0;
    int m_capsHeight = 0;
    Options m_options;
    TrafficCounter m_sent;
};

class WebRtcSubscriber {
public:
    using VideoHandler = std::function<void(I420Frame& frame)>;
    using AudioHandler = std::function<void(const int16_t* samples, size_t frames)>;
    WebRtcSubscriber() = default;
    ~WebRtcSubscriber();
    WebRtcSubscriber(const WebRtcSubscriber&) = delete;
    WebRtcSubscriber& operator=(const WebRtcSubscriber&) = delete;

    // Takes the server's offer and produces the answer. Decoded pictures and sound go to the
    // handlers on GStreamer's streaming threads until stop().
    bool start(const std::string& offerSdp, VideoHandler video, AudioHandler audio,
               std::string* answerSdp, std::string* error);
    PeerStats stats();
    // Waits for handlers under way; none runs after it. Not to be called from a handler.
    void stop();

private:
    static void onPadAdded(GstElement* webrtc, GstPad* pad, void* self);
    GstElement* m_pipeline = nullptr;
    GstElement* m_webrtc = nullptr;
    VideoHandler m_video;
    AudioHandler m_audio;
    TrafficCounter m_received;

    friend struct SubscriberAccess;
};

}  // namespace pelta::media
