// The client's main window: a borderless window with its own 26-pixel title strip (titles,
// status figures, text and image buttons) above the main browser, a column of four video
// windows, and the one place where the private messages of every component are handled on the
// main thread.
#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "client/shell/RoomQuality.h"
#include "platform/Messages.h"

class ClientHandler;
class DrawnWindow;
class ImageButton;
class TextButton;
class TipWindow;
class VideoWindow;

class MainWindow : public QWidget, public platform::MessageHandler {
public:
    static constexpr int kTitleStripHeight = 26;
    static constexpr int kVideoSlots = 5;

    MainWindow();
    ~MainWindow() override;

    // The creation handler: children, titles, layout, the main timer. False when the native
    // window could not be made.
    bool Create();

    platform::WindowHandle Handle() const { return m_Handle; }

    // The browser's place: below the title strip, beside the video column when it is shown.
    QRect BrowserRect() const;

    // The video windows in list order (the live room renders into them).
    std::vector<VideoWindow*> VideoWindows() const;

    // A video slot received a frame: it is not stale any more.
    void MarkVideoFresh(int slot);

    std::intptr_t OnMessage(platform::Message& message) override;

    // State the tests look at.
    unsigned ButtonMask() const { return m_ButtonMask; }
    bool FloatCamera() const { return m_FloatCamera; }
    bool FullSize() const { return m_FullSize; }
    bool SizeChangeAllowed() const { return m_SizeChangeAllowed; }
    const std::string& Title() const { return m_Title; }
    const std::string& LeftTitle() const { return m_LeftTitle; }
    const RoomQuality& Quality() const { return m_Quality; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void OnVideoWindowRecreated(VideoWindow* video);
    // The video window of a slot (its creation index), wherever the layout put it in the list.
    VideoWindow* VideoInSlot(int slot) const;
    void Layout();
    void ShowRoomButtons(bool show);
    void OnCommand(int id);
    void OnTimer(std::uint32_t id);
    void OnDestroy();
    void ToggleSize();
    void ApplySize(bool full);
    void ConfirmClose();
    void ConfirmExitRoom();
    void RefreshRecordCaption();
    void OpenPageWindow(const std::string& url, int width, int height, const std::string& title);
    void App_OnLoadTestPage();
    void App_OnLoadSettingPage();
    void App_OnShowCamera(std::intptr_t which, std::intptr_t show);
    void App_OnSetButtons(std::intptr_t bits);
    void App_OnMoveTopmost(std::intptr_t flag);
    void App_OnDisconnect();
    void App_OnConnected();
    void App_OnDetectFace(std::intptr_t code);
    void App_OnDeviceChange(std::intptr_t type);
    void App_OnLogin(const std::string* text);
    void App_OnJoinChannelSuccess(const platform::Message& m);
    void App_OnLeaveChannel(const platform::Message& m);
    void App_OnFirstRemoteVideoDecoded(const platform::Message& m);
    void App_OnUserJoined(const platform::Message& m);
    void App_OnUserOffline(const platform::Message& m);
    void App_Rtc_Stats(const platform::Message& m);
    void App_OnAudioVolumeIndication(const platform::Message& m);
    void CreateLiveClient();
    void StopDeviceTest();
    void ApplyQuality(const RoomQuality& quality);

    platform::WindowHandle m_Handle = 0;
    std::string m_Title = "Pelta网校";
    std::string m_LeftTitle;

    std::array<TextButton*, 3> m_TextButtons{};    // 1102 exit room, 1101 setting, 1100 record
    std::array<ImageButton*, 3> m_ImageButtons{};  // 1200 minimise, 1201 size, 1202 close
    std::vector<VideoWindow*> m_Videos;            // list order, reordered by the layout
    TipWindow* m_Tip = nullptr;

    std::array<std::atomic<int>, kVideoSlots> m_StaleCounters{};
    std::array<std::atomic<bool>, kVideoSlots> m_Stale{};
    // The native window of each video window as the engines know it (read on their threads).
    std::array<std::atomic<platform::WindowHandle>, kVideoSlots> m_VideoHandles{};

    unsigned m_ButtonMask = 3;
    bool m_RoomButtons = false;  // entered a room and not left it: the recording button may show
    bool m_FloatCamera = false;
    bool m_FullSize = true;
    bool m_SizeChangeAllowed = true;
    RoomQuality m_Quality{};

    DrawnWindow* m_DeviceTestWindow = nullptr;
    DrawnWindow* m_SettingWindow = nullptr;
    bool m_Destroyed = false;

    // Moving and resizing the reduced window by hand (there may be no window manager).
    int m_DragHit = 0;
    QPoint m_DragStart;
    QRect m_DragGeometry;
};
