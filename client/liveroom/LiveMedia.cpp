// LiveClient's media path: the Tencent engine's start-up, login and room options, the frame
// callbacks with the three remote views, member events, room quality and disconnection, the
// device openings with the stored or the default device, and the media controls that the rest
// of the client calls without caring about the vendor.
#include <algorithm>
#include <cstring>

#include "LiveClient.h"
#include "LiveConstants.h"
#include "client/shell/AppMessages.h"
#include "client/shell/RoomQuality.h"
#include "common/Log.h"
#include "common/Settings.h"
#include "platform/Dialogs.h"
#include "platform/System.h"

namespace {

constexpr int kPercentOfMark = 300;  // kbit/s that count as 100 %
// The volume ApplyPendingPlayerVolume gives the Tencent player each time m_PlayerVolumePending is
// set, which happens at start and after every successful OpenSpeaker.
constexpr unsigned kPlayerVolume = 60;
// The delay of OpenCamera's retry timer; each failed open sets it again, so tries repeat every 3 s
// until a camera opens.
constexpr unsigned kCameraRetryMs = 3000;

// The three Tencent devices share one opening procedure.
enum class TencentDevice { Speaker = 1, Mic = 2, Camera = 3 };

// Maps a bit rate to a share of kPercentOfMark, capped at 100: 150 kbps gives 50, 450 kbps gives
// 150 and then 100. The 64-bit product keeps kbps * 100 from overflowing for any 32-bit rate.
int Percent(std::uint32_t kbps) {
    const std::uint64_t percent = static_cast<std::uint64_t>(kbps) * 100 / kPercentOfMark;
    return static_cast<int>(std::min<std::uint64_t>(percent, 100));
}

}  // namespace

// ---- start-up ----------------------------------------------------------------------------------

namespace {

// No-op handlers handed to the engine: forced-offline notices and incoming messages are dropped.
void IgnoreForceOffline() {}
void IgnoreMessage(const ilive::String&, const ilive::String&, void*) {}

}  // namespace

int LiveClient::Init() {
    LogPrint(0, "->[%s:%d]\n", PELTA_FUNC, __LINE__);
    // Without the library or its iLive object, m_iLive stays null, result stays -1, and Init shows
    // the message box and returns -1; every later Tencent call then checks m_iLive.
    m_Library = live::LoadILiveLibrary();
    int result = -1;
    if (m_Library.Loaded()) m_iLive = m_Library.getILive();
    if (m_iLive) {
        // The allocator is set before any ilive::String is built, so strings passed across the
        // library boundary use the library's own malloc and free.
        if (m_Library.malloc && m_Library.free)
            ilive::String::setAllocator(m_Library.malloc, m_Library.free);
        // The folder path is cut to 259 characters by snprintf when the Documents path is longer.
        char folder[260];
        std::snprintf(folder, sizeof folder, "%s/Pelta/txlog/",
                      platform::DocumentsFolder().c_str());
        m_iLive->setLogPath(folder);
        // Callbacks are installed before init, and the frame callbacks get this as their data;
        // from here on frames may arrive on engine threads.
        m_iLive->setForceOfflineCallback(&IgnoreForceOffline);
        m_iLive->setMessageCallBack(&IgnoreMessage, this);
        m_iLive->setLocalVideoCallBack(&LiveClient::OnLiveLocalVideo, this);
        m_iLive->setRemoteVideoCallBack(&LiveClient::OnLiveRemoteVideo, this);
        result = m_iLive->init(live::kSdkAppId, live::kAccountType, true, 0);
        m_iLive->setChannelMode(1, ilive::String());

        // A throwaway root view reports its render capability; the colour format is chosen from
        // it, and the probe is destroyed so it does not count among the four views.
        if (ilive::iLiveRootView* probe = m_Library.createRootView()) {
            const int capability = probe->getRenderCapability();
            m_iLive->setVideoColorFormat(capability == 1 ? ilive::COLOR_FORMAT_I420
                                                         : ilive::COLOR_FORMAT_RGB24);
            probe->destroy();
        }
        // The lock is taken because frame callbacks, installed above, may already read the views.
        // The views are created even when init returned non-zero, and Init still returns -1 then.
        std::lock_guard<std::mutex> lock(m_VideoLock);
        if (!m_pRootView) {
            m_pRootView = m_Library.createRootView();
            // At this point the video windows are usually not set yet, so this bind does nothing
            // and SetVideoWindows binds later.
            BindLocalRootView();
        }
        // The three remote views are created unbound; SetRemoteVideo binds each to a window on
        // first use.
        for (ilive::iLiveRootView*& view : m_RemoteRootViews) {
            if (!view) view = m_Library.createRootView();
        }
    } else {
        LogPrint(0, "[%s:%d]): no Tencent engine!\n", PELTA_FUNC, __LINE__);
    }
    if (result != 0) {
        platform::MessageBox(0, "初始化音视频SDK失败", "错误", platform::MB_OK);
        LogPrint(0, "<-[%s:%d]\n", PELTA_FUNC, __LINE__);
        return -1;
    }
    LogPrint(0, "<-[%s:%d]\n", PELTA_FUNC, __LINE__);
    return 0;
}

// Binds the local root view to the first video window. The windows arrive after Init, so this
// runs again when they do. Called with m_VideoLock held.
void LiveClient::BindLocalRootView() {
    // m_RootViewBound keeps a bound view from being initialised twice; a failed init leaves it
    // false, so the next SetVideoWindows or ReplaceVideoWindow tries again.
    if (!m_pRootView || m_RootViewBound) return;
    const WindowHandle first = m_VideoWindows.empty() ? 0 : m_VideoWindows[0];
    if (!first) return;
    m_RootViewBound = m_pRootView->init(first);
    if (!m_RootViewBound) LogPrint(0, "[%s:%d]): g_pRootView is failed!\n", PELTA_FUNC, __LINE__);
}

void LiveClient::SetVideoWindows(const std::vector<WindowHandle>& windows) {
    std::lock_guard<std::mutex> lock(m_VideoLock);
    m_VideoWindows = windows;
    BindLocalRootView();
}

void LiveClient::ReplaceVideoWindow(WindowHandle old, WindowHandle now) {
    std::lock_guard<std::mutex> lock(m_VideoLock);
    // A zero old handle or an unchanged one leaves everything as it is, so a window that had no
    // native handle cannot be matched against the empty slots.
    if (!old || old == now) return;
    for (WindowHandle& window : m_VideoWindows) {
        if (window == old) window = now;
    }
    for (auto& [id, window] : m_RemoteWindows) {
        if (window == old) window = now;
    }
    for (size_t i = 0; i < m_RemoteRootViews.size(); ++i) {
        // Only remote views bound to the old window are moved; if init on the new window fails,
        // the slot records 0 and the view keeps its user but draws nowhere.
        if (m_RemoteViewWindows[i] != old || !m_RemoteRootViews[i]) continue;
        // The views set on the root view stay; only its window changes.
        m_RemoteRootViews[i]->uninit();
        m_RemoteViewWindows[i] = m_RemoteRootViews[i]->init(now) ? now : 0;
    }
    // After the list is updated, window 0 equals now only when the old window was window 0; the
    // local view is then unbound here and bound to the new window by BindLocalRootView below.
    if (m_pRootView && m_RootViewBound && !m_VideoWindows.empty() && m_VideoWindows[0] == now) {
        m_pRootView->uninit();
        m_RootViewBound = false;
    }
    BindLocalRootView();
}

platform::WindowHandle LiveClient::VideoWindow(size_t index) {
    // Takes m_VideoLock itself, and std::mutex is not recursive, so it must not be called while
    // the lock is held; OpenDevice_Tencent and the close and hide paths call it outside the lock.
    std::lock_guard<std::mutex> lock(m_VideoLock);
    return index < m_VideoWindows.size() ? m_VideoWindows[index] : 0;
}

std::string LiveClient::GetSDKVersion() {
    if (!m_iLive) return std::string();
    const char* version = m_iLive->getVersion();
    return version ? version : "";
}

std::map<std::string, platform::WindowHandle> LiveClient::RemoteWindowMap() {
    std::lock_guard<std::mutex> lock(m_VideoLock);
    // Returns a copy taken under the lock, so the caller can read it while frame threads keep
    // changing the map.
    return m_RemoteWindows;
}

int LiveClient::RoundRobinIndex() {
    std::lock_guard<std::mutex> lock(m_VideoLock);
    return m_RoundRobin;
}

// The view record of a window: fit, no mirror, the whole client area.
ilive::iLiveView LiveClient::ViewRecord(WindowHandle window) {
    int width = 0;
    int height = 0;
    // Without a windows object the size stays 0 by 0.
    if (m_Windows) m_Windows->ClientSize(window, &width, &height);
    return ilive::iLiveView{2, false, 0, 0, width, height, 0};
}

// ---- login and room options --------------------------------------------------------------------

void LiveClient::iLiveLogin() {
    LogPrint(0, "[%s:%d]sigID:[%s]\n", PELTA_FUNC, __LINE__, m_UserSig.c_str());
    // Without the engine, the failure goes through the same error callback as a refused login,
    // with code -1, so the page sees one failure path.
    if (CallFailedWithoutEngine("login")) {
        OniLiveLoginError(-1, "no Tencent engine", this);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_VideoLock);
        // The local camera view is set on the root view before login, so the first local frame
        // after login can draw into window 0 without the setView retry in SetLocalVideo.
        if (m_pRootView) {
            const WindowHandle first = m_VideoWindows.empty() ? 0 : m_VideoWindows[0];
            m_pRootView->setView(m_UserId.c_str(), ilive::VIDEO_SRC_CAMERA, ViewRecord(first),
                                 false);
        }
    }
    m_iLive->login(m_UserId.c_str(), m_UserSig.c_str(), &LiveClient::OniLiveLoginSuccess,
                   &LiveClient::OniLiveLoginError, this, ilive::String());
}

ilive::iLiveRoomOption LiveClient::RoomOption(int roomId, const char* role) {
    ilive::iLiveRoomOption option;
    option.audioCategory = 1;
    option.roomId = static_cast<std::uint32_t>(roomId);
    option.autoRequestCamera = -1;
    option.autoRequestScreen = -1;
    option.role = role;
    option.roomDisconnectListener = &LiveClient::OnRoomDisconnect;
    option.memberStatusListener = &LiveClient::OnMemStatusChange;
    option.qualityListener = &LiveClient::OnRoomQuality;
    // data is this; the room callbacks get it back and check it with Alive before use.
    option.data = this;
    return option;
}

// Before a login and before every room entry: no remote user has a window any more.
void LiveClient::ClearRemoteVideo() {
    std::lock_guard<std::mutex> lock(m_VideoLock);
    // Only the user-to-window map and the views' contents are cleared; the remote views stay bound
    // to their windows and the round-robin index is kept, so the next new user takes the next view
    // in turn.
    m_RemoteWindows.clear();
    for (ilive::iLiveRootView* view : m_RemoteRootViews) {
        if (view) view->removeAllViews(true);
    }
}

// ---- Tencent devices ---------------------------------------------------------------------------

namespace {

// Owns the engine's device list for one OpenDevice_Tencent call and releases it on every return
// path, with the library's free when it is known, else std::free.
struct DeviceList {
    ilive::DevicePair* pairs = nullptr;
    int count = 0;
    void (*release)(void*) = nullptr;
    ~DeviceList() { ilive::releaseDeviceList(pairs, count, release ? release : &std::free); }
};

}  // namespace

// Member pointers let one procedure drive the camera, microphone and speaker: each device supplies
// its own engine calls, setting key and reopen flag.
struct LiveClient::TencentDeviceSteps {
    const char* trace;       // the function the log lines name
    const char* engineCall;  // the engine's open call, as the log names it
    const char* settingKey;  // the saved choice in [ExecuteInfo]
    bool (ilive::iLive::*isOpen)();
    int (ilive::iLive::*close)();
    int (ilive::iLive::*list)(ilive::DevicePair** list, int* count);
    int (ilive::iLive::*open)(const ilive::String& id);
    std::atomic<bool> LiveClient::*reopenPending;
    // The reopen timer started after closing an open device (its TencentDevice code); 0 for
    // the camera, which is opened again when the engine reports it closed.
    int reopenTimer;
    // Logged as a failure before giving up when the engine lists no device (null: nothing).
    const char* noDeviceText;
    // The local video window is shown before the device opens.
    bool showLocalVideo;
};

bool LiveClient::OpenDevice_Tencent(const TencentDeviceSteps& steps, const std::string& wanted) {
    LogPrint(0, ">>[%s:%d]\n", steps.trace, __LINE__);
    if (CallFailedWithoutEngine(steps.engineCall)) return false;
    std::string id = wanted;
    // An empty wanted id means the saved choice from settings; a saved id that is empty or no
    // longer listed falls through to the first listed device.
    if (id.empty()) {
        id = ReadExecuteInfo(steps.settingKey);
        LogPrint(0, "[%s:%d]localID(%s)\n", steps.trace, __LINE__, id.c_str());
    }
    // When the device is already open, it is closed and true is returned even though nothing is
    // open yet; the reopen flag marks that the device is opened again later. The camera posts no
    // timer here, because OnCameraClosed posts timer 3 when the engine reports the camera closed.
    if ((m_iLive->*steps.isOpen)()) {
        // The new choice is opened once the open device is closed.
        this->*steps.reopenPending = true;
        (m_iLive->*steps.close)();
        if (steps.reopenTimer != 0) PostToMain(WM_CLIENT_START_TIMER, steps.reopenTimer);
        return true;
    }
    DeviceList list;
    list.release = m_Library.free;
    (m_iLive->*steps.list)(&list.pairs, &list.count);
    if (!list.pairs || list.count <= 0) {
        if (steps.noDeviceText) {
            LogPrint(0, "[%s:%d]): %s\n", steps.trace, __LINE__, steps.noDeviceText);
        }
        LogPrint(0, "<<[%s:%d]\n", steps.trace, __LINE__);
        return false;
    }
    // The first listed device is the default: with a list [A, B] and a saved id C, A is opened and
    // logged as "default"; with saved id B, B is opened and logged as "set".
    const ilive::DevicePair* chosen = &list.pairs[0];
    bool stored = false;
    for (int i = 0; i < list.count; ++i) {
        if (list.pairs[i].id == id.c_str()) {
            chosen = &list.pairs[i];
            stored = true;
            break;
        }
    }
    // Only the camera shows window 0, before the open call, so the first local frame lands in a
    // visible window.
    if (steps.showLocalVideo && m_Windows) m_Windows->Show(VideoWindow(0));
    const int result = (m_iLive->*steps.open)(chosen->id);
    LogPrint(0,
             stored ? "<<[%s:%d]set(id:%s\n, name:%s) \n" : "<<[%s:%d]default(id:%s\n, name:%s) \n",
             steps.trace, __LINE__, chosen->id.c_str(), chosen->name.c_str());
    if (result != 0) {
        LogPrint(0, "[%s:%d]): %s(%s) err(%d)\n", steps.trace, __LINE__, steps.engineCall,
                 chosen->id.c_str(), result);
    }
    // Success means only that the engine's open call returned 0; the list is released when it
    // leaves scope here.
    return result == 0;
}

bool LiveClient::OpenCamera_Tencent(const std::string& wanted) {
    // A function-local static: the step table is built once, on the first call.
    static const TencentDeviceSteps kCamera{"LiveClient::OpenCamera_Tencent",
                                            "openCamera",
                                            settings::kCamera,
                                            &ilive::iLive::isOpenCamera,
                                            &ilive::iLive::closeCamera,
                                            &ilive::iLive::getCameraList,
                                            &ilive::iLive::openCamera,
                                            &LiveClient::m_CameraReopenPending,
                                            0,
                                            "未能获取到摄像头！",
                                            true};
    return OpenDevice_Tencent(kCamera, wanted);
}

bool LiveClient::OpenMic_Tencent(const std::string& wanted) {
    static const TencentDeviceSteps kMic{"LiveClient::OpenMic_Tencent",
                                         "openMic",
                                         settings::kMic,
                                         &ilive::iLive::isOpenMic,
                                         &ilive::iLive::closeMic,
                                         &ilive::iLive::getMicList,
                                         &ilive::iLive::openMic,
                                         &LiveClient::m_MicReopenPending,
                                         static_cast<int>(TencentDevice::Mic),
                                         nullptr,
                                         false};
    return OpenDevice_Tencent(kMic, wanted);
}

bool LiveClient::OpenSpeaker_Tencent(const std::string& wanted) {
    static const TencentDeviceSteps kSpeaker{"LiveClient::OpenSpeaker_Tencent",
                                             "openPlayer",
                                             settings::kSpeaker,
                                             &ilive::iLive::isOpenPlayer,
                                             &ilive::iLive::closePlayer,
                                             &ilive::iLive::getPlayerList,
                                             &ilive::iLive::openPlayer,
                                             &LiveClient::m_SpeakerReopenPending,
                                             static_cast<int>(TencentDevice::Speaker),
                                             nullptr,
                                             false};
    return OpenDevice_Tencent(kSpeaker, wanted);
}

bool LiveClient::IsOpenedCamera_Tencent() {
    return m_iLive && m_iLive->isOpenCamera();
}

void LiveClient::CloseCamera_Tencent() {
    if (m_iLive) m_iLive->closeCamera();
    if (m_Windows) m_Windows->Hide(VideoWindow(0));
    LogPrint(0, "[%s:%d]\n", PELTA_FUNC, __LINE__);
}

void LiveClient::CloseMic_Tencent() {
    if (m_iLive && m_iLive->isOpenMic()) m_iLive->closeMic();
}

void LiveClient::ClearReopenPending(int kind) {
    // Codes outside 1 to 3 match no case and change nothing; IsReopenPending answers false for
    // them.
    switch (static_cast<TencentDevice>(kind)) {
        case TencentDevice::Speaker:
            m_SpeakerReopenPending = false;
            break;
        case TencentDevice::Mic:
            m_MicReopenPending = false;
            break;
        case TencentDevice::Camera:
            m_CameraReopenPending = false;
            break;
    }
}

bool LiveClient::IsReopenPending(int kind) const {
    switch (static_cast<TencentDevice>(kind)) {
        case TencentDevice::Speaker:
            return m_SpeakerReopenPending;
        case TencentDevice::Mic:
            return m_MicReopenPending;
        case TencentDevice::Camera:
            return m_CameraReopenPending;
    }
    return false;
}

// ---- media controls ----------------------------------------------------------------------------

void LiveClient::OpenMic() {
    // Listeners never open the microphone, for either vendor.
    if (m_UserType == E_UserListener) {
        LogPrint(0, "<<[%s:%d]The user Is not need to open mic!\n", PELTA_FUNC, __LINE__);
        return;
    }
    if (m_Manufacturer == E_ManuAgora) {
        // The Agora object keeps its own user type, and a listener there stays muted even when
        // m_UserType is not the listener.
        if (m_Agora->GetUserType() != kAgoraListenerType) {
            m_Agora->MuteLocalAudio(false);
            LogPrint(0, "[%s:%d] _agora.OpenMic()\n", PELTA_FUNC, __LINE__);
        }
    } else if (m_Manufacturer == E_ManuTencent) {
        // This may close an open microphone and leave the new choice to the reopen timer instead
        // of opening at once.
        OpenMic_Tencent(std::string());
    }
}

void LiveClient::CloseMic() {
    if (m_Manufacturer == E_ManuAgora) {
        m_Agora->MuteLocalAudio(true);
    } else if (m_Manufacturer == E_ManuTencent) {
        CloseMic_Tencent();
    }
}

void LiveClient::OpenSpeaker() {
    if (m_Manufacturer == E_ManuAgora) {
        LogPrint(0, "[%s:%d]\n", PELTA_FUNC, __LINE__);
    } else if (m_Manufacturer == E_ManuTencent) {
        // On success the player volume is set to 60 again on the next frame; a failure is reported
        // to the page as getPlayerList Failed. The Agora branch only logs.
        if (OpenSpeaker_Tencent(std::string())) {
            m_PlayerVolumePending = true;
        } else {
            Event("getPlayerList", "Failed");
        }
    }
}

void LiveClient::OpenCamera() {
    LogPrint(0, ">>[%s:%d]\n", PELTA_FUNC, __LINE__);
    // The retry timer is stopped first, so at most one retry is pending and a successful open ends
    // the retries.
    platform::KillTimer(m_MainWindow, TIMER_CAMERA_RETRY);
    LogPrint(0, "[%s:%d]KillTimer()\n", PELTA_FUNC, __LINE__);
    // The camera opens only when logged in and in a room (created or joined), and never for
    // listeners.
    if (m_LoginState != E_LoginDone || m_RoomState == E_RoomNone) {
        LogPrint(0, "<<[%s:%d]user is not in room!\n", PELTA_FUNC, __LINE__);
        return;
    }
    if (m_UserType == E_UserListener) {
        LogPrint(0, "<<[%s:%d]The user Is not need to open camera!\n", PELTA_FUNC, __LINE__);
        return;
    }
    bool result = false;
    if (m_Manufacturer == E_ManuAgora) {
        result = m_Agora->OpenLocalVideo();
    } else if (m_Manufacturer == E_ManuTencent) {
        // An already open camera counts as success, so OpenCamera_Tencent is called only when the
        // camera is closed and never takes its close-and-reopen path from here.
        if (IsOpenedCamera_Tencent()) {
            LogPrint(0, "<<[%s:%d]camera is opened!\n", PELTA_FUNC, __LINE__);
            result = true;
        } else {
            LogPrint(0, "<<[%s:%d]camera is closed!\n", PELTA_FUNC, __LINE__);
            result = OpenCamera_Tencent(std::string());
        }
    }
    if (result) {
        Event("opencamera", "succ");
        return;
    }
    // Tried again every 3 s (CloseCamera, OpenCamera) until a camera opens.
    platform::SetTimer(m_MainWindow, TIMER_CAMERA_RETRY, kCameraRetryMs);
    LogPrint(0, "[%s:%d]SetTimer(3s)\n", PELTA_FUNC, __LINE__);
    Event("opencamera", "failed");
}

void LiveClient::CloseCamera() {
    if (m_Manufacturer == E_ManuAgora) {
        // Agora only mutes the outgoing video, while Tencent closes the camera and hides window 0.
        m_Agora->MuteLocalVideo(true);
    } else if (m_Manufacturer == E_ManuTencent) {
        CloseCamera_Tencent();
    }
}

void LiveClient::CloseVideoWindow() {
    if (m_Manufacturer == E_ManuAgora) {
        m_Agora->CloseLocalVideo();
    } else if (m_Manufacturer == E_ManuTencent && m_iLive) {
        m_iLive->closeCamera();
        m_iLive->closeMic();
    }
}

bool LiveClient::SetVolume(int percent) {
    bool ok = false;
    if (m_Manufacturer == E_ManuAgora) {
        agora::rtc::IRtcEngine* engine = m_Agora->GetEngine();
        void* manager = nullptr;
        if (engine &&
            engine->queryInterface(agora::rtc::AGORA_IID_AUDIO_DEVICE_MANAGER, &manager) == 0 &&
            manager) {
            auto* audio = static_cast<agora::rtc::IAudioDeviceManager*>(manager);
            // Agora's playback volume is on a 0 to 256 scale here: 50 % becomes 128 and 100 %
            // becomes 256. The device manager is released after the call whether it succeeded or
            // not.
            ok = audio->setPlaybackDeviceVolume(percent * 256 / 100) == 0;
            audio->release();
        }
    } else if (m_Manufacturer == E_ManuTencent && m_iLive) {
        // Tencent takes the percentage as it is.
        const int result = m_iLive->setPlayerVolume(static_cast<std::uint32_t>(percent));
        if (result != 0) LogPrint(0, "[%s:%d]): err(%d)\n", PELTA_FUNC, __LINE__, result);
        ok = result == 0;
    }
    if (!ok) LogPrint(0, "<<[%s:%d] failed\n", PELTA_FUNC, __LINE__);
    return ok;
}

bool LiveClient::SwitchSpeaker() {
    // During the speaker test (device 1) the Agora device list is used even when Tencent is the
    // vendor, since the tests run through the Agora object.
    if (m_Manufacturer == E_ManuAgora || m_DeviceUnderTest == 1)
        return m_Agora->Speaker().SelectDevice(std::string());
    if (m_Manufacturer == E_ManuTencent) return OpenSpeaker_Tencent(std::string());
    return false;
}

bool LiveClient::SwitchMic() {
    // Likewise the microphone test (device 2) switches the Agora microphone whatever the vendor.
    if (m_Manufacturer == E_ManuAgora || m_DeviceUnderTest == 2)
        return m_Agora->Mic().SelectDevice(std::string());
    if (m_Manufacturer == E_ManuTencent) return OpenMic_Tencent(std::string());
    return false;
}

bool LiveClient::SwitchCamera() {
    const bool inRoomWithVideo =
        m_RoomState != E_RoomNone && m_UserType != E_UserListener && !m_ListenerLocal;
    // Outside a room with video, only the camera test (device 3) may switch cameras.
    if (!inRoomWithVideo && m_DeviceUnderTest != 3) {
        LogPrint(0, "<<[%s:%d]\n", PELTA_FUNC, __LINE__);
        return false;
    }
    if (m_Manufacturer == E_ManuAgora || m_DeviceUnderTest == 3) return m_Agora->ReselectCamera();
    if (m_Manufacturer == E_ManuTencent) {
        // Tencent reports true whatever the open returns, since an open camera is only closed here
        // and reopened later.
        OpenCamera_Tencent(std::string());
        return true;
    }
    return false;
}

void LiveClient::HideLocalVideo() {
    if (m_Windows) m_Windows->Hide(VideoWindow(0));
    // The preview is stopped only when the Agora engine exists; window 0 is hidden in any case.
    if (agora::rtc::IRtcEngine* engine = m_Agora->GetEngine()) engine->stopPreview();
}

void LiveClient::MoveCameraWindow(int x, int y, int width, int height) {
    m_Agora->MovePreview(x, y, width, height);
}

// ---- frames ------------------------------------------------------------------------------------

void LiveClient::OnLiveLocalVideo(const ilive::LiveVideoFrame* frame, void* data) {
    if (!frame || !data) {
        LogPrint(0, "[%s:%d]video_frame is null\n", PELTA_FUNC, __LINE__);
        return;
    }
    // The data is the pointer Init passed to the engine and is used as it is, without the Alive
    // check the room callbacks make.
    auto* live = static_cast<LiveClient*>(data);
    live->SetLocalVideo(frame);
    live->ApplyPendingPlayerVolume();
}

void LiveClient::SetLocalVideo(const ilive::LiveVideoFrame* frame) {
    // Outside listener mode the frame is drawn under the lock; the listener branch below runs
    // without it.
    if (!m_ListenerLocal) {
        std::lock_guard<std::mutex> lock(m_VideoLock);
        if (!m_pRootView) return;
        const WindowHandle first = m_VideoWindows.empty() ? 0 : m_VideoWindows[0];
        bool drawn = m_pRootView->doRender(frame);
        // A failed render of a bound view means its camera view was removed; it is set again for
        // the frame's identifier and the frame drawn once more.
        if (!drawn && m_RootViewBound) {
            // The view goes when the camera closes; the reopened camera gets it back.
            m_pRootView->setView(frame->identifier, ilive::VIDEO_SRC_CAMERA, ViewRecord(first),
                                 false);
            drawn = m_pRootView->doRender(frame);
        }
        // The observer is called under m_VideoLock, so it must not call back into methods that
        // take that lock.
        if (drawn && m_FrameShown) m_FrameShown(first);
        return;
    }
    // A listener sends no picture and no sound.
    LogPrint(0, "[%s:%d]The user is listener\n", PELTA_FUNC, __LINE__);
    // Each local frame that arrives in listener mode closes the Tencent camera and microphone
    // again and mutes Agora.
    CloseVideoWindow();
    m_Agora->MuteLocalVideo(true);
    m_Agora->MuteLocalAudio(true);
}

void LiveClient::ApplyPendingPlayerVolume() {
    // The flag starts true, so the first frames after start set the volume; a failed call leaves
    // it set and the next frame tries again.
    if (!m_PlayerVolumePending || !m_iLive) return;
    if (m_iLive->setPlayerVolume(kPlayerVolume) == 0) {
        m_PlayerVolumePending = false;
        LogPrint(0, "[%s:%d] setPlayerVolume[60]\n", PELTA_FUNC, __LINE__);
    }
}

void LiveClient::OnLiveRemoteVideo(const ilive::LiveVideoFrame* frame, void* data) {
    if (!frame || !data) {
        LogPrint(0, "[%s:%d]video_frame is null\n", PELTA_FUNC, __LINE__);
        // A null frame with a live object still goes on to SetRemoteVideo, which logs and returns;
        // only a missing object stops here.
        if (!data) return;
    }
    auto* live = static_cast<LiveClient*>(data);
    live->SetRemoteVideo(frame);
    live->ApplyPendingPlayerVolume();
}

// Among the four video windows, the first hidden one with the smallest top edge (compared
// unsigned); 0 when all are shown. Called with m_VideoLock held.
platform::WindowHandle LiveClient::PickHiddenWindow() {
    // Window 0 counts too: once the local window is hidden, a remote user can take it.
    if (!m_Windows) return 0;
    WindowHandle chosen = 0;
    unsigned chosenTop = 0;
    for (WindowHandle window : m_VideoWindows) {
        if (!window || m_Windows->IsVisible(window)) continue;
        // The unsigned cast puts windows above the screen origin last: a top of -10 becomes
        // 4294967286 and loses to a top of 200.
        const unsigned top = static_cast<unsigned>(m_Windows->ScreenTop(window));
        if (!chosen || top < chosenTop) {
            chosen = window;
            chosenTop = top;
        }
    }
    return chosen;
}

// Frames of the engine's remote video thread. The binding of a view to a window, the
// round-robin index and the remote window map are kept consistent by m_VideoLock, so frames
// that arrive on several threads at once bind one view at a time.
void LiveClient::SetRemoteVideo(const ilive::LiveVideoFrame* frame) {
    if (!frame) {
        LogPrint(0, "[%s:%d]): video_frame is NULL\n", PELTA_FUNC, __LINE__);
        return;
    }
    std::lock_guard<std::mutex> lock(m_VideoLock);
    const ilive::String& id = frame->identifier;
    // A user already shown by one of the three views is drawn there, with no new binding.
    for (size_t i = 0; i < m_RemoteRootViews.size(); ++i) {
        ilive::iLiveRootView* view = m_RemoteRootViews[i];
        if (view && view->hasView(id, ilive::VIDEO_SRC_CAMERA)) {
            if (view->doRender(frame) && m_FrameShown) m_FrameShown(m_RemoteViewWindows[i]);
            return;
        }
    }
    // A new user takes the view at the round-robin index, which drops whoever that view showed;
    // the fourth new user reuses view 0 after views 0, 1 and 2.
    const size_t index = static_cast<size_t>(m_RoundRobin);
    ilive::iLiveRootView* view = m_RemoteRootViews[index];
    if (!view) return;
    view->uninit();
    // The slot records no window until a new bind succeeds, so the observer and ReplaceVideoWindow
    // never see a window the view has left.
    m_RemoteViewWindows[index] = 0;
    const WindowHandle window = PickHiddenWindow();
    if (window && view->init(window)) {
        m_RemoteViewWindows[index] = window;
        // The view is cleared before the new user is set, so each remote view shows one user.
        view->removeAllViews(true);
        view->setView(id, ilive::VIDEO_SRC_CAMERA, ViewRecord(window), false);
        m_RemoteWindows.emplace(id.c_str(), window);
        if (m_Windows) m_Windows->Show(window);
        // The index advances only after a successful bind; after a failure the same user's next
        // frame retries the same view.
        m_RoundRobin = (m_RoundRobin + 1) % static_cast<int>(m_RemoteRootViews.size());
        LogPrint(0, "[%s:%d]userID(%s) ShowWindow\n", PELTA_FUNC, __LINE__, id.c_str());
    } else {
        LogPrint(0, "[%s:%d]): userID(%s) init view is failed! or wnd(%d) is null\n", PELTA_FUNC,
                 __LINE__, id.c_str(), static_cast<int>(window));
    }
    // The frame is rendered even after a failed bind; the observer then gets 0 as the window.
    if (view->doRender(frame) && m_FrameShown) m_FrameShown(m_RemoteViewWindows[index]);
}

// ---- room callbacks ----------------------------------------------------------------------------

void LiveClient::OnMemStatusChange(int event, const ilive::String* identifiers, int count,
                                   void* data) {
    LiveClient* live = Alive(data);
    if (!live) {
        LogPrint(0, "<-[%s:%d]): pLive is null!\n", PELTA_FUNC, __LINE__);
        return;
    }
    // A null identifier list is treated as empty. Only camera-closed events act; camera-opened
    // ones are just logged.
    for (int i = 0; identifiers && i < count; ++i) {
        const char* id = identifiers[i].c_str();
        LogPrint(0, "->[%s:%d]eventID(%d), uid(%s)\n", PELTA_FUNC, __LINE__, event, id);
        if (event == ilive::EVENT_CAMERA_OPENED) {
            LogPrint(0, "->[%s:%d]UID(%s) opened camera\n", PELTA_FUNC, __LINE__, id);
        } else if (event == ilive::EVENT_CAMERA_CLOSED) {
            LogPrint(0, "->[%s:%d]UID(%s) closed camera\n", PELTA_FUNC, __LINE__, id);
            live->OnCameraClosed(id);
        }
    }
}

void LiveClient::OnCameraClosed(const std::string& identifier) {
    // With Agora, any camera-closed event closes the local Agora video, whoever closed the camera.
    if (m_Manufacturer == E_ManuAgora) {
        m_Agora->CloseLocalVideo();
        return;
    }
    if (m_Manufacturer != E_ManuTencent) return;
    const bool local = identifier == m_UserId;
    WindowHandle hide = 0;
    {
        std::lock_guard<std::mutex> lock(m_VideoLock);
        ilive::iLiveRootView* view = nullptr;
        if (local) {
            view = m_pRootView;
        } else {
            for (ilive::iLiveRootView* remote : m_RemoteRootViews) {
                if (remote && remote->hasView(identifier.c_str(), ilive::VIDEO_SRC_CAMERA)) {
                    view = remote;
                    break;
                }
            }
        }
        // While a camera reopen is pending, no view is cleared for anyone, so the reopened camera
        // draws into the same view and window.
        if (view && !m_CameraReopenPending) {
            view->removeAllViews(true);
            auto it = m_RemoteWindows.find(identifier);
            if (it != m_RemoteWindows.end()) {
                hide = it->second;
                m_RemoteWindows.erase(it);
            }
        }
    }
    // The window is hidden after the lock is released. The local user normally has no entry in the
    // remote map, so window 0 is not hidden here.
    if (hide && m_Windows) m_Windows->Hide(hide);
    if (local && m_CameraReopenPending) {
        // The local camera close that OpenDevice_Tencent caused starts timer 3 here, which opens
        // the camera again.
        PostToMain(WM_CLIENT_START_TIMER, static_cast<std::intptr_t>(TencentDevice::Camera));
    }
}

void LiveClient::OnRoomQuality(const ilive::iLiveRoomStatParam& report, void* data) {
    LiveClient* live = Alive(data);
    if (!live) return;
    const int send = Percent(report.sendKbps);
    const int receive = Percent(report.recvKbps);
    // The share of the first counter in the second; nothing to share when the second is 0.
    int ratio = 0;
    // With no packets counted, the share stays 0 rather than dividing by zero; for example 5 of
    // 200 gives 2.5, stored as 2.
    if (report.totalPackets != 0) {
        const float share = static_cast<float>(report.lostPackets) /
                            static_cast<float>(report.totalPackets) * 100.0f;
        ratio = std::clamp(static_cast<int>(share), 0, 100);
    }
    if ((send >= 1 && send <= 20) || (receive >= 1 && receive <= 20)) {
        // The logged rates are rebuilt from the percentages, so they are approximate: 10 % prints
        // as 30.00. Percentages of 0 are not logged.
        LogPrint(0, "[%s:%d]): network speed is not good! send(%0.2f kbps), recv(%0.2f kbps)\n",
                 PELTA_FUNC, __LINE__, send * kPercentOfMark / 100.0,
                 receive * kPercentOfMark / 100.0);
    }
    RoomQuality quality;
    // The assert keeps the copy below within the report: the bytes from sendKbps onward are copied
    // into RoomQuality, and three fields are then overwritten with the computed values.
    static_assert(sizeof(ilive::iLiveRoomStatParam) >=
                  offsetof(ilive::iLiveRoomStatParam, sendKbps) + sizeof(RoomQuality));
    std::memcpy(
        &quality,
        reinterpret_cast<const char*>(&report) + offsetof(ilive::iLiveRoomStatParam, sendKbps),
        sizeof quality);
    quality.upload = send;
    quality.download = receive;
    // The packet-loss share goes into the cpu field.
    quality.cpu = ratio;
    // The record travels as the message's payload, so nothing in the report is used after this
    // callback returns.
    platform::PostMessage(live->m_MainWindow, WM_CLIENT_ROOM_QUALITY, 0, 0,
                          std::make_unique<platform::RecordPayload<RoomQuality>>(quality));
}

void LiveClient::OnRoomDisconnect(int code, const char* desc, void* data) {
    LiveClient* live = Alive(data);
    if (!live) {
        LogPrint(0, "[%s:%d]): pThis is null\n", PELTA_FUNC, __LINE__);
        return;
    }
    LogPrint(0, "[%s:%d] in->errorinfo(%s)\n", PELTA_FUNC, __LINE__, desc ? desc : "");
    (void)code;
    // The code is ignored; the main window handles the disconnect from the posted message.
    live->PostToMain(WM_CLIENT_NETWORK_DOWN);
}
