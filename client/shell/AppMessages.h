// The main window's private messages and timers: the one table every component posts from.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Messages.h"

enum AppMessage : std::uint32_t {
    WM_CLIENT_SWITCH_USER_TYPE = 1125,
    WM_CLIENT_SHOW_DOWNLOAD = 1126,
    WM_CLIENT_LOGOUT = 1127,
    WM_CLIENT_SHOW_CAMERA = 1128,
    WM_CLIENT_SET_BUTTONS = 1129,
    WM_CLIENT_SET_TITLE = 1130,
    WM_CLIENT_SET_LEFT_TITLE = 1131,
    WM_CLIENT_LOGIN = 1132,
    WM_CLIENT_CREATE_ROOM = 1133,
    WM_CLIENT_ENTER_ROOM = 1134,
    WM_CLIENT_MOVE_TOPMOST = 1135,
    WM_CLIENT_REPAINT_VIDEO = 1136,    // from any sender: repaint video window wParam
    WM_CLIENT_VIDEO_FORWARD_A = 1137,  // from any sender: forwarded to video window wParam
    WM_CLIENT_VIDEO_FORWARD_B = 1138,  // from any sender: forwarded to video window wParam
    WM_CLIENT_CLOUD_RECORD = 1139,
    WM_CLIENT_EXIT_ROOM = 1140,
    WM_CLIENT_OPEN_MIC = 1141,
    WM_CLIENT_CLOSE_MIC = 1142,
    WM_CLIENT_ROOM_QUALITY = 1145,
    WM_CLIENT_NETWORK_DOWN = 1147,
    WM_CLIENT_NETWORK_UP = 1148,
    WM_CLIENT_RELOAD_URL = 1149,
    WM_CLIENT_REOPEN_CAMERA = 1150,  // from any sender
    WM_CLIENT_CLOSE_CAMERA = 1151,   // from any sender
    WM_CLIENT_SET_SERVER = 1152,
    WM_CLIENT_LOAD_MAIN_PAGE = 1153,  // from any sender
    WM_CLIENT_OPEN_TEST_PAGE = 1154,
    WM_CLIENT_CLOSE_TEST_PAGE = 1155,
    WM_CLIENT_PAGE_WINDOW = 1156,
    WM_CLIENT_WINDOW_CLOSED = 1158,
    WM_CLIENT_START_TIMER = 1159,
    WM_CLIENT_DEVICE_CHANGE = 1160,
    WM_CLIENT_CHILD_MOVED = 1161,
    WM_CLIENT_SET_FLOAT_USERS = 1162,
    WM_CLIENT_USER_TYPE_SWITCHED = 1163,

    WM_AG_JOIN_CHANNEL_SUCCESS = 1537,
    WM_AG_AUDIO_VOLUME_INDICATION = 1544,
    WM_AG_LEAVE_CHANNEL = 1545,
    WM_AG_FIRST_REMOTE_VIDEO_DECODED = 1551,
    WM_AG_USER_JOINED = 1553,
    WM_AG_USER_OFFLINE = 1554,
    WM_AG_CAMERA_READY = 1560,
    WM_AG_CONNECTION_LOST = 1561,
    WM_AG_VIDEO_STOPPED = 1564,
    WM_AG_START_RECORDING_SERVICE = 1565,
    WM_AG_STOP_RECORDING_SERVICE = 1566,
    WM_AG_RTC_STATS = 1570,
    WM_AG_DETECT_FACE = 1792,
};

enum AppTimer : std::uint32_t {
    TIMER_MAIN = 1000,
    TIMER_EXIT_DELAY = 10001,
    TIMER_CAMERA_RETRY = 10002,
    TIMER_TENCENT_CAMERA = 10003,
    TIMER_TENCENT_MIC = 10004,
    TIMER_TENCENT_SPEAKER = 10005,
};

// Control ids of the main window's buttons.
enum AppControl : int {
    IDC_BTN_RECORD = 1100,
    IDC_BTN_SETTING = 1101,
    IDC_BTN_EXIT_ROOM = 1102,
    IDC_BTN_MINIMIZE = 1200,
    IDC_BTN_SIZE = 1201,
    IDC_BTN_CLOSE = 1202,
};

// The record posted with WM_CLIENT_PAGE_WINDOW.
struct PageWindowRequest {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string url;
    std::string title;
};

// The main window, once created (0 before). Components post to it.
inline std::atomic<platform::WindowHandle> g_mainWindowHandle{0};
inline platform::WindowHandle GetMainWindowHandle() {
    return g_mainWindowHandle.load();
}
inline void SetMainWindowHandle(platform::WindowHandle handle) {
    g_mainWindowHandle.store(handle);
}
