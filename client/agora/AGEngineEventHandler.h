// The Agora engine's callbacks. They arrive on engine threads; each event that matters is handed
// to the main window's thread as a posted WM_AG_* message with its heap record (AgoraEvents.h).
// The same object is the video frame observer of the face and light detection: every tenth
// captured frame is analysed on the capture thread and the verdict posted as WM_AG_DETECT_FACE.
#pragma once

#include <atomic>
#include <opencv2/objdetect.hpp>
#include <string>

#include "AgoraEvents.h"
#include "FaceLightDetector.h"
#include "agora_rtc_sdk.h"
#include "platform/Messages.h"

class CAGEngineEventHandler : public agora::rtc::IRtcEngineEventHandler,
                              public agora::media::IVideoFrameObserver {
public:
    using uid_t = agora::rtc::uid_t;

    // Loads the face cascade from face_detect::kCascadePath (relative to the working folder).
    CAGEngineEventHandler();
    ~CAGEngineEventHandler() override;

    // The target of every posted message; 0 posts nothing.
    void SetMainWindow(platform::WindowHandle window) { m_MainWindow.store(window); }
    platform::WindowHandle GetMainWindow() const { return m_MainWindow.load(); }
    // The engine used to reach the media engine (borrowed; null: none).
    void SetEngine(agora::rtc::IRtcEngine* engine) { m_Engine.store(engine); }

    // Loads another cascade file (empty path: drops the cascade). True when it loaded.
    bool LoadCascade(const std::string& path);
    bool HasCascade() const { return !m_Cascade.empty(); }
    void DestroyCascade();

    // Whether the frame analysis is switched on for this machine: at least 4 processors and the
    // per-user setting "NUMBEROFPROCESSORS" (the processor count when it is absent or empty)
    // greater than 0; a text that is not a whole decimal number counts as 0.
    bool ShouldAnalyseFrames() const;
    // Test hook: the processor count to assume (0: the machine's).
    void SetProcessorCountForTesting(int count) { m_ProcessorCountForTesting = count; }
    // True while this object is registered as the frame observer.
    bool IsObservingFrames() const { return m_Observing.load(); }
    unsigned FrameCount() const { return m_FrameCount.load(); }

    // The analysis of one picture: 1 too dark, 2 too bright, 3 no face (or no cascade), 4 a face;
    // 0 when the picture cannot be analysed (missing planes, smaller than 2 by 2). Not
    // thread-safe: one analysing thread at a time (the capture thread).
    int AnalyseFrame(const face_detect::I420Planes& frame);
    // The face search on a grey picture (equalised in place): 3 or 4.
    int DetectFace(cv::Mat& grey);

    // ---- agora::rtc::IRtcEngineEventHandler ----
    void onJoinChannelSuccess(const char* channel, uid_t uid, int elapsed) override;
    void onRejoinChannelSuccess(const char* channel, uid_t uid, int elapsed) override;
    void onWarning(int warn, const char* msg) override;
    void onError(int err, const char* msg) override;
    void onAudioVolumeIndication(const agora::rtc::AudioVolumeInfo* speakers,
                                 unsigned int speakerNumber, int totalVolume) override;
    void onLeaveChannel(const agora::rtc::RtcStats& stats) override;
    void onRtcStats(const agora::rtc::RtcStats& stats) override;
    void onAudioDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) override;
    void onVideoDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) override;
    void onFirstLocalVideoFrame(int width, int height, int elapsed) override;
    void onFirstRemoteVideoDecoded(uid_t uid, int width, int height, int elapsed) override;
    void onFirstRemoteVideoFrame(uid_t uid, int width, int height, int elapsed) override;
    void onUserJoined(uid_t uid, int elapsed) override;
    void onUserOffline(uid_t uid, agora::rtc::USER_OFFLINE_REASON_TYPE reason) override;
    void onUserMuteAudio(uid_t uid, bool muted) override;
    void onUserEnableVideo(uid_t uid, bool enabled) override;
    void onCameraReady() override;
    void onVideoStopped() override;
    void onConnectionLost() override;
    void onConnectionInterrupted() override;
    void onRefreshRecordingServiceStatus(int status) override;
    // Events of the engine's media and recording services.
    virtual void onMediaEngineEvent(int evt);
    virtual void onStartRecordingService(int error);
    virtual void onStopRecordingService(int error);

    // ---- agora::media::IVideoFrameObserver ----
    bool onCaptureVideoFrame(VideoFrame& videoFrame) override;
    bool onRenderVideoFrame(unsigned int uid, VideoFrame& videoFrame) override;

private:
    bool Post(std::uint32_t id, std::intptr_t wParam,
              std::unique_ptr<platform::Payload> payload = nullptr);
    bool RegisterObserver(bool on);

    std::atomic<platform::WindowHandle> m_MainWindow{0};
    cv::CascadeClassifier m_Cascade;
    std::atomic<unsigned> m_FrameCount{0};
    std::atomic<agora::rtc::IRtcEngine*> m_Engine{nullptr};

    std::atomic<bool> m_Observing{false};
    int m_ProcessorCountForTesting = 0;
    face_detect::AnalysisBuffers m_Buffers;  // capture thread only
};
