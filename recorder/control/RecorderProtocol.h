// The recorder window's names and numbers: its titles, the messages it answers, its timer, its
// menu commands, the tray icon and the bar's geometry. One definition for the program and the
// tests.
#pragma once

#include <cstdint>

#include "platform/Messages.h"

namespace calyx {

// The client finds the recorder by the first title; the video-only mode uses the second.
inline constexpr char kRecorderTitle[] = "CalyxRecorder";
inline constexpr char kVideoOnlyRecorderTitle[] = "CalyxRecorder_pelta";

// Command line.
inline constexpr char kVideoOnlyArgument[] = "-peltavideo";
inline constexpr char kFileNameArgument[] = "-filename=";
inline constexpr std::size_t kMaxFileNameLength = 511;

// Dialog resource of the bar and its one control.
inline constexpr int IDD_CALYX_BAR = 101;
inline constexpr int IDC_PICBUTTON = 1082;

// Messages of the recorder window and of its button.
inline constexpr std::uint32_t WM_CALYX_TRAYICON = platform::WM_USER + 100;   // 1124
inline constexpr std::uint32_t WM_CALYX_TOGGLE = platform::WM_USER + 101;     // 1125
inline constexpr std::uint32_t WM_PICBUTTON_STATE = platform::WM_USER + 102;  // 1126
inline constexpr std::uint32_t WM_CALYX_HIDE = platform::WM_USER + 103;       // 1127

// The copy-data record that asks for the stop.
inline constexpr std::uintptr_t kStopDataWord = 1000;

// Mouse messages the tray icon reports in lParam of WM_CALYX_TRAYICON.
inline constexpr std::intptr_t WM_LBUTTONDOWN = 0x0201;    // 513
inline constexpr std::intptr_t WM_LBUTTONDBLCLK = 0x0203;  // 515
inline constexpr std::intptr_t WM_RBUTTONDOWN = 0x0204;    // 516

// The marquee timer.
inline constexpr std::uint32_t TIMER_MARQUEE = 1000;
inline constexpr unsigned kMarqueePeriodMs = 100;
inline constexpr int kMarqueeStep = 3;

// Popup menu commands (WM_COMMAND wParam).
inline constexpr int ID_MENU_EXIT = 40001;
inline constexpr int ID_MENU_SHOW = 40002;
inline constexpr int ID_MENU_SETTINGS = 40003;
inline constexpr char kMenuSettingsText[] = "设置";
inline constexpr char kMenuShowText[] = "显示窗口";
inline constexpr char kMenuExitText[] = "退出程序";

// Tray icon: id, icon resource, tip, balloon text and title, balloon time-out.
inline constexpr int kTrayIconId = 118;
inline constexpr char kTrayText[] = "Calyx科技屏幕录像软件";
inline constexpr int kBalloonTimeoutMs = 10000;

// Image resources.
inline constexpr int IDB_BUTTON_IDLE = 121;
inline constexpr int IDB_BUTTON_RECORDING = 122;
inline constexpr int IDB_BUTTON_BACK = 123;
inline constexpr int IDB_STRIP_BACK = 124;
inline constexpr int IDB_BAR_BACK = 125;

// Geometry of the bar.
inline constexpr int kBarWidth = 120;
inline constexpr int kBarHeight = 24;
inline constexpr int kButtonSize = 24;
inline constexpr int kRightEdgeWidth = 2;
// The strip is drawn from x 24 on; where fewer than this many pixels of it remain after the
// offset, the strip wraps round.
inline constexpr int kMarqueeWrapWidth = 96;
inline constexpr int kStripPadding = 10;  // strip = caption width + 10
inline constexpr int kStripTextX = 5;

// The marquee caption: "Calyx录屏", one space, the maker's web address.
inline constexpr char kMarqueeCaption[] = "Calyx录屏 www.calyx-capture.example.com";
inline constexpr char kRecordingText[] = "Recording...";
inline constexpr int kMarqueeFontPoints = 10;
inline constexpr char kMarqueeFontFace[] = "黑体";

}  // namespace calyx
