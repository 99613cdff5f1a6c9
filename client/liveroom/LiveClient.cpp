// LiveClient's core: construction and teardown, the login, room, manufacturer and user type
// state machines, and the room-service requests wrapped with their checks and events.
#include "LiveClient.h"

#include <cstdlib>
#include <set>

#include "client/shell/AppMessages.h"
#include "common/Log.h"

LiveClient* gpLiveClient = nullptr;

void DestroyLiveClient() {
    LiveClient* live = gpLiveClient;
    gpLiveClient = nullptr;
    delete live;
}

namespace {

// Trace names of the operations whose lines are logged from inside the room-service steps.
constexpr char kTraceLogin[] = "LiveClient::sxbLogin";
constexpr char kTraceSwitching[] = "<<[%s:%d]Switching manufacturer, do nothing!\n";

// The living objects, for the engine's answers that may arrive after an object is gone.
std::mutex g_aliveLock;
std::set<const LiveClient*>& AliveSet() {
    static auto* alive = new std::set<const LiveClient*>;
    return *alive;
}

}  // namespace

LiveClient* LiveClient::Alive(void* data) {
    if (!data) return nullptr;
    std::lock_guard<std::mutex> lock(g_aliveLock);
    auto* live = static_cast<LiveClient*>(data);
    return AliveSet().count(live) ? live : nullptr;
}

const char* LiveClient::ManufacturerName(int code) {
    switch (code) {
        case E_ManuAgora:
            return "AGORE";
        case E_ManuTencent:
            return "TENCENT";
        default:
            return "";
    }
}

LiveClient::LiveClient() : LiveClient(Setup{}) {}

LiveClient::LiveClient(Setup setup)
    : m_Agora(std::make_unique<CAgoraObject>(std::move(setup.agoraWindows), setup.agoraFactory)),
      m_RoomService(setup.roomService ? RoomServiceClient(*setup.roomService)
                                      : RoomServiceClient()),
      m_Windows(std::move(setup.windows)) {
    std::lock_guard<std::mutex> lock(g_aliveLock);
    AliveSet().insert(this);
}

LiveClient::~LiveClient() {
    LiveQuitRoom();
    // No quit completion reaches an object that is going away: the logout goes out now instead
    // of waiting for one, so the room service hears of it.
    m_RoomState = E_RoomNone;
    if (m_LoginState == E_LoginDone) sxbLogout();
    if (m_iLive) {
        // No frame callback runs once these return.
        m_iLive->setLocalVideoCallBack(nullptr, nullptr);
        m_iLive->setRemoteVideoCallBack(nullptr, nullptr);
    }
    {
        std::lock_guard<std::mutex> lock(g_aliveLock);
        AliveSet().erase(this);
    }
    std::lock_guard<std::mutex> lock(m_VideoLock);
    if (m_pRootView) {
        m_pRootView->uninit();
        m_pRootView->destroy();
        m_pRootView = nullptr;
    }
    for (ilive::iLiveRootView*& view : m_RemoteRootViews) {
        if (!view) continue;
        view->uninit();
        view->destroy();
        view = nullptr;
    }
    m_Agora.reset();
}

// ---- helpers -----------------------------------------------------------------------------------

void LiveClient::Event(const std::string& name, const std::string& value) {
    if (m_EventSink) m_EventSink(name, value);
}

void LiveClient::SendRoomCreatedEvents() {
    Event("CreateRoom", "OK" + std::to_string(m_RoomNumber));
    char info[512];
    std::snprintf(info, sizeof info, "{\"roomid\":\"%d\",\"uid\":\"%s\"}", m_RoomNumber,
                  m_UserId.c_str());
    Event("setttroominfo", info);
}

bool LiveClient::PostToMain(std::uint32_t id, std::intptr_t wParam, std::intptr_t lParam) {
    return platform::PostMessage(m_MainWindow, id, wParam, lParam);
}

bool LiveClient::PostTextToMain(std::uint32_t id, const std::string& text) {
    return platform::PostText(m_MainWindow, id, 0, text);
}

bool LiveClient::CallFailedWithoutEngine(const char* request) {
    if (m_iLive) return false;
    LogPrint(0, "[%s:%d]): no Tencent engine for %s!\n", PELTA_FUNC, __LINE__, request);
    return true;
}

int LiveClient::EffectiveManufacturer() const {
    return (m_Manufacturer == E_ManuAgora) != m_SwitchingManufacturer ? E_ManuAgora : E_ManuTencent;
}

void LiveClient::switchLoginState(int state) {
    LogPrint(0, "[%s:%d] state = %d\n", PELTA_FUNC, __LINE__, state);
    m_LoginState = state;
    if (state == E_LoginDone) LogPrint(0, "[%s:%d]Login\n", PELTA_FUNC, __LINE__);
}

// ---- login -------------------------------------------------------------------------------------

void LiveClient::sxbLogin(std::string id, std::string password) {
    RoomSteps<LoginResult> steps;
    steps.before = [&] {
        m_LogoutAfterQuit = false;
        if (m_LoginState == E_LoginDone) {
            Event("LogIn", "AlreadyIn");
            return false;
        }
        if (m_LoginState == E_LoginPending) {
            LogPrint(0, "<<[%s:%d]Loinging!\n", kTraceLogin, __LINE__);
            return false;
        }
        SwitchUserType(GetSavedUserType());
        m_LoginState = E_LoginPending;
        m_UserId = id;
        m_Password = password;
        ClearRemoteVideo();
        return true;
    };
    steps.after = [&](const LoginResult& result) {
        if (result.ok()) {
            m_UserSig = result.userSig;
            m_Token = result.token;
            iLiveLogin();
            return;
        }
        switchLoginState(E_LoginNone);
        Event("LogIn", "ErrorServer");
    };
    m_RoomService.Login(id, password, steps);
}

void LiveClient::sxbLogout() {
    RoomSteps<RoomServiceResult> steps;
    steps.before = [&] {
        if (m_LoginState != E_LoginDone) {
            Event("LogOut", "NotIn");
            return false;
        }
        if (m_RoomState != E_RoomNone) {
            // The logout follows when the quit completes.
            m_LogoutAfterQuit = true;
            LiveQuitRoom();
            return false;
        }
        return true;
    };
    steps.after = [&](const RoomServiceResult& result) {
        if (result.ok()) {
            iLiveLogout();
            return;
        }
        switchLoginState(E_LoginNone);
        Event("Logout", "ErrorServer");
    };
    m_RoomService.Logout(m_Token, steps);
}

void LiveClient::iLiveLogout() {
    if (m_SwitchingManufacturer) {
        LogPrint(0, kTraceSwitching, PELTA_FUNC, __LINE__);
        return;
    }
    if (m_Manufacturer == E_ManuAgora) {
        OniLiveLogoutSuccess(this);
        return;
    }
    if (m_Manufacturer != E_ManuTencent) return;
    if (CallFailedWithoutEngine("logout")) {
        OniLiveLogoutError(-1, "no Tencent engine", this);
        return;
    }
    m_iLive->logout(&LiveClient::OniLiveLogoutSuccess, &LiveClient::OniLiveLogoutError, this);
}

void LiveClient::OniLiveLoginSuccess(void* data) {
    LiveClient* live = Alive(data);
    if (!live) {
        LogPrint(0, "<-[%s:%d]): pThis is null\n", PELTA_FUNC, __LINE__);
        return;
    }
    live->switchLoginState(E_LoginDone);
    live->Event("LogIn", "OK");
}

void LiveClient::OniLiveLoginError(int code, const char* desc, void* data) {
    LiveClient* live = Alive(data);
    if (!live) {
        LogPrint(0, "<-[%s:%d]): pThis is null\n", PELTA_FUNC, __LINE__);
        return;
    }
    LogPrint(0, "[%s:%d]code(%d), desc(%s)\n", PELTA_FUNC, __LINE__, code, desc ? desc : "");
    if (code == ilive::ERR_ALREADY_DONE) {
        OniLiveLoginSuccess(data);
        return;
    }
    live->switchLoginState(E_LoginNone);
    live->Event("LogIn", "iLiveError");
}

void LiveClient::OniLiveLogoutSuccess(void* data) {
    LiveClient* live = Alive(data);
    if (!live) {
        LogPrint(0, "<-[%s:%d]): pThis is null\n", PELTA_FUNC, __LINE__);
        return;
    }
    live->switchLoginState(E_LoginNone);
    live->Event("LogOut", "OK");
    if (live->m_QuitAfterLogout) live->PostToMain(platform::WM_DESTROY);
}

void LiveClient::OniLiveLogoutError(int code, const char* desc, void* data) {
    LiveClient* live = Alive(data);
    if (!live) {
        LogPrint(0, "<-[%s:%d]): pThis is null\n", PELTA_FUNC, __LINE__);
        return;
    }
    LogPrint(0, "[%s:%d]code(%d), desc(%s)\n", PELTA_FUNC, __LINE__, code, desc ? desc : "");
    live->switchLoginState(E_LoginDone);
    if (code == ilive::ERR_LOGIN_EXPIRED || code == ilive::ERR_ALREADY_DONE) {
        live->switchLoginState(E_LoginInvalid);
        return;
    }
    if (code == ilive::ERR_BUSY) return;
    live->Event("LogOut", "iLiveError");
}

// ---- rooms -------------------------------------------------------------------------------------

void LiveClient::sxbCreateRoom(const std::string& roomIdText) {
    LogPrint(0, "[%s:%d] in[roomID: %s]\n", PELTA_FUNC, __LINE__, roomIdText.c_str());
    if (m_LoginState != E_LoginDone) {
        Event("CreateRoom", "NotLogin");
        return;
    }
    if (m_RoomState != E_RoomNone) {
        Event("CreateRoom", "AlreadyIn");
        return;
    }
    if (!roomIdText.empty()) {
        m_RoomIdText = roomIdText;
        m_RoomId = ParseRoomNumber(roomIdText);
        m_RoomNumber = m_RoomId;
    }
    iLiveCreateRoom();
}

void LiveClient::iLiveCreateRoom() {
    LogPrint(0, "->[%s:%d]RoomID(%d)\n", PELTA_FUNC, __LINE__, m_RoomId);
    m_ListenerLocal = false;
    if (EffectiveManufacturer() == E_ManuAgora) {
        const std::string channel = std::to_string(m_RoomId);
        if (m_Agora->JoinChannel(channel)) {
            LogPrint(0, "[%s:%d](: JoinChannel(%s) succ!\n", PELTA_FUNC, __LINE__, channel.c_str());
        } else {
            LogPrint(0, "[%s:%d]): JoinChannel(%s) failed!\n", PELTA_FUNC, __LINE__,
                     channel.c_str());
        }
    } else if (!CallFailedWithoutEngine("createRoom")) {
        ClearRemoteVideo();
        m_iLive->createRoom(RoomOption(m_RoomId, "teacher"), &LiveClient::OniLiveCreateRoomSuc,
                            &LiveClient::OniLiveCreateRoomErr, this);
    }
    m_RoomState = E_RoomCreated;
    m_UserType = E_UserTeacher;
    if (EffectiveManufacturer() == E_ManuTencent && !m_iLive) {
        OniLiveCreateRoomErr(-1, "no Tencent engine", this);
    }
}

void LiveClient::OniLiveCreateRoomSuc(void* data) {
    LiveClient* live = Alive(data);
    if (!live) {
        LogPrint(0, "<-[%s:%d] ): pThis is null!\n", PELTA_FUNC, __LINE__);
        return;
    }
    live->SetSwitchManufacturerSucc();
    live->m_RoomInfo = live->m_UserId;
    live->SendRoomCreatedEvents();
    live->OpenCamera();
    live->OpenMic();
    live->OpenSpeaker();
    live->m_UserType = E_UserTeacher;
    live->sxbReportroom();
}

void LiveClient::OniLiveCreateRoomErr(int code, const char* desc, void* data) {
    LiveClient* live = Alive(data);
    if (!live) {
        LogPrint(0, "<-[%s:%d] ): pThis is null!\n", PELTA_FUNC, __LINE__);
        return;
    }
    LogPrint(0, "[%s:%d]code(%d), desc(%s)\n", PELTA_FUNC, __LINE__, code, desc ? desc : "");
    const std::string room = std::to_string(live->m_RoomId);
    if (code == ilive::ERR_GROUP_EXISTS) {
        // The room's group outlived an earlier lesson: remove it and create again.
        live->m_RoomState = E_RoomNone;
        if (live->DestroyGroup() && live->PostTextToMain(WM_CLIENT_CREATE_ROOM, room)) return;
    } else if (code == ilive::ERR_ALREADY_DONE) {
        // The room exists already: the teacher enters it as a member. The room state is cleared
        // first, or the entry would stop at "already in a room".
        live->OpenCamera();
        live->OpenMic();
        live->OpenSpeaker();
        const int previous = live->m_RoomState;
        live->m_RoomState = E_RoomNone;
        if (live->PostTextToMain(WM_CLIENT_ENTER_ROOM, room)) return;
        live->m_RoomState = previous;
    }
    live->OnCreateRoomFailed();
}

void LiveClient::OnCreateRoomFailed() {
    m_UserType = E_UserNone;
    // The failure is reported once; the page knows the room number it asked for.
    Event("CreateRoom", "iLiveError");
}

void LiveClient::sxbReportroom() {
    m_RoomService.ReportRoom(m_Token, m_UserId, m_RoomIdText, m_RoomId);
}

bool LiveClient::DestroyGroup() {
    return m_RoomService.DestroyGroup(m_RoomId);
}

void LiveClient::sxbWatcherJoinRoom(const std::string& roomText) {
    RoomSteps<JoinRoomResult> steps;
    steps.before = [&] {
        if (m_LoginState != E_LoginDone) {
            Event("JoinRoom", "NotLogin");
            return false;
        }
        if (m_RoomState != E_RoomNone) {
            Event("EnterRoom", "AlreadyIn");
            return false;
        }
        return true;
    };
    steps.after = [&](const JoinRoomResult& result) {
        m_RoomNumber = result.roomNumber;
        if (result.ok()) {
            iLiveJoinRoom();
            return;
        }
        Event("JoinRoom", "ErrorServer");
    };
    m_RoomService.WatcherJoinRoom(m_Token, m_UserId, roomText, steps);
}

void LiveClient::iLiveJoinRoom() {
    LogPrint(0, "->[%s:%d]RoomID(%d)\n", PELTA_FUNC, __LINE__, m_RoomNumber);
    m_ListenerLocal = false;
    const bool agora = EffectiveManufacturer() == E_ManuAgora;
    if (agora) {
        const std::string channel = std::to_string(m_RoomNumber);
        if (m_Agora->JoinChannel(channel)) {
            LogPrint(0, "[%s:%d](: JoinChannel(%s) succ!\n", PELTA_FUNC, __LINE__, channel.c_str());
        } else {
            LogPrint(0, "[%s:%d]): JoinChannel(%s) failed!\n", PELTA_FUNC, __LINE__,
                     channel.c_str());
        }
    } else if (!CallFailedWithoutEngine("joinRoom")) {
        ClearRemoteVideo();
        m_iLive->joinRoom(RoomOption(m_RoomNumber, "student"), &LiveClient::OniLiveJoinRoomSuc,
                          &LiveClient::OniLiveJoinRoomErr, this);
    }
    m_RoomState = E_RoomJoined;
    m_UserType = E_UserStudent;
    if (!agora && !m_iLive) OniLiveJoinRoomErr(-1, "no Tencent engine", this);
}

void LiveClient::OniLiveJoinRoomSuc(void* data) {
    LiveClient* live = Alive(data);
    if (!live) {
        LogPrint(0, "<<[%s:%d]\n", PELTA_FUNC, __LINE__);
        return;
    }
    live->JoinRoomSucceeded();
}

void LiveClient::JoinRoomSucceeded() {
    SetSwitchManufacturerSucc();
    if (m_UserType != E_UserStudent) m_UserType = E_UserListener;
    Event("JoinRoom", "OK");
    if (m_UserType == E_UserStudent) {
        OpenCamera();
        OpenMic();
        OpenSpeaker();
        sxbStartRecord(std::string());
    }
    m_RoomState = E_RoomJoined;
}

void LiveClient::OniLiveJoinRoomErr(int code, const char* desc, void* data) {
    LiveClient* live = Alive(data);
    if (!live) {
        LogPrint(0, "<<[%s:%d]): pThis is null!\n", PELTA_FUNC, __LINE__);
        return;
    }
    LogPrint(0, ">>[%s:%d]code(%d), desc(%s)\n", PELTA_FUNC, __LINE__, code, desc ? desc : "");
    if (code == ilive::ERR_NOT_LOGIN) {
        // The login is no longer valid: the main window logs in again.
        live->m_LoginState = E_LoginInvalid;
        if (live->PostTextToMain(WM_CLIENT_LOGIN, live->m_UserId + "&" + live->m_Password)) {
            LogPrint(0, ">>[%s:%d]login again!\n", PELTA_FUNC, __LINE__);
            return;
        }
    } else if (code == ilive::ERR_ALREADY_DONE) {
        live->JoinRoomSucceeded();
        return;
    }
    live->Event("JoinRoom", "iLiveError");
}

void LiveClient::CreateOrJoinRootByUserType() {
    LogPrint(0, "[%s:%d] in, m_UserType(%d)\n", PELTA_FUNC, __LINE__, m_UserType);
    if (m_LoginState != E_LoginDone) {
        LogPrint(0, "<<[%s:%d]Not login!\n", PELTA_FUNC, __LINE__);
        return;
    }
    switch (m_UserType) {
        case E_UserListener:
        case E_UserStudent:
            iLiveJoinRoom();
            break;
        case E_UserTeacher:
            iLiveCreateRoom();
            break;
        default:
            LogPrint(0, "[%s:%d] Invalid user type(%d)\n", PELTA_FUNC, __LINE__, m_UserType);
            break;
    }
}

void LiveClient::LiveQuitRoom() {
    switch (m_RoomState) {
        case E_RoomNone:
            LogPrint(0, "[%s:%d]): m_RoomState equal E_RoomNone\n", PELTA_FUNC, __LINE__);
            break;
        case E_RoomCreated:
            sxbCreatorQuitRoom();
            break;
        case E_RoomJoined:
            sxbWatcherOrJoinerQuitRoom();
            break;
        default:
            break;
    }
    if (m_Manufacturer == E_ManuTencent) {
        CloseCamera();
        CloseMic();
    } else if (m_Manufacturer == E_ManuAgora) {
        m_Agora->StopPreview();
        m_Agora->MuteLocalAudio(true);
    }
    if (m_SwitchingManufacturer) {
        LogPrint(0, kTraceSwitching, PELTA_FUNC, __LINE__);
    } else {
        LogPrint(0, "<<[%s:%d]\n", PELTA_FUNC, __LINE__);
    }
}

void LiveClient::sxbCreatorQuitRoom() {
    CloseCamera();
    if (m_Manufacturer == E_ManuAgora) {
        if (agora::rtc::IRtcEngine* engine = m_Agora->GetEngine()) {
            engine->stopPreview();
            if (engine->leaveChannel() != 0) {
                LogPrint(0, "[%s:%d]): LeaveChannel() is failed\n", PELTA_FUNC, __LINE__);
            }
        }
    } else if (m_Manufacturer == E_ManuTencent) {
        LogPrint(0, "[%s:%d]start: quitRoom\n", PELTA_FUNC, __LINE__);
        if (CallFailedWithoutEngine("quitRoom")) {
            OnQuitRoomErr(-1, "no Tencent engine", this);
        } else {
            m_iLive->quitRoom(&LiveClient::OnQuitRoomSuc, &LiveClient::OnQuitRoomErr, this);
        }
        LogPrint(0, "[%s:%d]end: quitRoom\n", PELTA_FUNC, __LINE__);
    }
}

void LiveClient::sxbWatcherOrJoinerQuitRoom() {
    RoomSteps<RoomServiceResult> steps;
    steps.after = [&](const RoomServiceResult& result) {
        // Without internet the room service cannot be told; the engine side is left anyway.
        if (result.ok() || result.status == RoomServiceStatus::Unreachable) {
            sxbCreatorQuitRoom();
            return;
        }
        Event("ExitRoom", "ErrorServer");
    };
    m_RoomService.WatcherOrJoinerQuitRoom(m_Token, m_UserId, m_RoomNumber, steps);
}

void LiveClient::OnQuitRoomSuc(void* data) {
    LiveClient* live = Alive(data);
    if (!live) {
        LogPrint(0, "[%s:%d]): pThis is null!\n", PELTA_FUNC, __LINE__);
        return;
    }
    live->QuitCompleted(true);
}

void LiveClient::OnQuitRoomErr(int code, const char* desc, void* data) {
    LiveClient* live = Alive(data);
    if (!live) {
        LogPrint(0, "[%s:%d]): pThis is null!\n", PELTA_FUNC, __LINE__);
        return;
    }
    LogPrint(0, "[%s:%d]code(%d), desc(%s)\n", PELTA_FUNC, __LINE__, code, desc ? desc : "");
    live->DestroyGroup();
    live->QuitCompleted(false);
}

void LiveClient::QuitCompleted(bool succeeded) {
    if (m_SwitchingManufacturer) {
        // The room state stays, so the main window re-enters the room with the new vendor.
        SetSwitchManufacturerSucc();
        PostToMain(WM_CLIENT_NETWORK_UP);
        LogPrint(0, kTraceSwitching, PELTA_FUNC, __LINE__);
        return;
    }
    m_RoomState = E_RoomNone;
    if (succeeded) {
        Event("QuitRoom", "OK");
        m_RoomInfo.clear();
        m_UserType = E_UserNone;
    } else {
        Event("QuitRoom", "Failed");
    }
    if (m_LogoutAfterQuit) {
        m_LogoutAfterQuit = false;
        sxbLogout();
    }
}

void LiveClient::ResetRoom() {
    if (m_Manufacturer == E_ManuAgora) m_Agora->ResetVideoSlots();
    if (m_SwitchingManufacturer) {
        LogPrint(0, kTraceSwitching, PELTA_FUNC, __LINE__);
        return;
    }
    if (m_RoomState == E_RoomNone) {
        // A channel of no room (the microphone test's) was left: nothing to tell the page.
        LogPrint(0, "<<[%s:%d]no room\n", PELTA_FUNC, __LINE__);
        return;
    }
    m_RoomState = E_RoomNone;
    m_RoomInfo.clear();
    m_UserType = E_UserNone;
    m_ListenerLocal = false;
    Event("QuitRoom", "OK");
    if (m_LogoutAfterQuit) {
        m_LogoutAfterQuit = false;
        sxbLogout();
    }
}

void LiveClient::ForgetRoomRecord() {
    m_RoomNumber = 0;
    m_RoomIdText.clear();
}

// ---- manufacturer ------------------------------------------------------------------------------

void LiveClient::SetManufacturer(int code) {
    LogPrint(0, ">>[%s:%d]manu(%s) -> manu(%s)\n", PELTA_FUNC, __LINE__,
             ManufacturerName(m_Manufacturer), ManufacturerName(code));
    if (code == m_Manufacturer || m_SwitchingManufacturer) return;
    m_SwitchingManufacturer = true;
    LogPrint(0, "->[%s:%d]\n", "LiveClient::QuitManufacturer", __LINE__);
    LiveQuitRoom();
    LogPrint(0, "<-[%s:%d]\n", "LiveClient::QuitManufacturer", __LINE__);
}

void LiveClient::SetSwitchManufacturerSucc() {
    if (!m_SwitchingManufacturer) return;
    m_Manufacturer = m_Manufacturer == E_ManuAgora ? E_ManuTencent : E_ManuAgora;
    m_SwitchingManufacturer = false;
    LogPrint(0, "<<[%s:%d](: Switch manufacturer succ! manu(%s)\n", PELTA_FUNC, __LINE__,
             ManufacturerName(m_Manufacturer));
}

// ---- user type ---------------------------------------------------------------------------------

void LiveClient::SwitchUserType(int code) {
    LogPrint(0, "->[%s:%d]type(%d)\n", PELTA_FUNC, __LINE__, code);
    if (m_Manufacturer == E_ManuAgora) {
        switch (code) {
            case 1:
                m_ListenerLocal = false;
                m_UserType = E_UserTeacher;
                m_Agora->SetUserType(1);
                break;
            case 2:
                m_ListenerLocal = false;
                m_UserType = E_UserStudent;
                m_Agora->SetUserType(2);
                break;
            case 3:
                m_UserType = E_UserListener;
                m_Agora->SetUserType(3);
                PostToMain(WM_CLIENT_SHOW_CAMERA, 1, 1);
                break;
            default:
                break;
        }
    } else if (m_Manufacturer == E_ManuTencent) {
        PostToMain(WM_CLIENT_USER_TYPE_SWITCHED, code, 0);
    }
    LogPrint(0, "<-[%s:%d]\n", PELTA_FUNC, __LINE__);
}

void LiveClient::SwitchUserType_Tencent(int code) {
    LogPrint(0, "->[%s:%d]type(%d)\n", PELTA_FUNC, __LINE__, code);
    if (code == 1 || code == 2) {
        m_ListenerLocal = false;
        const char* role = code == 1 ? "teacher" : "student";
        if (m_UserType != E_UserStudent) {
            m_UserType = E_UserStudent;
            if (m_RoomState != E_RoomNone && m_iLive) {
                m_iLive->changeRole(role, &LiveClient::OnChangeRoleSuc,
                                    &LiveClient::OnChangeRoleErr, this);
            }
            OpenCamera();
            OpenMic();
        }
    } else if (code == 3) {
        if (m_UserType != E_UserListener) {
            m_UserType = E_UserListener;
            if (m_RoomState != E_RoomNone && m_iLive) {
                m_iLive->changeRole("audience", &LiveClient::OnChangeRoleSuc,
                                    &LiveClient::OnChangeRoleErr, this);
            }
            CloseCamera();
            CloseMic();
        }
    }
    LogPrint(0, "<-[%s:%d]\n", PELTA_FUNC, __LINE__);
}

void LiveClient::OnChangeRoleSuc(void* data) {
    if (!Alive(data)) {
        LogPrint(0, "<-[%s:%d]): pThis is null\n", PELTA_FUNC, __LINE__);
        return;
    }
    LogPrint(0, "<-[%s:%d](: succ\n", PELTA_FUNC, __LINE__);
}

void LiveClient::OnChangeRoleErr(int code, const char* desc, void* data) {
    if (!Alive(data)) {
        LogPrint(0, "<-[%s:%d]): pThis is null\n", PELTA_FUNC, __LINE__);
        return;
    }
    LogPrint(0, "<-[%s:%d]code(%d), desc(%s)\n", PELTA_FUNC, __LINE__, code, desc ? desc : "");
}

void LiveClient::SetFloatUsers() {
    m_ListenerLocal = true;
    if (m_UserType == E_UserListener) {
        PostToMain(WM_CLIENT_SHOW_CAMERA, 1, 1);
    } else if (m_UserType != E_UserStudent) {
        return;
    }
    CloseVideoWindow();
    CloseCamera();
    CloseMic();
}

void LiveClient::SetupLocalVideo(const std::string& uidText) {
    if (m_RoomState == E_RoomNone) {
        // The microphone test joins a channel of its own; that is no room of the page's.
        LogPrint(0, "<<[%s:%d]no room, uid(%s)\n", PELTA_FUNC, __LINE__, uidText.c_str());
        return;
    }
    if (m_Manufacturer == E_ManuAgora) {
        if (!m_ListenerLocal && m_DeviceUnderTest != 2) {
            m_Agora->SetupLocalVideo(
                static_cast<unsigned>(std::strtoul(uidText.c_str(), nullptr, 10)));
        } else {
            m_Agora->CloseLocalVideo();
        }
    } else if (m_Manufacturer == E_ManuTencent) {
        if (uidText == m_UserId) {
            LogPrint(0, "[%s:%d]============================isMe(%s)\n", PELTA_FUNC, __LINE__,
                     uidText.c_str());
        } else {
            LogPrint(0, "[%s:%d]===========================Remote(%s)\n", PELTA_FUNC, __LINE__,
                     uidText.c_str());
        }
    }
    m_RoomInfo = m_UserId;
    SendRoomCreatedEvents();
}
