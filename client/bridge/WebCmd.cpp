// The dispatcher and the command table.
#include "WebCmd.h"

#include "common/Log.h"

namespace MY {

namespace {

// A function-local static, created on first use and initialized once even across threads, so
// Register works whatever the order of static initialization.
WebCommandTable& MutableTable() {
    static WebCommandTable table;
    return table;
}

}  // namespace

// Every command is logged with its parameter before the lookup, so an unknown command appears
// twice in the log.
bool CWebCmd::Process(const std::string& command, const std::string& parameter,
                      bridge::FrameRef frame) {
    LogPrint(0, "[%s:%d]cmd[%s], param[%s]\n", PELTA_FUNC, __LINE__, command.c_str(),
             parameter.c_str());
    // The lookup uses the exact bytes: "quitapp" does not find "QuitApp".
    const WebCommandTable& table = Table();
    auto it = table.find(command);
    if (it == table.end()) {
        LogPrint(0, "[%s:%d]): Can't find cmd(%s)\n", PELTA_FUNC, __LINE__, command.c_str());
        return false;
    }
    // An entry whose handler is an empty function is found but refused, again with false.
    if (!it->second) {
        LogPrint(0, "[%s:%d]): cmd's(%s) response is null\n", PELTA_FUNC, __LINE__,
                 command.c_str());
        return false;
    }
    // The handler gets its own reference; ours goes when we return.
    it->second(frame, parameter);
    // True only means a handler was called; it says nothing about whether the handler succeeded.
    return true;
}

bool CWebCmd::Register(const std::string& command, WebCommandHandler handler) {
    // emplace never replaces: its second member is false when the name was already present, and
    // the first handler stays.
    return MutableTable().emplace(command, std::move(handler)).second;
}

const WebCommandTable& CWebCmd::Table() {
    // A read-only view of the same table that Register fills.
    return MutableTable();
}

// Because Register never replaces, a second call leaves every entry as it is. Names are stored
// exactly as the pages send them, so "getttroominfo" and "setserver" stay in lower case.
void CWebCmd::RegisterCommands() {
    Register("SetTitleMsg", &CWebCmd::Web_SetTitleMsg);
    Register("StartRec", &CWebCmd::Web_StartRec);
    Register("StopRec", &CWebCmd::Web_StopRec);
    Register("UploadFile", &CWebCmd::Web_UploadFile);
    Register("SetLeftTitleMsg", &CWebCmd::Web_SetLeftTitleMsg);
    Register("GetSDKVersion", &CWebCmd::Web_GetSDKVersion);
    Register("GetClientVersion", &CWebCmd::Web_GetClientVersion);
    Register("ShowCamera", &CWebCmd::Web_ShowCamera);
    Register("HideCamera", &CWebCmd::Web_HideCamera);
    Register("ShowFloatCamera", &CWebCmd::Web_ShowFloatCamera);
    Register("HideFloatCamera", &CWebCmd::Web_HideFloatCamera);
    Register("SetButtons", &CWebCmd::Web_SetButtons);
    Register("LogIn", &CWebCmd::Web_LogIn);
    Register("LogOut", &CWebCmd::Web_LogOut);
    Register("CreateRoom", &CWebCmd::Web_CreateRoom);
    Register("EnterRoom", &CWebCmd::Web_EnterRoom);
    Register("ExitRoom", &CWebCmd::Web_ExitRoom);
    Register("SetFloatUsers", &CWebCmd::Web_SetFloatUsers);
    Register("SetOtherUsers", &CWebCmd::Web_SetOtherUsers);
    Register("SetRole", &CWebCmd::Web_SetRole);
    Register("MoveTopmost", &CWebCmd::Web_MoveTopmost);
    Register("GetSavedUser", &CWebCmd::Web_GetSavedUser);
    Register("SetSavedUser", &CWebCmd::Web_SetSavedUser);
    Register("OpenMic", &CWebCmd::Web_OpenMic);
    Register("CloseMic", &CWebCmd::Web_CloseMic);
    Register("getttroominfo", &CWebCmd::Web_GetTTRoomInfo);
    Register("WriteLog", &CWebCmd::Web_WriteLog);
    Register("RunSystemCmd", &CWebCmd::Web_RunSystemCmd);
    // Three names share Web_NoEffect; the map holds one entry per name, so sharing one handler is
    // fine.
    Register("writingPad", &CWebCmd::Web_NoEffect);
    Register("setpadcanvas", &CWebCmd::Web_NoEffect);
    Register("ReloadUrl", &CWebCmd::Web_ReloadUrl);
    Register("GetMac", &CWebCmd::Web_NoEffect);
    Register("setserver", &CWebCmd::Web_SetServer);
    Register("SetCameraRect", &CWebCmd::Web_SetCameraRect);
    Register("HideLocalVideo", &CWebCmd::Web_HideLocalVideo);
    Register("DetectDeviceType", &CWebCmd::Web_DetectDeviceType);
    Register("SetDetectionResult", &CWebCmd::Web_SetDetectionResult);
    Register("PlayMusic", &CWebCmd::Web_PlayMusic);
    Register("StopMusic", &CWebCmd::Web_StopMusic);
    Register("GetRecordPath", &CWebCmd::Web_GetRecordPath);
    Register("SelectRecordPath", &CWebCmd::Web_SelectRecordPath);
    Register("SaveRecordPath", &CWebCmd::Web_SaveRecordPath);
    Register("QuitApp", &CWebCmd::Web_QuitApp);
    Register("CreateWindow", &CWebCmd::Web_CreateWindow);
    Register("CloseWindow", &CWebCmd::Web_CloseWindow);
    Register("SaveChiocedDevice", &CWebCmd::Web_SaveChiocedDevice);
    Register("SetVolume", &CWebCmd::Web_SetVolume);
    Register("IsFirstRun", &CWebCmd::Web_IsFirstRun);
}

void AnswerPage(const bridge::FrameRef& frame, const std::string& event, const std::string& value) {
    // Uses EventScript without the trailing blank; a null frame drops the answer, which
    // RunScriptInFrame still logs.
    bridge::RunScriptInFrame(frame, bridge::EventScript(event, value));
}

}  // namespace MY
