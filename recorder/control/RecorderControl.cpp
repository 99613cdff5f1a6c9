/*
 * Turns the bar's window messages and timer ticks into calls on RecorderWindow and
 * RecordingSwitch, so the logic runs without a real window. Start is called once after the window
 * is set up, and then OnMessage gets every message. Once Close has ended the dialog, timer ticks
 * and further closes do nothing.
 */
#include "RecorderControl.h"

#include "BarLayout.h"
#include "RecorderProtocol.h"
#include "capture_binding.h"

namespace calyx {

int BindingSwitch::Start() {
    return binding_.StartRecording();
}

int BindingSwitch::Stop() {
    return binding_.StopRecording();
}

bool BindingSwitch::IsRecording() const {
    return binding_.IsRecording();
}

RecorderControl::RecorderControl(RecorderWindow& window, RecordingSwitch& recording, bool hookMode,
                                 std::function<bool()> parentPresent)
    : window_(window),
      recording_(recording),
      hookMode_(hookMode),
      parentPresent_(std::move(parentPresent)) {}

bool RecorderControl::ParentPresent() const {
    // An empty function means no parent is watched, and that counts as present.
    return !parentPresent_ || parentPresent_();
}

void RecorderControl::Start() {
    // Outside hook mode nothing starts, and a failed start leaves the button idle; the hide is
    // posted either way.
    if (hookMode_ && recording_.Start() == 0) window_.SetButtonState(true);
    window_.PostToSelf(WM_CALYX_HIDE);
}

std::intptr_t RecorderControl::OnMessage(platform::Message& message) {
    switch (message.id) {
        case platform::WM_COPYDATA: {
            // Only the stop request counts; a message without a record, or with another data
            // word, is ignored.
            auto* record = message.As<platform::CopyDataPayload>();
            if (record && record->dwData == kStopDataWord) StopRecording();
            return 0;
        }
        case WM_CALYX_TOGGLE:
            Toggle();
            return 0;
        case WM_CALYX_HIDE:
            window_.HideBar();
            return 0;
        case WM_CALYX_TRAYICON:
            OnTrayIcon(message.lParam);
            return 0;
        case platform::WM_COMMAND:
            // The command is in the low word, so a wParam of 0x00019C41 gives 40001, the exit
            // command.
            OnCommand(static_cast<int>(message.wParam & 0xFFFF));
            return 0;
        case platform::WM_CLOSE:
            Close();
            return 0;
        case platform::WM_TIMER:
            OnTimer(static_cast<std::uintptr_t>(message.wParam));
            return 0;
        default:
            return 0;
    }
}

void RecorderControl::StopRecording() {
    // The button shows stopped even when no recording was running; only a real stop (0) in hook
    // mode closes the window.
    window_.SetButtonState(false);
    if (recording_.Stop() == 0 && hookMode_) window_.PostToSelf(platform::WM_CLOSE);
}

void RecorderControl::Toggle() {
    if (recording_.IsRecording()) {
        StopRecording();
    } else if (recording_.Start() == 0) {
        window_.SetButtonState(true);
    }
}

void RecorderControl::OnTrayIcon(std::intptr_t mouseMessage) {
    if (mouseMessage == WM_LBUTTONDOWN || mouseMessage == WM_LBUTTONDBLCLK) {
        window_.ShowBar();
    } else if (mouseMessage == WM_RBUTTONDOWN) {
        window_.OpenMenu();
    }
}

void RecorderControl::OnCommand(int command) {
    if (command == ID_MENU_EXIT) {
        // The close is posted, not done at once, so it comes back through OnMessage to Close;
        // ID_MENU_SETTINGS and any other command do nothing.
        window_.PostToSelf(platform::WM_CLOSE);
    } else if (command == ID_MENU_SHOW) {
        window_.ShowBar();
    }
}

void RecorderControl::OnTimer(std::uintptr_t id) {
    if (id != TIMER_MARQUEE || ended_) return;
    if (!ParentPresent()) {
        // The parent went away: the recording is finished first, then the program ends.
        if (recording_.IsRecording()) {
            window_.SetButtonState(false);
            recording_.Stop();
        }
        Close();
        return;
    }
    // Each tick moves the caption by kMarqueeStep pixels and wraps it at stripWidth_. Until
    // SetStripWidth is called, stripWidth_ is 0 and the offset stays 0.
    marqueeOffset_ = NextMarqueeOffset(marqueeOffset_, stripWidth_);
    window_.Repaint();
}

void RecorderControl::Close() {
    // Guards against a second EndDialog when the parent check and a WM_CLOSE both arrive.
    if (ended_) return;
    ended_ = true;
    window_.EndDialog();
}

}  // namespace calyx
