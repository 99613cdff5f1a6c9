// CAgoraObject: the Agora engine for the life of the live room. It creates and initialises the
// engine (loaded from the program folder), points the engine's log at a file, joins and leaves
// channels, mutes the local microphone and camera, shows the local preview and places remote
// pictures into the pool of video windows that the main window registers. Its event handler
// (CAGEngineEventHandler) posts the engine's events to the main window.
//
// Every operation runs on the main window's thread, except the microphone test, whose thread
// calls JoinChannel and the audio managers; those are guarded (see StartMicTest).
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AGEngineEventHandler.h"
#include "AgoraWindows.h"
#include "DeviceManagers.h"
#include "agora_rtc_sdk.h"
#include "platform/Messages.h"

// The user type that only receives (a listener).
inline constexpr int kAgoraListenerType = 3;
inline constexpr int kAgoraVideoProfile = agora::rtc::VIDEO_PROFILE_240P;  // 20
inline constexpr char kAgoraAppId[] = "5b1e0c7d93a24f6e8d0b4c2a71f9e836";
// The microphone test's sound file: "./res/audio/test.wav" beside the program, or the user's
// own copy of that path when the program folder is not writable (files::kMicTestRecording).
// Its folder is made when it is the user's own.
std::string MicTestFile();
// Length of each record and playback phase of the microphone test.
inline constexpr int kMicTestPhaseMs = 10000;

class CAgoraObject {
public:
    using WindowHandle = platform::WindowHandle;

    // A place for one picture: a video window and the uid shown in it (-1: free).
    struct VideoSlot {
        int uid = -1;
        WindowHandle window = 0;
        bool free = true;
        bool local = false;
    };

    // Uses the Qt windows when `windows` is null, and the engine factory of the library in the
    // program folder when `factory` is null.
    explicit CAgoraObject(std::unique_ptr<IAgoraWindows> windows = nullptr,
                          PFN_createAgoraRtcEngine factory = nullptr);
    ~CAgoraObject();
    CAgoraObject(const CAgoraObject&) = delete;
    CAgoraObject& operator=(const CAgoraObject&) = delete;

    // ---- wiring by the main window ----
    // The target of the engine events (WM_AG_*); 0 posts nothing.
    void SetMainWindow(WindowHandle window);
    WindowHandle GetMainWindow() const;
    // Registers the video windows in order (AddVideoWindow for each).
    void SetVideoWindows(const std::vector<WindowHandle>& windows);
    // A video window got a new native window (the toolkit recreates native windows when their
    // top-level changes its surface): every slot, the pool, the local picture and the preview
    // follow it, and pictures already bound to the old window are bound to the new one.
    void ReplaceVideoWindow(WindowHandle old, WindowHandle now);
    // Appends a free slot {uid 0, window} and adds the window to the pool.
    void AddVideoWindow(WindowHandle window);

    // ---- engine ----
    bool HasEngine() const { return m_Engine != nullptr; }
    // The engine, for the live room's direct calls (stop preview, leave, network test). Null
    // when there is none.
    agora::rtc::IRtcEngine* GetEngine() const { return m_Engine; }
    CAGEngineEventHandler& EventHandler() { return m_Handler; }

    // The engine log: `dir` + "AgoraSDK.log"; an empty `dir` means
    // Documents/Pelta/Log/Agora/ (created). True when the engine took it.
    bool SetLogFile(const std::string& dir);
    bool JoinChannel(const std::string& channelName);
    const std::string& GetChannelName() const { return m_ChannelName; }
    void SetUserType(int type);
    int GetUserType() const { return m_UserType; }

    // The engine's result (0 success), -7 without a parameter interface.
    int MuteLocalAudio(bool mute);
    int MuteLocalVideo(bool mute);
    bool IsAudioMuted() const { return m_AudioMuted; }
    bool IsVideoMuted() const { return m_VideoMuted; }
    bool OpenLocalVideo();

    // ---- video slots ----
    bool SetupLocalVideo(unsigned uid);
    void CloseLocalVideo();
    void ResetVideoSlots();
    void AssignSlot(unsigned uid);
    void RemoveRemoteVideo(unsigned uid);
    bool SetupRemoteVideo(unsigned uid);
    void ResetSameWindow(unsigned uid, WindowHandle window);
    const std::vector<VideoSlot>& Slots() const { return m_Slots; }
    const VideoSlot& CurrentLocal() const { return m_Local; }

    // ---- preview ----
    bool AttachPreview(WindowHandle window, WindowHandle parent);
    void StopPreview();
    // Reselects the saved camera and attaches the preview again to the current target.
    bool ReselectCamera();
    WindowHandle GetPreviewTarget() const { return m_PreviewTarget; }
    // Moves the preview target within its parent (the camera test places its preview so).
    void MovePreview(int x, int y, int width, int height);
    WindowHandle GetFallbackWindow() const { return m_FallbackWindow; }

    // ---- face tip ----
    // Draws `text` (UTF-8) into the face tip over the preview; false for a listener, whose tip
    // stays hidden.
    bool ShowFaceTip(const std::string& text);
    WindowHandle GetFaceTipWindow() const { return m_FaceTip; }
    // The text shown for a WM_AG_DETECT_FACE code (1..5); empty for other codes.
    static const char* FaceTipText(int code);

    // ---- devices ----
    CCameraManager& Camera() { return m_Camera; }
    CMicManager& Mic() { return m_Mic; }
    CSpeakerManager& Speaker() { return m_Speaker; }

    // ---- microphone test ----
    // Starts the test thread: 10 seconds of recording into MicTestFile(), 10 seconds of playing
    // it back, and again, until StopMicTest. False when it already runs or no thread could be
    // started.
    bool StartMicTest();
    // Stops the test and waits for its thread: when it returns, neither a recording nor a
    // playback of the test runs and the test has left its channel.
    void StopMicTest();
    bool IsAudioTestRunning() const { return m_AudioTestRunning.load(); }
    // Test hook: the length of each phase (kMicTestPhaseMs unless changed).
    void SetMicTestPhaseMsForTesting(int ms) { m_MicTestPhaseMs = ms; }

private:
    void DestroyFaceTip();
    void MicTestThread();
    bool RunRecordPhase(const std::string& channel);
    bool RunPlaybackPhase();
    void StopEnginePreviewAndLeave();
    int FindSlot(int uid) const;
    WindowHandle ChoosePoolWindow();

    // Current local video, laid out like a slot.
    VideoSlot m_Local;
    int m_UserType = 0;
    WindowHandle m_FaceTip = 0;
    std::string m_AppId;
    agora::rtc::IRtcEngine* m_Engine = nullptr;
    CAGEngineEventHandler m_Handler;
    CCameraManager m_Camera;
    CMicManager m_Mic;
    CSpeakerManager m_Speaker;
    std::string m_ChannelName;
    bool m_AudioMuted = false;
    bool m_VideoMuted = false;
    std::vector<VideoSlot> m_Slots;
    std::vector<WindowHandle> m_Pool;
    WindowHandle m_FallbackWindow = 0;
    WindowHandle m_PreviewTarget = 0;
    std::atomic<bool> m_AudioTestRunning{false};

    std::unique_ptr<IAgoraWindows> m_Windows;
    WindowHandle m_MainWindow = 0;

    // Guards the object's state and engine calls against the microphone test thread, which
    // joins and leaves channels and switches the audio managers; each phase switch of the test
    // holds it as a whole.
    std::recursive_mutex m_Lock;
    std::mutex m_TestWaitMutex;
    std::condition_variable m_TestWake;
    std::thread m_TestThread;
    int m_MicTestPhaseMs = kMicTestPhaseMs;
};
