// The recorder window's message protocol: the stop request of the client, the toggle of the
// button, the tray icon's clicks, the popup menu's commands, closing, and the marquee timer with
// the watch over the parent window. No window here: the bar does what the control asks through
// RecorderWindow, and recordings start and stop through RecordingSwitch.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/Messages.h"

namespace calyx {

class CaptureBinding;

// What the control asks of the bar window.
class RecorderWindow {
public:
    virtual ~RecorderWindow() = default;
    // Shows the bar, placed at the top centre of the screen, topmost.
    virtual void ShowBar() = 0;
    virtual void HideBar() = 0;
    // Brings the bar to the foreground and opens the popup menu at the cursor.
    virtual void OpenMenu() = 0;
    // Posts WM_PICBUTTON_STATE to the button: wParam 1 recording, 0 stopped.
    virtual void SetButtonState(bool recording) = 0;
    // Posts a message to the bar itself.
    virtual void PostToSelf(std::uint32_t id) = 0;
    virtual void Repaint() = 0;
    // Destroys the menu, removes the tray icon, kills the marquee timer and ends the dialog.
    virtual void EndDialog() = 0;
};

// Starting and stopping recordings.
class RecordingSwitch {
public:
    virtual ~RecordingSwitch() = default;
    // 0 on success; -1 after the failure box was shown.
    virtual int Start() = 0;
    // 0 when a recording was stopped (its file is finished), -1 when none ran.
    virtual int Stop() = 0;
    virtual bool IsRecording() const = 0;
};

// The capture binding as the control's switch.
class BindingSwitch : public RecordingSwitch {
public:
    explicit BindingSwitch(CaptureBinding& binding) : binding_(binding) {}
    int Start() override;
    int Stop() override;
    bool IsRecording() const override;

private:
    CaptureBinding& binding_;
};

class RecorderControl : public platform::MessageHandler {
public:
    // `parentPresent` answers whether the parent window exists; empty when there is no parent
    // to watch. In hook mode the recorder records at once and closes after the stop.
    RecorderControl(RecorderWindow& window, RecordingSwitch& recording, bool hookMode,
                    std::function<bool()> parentPresent);

    // False when a parent window is watched and missing: the program ends at once.
    bool ParentPresent() const;
    // The last steps of the window's initialisation: in hook mode start recording (on success
    // the button shows it), then post the hide message.
    void Start();

    std::intptr_t OnMessage(platform::Message& message) override;

    // The width of the pre-rendered caption strip, for the marquee's wrap.
    void SetStripWidth(int width) { stripWidth_ = width; }
    int MarqueeOffset() const { return marqueeOffset_; }
    // True after the dialog was ended.
    bool Ended() const { return ended_; }

private:
    void StopRecording();
    void Toggle();
    void OnTrayIcon(std::intptr_t mouseMessage);
    void OnCommand(int command);
    void OnTimer(std::uintptr_t id);
    void Close();

    RecorderWindow& window_;
    RecordingSwitch& recording_;
    bool hookMode_;
    std::function<bool()> parentPresent_;
    int stripWidth_ = 0;
    int marqueeOffset_ = 0;
    bool ended_ = false;
};

}  // namespace calyx
