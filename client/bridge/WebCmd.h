// The web command dispatcher: the table of the 48 commands our pages send and their handlers.
//
// The browser host hands every decoded command with the frame that sent it to
// MY::CWebCmd::Process on the main thread. Handlers act at once, post a private message to the
// main window (heap texts and records travel as owned payloads), or answer the page with a
// ClientMessage script run in the sending frame.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "ScriptBridge.h"

namespace MY {

// A command handler: the requesting frame (the reply channel; the handler holds this reference
// for the call and drops it when it returns) and the parameter text (ANSI, possibly empty).
using WebCommandHandler = std::function<void(bridge::FrameRef, const std::string&)>;

// Command name (exact bytes) to handler. Filled once at start-up and read-only afterwards.
using WebCommandTable = std::map<std::string, WebCommandHandler>;

class CWebCmd {
public:
    // Looks `command` up (exact, case-sensitive) and runs its handler. True when a handler ran.
    static bool Process(const std::string& command, const std::string& parameter,
                        bridge::FrameRef frame);

    // Adds one entry; false when the name is already present (the first entry stays).
    static bool Register(const std::string& command, WebCommandHandler handler);
    // Registers the 48 commands in the table's order. Called once at start-up, before the logger
    // starts; calling it again changes nothing.
    static void RegisterCommands();
    static const WebCommandTable& Table();
    // What HideLocalVideo does to the main window's video window 0, live room or not; set by
    // the main window (none: nothing to hide).
    static void SetLocalVideoHider(std::function<void()> hider);

    // ---- Handlers --------------------------------------------------------------------------
    static void Web_SetTitleMsg(bridge::FrameRef frame, const std::string& param);
    static void Web_StartRec(bridge::FrameRef frame, const std::string& param);
    static void Web_StopRec(bridge::FrameRef frame, const std::string& param);
    static void Web_UploadFile(bridge::FrameRef frame, const std::string& param);
    static void Web_SetLeftTitleMsg(bridge::FrameRef frame, const std::string& param);
    static void Web_GetSDKVersion(bridge::FrameRef frame, const std::string& param);
    static void Web_GetClientVersion(bridge::FrameRef frame, const std::string& param);
    static void Web_ShowCamera(bridge::FrameRef frame, const std::string& param);
    static void Web_HideCamera(bridge::FrameRef frame, const std::string& param);
    static void Web_ShowFloatCamera(bridge::FrameRef frame, const std::string& param);
    static void Web_HideFloatCamera(bridge::FrameRef frame, const std::string& param);
    static void Web_SetButtons(bridge::FrameRef frame, const std::string& param);
    static void Web_LogIn(bridge::FrameRef frame, const std::string& param);
    static void Web_LogOut(bridge::FrameRef frame, const std::string& param);
    static void Web_CreateRoom(bridge::FrameRef frame, const std::string& param);
    static void Web_EnterRoom(bridge::FrameRef frame, const std::string& param);
    static void Web_ExitRoom(bridge::FrameRef frame, const std::string& param);
    static void Web_SetFloatUsers(bridge::FrameRef frame, const std::string& param);
    static void Web_SetOtherUsers(bridge::FrameRef frame, const std::string& param);
    static void Web_SetRole(bridge::FrameRef frame, const std::string& param);
    static void Web_MoveTopmost(bridge::FrameRef frame, const std::string& param);
    static void Web_GetSavedUser(bridge::FrameRef frame, const std::string& param);
    static void Web_SetSavedUser(bridge::FrameRef frame, const std::string& param);
    static void Web_OpenMic(bridge::FrameRef frame, const std::string& param);
    static void Web_CloseMic(bridge::FrameRef frame, const std::string& param);
    static void Web_GetTTRoomInfo(bridge::FrameRef frame, const std::string& param);
    static void Web_WriteLog(bridge::FrameRef frame, const std::string& param);
    static void Web_RunSystemCmd(bridge::FrameRef frame, const std::string& param);
    // writingPad, setpadcanvas and GetMac: accepted, no effect.
    static void Web_NoEffect(bridge::FrameRef frame, const std::string& param);
    static void Web_ReloadUrl(bridge::FrameRef frame, const std::string& param);
    static void Web_SetServer(bridge::FrameRef frame, const std::string& param);
    static void Web_SetCameraRect(bridge::FrameRef frame, const std::string& param);
    static void Web_HideLocalVideo(bridge::FrameRef frame, const std::string& param);
    static void Web_DetectDeviceType(bridge::FrameRef frame, const std::string& param);
    static void Web_SetDetectionResult(bridge::FrameRef frame, const std::string& param);
    static void Web_PlayMusic(bridge::FrameRef frame, const std::string& param);
    static void Web_StopMusic(bridge::FrameRef frame, const std::string& param);
    static void Web_GetRecordPath(bridge::FrameRef frame, const std::string& param);
    static void Web_SelectRecordPath(bridge::FrameRef frame, const std::string& param);
    static void Web_SaveRecordPath(bridge::FrameRef frame, const std::string& param);
    static void Web_QuitApp(bridge::FrameRef frame, const std::string& param);
    static void Web_CreateWindow(bridge::FrameRef frame, const std::string& param);
    static void Web_CloseWindow(bridge::FrameRef frame, const std::string& param);
    static void Web_SaveChiocedDevice(bridge::FrameRef frame, const std::string& param);
    static void Web_SetVolume(bridge::FrameRef frame, const std::string& param);
    static void Web_IsFirstRun(bridge::FrameRef frame, const std::string& param);
};

// Runs the answer "ClientMessage('event', 'value');" in the frame (value as an escaped literal,
// so the page receives exactly `value`).
void AnswerPage(const bridge::FrameRef& frame, const std::string& event, const std::string& value);

}  // namespace MY
