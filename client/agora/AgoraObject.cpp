/*
 * Drives one engine for the object's life. Construction takes an engine from the given or loaded
 * factory and initialises it with m_Handler and the app id. Only after success does it pass the
 * engine to the log setup, the device managers and the handler; otherwise m_Engine stays null and
 * engine methods return false or skip their engine calls. Pictures are tracked in m_Slots (uid to
 * window) and m_Pool (registered windows), and remote video goes to the hidden pool window highest
 * on screen. Methods take the recursive m_Lock, so one locked method can call another, such as
 * JoinChannel calling MuteLocalAudio and AttachPreview.
 */
#include "AgoraObject.h"

#include "AgoraLibrary.h"
#include "AgoraParameters.h"
#include "common/FileLocations.h"
#include "common/Log.h"
#include "common/Utils.h"
#include "platform/Dialogs.h"
#include "platform/System.h"

using agora::rtc::RENDER_MODE_FIT;
using agora::rtc::RENDER_MODE_HIDDEN;

namespace {

const char* TrueFalse(bool value) {
    return value ? "true" : "false";
}

// A canvas with window 0 unbinds the uid's picture; CloseLocalVideo and RemoveRemoteVideo use it
// that way.
agora::rtc::VideoCanvas Canvas(platform::WindowHandle window, int mode, unsigned uid) {
    agora::rtc::VideoCanvas canvas{};
    canvas.view = window;
    canvas.renderMode = mode;
    canvas.uid = uid;
    canvas.priv = nullptr;
    return canvas;
}

}  // namespace

CAgoraObject::CAgoraObject(std::unique_ptr<IAgoraWindows> windows, PFN_createAgoraRtcEngine factory)
    : m_AppId(kAgoraAppId), m_Windows(windows ? std::move(windows) : CreateQtAgoraWindows()) {
    // uid -1 marks "no local video", which CloseLocalVideo checks before searching slots.
    m_Local = VideoSlot{-1, 0, true, false};
    m_UserType = 0;

    agora::rtc::IRtcEngine* engine = nullptr;
    if (!factory) factory = agora_client::LoadAgoraFactory();
    if (factory) engine = factory();
    if (engine) {
        agora::rtc::RtcEngineContext context{};
        context.eventHandler = &m_Handler;
        context.appId = m_AppId.c_str();
        // The engine keeps &m_Handler, so the destructor releases the engine before it clears the
        // handler.
        const int result = engine->initialize(context);
        if (result != 0) {
            LogPrint(0, "[%s:%d]): initialize failed(%d)!\n", PELTA_FUNC, __LINE__, result);
            // A failed initialise releases the half-made engine, so no manager or handler ever
            // sees it.
            engine->release(true);
            engine = nullptr;
        }
    } else {
        LogPrint(0, "[%s:%d]): no Agora engine!\n", PELTA_FUNC, __LINE__);
    }
    m_Engine = engine;
    if (m_Engine) {
        SetLogFile("./");
        m_Speaker.Init(m_Engine);
        m_Mic.Init(m_Engine);
        m_Camera.Init(m_Engine);
        m_Handler.SetEngine(m_Engine);
    }
    // Made whether or not an engine exists; it may be 0 (e.g. off the GUI thread), and
    // AttachPreview then fails for a null target.
    m_FallbackWindow = m_Windows->CreateFallbackWindow();
}

CAgoraObject::~CAgoraObject() {
    // Runs before the lock is taken: the test thread takes m_Lock, so waiting for it while holding
    // the lock would block both threads.
    StopMicTest();
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (m_Engine) {
        m_Engine->stopPreview();
        m_Engine->leaveChannel();
    }
    // StopPreview also parks the fallback window and destroys the face tip.
    if (m_Camera.IsPreviewing()) StopPreview();
    if (m_FallbackWindow) m_Windows->Destroy(m_FallbackWindow);
    m_FallbackWindow = 0;
    DestroyFaceTip();
    m_Mic.StopRecord();
    m_Speaker.Stop();
    // The managers let go of their interfaces while the engine still stands behind them.
    m_Camera.Close();
    m_Mic.Close();
    m_Speaker.Close();
    if (m_Engine) {
        m_Engine->release(false);  // no callback arrives once this returns
        m_Engine = nullptr;
    }
    // Cleared only after release, when no more callbacks can reach the handler.
    m_Handler.SetEngine(nullptr);
    m_Pool.clear();
    m_Slots.clear();
    m_ChannelName.clear();
    m_Handler.DestroyCascade();
    m_AppId.clear();
}

// ---- wiring ------------------------------------------------------------------------------------

void CAgoraObject::SetMainWindow(WindowHandle window) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_MainWindow = window;
    m_Handler.SetMainWindow(window);
}

platform::WindowHandle CAgoraObject::GetMainWindow() const {
    return m_Handler.GetMainWindow();
}

void CAgoraObject::SetVideoWindows(const std::vector<WindowHandle>& windows) {
    for (WindowHandle window : windows) AddVideoWindow(window);
}

void CAgoraObject::ReplaceVideoWindow(WindowHandle old, WindowHandle now) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // A null old handle or no change does nothing.
    if (!old || old == now) return;
    for (WindowHandle& window : m_Pool) {
        if (window == old) window = now;
    }
    for (VideoSlot& slot : m_Slots) {
        if (slot.window != old) continue;
        slot.window = now;
        // Only occupied remote slots with a positive uid are rebound in the engine; free and local
        // slots just take the new handle.
        if (!slot.free && !slot.local && slot.uid > 0 && m_Engine)
            m_Engine->setupRemoteVideo(
                Canvas(now, RENDER_MODE_FIT, static_cast<unsigned>(slot.uid)));
    }
    if (m_Local.window == old) m_Local.window = now;
    if (m_PreviewTarget == old) {
        m_PreviewTarget = now;
        // The preview restarts on the new window only while the camera is previewing.
        if (m_Camera.IsPreviewing()) m_Camera.StartPreview(now);
    }
}

void CAgoraObject::AddVideoWindow(WindowHandle window) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // The new slot gets uid 0, not -1; AssignSlot still takes it because it is free, except slot
    // 0, which is kept for local video.
    m_Slots.push_back(VideoSlot{0, window, true, false});
    m_Pool.push_back(window);
}

// ---- engine ------------------------------------------------------------------------------------

bool CAgoraObject::SetLogFile(const std::string& dir) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (!m_Engine) return false;
    // A non-empty dir is joined directly to the file name, so it must end with a separator.
    std::string folder = dir;
    if (folder.empty()) {
        const std::string agoraLog = files::PeltaFolderPath(files::PeltaFolder::AgoraLog);
        if (agoraLog.empty()) return false;
        folder = agoraLog + "/";
        CreateFolderPath(folder);
    }
    const std::string path = folder + "AgoraSDK.log";
    AgoraParameters parameters(m_Engine);
    if (!parameters) return false;
    // When conversion fails, the unconverted path is passed to the engine instead.
    char converted[AgoraParameters::kTextArea] = {};
    const bool convertedOk =
        parameters->convertPath(path.c_str(), converted, sizeof converted) == 0;
    return parameters->setString("rtc.log_file", convertedOk ? converted : path.c_str()) == 0;
}

bool CAgoraObject::JoinChannel(const std::string& channelName) {
    LogPrint(0, "->[%s:%d]chn(%s), uid(%u)\n", PELTA_FUNC, __LINE__, channelName.c_str(), 0u);
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (!m_Engine) {
        LogPrint(0, "<-[%s:%d]): failed! chn(%s), uid(%u)\n", PELTA_FUNC, __LINE__,
                 channelName.c_str(), 0u);
        return false;
    }
    m_Engine->setVideoProfile(kAgoraVideoProfile, false);
    const bool audioTest = m_AudioTestRunning.load();
    // Listener or mic test: slot 0 is hidden and both streams muted, then the test unmutes audio
    // only, so the test sends sound without video.
    if (m_UserType == kAgoraListenerType || audioTest) {
        if (!m_Slots.empty()) m_Windows->Hide(m_Slots[0].window);
        MuteLocalAudio(true);
        MuteLocalVideo(true);
        if (audioTest) MuteLocalAudio(false);
    } else {
        m_Engine->enableVideo();
        m_Engine->publishLocalVideo();
        MuteLocalAudio(false);
        MuteLocalVideo(false);
        // With no slots the target is 0, and AttachPreview falls back to the fallback window.
        AttachPreview(m_Slots.empty() ? 0 : m_Slots[0].window, 0);
    }
    const int result = m_Engine->joinChannel(nullptr, channelName.c_str(), nullptr, 0);
    if (result == 0) {
        // The channel name is kept only when joinChannel returned 0.
        m_ChannelName = channelName;
        LogPrint(0, "<-[%s:%d](: succ! chn(%s), uid(%u)\n", PELTA_FUNC, __LINE__,
                 channelName.c_str(), 0u);
        return true;
    }
    LogPrint(0, "<-[%s:%d]): failed! chn(%s), uid(%u)\n", PELTA_FUNC, __LINE__, channelName.c_str(),
             0u);
    return false;
}

void CAgoraObject::SetUserType(int type) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_UserType = type;
    // The type is stored even without an engine, so a later JoinChannel sees it.
    if (!m_Engine) return;
    m_Engine->setVideoProfile(kAgoraVideoProfile, false);
    if (type == kAgoraListenerType) {
        m_Engine->setupLocalVideo(Canvas(0, RENDER_MODE_FIT, 0));
        MuteLocalAudio(true);
        MuteLocalVideo(true);
    } else if (type != 0) {
        m_Engine->enableVideo();
        m_Engine->publishLocalVideo();
        MuteLocalAudio(false);
        MuteLocalVideo(false);
        AttachPreview(m_Slots.empty() ? 0 : m_Slots[0].window, 0);
    }
}

int CAgoraObject::MuteLocalAudio(bool mute) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    AgoraParameters parameters(m_Engine);
    // Without an engine this returns -7 and leaves m_AudioMuted unchanged; the flag follows only a
    // successful call.
    const int result = parameters.SetParameters(
        "{\"rtc.audio.mute_me\":%s,\"che.audio.mute_me\":%s}", TrueFalse(mute), TrueFalse(mute));
    if (result == 0) m_AudioMuted = mute;
    return result;
}

int CAgoraObject::MuteLocalVideo(bool mute) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    AgoraParameters parameters(m_Engine);
    // The second key takes the opposite value: mute=true sends "che.video.local.send":false.
    const int result =
        parameters.SetParameters("{\"rtc.video.mute_me\":%s,\"che.video.local.send\":%s}",
                                 TrueFalse(mute), TrueFalse(!mute));
    if (result == 0) m_VideoMuted = mute;
    return result;
}

bool CAgoraObject::OpenLocalVideo() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // A listener reports success without unmuting video.
    if (m_UserType == kAgoraListenerType) return true;
    return MuteLocalVideo(false) == 0;
}

// ---- video slots
// ---------------------------------------------------------------------------------

int CAgoraObject::FindSlot(int uid) const {
    // The first slot with the uid wins; searching for -1 would find any free slot, so callers
    // never pass -1.
    for (size_t i = 0; i < m_Slots.size(); ++i) {
        if (m_Slots[i].uid == uid) return static_cast<int>(i);
    }
    return -1;
}

bool CAgoraObject::SetupLocalVideo(unsigned uid) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // Slot 0 becomes the local picture and m_Local takes its window; with no slots, m_Local keeps
    // its old window, and Show on 0 does nothing.
    if (!m_Slots.empty()) {
        VideoSlot& first = m_Slots[0];
        first.uid = static_cast<int>(uid);
        first.free = false;
        first.local = true;
        m_Local.window = first.window;
    }
    m_Local.uid = static_cast<int>(uid);
    m_Local.free = false;
    m_Local.local = true;
    m_Windows->Show(m_Local.window);
    m_Windows->Update(m_Local.window);
    return true;
}

void CAgoraObject::CloseLocalVideo() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (m_Local.uid == -1) return;  // no local video: a free slot is not it
    const int index = FindSlot(m_Local.uid);
    if (index < 0) return;
    // The slot's window is kept, so the slot can be reused later.
    m_Windows->Hide(m_Local.window);
    m_Slots[static_cast<size_t>(index)].free = true;
    m_Slots[static_cast<size_t>(index)].uid = -1;
    m_Local.uid = -1;
    m_Local.free = true;
    if (m_Engine) m_Engine->setupLocalVideo(Canvas(0, RENDER_MODE_FIT, 0));
}

void CAgoraObject::ResetVideoSlots() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // The local flag on slots stays set, so AssignSlot keeps skipping a slot once used for local
    // video.
    m_Local.uid = -1;
    m_Local.free = true;
    for (VideoSlot& slot : m_Slots) {
        m_Windows->Hide(slot.window);
        m_Windows->Update(slot.window);
        slot.uid = -1;
        slot.free = true;
    }
}

void CAgoraObject::AssignSlot(unsigned uid) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    const int wanted = static_cast<int>(uid);
    for (size_t i = 0; i < m_Slots.size(); ++i) {
        VideoSlot& slot = m_Slots[i];
        // Example: slots {0,A},{0,B} free and uid 7 → index 0 is skipped, index 1 becomes {7,B}. A
        // slot that already holds the uid is reused first, if it comes earlier.
        if (slot.uid == wanted || (slot.free && !slot.local && i != 0)) {
            slot.free = false;
            slot.uid = wanted;
            return;
        }
    }
    // With no match a slot with window 0 is appended; SetupRemoteVideo then gives it a pool
    // window.
    m_Slots.push_back(VideoSlot{wanted, 0, false, false});
}

void CAgoraObject::RemoveRemoteVideo(unsigned uid) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    const int index = FindSlot(static_cast<int>(uid));
    if (index < 0) return;
    VideoSlot& slot = m_Slots[static_cast<size_t>(index)];
    // The engine unbinds the uid; hiding the window returns it to the pool, because
    // ChoosePoolWindow skips visible windows only.
    if (m_Engine) m_Engine->setupRemoteVideo(Canvas(0, RENDER_MODE_HIDDEN, uid));
    m_Windows->Invalidate(slot.window);
    m_Windows->Hide(slot.window);
    slot.free = true;
    slot.uid = -1;
}

platform::WindowHandle CAgoraObject::ChoosePoolWindow() {
    WindowHandle chosen = 0;
    unsigned chosenTop = 0;
    for (WindowHandle window : m_Pool) {
        // Null and visible windows are skipped, since a visible window already shows a picture;
        // with none left the result is 0.
        if (!window || m_Windows->IsVisible(window)) continue;
        // Compared unsigned, as the screen coordinate has always been compared here.
        const unsigned top = static_cast<unsigned>(m_Windows->ScreenTop(window));
        // Example: tops 120 and -10 → -10 becomes 4294967286, so the window at 120 is chosen; on
        // ties the earlier pool entry stays.
        if (!chosen || top < chosenTop) {
            chosen = window;
            chosenTop = top;
        }
    }
    return chosen;
}

bool CAgoraObject::SetupRemoteVideo(unsigned uid) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // Removing first hides the uid's previous window, so it can be chosen again below.
    RemoveRemoteVideo(uid);
    AssignSlot(uid);
    const int index = FindSlot(static_cast<int>(uid));
    if (index < 0) return false;
    // May be 0 when every pool window is visible; the engine is then given a canvas with no view.
    const WindowHandle window = ChoosePoolWindow();
    m_Slots[static_cast<size_t>(index)].window = window;
    // Keeps two uids from sharing one window: other slots holding it lose it.
    ResetSameWindow(uid, window);
    if (m_Engine) m_Engine->setupRemoteVideo(Canvas(window, RENDER_MODE_FIT, uid));
    m_Windows->Show(window);
    m_Windows->Update(window);
    return true;
}

void CAgoraObject::ResetSameWindow(unsigned uid, WindowHandle window) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (!window) return;
    for (VideoSlot& slot : m_Slots) {
        if (slot.uid == static_cast<int>(uid) || slot.window != window) continue;
        slot.window = 0;
        LogPrint(0, "[%s:%d]Reset UID(%u)'s hwnd is null!\n", PELTA_FUNC, __LINE__,
                 static_cast<unsigned>(slot.uid));
    }
}

// ---- preview
// -------------------------------------------------------------------------------------

bool CAgoraObject::AttachPreview(WindowHandle window, WindowHandle parent) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (!m_Engine) return false;
    // Set before the fallback check, so a failure leaves the target 0.
    m_PreviewTarget = window;
    m_Engine->enableVideo();
    if (!window) {
        if (!m_Windows->Exists(m_FallbackWindow)) {
            m_Windows->MessageBox("）：视频窗口无效！", "错误！", platform::MB_ICONERROR);
            return false;
        }
        // The fallback window becomes a child of `parent` (a top-level window when parent is 0)
        // and is the target from then on.
        m_Windows->SetParent(m_FallbackWindow, parent);
        m_PreviewTarget = m_FallbackWindow;
    }
    m_Windows->Show(m_PreviewTarget);
    // Placing the tip also hides it until ShowFaceTip draws text again.
    if (m_FaceTip) m_Windows->PlaceFaceTip(m_FaceTip, m_PreviewTarget);
    return m_Camera.StartPreview(m_PreviewTarget);
}

void CAgoraObject::StopPreview() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Windows->Hide(m_PreviewTarget);
    m_Camera.StopPreview();
    // The fallback window is detached back to a top-level window and hidden, ready for the next
    // null target.
    m_Windows->SetParent(m_FallbackWindow, 0);
    m_Windows->Hide(m_FallbackWindow);
    DestroyFaceTip();
}

void CAgoraObject::MovePreview(int x, int y, int width, int height) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Windows->Move(m_PreviewTarget, x, y, width, height);
}

bool CAgoraObject::ReselectCamera() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (!m_Engine) return false;
    // Video is disabled here; AttachPreview enables it again after the camera is chosen.
    m_Engine->disableVideo();
    m_Camera.SelectDevice(std::string());
    return AttachPreview(m_PreviewTarget, 0);
}

// ---- face tip
// ------------------------------------------------------------------------------------

const char* CAgoraObject::FaceTipText(int code) {
    // Codes outside the five cases give an empty text.
    switch (code) {
        case E_FaceTooDark:
            return "光线过暗，请检查";
        case E_FaceTooBright:
            return "光线过亮，请检查";
        case E_FaceNotFound:
            return "未检测到人脸";
        case E_FaceFound:
            return "人脸检测正常";
        case E_FaceNotCentred:
            return "人脸未居中";
        default:
            return "";
    }
}

bool CAgoraObject::ShowFaceTip(const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // A listener keeps no visible tip, and no tip is created for one.
    if (m_UserType == kAgoraListenerType) {
        if (m_FaceTip) m_Windows->Hide(m_FaceTip);
        return false;
    }
    if (!m_FaceTip) {
        // A target that no longer exists gives 0, so the tip is made as a top-level window.
        const WindowHandle target = m_Windows->Exists(m_PreviewTarget) ? m_PreviewTarget : 0;
        m_FaceTip = m_Windows->CreateFaceTip(target);
        if (!m_FaceTip) {
            m_Windows->MessageBox("):创建提示窗口失败!", "警告", platform::MB_ICONWARNING);
            return false;
        }
    }
    m_Windows->ShowFaceTip(m_FaceTip, text);
    return true;
}

void CAgoraObject::DestroyFaceTip() {
    // Takes no lock; its callers (the destructor, StopPreview) already hold m_Lock.
    if (!m_FaceTip) return;
    m_Windows->DestroyFaceTip(m_FaceTip);
    m_FaceTip = 0;
}
