// The state and threads behind one Agora engine. The engine object and every interface it
// hands out share the core, so an interface that outlives the engine answers
// ERR_NOT_INITIALIZED instead of touching freed memory.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agora_rtc_sdk.h"
#include "audio.h"
#include "camera.h"
#include "devices.h"
#include "media_room.h"
#include "scenario.h"
#include "scheduler.h"
#include "stamp.h"
#include "x11_renderer.h"

namespace pelta::agora_sdk {

class RoomEvents;

using namespace agora::rtc;
using agora::media::IVideoFrameObserver;
using media::DeviceKind;

class EngineCore : public std::enable_shared_from_this<EngineCore> {
public:
    EngineCore();
    ~EngineCore();

    // Engine
    int initialize(const RtcEngineContext& context);
    void shutdown();  // no callback after it returns; stops every thread
    bool alive() const { return !m_released; }
    void markReleased() { m_released = true; }
    int joinChannel(const char* channel, uid_t uid);
    int leaveChannel();
    int enableVideo(bool enable);
    int setVideoProfile(int profile);
    int publishLocalVideo();
    int startPreview();
    int stopPreview();
    int setupLocalVideo(const VideoCanvas& canvas);
    int setupRemoteVideo(const VideoCanvas& canvas);
    int lastmileTest(bool enable);
    int registerObserver(IVideoFrameObserver* observer);

    // Devices
    std::vector<media::DeviceInfo> devices(DeviceKind kind);
    int setDevice(DeviceKind kind, const char* id);
    int getDevice(DeviceKind kind, char* id);
    int startPlaybackTest(const char* path);
    int stopPlaybackTest();
    int setVolume(bool playback, int volume);
    int getVolume(bool playback, int* volume);

    // Parameters
    int setBool(const std::string& key, bool value);
    int setNumber(const std::string& key, double value);
    int setString(const std::string& key, const std::string& value);
    int setObject(const std::string& key, const std::string& json);
    int getBool(const std::string& key, bool& value);
    int getInt(const std::string& key, int& value);
    int setParameters(const char* json);

    bool onEngineThread() const;
    bool onAnyEngineThread() const;
    void closeGate() { m_gate.close(); }
    // The process is exiting: no callback reaches the application any more.
    void stopCallbacksForExit();

private:
    friend class RoomEvents;
    struct RemoteMember {
        media::MemberSpec plan;
        std::shared_ptr<media::PictureSource> source;
        bool firstFrameSent = false;
        bool real = false;  // a member on the media server, not a simulated one
    };
    enum class ChannelState { None, Joining, Joined };

    void emit(std::function<void(IRtcEngineEventHandler&)> call, int delayMs = 0, uint64_t tag = 0);
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int startCameraLocked();
    void stopCameraLocked(bool notify);
    void finishCameraStops();
    void onCapturedFrame(const media::I420Frame& frame);
    void onJoined(uint64_t session);
    void startRoomSimulation(uint64_t session);
    void memberJoins(uint64_t session, const media::MemberSpec& plan);
    void memberLeaves(uint64_t session, uid_t uid, USER_OFFLINE_REASON_TYPE reason);
    void statsTick(uint64_t session, int intervalMs);
    void volumeTick(uint64_t generation, int intervalMs);
    RtcStats currentStats();
    void remoteVideoLoop();
    void stopRemoteThread();
    // A remote member's picture: first-frame events, the frame observer and its canvas.
    void renderRemote(uid_t uid, media::I420Frame& frame);
    // The media server's room of the current channel, when the channel is a real one.
    std::shared_ptr<media::MediaRoom> room();
    void startMediaRoom(uint64_t session, const std::string& channel, uid_t uid);
    void endMediaRoom();
    void updateRoomSending();
    void mediaMemberJoins(uint64_t session, const media::RoomMember& member);
    void mediaJoinFailed(uint64_t session, int code, const std::string& why);
    void mediaRoomLost(uint64_t session, const std::string& why);
    void connectionDropped(uint64_t session);
    int startRecording(const std::string& path, int quality);
    int stopRecording();
    std::optional<media::DeviceInfo> chosenDevice(DeviceKind kind);
    int elapsedSinceJoin();

    std::atomic<bool> m_released{false};
    media::Scheduler m_events{"agora-events"};
    media::CallbackGate m_gate;

    std::mutex m_mutex;  // channel, devices, parameters
    IRtcEngineEventHandler* m_handler = nullptr;
    bool m_initialized = false;
    ChannelState m_channelState = ChannelState::None;
    std::string m_channel;
    uid_t m_uid = 0;
    uint64_t m_session = 0;
    int64_t m_joinRequestMs = 0;
    int64_t m_joinedMs = 0;
    bool m_connectionLost = false;
    bool m_videoEnabled = false;
    bool m_published = false;
    int m_profile = VIDEO_PROFILE_240P;
    bool m_audioMuted = false;
    bool m_videoMuted = false;
    bool m_localSend = true;
    std::map<std::string, std::string> m_otherParameters;
    std::map<DeviceKind, std::string> m_chosen;
    std::atomic<int> m_recordingVolume{255};
    std::atomic<int> m_playbackVolume{255};
    uint64_t m_volumeGeneration = 0;
    int m_volumeIntervalMs = 0;
    uint64_t m_lastmileGeneration = 0;
    FILE* m_logFile = nullptr;
    std::mutex m_logMutex;

    // Camera: start and stop are serialised by m_cameraMutex. A stopped capture is only asked
    // to end under the lock and waited for after it (finishCameraStops), so a frame observer
    // that stops the camera never waits for a thread that waits for it.
    std::mutex m_cameraMutex;
    std::unique_ptr<media::CameraCapture> m_camera;
    std::vector<std::unique_ptr<media::CameraCapture>> m_stoppedCameras;
    std::atomic<bool> m_previewing{false};
    std::atomic<bool> m_firstLocalFrame{false};
    int64_t m_previewStartMs = 0;

    std::mutex m_canvasMutex;
    VideoCanvas m_localCanvas{};
    std::map<uid_t, VideoCanvas> m_remoteCanvases;

    std::recursive_mutex m_observerMutex;
    IVideoFrameObserver* m_observer = nullptr;

    std::mutex m_membersMutex;
    std::map<uid_t, RemoteMember> m_members;
    std::thread m_remoteThread;
    std::atomic<std::thread::id> m_remoteThreadId{};
    std::atomic<bool> m_remoteStop{false};

    std::mutex m_roomMutex;  // the pointers only; never held while calling the room
    std::shared_ptr<RoomEvents> m_roomEvents;
    std::shared_ptr<media::MediaRoom> m_room;

    std::mutex m_audioMutex;
    media::WavRecording m_recording;
    media::WavPlayback m_playback;

    // CPU figures for the statistics.
    uint64_t m_lastProcessCpuUs = 0;
    int64_t m_lastCpuSampleMs = 0;
    uint64_t m_lastTotalJiffies = 0;
    uint64_t m_lastIdleJiffies = 0;
    uint64_t m_txBytes = 0;
    uint64_t m_rxBytes = 0;
    int64_t m_lastStatsMs = 0;
    std::atomic<int> m_lossPercent{0};
};

}  // namespace pelta::agora_sdk
