// The live room: login, room, user type and engine choice.
//
// LiveClient is the one object that runs a live teaching room for the client. It keeps the login
// state, the room state, the local user's type and the choice of media vendor (the
// "manufacturer": Agora or Tencent iLive), drives the room service (RoomService.h), the Tencent
// engine (libiLiveSDK.so, loaded at run time) and the Agora wrapper CAgoraObject, which it
// embeds. The main window creates it (with Init right after), hands it the window handles and
// destroys it at the end; gpLiveClient points at it meanwhile.
//
// Threads: everything runs on the main window's thread. The Tencent engine delivers its answers
// and room callbacks there too; only its frame callbacks (OnLiveLocalVideo, OnLiveRemoteVideo)
// come from the engine's threads, and they touch nothing but the render views, the remote window
// map, the round-robin index and the player-volume flag, all under one lock of their own.
//
// The page hears of every outcome through ClientMessage(name, value) events, handed to the event
// sink (the main window's shell runner); work for the main window leaves as posted messages
// (AppMessages.h) and timers on the main window handle.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AgoraObject.h"
#include "ILiveLibrary.h"
#include "LiveWindows.h"
#include "RoomService.h"
#include "platform/Messages.h"

class LiveClient;

// The one live room object, created by the main window; null before that and after teardown.
extern LiveClient* gpLiveClient;

// Destroys the live room object and clears gpLiveClient.
void DestroyLiveClient();

class LiveClient {
public:
    using WindowHandle = platform::WindowHandle;

    enum E_RoomState : int { E_RoomNone = 0, E_RoomCreated = 1, E_RoomJoined = 2 };
    enum E_LoginState : int {
        E_LoginInvalid = -1,
        E_LoginNone = 0,
        E_LoginPending = 1,
        E_LoginDone = 2
    };
    enum E_UserType : int {
        E_UserNone = -1,
        E_UserListener = 0,
        E_UserTeacher = 1,
        E_UserStudent = 2
    };
    enum E_Manufacturer : int { E_ManuAgora = 1, E_ManuTencent = 2 };

    // An event for the page: ClientMessage(name, value).
    using EventSink = std::function<void(const std::string& name, const std::string& value)>;
    // The reply channel of a command (the device tests answer through it).
    using Reply = std::function<void(const std::string& name, const std::string& value)>;

    // What the object is built from. Every member is optional: the defaults are the client's
    // (Qt windows and the engine library for the Agora object, deploy.ini for the room service,
    // no video window operations).
    struct Setup {
        std::unique_ptr<IAgoraWindows> agoraWindows;
        PFN_createAgoraRtcEngine agoraFactory = nullptr;
        std::shared_ptr<live::ILiveWindows> windows;
        std::optional<RoomServiceConfig> roomService;
    };

    LiveClient();
    explicit LiveClient(Setup setup);
    // Leaves the room, logs out when logged in, releases the four render views and the Agora
    // object, in this order.
    ~LiveClient();
    LiveClient(const LiveClient&) = delete;
    LiveClient& operator=(const LiveClient&) = delete;

    // Tencent engine start-up: log folder Documents/Pelta/txlog/, callbacks, initialisation,
    // colour format, render views. 0, or -1 after the message box "初始化音视频SDK失败" when the
    // engine is missing or refused to start.
    int Init();

    // ---- wiring by the main window ----
    void SetMainWindow(WindowHandle window) { m_MainWindow = window; }
    WindowHandle GetMainWindow() const { return m_MainWindow; }
    // The four video windows in the main window's order; window 0 shows the local picture.
    void SetVideoWindows(const std::vector<WindowHandle>& windows);
    // A video window got a new native window: the list, the remote window map and the views
    // bound to the old window follow it (the engine draws into the new one from its next frame).
    void ReplaceVideoWindow(WindowHandle old, WindowHandle now);
    void SetEventSink(EventSink sink) { m_EventSink = std::move(sink); }
    // Where the camera test places its preview: the device-test window, 0 when none is open.
    void SetDeviceTestWindowProvider(std::function<WindowHandle()> provider) {
        m_DeviceTestWindow = std::move(provider);
    }
    // Told of every Tencent frame drawn, with the window it went into (from the frame threads),
    // so the main window can keep the window's placeholder away. Set before frames flow.
    void SetFrameObserver(std::function<void(WindowHandle)> observer) {
        m_FrameShown = std::move(observer);
    }
    // The close command: a successful logout then ends the program (WM_DESTROY).
    void SetQuitAfterLogout(bool on) { m_QuitAfterLogout = on; }
    CAgoraObject& Agora() { return *m_Agora; }

    // ---- login ----
    void sxbLogin(std::string id, std::string password);
    void sxbLogout();
    void iLiveLogin();
    void iLiveLogout();
    void switchLoginState(int state);

    // ---- rooms ----
    void sxbCreateRoom(const std::string& roomIdText);
    void sxbWatcherJoinRoom(const std::string& roomText);
    void iLiveCreateRoom();
    void iLiveJoinRoom();
    void CreateOrJoinRootByUserType();
    void LiveQuitRoom();
    void sxbCreatorQuitRoom();
    void sxbWatcherOrJoinerQuitRoom();
    void sxbReportroom();
    void ResetRoom();
    bool DestroyGroup();
    // The leave confirmation of the main window forgets the room record after leaving.
    void ForgetRoomRecord();

    // ---- manufacturer ----
    void SetManufacturer(int code);
    void SetSwitchManufacturerSucc();
    // The vendor that room entries use now: the target of a pending switch.
    int EffectiveManufacturer() const;

    // ---- user type ----
    void SwitchUserType(int code);
    void SwitchUserType_Tencent(int code);
    // Listener mode (WM_CLIENT_SET_FLOAT_USERS).
    void SetFloatUsers();
    // The Agora engine joined the channel; `uidText` is the own uid in decimal.
    void SetupLocalVideo(const std::string& uidText);

    // ---- media controls (both vendors) ----
    void OpenMic();
    void CloseMic();
    void OpenSpeaker();
    void OpenCamera();
    void CloseCamera();
    void CloseVideoWindow();
    bool SetVolume(int percent);
    bool SwitchSpeaker();
    bool SwitchMic();
    bool SwitchCamera();
    // The HideLocalVideo command: video window 0 hidden, the Agora preview stopped.
    void HideLocalVideo();
    // The SetCameraRect command: moves the camera test's preview window within its parent.
    void MoveCameraWindow(int x, int y, int width, int height);

    // ---- Tencent devices ----
    bool OpenCamera_Tencent(const std::string& id);
    bool OpenMic_Tencent(const std::string& id);
    bool OpenSpeaker_Tencent(const std::string& id);
    bool IsOpenedCamera_Tencent();
    void CloseCamera_Tencent();
    void CloseMic_Tencent();
    // The reopen timers: 1 speaker, 2 microphone, 3 camera.
    void ClearReopenPending(int kind);
    bool IsReopenPending(int kind) const;

    // ---- cloud recording (always through the Tencent engine) ----
    void sxbStartRecord(const std::string& text);
    void sxbStopRecord();

    // ---- device and network tests ----
    // The DetectDeviceType command on gpLiveClient: stops the previous test, runs the one of the
    // code and answers through `reply` (or not at all).
    static void DetectDevice(const std::string& text, const Reply& reply);
    void Test_Speaker(const Reply& reply);
    void Tes_Mic(const Reply& reply);
    void Test_Camera(const Reply& reply);
    void Test_Network(const Reply& reply);
    void StopDeviceTests();
    // The PlayMusic command; the empty text plays "./res/audio/tips.wav".
    bool PlayTestSound(const std::string& file);
    void StopTestSound();
    int GetSavedUserType();
    std::string GetCamerasJson();
    std::string GetMicsJson();
    std::string GetSpeakersJson();
    int GetDeviceUnderTest() const { return m_DeviceUnderTest; }

    // ---- state ----
    int GetLoginState() const { return m_LoginState; }
    int GetRoomState() const { return m_RoomState; }
    int GetUserType() const { return m_UserType; }
    int GetManufacturer() const { return m_Manufacturer; }
    bool IsSwitchingManufacturer() const { return m_SwitchingManufacturer; }
    int GetRoomId() const { return m_RoomId; }
    int GetRoomNumber() const { return m_RoomNumber; }
    const std::string& GetRoomIdText() const { return m_RoomIdText; }
    const std::string& GetRoomInfo() const { return m_RoomInfo; }
    const std::string& GetUserId() const { return m_UserId; }
    // "local" in listener mode, else empty.
    std::string ListenerMarker() const { return m_ListenerLocal.load() ? "local" : ""; }
    bool HasTencentEngine() const { return m_iLive != nullptr; }
    // The Tencent engine's version text; empty without the engine.
    std::string GetSDKVersion();
    // The user a remote window shows, by the remote window map (test and diagnostics).
    std::map<std::string, WindowHandle> RemoteWindowMap();
    int RoundRobinIndex();

    // "AGORE", "TENCENT", or empty for other codes.
    static const char* ManufacturerName(int code);

    // ---- engine callbacks ----
    static void OniLiveLoginSuccess(void* data);
    static void OniLiveLoginError(int code, const char* desc, void* data);
    static void OniLiveLogoutSuccess(void* data);
    static void OniLiveLogoutError(int code, const char* desc, void* data);
    static void OniLiveCreateRoomSuc(void* data);
    static void OniLiveCreateRoomErr(int code, const char* desc, void* data);
    static void OniLiveJoinRoomSuc(void* data);
    static void OniLiveJoinRoomErr(int code, const char* desc, void* data);
    static void OnQuitRoomSuc(void* data);
    static void OnQuitRoomErr(int code, const char* desc, void* data);
    static void OnChangeRoleSuc(void* data);
    static void OnChangeRoleErr(int code, const char* desc, void* data);
    static void OnStartRecordSuc(const ilive::RecordResult* results, int count, void* data);
    static void OnStartRecordErr(int code, const char* desc, void* data);
    static void OnStopRecordSuc(void* data);
    static void OnStopRecordErr(int code, const char* desc, void* data);
    static void OnLiveLocalVideo(const ilive::LiveVideoFrame* frame, void* data);
    static void OnLiveRemoteVideo(const ilive::LiveVideoFrame* frame, void* data);
    static void OnMemStatusChange(int event, const ilive::String* identifiers, int count,
                                  void* data);
    static void OnRoomQuality(const ilive::iLiveRoomStatParam& report, void* data);
    static void OnRoomDisconnect(int code, const char* desc, void* data);

private:
    // What differs between the Tencent camera, microphone and speaker when one is opened.
    struct TencentDeviceSteps;
    // The one way of opening a Tencent device: the wanted id (empty: the saved choice), the
    // engine's device list, the first device when the id is not in it.
    bool OpenDevice_Tencent(const TencentDeviceSteps& steps, const std::string& wanted);

    // Answers of the engine carry the object as their context. A context that is not a living
    // LiveClient (an answer that arrives after the object is gone) counts as no context.
    static LiveClient* Alive(void* data);

    void Event(const std::string& name, const std::string& value);
    void SendRoomCreatedEvents();
    bool PostToMain(std::uint32_t id, std::intptr_t wParam = 0, std::intptr_t lParam = 0);
    bool PostTextToMain(std::uint32_t id, const std::string& text);
    ilive::iLiveRoomOption RoomOption(int roomId, const char* role);
    void ClearRemoteVideo();
    void OnCreateRoomFailed();
    void JoinRoomSucceeded();
    void QuitCompleted(bool succeeded);
    void OnCameraClosed(const std::string& identifier);
    void SetLocalVideo(const ilive::LiveVideoFrame* frame);
    void SetRemoteVideo(const ilive::LiveVideoFrame* frame);
    void ApplyPendingPlayerVolume();
    void BindLocalRootView();
    WindowHandle VideoWindow(size_t index);
    WindowHandle PickHiddenWindow();
    ilive::iLiveView ViewRecord(WindowHandle window);
    bool CallFailedWithoutEngine(const char* request);
    void StopMicTest();

    // Listener marker, room, login, user type.
    std::atomic<bool> m_ListenerLocal{false};
    int m_RoomState = E_RoomNone;
    int m_LoginState = E_LoginNone;
    int m_UserType = E_UserNone;
    WindowHandle m_MainWindow = 0;
    bool m_QuitAfterLogout = false;

    // Room record.
    std::string m_RoomIdText;
    int m_RoomId = 0;
    std::string m_RoomInfo;
    int m_RoomNumber = 0;

    // Credentials.
    std::string m_UserId;
    std::string m_Password;
    std::string m_UserSig;
    std::string m_Token;

    // Video (the frame threads' part is guarded by m_VideoLock).
    std::mutex m_VideoLock;
    ilive::iLiveRootView* m_pRootView = nullptr;
    bool m_RootViewBound = false;
    std::array<ilive::iLiveRootView*, 3> m_RemoteRootViews{};
    std::array<WindowHandle, 3> m_RemoteViewWindows{};  // the window each remote view is bound to
    int m_RoundRobin = 0;
    std::map<std::string, WindowHandle> m_RemoteWindows;
    std::vector<WindowHandle> m_VideoWindows;

    // Flags.
    bool m_LogoutAfterQuit = false;
    std::atomic<bool> m_PlayerVolumePending{true};
    bool m_SwitchingManufacturer = false;
    std::atomic<bool> m_CameraReopenPending{false};
    std::atomic<bool> m_MicReopenPending{false};
    std::atomic<bool> m_SpeakerReopenPending{false};
    bool m_MicTestRunning = false;
    int m_TestFlag = 0;
    int m_DeviceUnderTest = 0;

    int m_Manufacturer = E_ManuTencent;
    std::unique_ptr<CAgoraObject> m_Agora;

    // Engines, services and the main window's parts.
    live::ILiveEntries m_Library;
    ilive::iLive* m_iLive = nullptr;
    RoomServiceClient m_RoomService;
    std::shared_ptr<live::ILiveWindows> m_Windows;
    EventSink m_EventSink;
    std::function<WindowHandle()> m_DeviceTestWindow;
    std::function<void(WindowHandle)> m_FrameShown;
};
