/*
 * Implements the frameless main window. It owns the title-strip buttons, four video windows and a
 * tip window, places them through mainlayout::Compute, and moves and resizes itself in its mouse
 * handlers. Create must run first. It registers the native handle, builds the children, starts the
 * 500 ms main timer and creates the one LiveClient, which receives the video widgets, their
 * handles and a frame observer. Platform messages come through OnMessage and go to App_On*
 * handlers, which call gpLiveClient, run page scripts or reshape the layout. Per-slot atomics are
 * shared between the frame observer and the timer to mark video windows fresh or stale.
 */
#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWebEngineView>
#include <QWindow>
#include <algorithm>

#include "ClientHandler.h"
#include "DownloadDialog.h"
#include "DrawnWindow.h"
#include "Hwnd2Client.h"
#include "LiveWindowsQt.h"
#include "LocalRecord.h"
#include "MainLayout.h"
#include "OwnerDrawn.h"
#include "ShellResources.h"
#include "ShellState.h"
#include "StatusPanel.h"
#include "client/agora/AgoraEvents.h"
#include "client/bridge/ScriptBridge.h"
#include "client/bridge/WebCmd.h"
#include "client/liveroom/LiveClient.h"
#include "client/shell/AppMessages.h"
#include "common/Log.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "platform/Dialogs.h"
#include "platform/gui/Window.h"

namespace {

const QColor kStripColour(64, 76, 76);

// The device-test kinds during which the Agora engine's figures belong to the device test.
bool DeviceTestRuns(int kind) {
    return kind == 1 || kind == 2 || kind == 3 || kind == 5;
}

QRect ToRect(const mainlayout::Box& b) {
    return QRect(b.x, b.y, b.width, b.height);
}

QSize MaximisedScreenSize() {
    if (QScreen* s = QGuiApplication::primaryScreen()) return s->availableGeometry().size();
    return QSize(1024, 768);
}

}  // namespace

// The window is frameless, so the title strip and the mouse handlers stand in for the frame. It is
// made native so a handle exists to register. Mouse tracking lets the cursor change on hover
// without a pressed button.
MainWindow::MainWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
    setWindowTitle(QStringLiteral("Pelta Client"));
    setAttribute(Qt::WA_NativeWindow);
    setMouseTracking(true);
}

MainWindow::~MainWindow() {
    // The hider lambda captures this, so it is cleared before the window goes away.
    MY::CWebCmd::SetLocalVideoHider(nullptr);
    if (m_Handle) platform::gui::UnregisterWindow(m_Handle);
}

bool MainWindow::Create() {
    const QSize screen = MaximisedScreenSize();
    // The window starts at full size for the current available screen area.
    setGeometry(ToRect(mainlayout::FullSize(screen.width(), screen.height())));
    m_Handle = platform::gui::RegisterWindow(this, this);
    // If the handle cannot be registered, nothing else is built and Create fails; the window must
    // not be used then.
    if (!m_Handle) return false;
    platform::gui::SetWindowClass(this, "PeltaClient");
    // The window manager and the task bar show the program icon (_NET_WM_ICON).
    setWindowIcon(QIcon(ShellBitmap(IDI_PELTA)));
    SetMainWindowHandle(m_Handle);

    const int textIds[3] = {IDC_BTN_EXIT_ROOM, IDC_BTN_SETTING, IDC_BTN_RECORD};
    const char* captions[3] = {"退出", "设置", "录制"};
    for (int i = 0; i < 3; ++i) {
        // Each button reports its id through OnCommand, so every click goes through one switch.
        m_TextButtons[i] = new TextButton(textIds[i], QString::fromUtf8(captions[i]), this);
        connect(m_TextButtons[i], &QAbstractButton::clicked, this,
                [this, id = textIds[i]] { OnCommand(id); });
    }
    const int imageIds[3] = {IDC_BTN_MINIMIZE, IDC_BTN_SIZE, IDC_BTN_CLOSE};
    const int bitmaps[3] = {106, 108, 104};
    for (int i = 0; i < 3; ++i) {
        m_ImageButtons[i] = new ImageButton(imageIds[i], this);
        m_ImageButtons[i]->setImage(ShellBitmap(bitmaps[i]));
        connect(m_ImageButtons[i], &QAbstractButton::clicked, this,
                [this, id = imageIds[i]] { OnCommand(id); });
    }
    // There are four slots. Each window is registered, hidden and marked stale until its first
    // frame. m_Stale mirrors the widget flag so other threads can test it without touching the
    // widget.
    for (int i = 0; i < 4; ++i) {
        auto* video = new VideoWindow(i, this);
        video->resize(240, 180);
        platform::gui::RegisterWindow(video, video);
        video->hide();
        video->setStale(true);
        m_Stale[i] = true;
        m_Videos.push_back(video);
    }
    m_Tip = new TipWindow(this);
    m_Tip->hide();

    // Leave and recording stay hidden until a room is entered.
    m_ButtonMask = mainlayout::kIdleButtons;
    m_RoomButtons = false;
    m_FloatCamera = false;
    m_SizeChangeAllowed = true;
    m_FullSize = true;
    Layout();
    platform::SetTimer(m_Handle, TIMER_MAIN, 500);
    MY::CWebCmd::SetLocalVideoHider([this] {
        if (!m_Videos.empty()) m_Videos[0]->hide();
    });
    // This runs last because it needs m_Handle and the video windows' handles.
    CreateLiveClient();
    return true;
}

// The one live room object, its engine start-up, and the handles it posts to and draws into.
void MainWindow::CreateLiveClient() {
    LiveClient::Setup setup;
    // The live client gets the widgets, for show, hide and size queries, and separately their
    // handles, for drawing. Both lists are in creation order.
    std::vector<QWidget*> videoWidgets(m_Videos.begin(), m_Videos.end());
    setup.windows = CreateQtLiveWindows(videoWidgets);
    auto* live = new LiveClient(std::move(setup));
    gpLiveClient = live;
    live->Init();
    live->SetMainWindow(m_Handle);
    live->Agora().SetMainWindow(m_Handle);
    std::vector<platform::WindowHandle> handles;
    for (VideoWindow* v : m_Videos) handles.push_back(v->Handle());
    live->SetVideoWindows(handles);
    live->Agora().SetVideoWindows(handles);
    // Events from the live client become script calls in the main page.
    live->SetEventSink([](const std::string& name, const std::string& value) {
        bridge::RunScriptInMainFrame(bridge::EventScript(name, value));
    });
    live->SetDeviceTestWindowProvider([this]() -> platform::WindowHandle {
        // Asked on each use, so a device-test window opened later is seen; the answer is 0 when
        // none is open.
        return m_DeviceTestWindow ? m_DeviceTestWindow->Handle() : 0;
    });
    // Slots by window handle, in creation order (the list is reordered by the layout later).
    for (VideoWindow* v : m_Videos) {
        // Slot i holds the handle of the window whose Index is i. Layout reorders m_Videos but
        // never this array, so lookups by slot go through Index.
        m_VideoHandles[static_cast<size_t>(v->Index())] = v->Handle();
        v->installEventFilter(this);
    }
    // Called on whatever thread delivers frames. It reads only the atomic slots and passes work on
    // to MarkVideoFresh; a null window matches no slot.
    live->SetFrameObserver([this](platform::WindowHandle window) {
        for (size_t i = 0; i < m_VideoHandles.size(); ++i) {
            if (window && m_VideoHandles[i].load() == window) MarkVideoFresh(static_cast<int>(i));
        }
    });
}

// Qt recreates native windows when a top-level changes its surface (the browser's first page
// turns it into an OpenGL surface) and may when a window changes hands; the engines keep
// drawing into what they were given, so they are told the new window.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WinIdChange) {
        auto* video = dynamic_cast<VideoWindow*>(watched);
        // The new id is handled later through the event loop, once the WinIdChange event itself is
        // over.
        if (video && video->Index() >= 0 && video->Index() < kVideoSlots) {
            QMetaObject::invokeMethod(
                this, [this, video] { OnVideoWindowRecreated(video); }, Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::OnVideoWindowRecreated(VideoWindow* video) {
    auto& slot = m_VideoHandles[static_cast<size_t>(video->Index())];
    const platform::WindowHandle old = slot.load();
    const platform::WindowHandle now = video->internalWinId();
    // Nothing happens when the widget has no native id yet or the id did not change, for instance
    // a second WinIdChange for the same window.
    if (!now || now == old) return;
    slot = now;
    LogPrint(0, "[%s:%d]video window %d: %lu -> %lu\n", PELTA_FUNC, __LINE__, video->Index(),
             static_cast<unsigned long>(old), static_cast<unsigned long>(now));
    if (gpLiveClient) {
        // The live client and its Agora object each keep their own handles, so both are told.
        gpLiveClient->ReplaceVideoWindow(old, now);
        gpLiveClient->Agora().ReplaceVideoWindow(old, now);
    }
    // A stale window is repainted on its new native window.
    if (video->isStale()) video->update();
}

std::vector<VideoWindow*> MainWindow::VideoWindows() const {
    return m_Videos;
}

// The window is found by Index because m_Videos is reordered by Layout; the result is null when no
// window has that index.
VideoWindow* MainWindow::VideoInSlot(int slot) const {
    for (VideoWindow* v : m_Videos) {
        if (v->Index() == slot) return v;
    }
    return nullptr;
}

void MainWindow::MarkVideoFresh(int slot) {
    if (slot < 0 || slot >= kVideoSlots) return;
    // The counter is reset first, so the timer counts from 0 again.
    m_StaleCounters[slot] = 0;
    // exchange makes the stale-to-fresh flip happen once, even when frames come on several threads
    // together; only that flip queues a repaint onto this window's thread.
    if (m_Stale[slot].exchange(false)) {
        QMetaObject::invokeMethod(this, [this, slot] {
            if (VideoWindow* v = VideoInSlot(slot)) v->setStale(false);
        });
    }
}

QRect MainWindow::BrowserRect() const {
    // This is the same computation as Layout, but only the browser box is used, and the mask and
    // the recording flag do not affect it.
    mainlayout::Input in;
    in.clientWidth = width();
    in.clientHeight = height();
    in.floatCamera = m_FloatCamera;
    for (VideoWindow* v : m_Videos) in.videoVisible.push_back(!v->isHidden());
    return ToRect(mainlayout::Compute(in).browser);
}

void MainWindow::Layout() {
    mainlayout::Input in;
    in.clientWidth = width();
    in.clientHeight = height();
    in.buttonMask = m_ButtonMask;
    in.roomButtons = m_RoomButtons;
    // The record button's width follows the recording flag, so Layout has to run after each start
    // or stop.
    in.recording = IsLocalRecording();
    in.floatCamera = m_FloatCamera;
    for (VideoWindow* v : m_Videos) in.videoVisible.push_back(!v->isHidden());
    const mainlayout::Output out = mainlayout::Compute(in);

    for (int i = 0; i < 3; ++i) {
        if (m_ImageButtons[i]) m_ImageButtons[i]->setGeometry(ToRect(out.imageButtons[i]));
        if (!m_TextButtons[i]) continue;
        if (out.textShown[i]) {
            m_TextButtons[i]->setGeometry(ToRect(out.textButtons[i]));
            m_TextButtons[i]->show();
        } else {
            m_TextButtons[i]->hide();
        }
    }
    // The browser exists only once the main handler has made it; until then a later Layout places
    // it.
    if (auto& h = Shell().mainHandler; h && h->GetBrowser()) {
        h->GetBrowser()->setGeometry(ToRect(out.browser));
    }
    std::vector<VideoWindow*> reordered;
    // m_Videos takes the computed order. In the floating-camera layout the visible windows move
    // ahead of the hidden ones, while each window's slot stays in Index().
    for (int index : out.videoOrder) reordered.push_back(m_Videos[index]);
    m_Videos = reordered;
    for (size_t i = 0; i < m_Videos.size(); ++i) {
        // Without the floating camera the video windows keep their geometry. Layout only ever
        // hides video windows; it never shows one.
        if (m_FloatCamera) m_Videos[i]->setGeometry(ToRect(out.videoBoxes[i]));
        if (out.videoHidden[i]) m_Videos[i]->hide();
    }
    if (m_Tip) {
        const Rect r = TipWindowRect(height());
        m_Tip->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
}

void MainWindow::ShowRoomButtons(bool show) {
    m_ButtonMask = show ? mainlayout::kRoomButtons : mainlayout::kIdleButtons;
    m_RoomButtons = show;
    Layout();
    // Only the title strip is repainted; the buttons are child widgets that repaint themselves.
    update(0, 0, width(), kTitleStripHeight);
}

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PaintStatusArea(p, width(), m_Quality, ShellTitleFont());
    p.setFont(ShellTitleFont());
    p.setPen(Qt::white);
    // The left title and the title are joined by six spaces and elided together as one string.
    const QString text = QString::fromStdString(m_LeftTitle) + QStringLiteral("      ") +
                         QString::fromStdString(m_Title);
    // A long title ends in an ellipsis before the status figures.
    const Rect area = TitleTextRect(m_Quality, width());
    const QRect titleRect(area.left, area.top, area.right - area.left, area.bottom - area.top);
    p.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               p.fontMetrics().elidedText(text, Qt::ElideRight, titleRect.width()));
    if (m_FloatCamera) {
        // With the floating camera, the area from x 300 below the title strip to the bottom-right
        // corner is filled with the strip colour.
        p.fillRect(QRect(QPoint(300, kTitleStripHeight), rect().bottomRight()), kStripColour);
    }
    p.drawPixmap(QRect(2, 2, 22, 22), ShellBitmap(107));
    // The device test borrows video window 0; it comes home when the test window is gone.
    if (!m_Videos.empty() && m_Videos[0]->parentWidget() != this && !m_DeviceTestWindow) {
        m_Videos[0]->setParent(this);
    }
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    Layout();
    update();
    // A resize also tells the main browser's handler, as a move does.
    if (auto& h = Shell().mainHandler) h->NotifyMoveOrResizeStarted();
}

void MainWindow::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    if (auto& h = Shell().mainHandler) h->NotifyMoveOrResizeStarted();
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // A request from outside (the window manager's close) asks like the close button does.
    e->ignore();
    if (!m_Destroyed) ConfirmClose();
}

void MainWindow::mousePressEvent(QMouseEvent* e) {
    const QPoint at = e->position().toPoint();
    const auto hit = mainlayout::HitTest(m_FullSize, at.x(), at.y(), width(), height());
    // The hit is stored on every press, including right presses; mouseMoveEvent drags only while
    // the left button is held.
    m_DragHit = static_cast<int>(hit);
    // At full size HitTest gives kNowhere, so a full-size window is neither moved nor resized
    // here.
    if (hit == mainlayout::Hit::kNowhere || e->button() != Qt::LeftButton) return;
    m_DragStart = e->globalPosition().toPoint();
    m_DragGeometry = geometry();
}

void MainWindow::mouseMoveEvent(QMouseEvent* e) {
    using mainlayout::Hit;
    const auto hit = static_cast<Hit>(m_DragHit);
    // With no drag under way, only the cursor shape follows the hover position.
    if (!(e->buttons() & Qt::LeftButton) || hit == Hit::kNowhere) {
        const QPoint at = e->position().toPoint();
        switch (mainlayout::HitTest(m_FullSize, at.x(), at.y(), width(), height())) {
            case Hit::kLeft:
            case Hit::kRight:
                setCursor(Qt::SizeHorCursor);
                break;
            case Hit::kTop:
            case Hit::kBottom:
                setCursor(Qt::SizeVerCursor);
                break;
            case Hit::kTopLeft:
            case Hit::kBottomRight:
                setCursor(Qt::SizeFDiagCursor);
                break;
            case Hit::kTopRight:
            case Hit::kBottomLeft:
                setCursor(Qt::SizeBDiagCursor);
                break;
            default:
                unsetCursor();
        }
        return;
    }
    // The offset runs from the press point and is applied to the geometry saved at the press, not
    // added step by step, so errors do not build up.
    const QPoint d = e->globalPosition().toPoint() - m_DragStart;
    QRect g = m_DragGeometry;
    if (hit == Hit::kCaption) {
        // A caption drag only moves the window: dragging 30 right and 10 down shifts the top-left
        // by (30, 10).
        g.moveTopLeft(g.topLeft() + d);
    } else {
        if (hit == Hit::kLeft || hit == Hit::kTopLeft || hit == Hit::kBottomLeft)
            g.setLeft(g.left() + d.x());
        if (hit == Hit::kRight || hit == Hit::kTopRight || hit == Hit::kBottomRight)
            g.setRight(g.right() + d.x());
        if (hit == Hit::kTop || hit == Hit::kTopLeft || hit == Hit::kTopRight)
            g.setTop(g.top() + d.y());
        if (hit == Hit::kBottom || hit == Hit::kBottomLeft || hit == Hit::kBottomRight)
            g.setBottom(g.bottom() + d.y());
        // A resize below 400x300 is dropped for this move and the last accepted geometry stays;
        // moves are never limited.
        if (g.width() < 400 || g.height() < 300) return;
    }
    setGeometry(g);
}

void MainWindow::mouseReleaseEvent(QMouseEvent*) {
    // 0 is kNowhere, which ends the drag.
    m_DragHit = 0;
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent*) {
    // A double click on the window itself toggles the size, within the limit of
    // m_SizeChangeAllowed.
    ToggleSize();
}

void MainWindow::ApplySize(bool full) {
    const QSize screen = MaximisedScreenSize();
    m_FullSize = full;
    setGeometry(ToRect(full ? mainlayout::FullSize(screen.width(), screen.height())
                            : mainlayout::ReducedSize(screen.width(), screen.height())));
    // The size button's image changes with the state.
    if (m_ImageButtons[1]) m_ImageButtons[1]->setImage(ShellBitmap(full ? 108 : 105));
}

void MainWindow::ToggleSize() {
    // Size changes are locked while the window is topmost (App_OnMoveTopmost).
    if (!m_SizeChangeAllowed) return;
    ApplySize(!m_FullSize);
}

void MainWindow::OnCommand(int id) {
    switch (id) {
        case IDC_BTN_RECORD:
            if (IsLocalRecording()) {
                StopLocalRecord();
            } else {
                StartLocalRecord();
            }
            // Layout runs after the flag changes so the record button takes its 60 or 200 width.
            // The caption is then refreshed at once instead of at the next tick.
            Layout();
            RefreshRecordCaption();
            break;
        case IDC_BTN_SETTING:
            LogPrint(0, "[%s:%d]Client click setting button\n", "App_OnCommand", __LINE__);
            App_OnLoadSettingPage();
            break;
        case IDC_BTN_EXIT_ROOM:
            ConfirmExitRoom();
            break;
        case IDC_BTN_MINIMIZE:
            // Minimising is blocked just like resizing while the window is topmost.
            if (m_SizeChangeAllowed) showMinimized();
            break;
        case IDC_BTN_SIZE:
            ToggleSize();
            break;
        case IDC_BTN_CLOSE:
            ConfirmClose();
            break;
        default:
            break;
    }
}

void MainWindow::ConfirmClose() {
    LogPrint(0, "[%s:%d]Close window\n", "App_OnCommand", __LINE__);
    if (platform::MessageBox(m_Handle, "是否确认退出", "提示", platform::MB_OKCANCEL) !=
        platform::IDOK) {
        return;
    }
    // Signed in: log out first and go 5 seconds later (or as soon as the logout is done).
    if (gpLiveClient) {
        // When there is no live client, or it is not logged in, WM_DESTROY is posted at once
        // below.
        gpLiveClient->SetQuitAfterLogout(true);
        if (gpLiveClient->GetLoginState() == LiveClient::E_LoginDone) {
            gpLiveClient->sxbLogout();
            platform::SetTimer(m_Handle, TIMER_EXIT_DELAY, 5000);
            return;
        }
    }
    platform::PostMessage(m_Handle, platform::WM_DESTROY);
}

void MainWindow::ConfirmExitRoom() {
    if (platform::MessageBox(m_Handle, "您确定要退出房间？", "消息", platform::MB_OKCANCEL) !=
        platform::IDOK) {
        return;
    }
    // The buttons go first, then the local recording, then the page is told. This happens whatever
    // the live client's state.
    ShowRoomButtons(false);
    StopLocalRecord();
    bridge::RunScriptInMainFrame(bridge::EventScript("UserBtn", "exitroom"));
    if (!gpLiveClient) return;
    // On the Tencent engine the room is left only with a working connection.
    if (gpLiveClient->GetManufacturer() == LiveClient::E_ManuAgora ||
        IsNetworkReachable(ReadDeploySettings().probeUrl)) {
        gpLiveClient->LiveQuitRoom();
        // The room number and text are forgotten; the engine code is kept. Without a valid code
        // (-1) the page's next "tencent" would switch to Agora (a switch toggles between the two
        // codes) and user types could not be set until then.
        gpLiveClient->ForgetRoomRecord();
    }
}

void MainWindow::RefreshRecordCaption() {
    if (!m_TextButtons[2]) return;
    const RecordCaption caption = ::RefreshRecordCaption();
    m_TextButtons[2]->setText(QString::fromStdString(caption.text));
    // setAlert follows the flag, not the caption. Recording with no recorder window therefore
    // shows the idle text in the alert style.
    m_TextButtons[2]->setAlert(IsLocalRecording());
    m_TextButtons[2]->update();
    // An idle caption means the button may have changed width, so the strip is laid out again.
    if (!caption.clockShown) Layout();
}

void MainWindow::OnTimer(std::uint32_t id) {
    switch (id) {
        case TIMER_MAIN:
            for (int i = 0; i < kVideoSlots; ++i) {
                // After a frame the counter is 0. Ticks raise it to 7, and the next tick sees more
                // than 6, so a slot with no frames turns stale on the eighth tick, about 4 s. It
                // is marked once, and its counter starts again.
                if (m_StaleCounters[i] > 6) {
                    m_StaleCounters[i] = 0;
                    if (!m_Stale[i].exchange(true)) {
                        if (VideoWindow* v = VideoInSlot(i)) v->setStale(true);
                    }
                } else {
                    m_StaleCounters[i].fetch_add(1);
                }
            }
            break;
        case TIMER_EXIT_DELAY:
            // This timer is not killed here, so each firing posts again; OnDestroy runs only once.
            if (gpLiveClient) platform::PostMessage(m_Handle, platform::WM_DESTROY);
            break;
        case TIMER_CAMERA_RETRY:
            // This timer is not killed here, so every firing closes and reopens the camera.
            if (gpLiveClient) {
                gpLiveClient->CloseCamera();
                gpLiveClient->OpenCamera();
            }
            break;
        case TIMER_TENCENT_CAMERA:
            // These three are one-shot: each is killed on its first firing. Their pending marks 3,
            // 2 and 1 match the timers that WM_CLIENT_START_TIMER picks with wParam 3, 2 and 1.
            platform::KillTimer(m_Handle, id);
            if (gpLiveClient) {
                gpLiveClient->OpenCamera_Tencent(std::string());
                gpLiveClient->ClearReopenPending(3);
            }
            break;
        case TIMER_TENCENT_MIC:
            platform::KillTimer(m_Handle, id);
            if (gpLiveClient) {
                gpLiveClient->OpenMic_Tencent(std::string());
                gpLiveClient->ClearReopenPending(2);
            }
            break;
        case TIMER_TENCENT_SPEAKER:
            platform::KillTimer(m_Handle, id);
            if (gpLiveClient) {
                gpLiveClient->OpenSpeaker_Tencent(std::string());
                gpLiveClient->ClearReopenPending(1);
            }
            break;
        default:
            break;
    }
    // Every timer, not only the main one, refreshes the caption, so the clock moves on at least
    // every 500 ms.
    RefreshRecordCaption();
}

void MainWindow::OnDestroy() {
    // WM_DESTROY may arrive more than once, for instance from the exit-delay timer; the flag lets
    // the shutdown run only once.
    if (m_Destroyed) return;
    m_Destroyed = true;
    StopLocalRecord();
    platform::KillTimer(m_Handle, TIMER_MAIN);
    // No recorder outlives the client.
    KillOtherInstances("CalyxCapture");
    // This leaves the event loop; the window object is not deleted here.
    QApplication::exit(0);
}

void MainWindow::OpenPageWindow(const std::string& url, int width, int height,
                                const std::string& title) {
    // The Result is dropped; the client map's entry keeps the handler alive.
    CHwnd2Client::BrowserUrlOnAWindow(url, this, width, height, title);
}

void MainWindow::App_OnLoadTestPage() {
    LogPrint(0, "[%s:%d]\n", "App_OnLoadTestPage", __LINE__);
    // There is only one device-test window: a visible one is raised instead of opening another.
    if (m_DeviceTestWindow && m_DeviceTestWindow->isVisible()) {
        m_DeviceTestWindow->raise();
        m_DeviceTestWindow->activateWindow();
        return;
    }
    // A running test is stopped and a hidden leftover window is closed before the new window
    // opens.
    StopDeviceTest();
    if (m_DeviceTestWindow) m_DeviceTestWindow->close();
    auto result = CHwnd2Client::BrowserUrlOnAWindow(PagePath("devicedetection.html"), this, 800,
                                                    540, "设备检测");
    m_DeviceTestWindow = result.window;
    // The handler is kept so App_OnAudioVolumeIndication can send volume levels to the test page.
    Shell().deviceTestHandler = result.handler;
}

void MainWindow::App_OnLoadSettingPage() {
    LogPrint(0, "[%s:%d]\n", "App_OnLoadSettingPage", __LINE__);
    if (m_SettingWindow && m_SettingWindow->isVisible()) {
        m_SettingWindow->raise();
        m_SettingWindow->activateWindow();
        return;
    }
    // Opening the settings closes a visible device-test window first.
    if (m_DeviceTestWindow && m_DeviceTestWindow->isVisible()) m_DeviceTestWindow->close();
    auto result =
        CHwnd2Client::BrowserUrlOnAWindow(PagePath("setting.html"), this, 500, 570, "设置");
    m_SettingWindow = result.window;
}

void MainWindow::App_OnShowCamera(std::intptr_t which, std::intptr_t show) {
    // When which is 1, the floating-camera column and the room buttons switch together. Any other
    // value sets only the visibility of the second listed video window.
    if (which == 1) {
        if (show == 1) {
            if (!m_FloatCamera) {
                // The second window is hidden before the column appears, so Layout lists it among
                // the hidden ones.
                if (m_Videos.size() > 1) m_Videos[1]->hide();
                m_FloatCamera = true;
                Layout();
                update();
            }
            ShowRoomButtons(true);
        } else {
            if (m_FloatCamera) {
                m_FloatCamera = false;
                Layout();
                update();
            }
            ShowRoomButtons(false);
        }
        return;
    }
    // m_Videos[1] is whichever window the last Layout put second, not necessarily slot 1.
    if (m_Videos.size() > 1) m_Videos[1]->setVisible(show == 1);
    // No manufacturer has the code 0, so the floating camera never keeps the column.
    m_FloatCamera = gpLiveClient && gpLiveClient->GetManufacturer() == 0;
    Layout();
    update();
}

void MainWindow::App_OnSetButtons(std::intptr_t bits) {
    // Visibility is set directly, then the mask narrows. bits & 6 drops the record bit, and &=
    // keeps only bits already set. With the room mask 15 and bits 5, the mask becomes 15 & 5 & 6 =
    // 4, so only exit stays. Bits cleared here come back only through ShowRoomButtons.
    if (m_TextButtons[0]) m_TextButtons[0]->setVisible(bits & mainlayout::kExitRoomBit);
    if (m_TextButtons[1]) m_TextButtons[1]->setVisible(bits & mainlayout::kSettingBit);
    if (m_TextButtons[2]) m_TextButtons[2]->setVisible(bits & mainlayout::kRecordBit);
    m_ButtonMask &= static_cast<unsigned>(bits) & 6u;
    Layout();
    update(0, 0, width(), kTitleStripHeight);
}

void MainWindow::App_OnMoveTopmost(std::intptr_t flag) {
    if (flag == 1) {
        // Topmost forces full size and locks size changes. show() follows because changing window
        // flags hides a Qt window.
        m_SizeChangeAllowed = false;
        if (!m_FullSize) ApplySize(true);
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    } else {
        m_SizeChangeAllowed = true;
        setWindowFlag(Qt::WindowStaysOnTopHint, false);
    }
    show();
}

void MainWindow::App_OnDisconnect() {
    LogPrint(0, "[%s:%d]): network disconnect!\n", "App_OnDisconnect", __LINE__);
    if (gpLiveClient) {
        gpLiveClient->CloseCamera();
        gpLiveClient->CloseMic();
        // The local preview (window 0) stays; the remote pictures go.
        for (size_t i = 1; i < m_Videos.size() && i < 4; ++i) {
            // Windows 1 to 3 of the current list order are repainted, then hidden.
            m_Videos[i]->update();
            m_Videos[i]->hide();
        }
    }
    bridge::RunScriptInMainFrame(bridge::EventScript("network", "disconnect", true));
}

void MainWindow::App_OnConnected() {
    LogPrint(0, "[%s:%d](: network connected!\n", "App_OnConnected", __LINE__);
    // Back into the room (also after a manufacturer switch) in the role of the user type.
    if (gpLiveClient && gpLiveClient->GetLoginState() == LiveClient::E_LoginDone &&
        gpLiveClient->GetRoomState() != LiveClient::E_RoomNone) {
        // The room is rejoined only when the client is logged in and has a room.
        gpLiveClient->CreateOrJoinRootByUserType();
    }
}

void MainWindow::App_OnDetectFace(std::intptr_t code) {
    LogPrint(0, "->[%s:%d]\n", "App_OnDetectFace", __LINE__);
    // Codes outside 1 to 5 are only logged.
    if (code >= 1 && code <= 5) {
        const char* text = CAgoraObject::FaceTipText(static_cast<int>(code));
        LogPrint(0, "[%s:%d] %s\n", "App_OnDetectFace", __LINE__, text);
        if (gpLiveClient) gpLiveClient->Agora().ShowFaceTip(text);
    }
    LogPrint(0, "<-[%s:%d]\n", "App_OnDetectFace", __LINE__);
}

void MainWindow::App_OnDeviceChange(std::intptr_t type) {
    LogPrint(0, "[%s:%d]deviceType(%d)!\n", "App_OnDeviceChange", __LINE__, static_cast<int>(type));
    if (!gpLiveClient) return;
    // Type 1 switches the speaker, 2 the microphone and 3 the camera; other types are ignored.
    switch (type) {
        case 1:
            gpLiveClient->SwitchSpeaker();
            break;
        case 2:
            gpLiveClient->SwitchMic();
            break;
        case 3:
            gpLiveClient->SwitchCamera();
            break;
        default:
            break;
    }
}

// "user&password": split at the first "&"; none, or one in front, logs nobody in.
void MainWindow::App_OnLogin(const std::string* text) {
    if (!text || !gpLiveClient) return;
    const size_t ampersand = text->find('&');
    // Everything after the first "&" is the password: "u1&p&x" gives user "u1" and password "p&x".
    if (ampersand == std::string::npos || ampersand == 0) return;
    gpLiveClient->sxbLogin(text->substr(0, ampersand), text->substr(ampersand + 1));
}

void MainWindow::StopDeviceTest() {
    if (gpLiveClient) gpLiveClient->StopDeviceTests();
}

void MainWindow::App_OnJoinChannelSuccess(const platform::Message& m) {
    LogPrint(0, "->[%s:%d]\n", "App_OnJoinChannelSuccess", __LINE__);
    // When no record of this type comes with the message, nothing is done.
    auto* record = m.As<platform::RecordPayload<AGJoinChannelRecord>>();
    if (record && gpLiveClient) {
        gpLiveClient->SetSwitchManufacturerSucc();
        // The uid is passed on as decimal text.
        gpLiveClient->SetupLocalVideo(std::to_string(record->value.uid));
    }
    LogPrint(0, "<-[%s:%d]\n", "App_OnJoinChannelSuccess", __LINE__);
}

void MainWindow::App_OnLeaveChannel(const platform::Message& m) {
    LogPrint(0, "->[%s:%d]\n", "App_OnLeaveChannel", __LINE__);
    if (m.As<platform::RecordPayload<AGLeaveChannelRecord>>() && gpLiveClient) {
        gpLiveClient->ResetRoom();
        gpLiveClient->SetSwitchManufacturerSucc();
        // Leaving a channel ends with a WM_CLIENT_NETWORK_UP to itself, which goes through
        // App_OnConnected.
        platform::PostMessage(m_Handle, WM_CLIENT_NETWORK_UP);
    }
    LogPrint(0, "<-[%s:%d]\n", "App_OnLeaveChannel", __LINE__);
}

void MainWindow::App_OnFirstRemoteVideoDecoded(const platform::Message& m) {
    LogPrint(0, "->[%s:%d]\n", "App_OnFirstRemoteVideoDecoded", __LINE__);
    auto* record = m.As<platform::RecordPayload<AGFirstRemoteVideoRecord>>();
    if (!record) {
        LogPrint(0, "<-[%s:%d]): data is null!\n", "App_OnFirstRemoteVideoDecoded", __LINE__);
        return;
    }
    if (gpLiveClient) {
        const unsigned uid = record->value.uid;
        LogPrint(0, "[%s:%d]): SetupRemoteVideo(uid: %u)\n", "App_OnFirstRemoteVideoDecoded",
                 __LINE__, uid);
        if (!gpLiveClient->Agora().SetupRemoteVideo(uid)) {
            LogPrint(0, "[%s:%d]): SetupRemoteVideo(uid: %u)\n", "App_OnFirstRemoteVideoDecoded",
                     __LINE__, uid);
        }
    }
    LogPrint(0, "<-[%s:%d]\n", "App_OnFirstRemoteVideoDecoded", __LINE__);
}

void MainWindow::App_OnUserJoined(const platform::Message& m) {
    LogPrint(0, "->[%s:%d]\n", "App_OnUserJoined", __LINE__);
    auto* record = m.As<platform::RecordPayload<AGUserJoinedRecord>>();
    if (record && gpLiveClient) gpLiveClient->Agora().AssignSlot(record->value.uid);
    LogPrint(0, "<-[%s:%d]\n", "App_OnUserJoined", __LINE__);
}

void MainWindow::App_OnUserOffline(const platform::Message& m) {
    LogPrint(0, "->[%s:%d]\n", "App_OnUserOffline", __LINE__);
    auto* record = m.As<platform::RecordPayload<AGUserOfflineRecord>>();
    if (record && gpLiveClient) gpLiveClient->Agora().RemoveRemoteVideo(record->value.uid);
    LogPrint(0, "<-[%s:%d]\n", "App_OnUserOffline", __LINE__);
}

// The Agora call statistics fill upload, download and CPU of the status area, except while a
// device test owns the engine.
void MainWindow::App_Rtc_Stats(const platform::Message& m) {
    LogPrint(0, "->[%s:%d]\n", "App_Rtc_Stats", __LINE__);
    auto* record = m.As<platform::RecordPayload<AGRtcStatsRecord>>();
    // The figures apply when there is no live client, or when no device test of kind 1, 2, 3 or 5
    // is running.
    if (record && !(gpLiveClient && DeviceTestRuns(gpLiveClient->GetDeviceUnderTest()))) {
        RoomQuality quality{};
        quality.upload = record->value.txRate;
        quality.download = record->value.rxRate;
        quality.cpu = record->value.cpuTotal;
        ApplyQuality(quality);
    }
    LogPrint(0, "<-[%s:%d]\n", "App_Rtc_Stats", __LINE__);
}

// During a device test the device page shows the level of the microphone or speaker.
void MainWindow::App_OnAudioVolumeIndication(const platform::Message& m) {
    LogPrint(0, "->[%s:%d]\n", "App_OnAudioVolumeIndication", __LINE__);
    auto* record = m.As<platform::RecordPayload<AGVolumeRecord>>();
    if (!record) {
        LogPrint(0, "<-[%s:%d]): data is null!\n", "App_OnAudioVolumeIndication", __LINE__);
        return;
    }
    if (gpLiveClient && DeviceTestRuns(gpLiveClient->GetDeviceUnderTest())) {
        // The 0 to 255 volume is scaled to 0 to 100 with integer division: 128 gives 50.
        const int volume = record->value.totalVolume * 100 / 255;
        if (auto& handler = Shell().deviceTestHandler) {
            bridge::RunScriptInPageFrame(
                handler->MainFrame(),
                bridge::EventScript("SetVolume", std::to_string(volume), true));
        }
    }
    LogPrint(0, "<-[%s:%d]\n", "App_OnAudioVolumeIndication", __LINE__);
}

void MainWindow::ApplyQuality(const RoomQuality& quality) {
    m_Quality = quality;
    // Only the title strip repaints, and the tip window gets the download rate.
    update(0, 0, width(), kTitleStripHeight);
    if (m_Tip) m_Tip->SetDownload(quality.download);
}

std::intptr_t MainWindow::OnMessage(platform::Message& m) {
    // Every handled message returns 0, except the forwarded video messages, which return the video
    // window's answer.
    switch (m.id) {
        case platform::WM_DESTROY:
            OnDestroy();
            return 0;
        case platform::WM_TIMER:
            OnTimer(static_cast<std::uint32_t>(m.wParam));
            return 0;
        case WM_CLIENT_SHOW_DOWNLOAD:
            ShowDownloadDialog(this, Shell().downloadUrl);
            return 0;
        case WM_CLIENT_SHOW_CAMERA:
            App_OnShowCamera(m.wParam, m.lParam);
            return 0;
        case WM_CLIENT_SET_BUTTONS:
            App_OnSetButtons(m.lParam);
            return 0;
        case WM_CLIENT_SET_TITLE:
            if (const std::string* text = m.Text()) {
                m_Title = *text;
                // Only the title's region is repainted: from x 80 with the width minus 360, never
                // negative.
                update(80, 0, std::max(0, width() - 360), kTitleStripHeight);
            }
            return 0;
        case WM_CLIENT_SET_LEFT_TITLE:
            if (const std::string* text = m.Text()) {
                m_LeftTitle = *text;
                update(0, 0, width() / 3, kTitleStripHeight);
            }
            return 0;
        case WM_CLIENT_SWITCH_USER_TYPE:
            if (gpLiveClient) gpLiveClient->SwitchUserType(static_cast<int>(m.wParam));
            return 0;
        case WM_CLIENT_LOGOUT:
            if (gpLiveClient) gpLiveClient->sxbLogout();
            return 0;
        case WM_CLIENT_LOGIN:
            App_OnLogin(m.Text());
            return 0;
        case WM_CLIENT_CREATE_ROOM:
            if (gpLiveClient && m.Text()) gpLiveClient->sxbCreateRoom(*m.Text());
            // The room buttons show even when there is no live client or no text.
            ShowRoomButtons(true);
            return 0;
        case WM_CLIENT_ENTER_ROOM:
            if (gpLiveClient && m.Text()) gpLiveClient->sxbWatcherJoinRoom(*m.Text());
            ShowRoomButtons(true);
            return 0;
        case WM_CLIENT_CLOUD_RECORD:
            if (!gpLiveClient) return 0;
            if (m.wParam == 1) {
                // wParam 1 starts cloud recording with the text, or empty text when none came; 2
                // stops it; other values do nothing.
                gpLiveClient->sxbStartRecord(m.Text() ? *m.Text() : std::string());
            } else if (m.wParam == 2) {
                gpLiveClient->sxbStopRecord();
            }
            return 0;
        case WM_CLIENT_OPEN_MIC:
            if (gpLiveClient) gpLiveClient->OpenMic();
            return 0;
        case WM_CLIENT_CLOSE_MIC:
            if (gpLiveClient) gpLiveClient->CloseMic();
            return 0;
        case WM_CLIENT_REOPEN_CAMERA:
            if (gpLiveClient) {
                gpLiveClient->CloseCamera();
                gpLiveClient->OpenCamera();
            }
            return 0;
        case WM_CLIENT_CLOSE_CAMERA:
            if (gpLiveClient) gpLiveClient->CloseCamera();
            return 0;
        case WM_CLIENT_SET_SERVER:
            if (gpLiveClient) gpLiveClient->SetManufacturer(static_cast<int>(m.wParam));
            return 0;
        case WM_CLIENT_CLOSE_TEST_PAGE:
            StopDeviceTest();
            return 0;
        case WM_CLIENT_SET_FLOAT_USERS:
            if (gpLiveClient) gpLiveClient->SetFloatUsers();
            return 0;
        case WM_CLIENT_USER_TYPE_SWITCHED:
            if (gpLiveClient) gpLiveClient->SwitchUserType_Tencent(static_cast<int>(m.wParam));
            return 0;
        case WM_AG_JOIN_CHANNEL_SUCCESS:
            App_OnJoinChannelSuccess(m);
            return 0;
        case WM_AG_AUDIO_VOLUME_INDICATION:
            App_OnAudioVolumeIndication(m);
            return 0;
        case WM_AG_LEAVE_CHANNEL:
            App_OnLeaveChannel(m);
            return 0;
        case WM_AG_FIRST_REMOTE_VIDEO_DECODED:
            App_OnFirstRemoteVideoDecoded(m);
            return 0;
        case WM_AG_USER_JOINED:
            App_OnUserJoined(m);
            return 0;
        case WM_AG_USER_OFFLINE:
            App_OnUserOffline(m);
            return 0;
        case WM_AG_RTC_STATS:
            App_Rtc_Stats(m);
            return 0;
        case WM_CLIENT_MOVE_TOPMOST:
            App_OnMoveTopmost(m.wParam);
            return 0;
        case WM_CLIENT_EXIT_ROOM:
            ShowRoomButtons(false);
            // Unlike ConfirmExitRoom, this asks nothing, hides every video window and leaves
            // without a network check.
            for (VideoWindow* v : m_Videos) v->hide();
            if (gpLiveClient) gpLiveClient->LiveQuitRoom();
            return 0;
        case WM_CLIENT_REPAINT_VIDEO:
            // wParam indexes the current list order and is bounded by its size.
            if (m.wParam >= 0 && m.wParam < static_cast<std::intptr_t>(m_Videos.size())) {
                m_Videos[m.wParam]->update();
            }
            return 0;
        case WM_CLIENT_VIDEO_FORWARD_A:
        case WM_CLIENT_VIDEO_FORWARD_B:
            // Handed on as they came, to video window wParam.
            if (m.wParam >= 0 && m.wParam < static_cast<std::intptr_t>(m_Videos.size())) {
                return platform::SendMessage(m_Videos[m.wParam]->Handle(), m.id, m.wParam,
                                             m.lParam);
            }
            return 0;
        case WM_CLIENT_ROOM_QUALITY:
            if (auto* q = m.As<platform::RecordPayload<RoomQuality>>()) ApplyQuality(q->value);
            return 0;
        case WM_CLIENT_NETWORK_DOWN:
            App_OnDisconnect();
            return 0;
        case WM_CLIENT_NETWORK_UP:
            App_OnConnected();
            return 0;
        case WM_CLIENT_RELOAD_URL:
            if (auto& h = Shell().mainHandler) h->ReloadLastFailedUrl();
            return 0;
        case WM_CLIENT_LOAD_MAIN_PAGE:
            StopDeviceTest();
            if (auto& h = Shell().mainHandler) h->LoadUrl(PagePath("main.html"));
            return 0;
        case WM_CLIENT_OPEN_TEST_PAGE:
            App_OnLoadTestPage();
            return 0;
        case WM_CLIENT_PAGE_WINDOW:
            if (auto* request = m.As<platform::RecordPayload<PageWindowRequest>>()) {
                const PageWindowRequest& r = request->value;
                OpenPageWindow(r.url, r.width, r.height, r.title);
            }
            return 0;
        case WM_CLIENT_WINDOW_CLOSED:
            if (auto* closed = m.As<platform::RecordPayload<DrawnWindow*>>()) {
                // Closing the device-test window stops the test. Both pointers are cleared so
                // later checks never use a window that is gone.
                if (closed->value == m_DeviceTestWindow) {
                    StopDeviceTest();
                    m_DeviceTestWindow = nullptr;
                }
                if (closed->value == m_SettingWindow) m_SettingWindow = nullptr;
            }
            return 0;
        case WM_CLIENT_START_TIMER: {
            // wParam 1, 2 and 3 pick the speaker, microphone and camera timers of 300 ms; entry 0
            // is never used.
            const std::uint32_t timers[4] = {0, TIMER_TENCENT_SPEAKER, TIMER_TENCENT_MIC,
                                             TIMER_TENCENT_CAMERA};
            if (m.wParam >= 1 && m.wParam <= 3) platform::SetTimer(m_Handle, timers[m.wParam], 300);
            return 0;
        }
        case WM_CLIENT_DEVICE_CHANGE:
            App_OnDeviceChange(m.wParam);
            return 0;
        case WM_CLIENT_CHILD_MOVED: {
            // wParam carries a drawn window's handle; the map gives that window's browser handler.
            auto it = Shell().clientMap.find(static_cast<platform::WindowHandle>(m.wParam));
            if (it != Shell().clientMap.end() && it->second)
                it->second->NotifyMoveOrResizeStarted();
            return 0;
        }
        case WM_AG_DETECT_FACE:
            App_OnDetectFace(m.wParam);
            return 0;
        default:
            // Payloads of messages nobody handles are freed with the message.
            return 0;
    }
}
