// The main window's message handler under the test display: camera layout, title-strip
// buttons, titles, payload ownership, the disconnect event, size toggle and hand dragging.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QThread>
#include <atomic>
#include <mutex>
#include <vector>

#include "client/bridge/ScriptBridge.h"
#include "client/shell/AppMessages.h"
#include "client/shell/ClientApp.h"
#include "client/shell/MainWindow.h"
#include "client/shell/OwnerDrawn.h"
#include "common/Log.h"
#include "platform/Dialogs.h"
#include "platform/gui/Window.h"
// Xlib last: its macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

void Spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

class RecordingFrame : public bridge::ScriptFrame {
public:
    void ExecuteJavaScript(const std::string& s) override {
        std::lock_guard<std::mutex> lock(mutex);
        scripts.push_back(s);
    }
    std::string GetURL() const override { return "file:///test/main.html"; }
    std::mutex mutex;
    std::vector<std::string> scripts;
};

struct CountedPayload : platform::Payload {
    explicit CountedPayload(std::atomic<int>* c) : count(c) {}
    ~CountedPayload() override { count->fetch_add(1); }
    std::atomic<int>* count;
};

// Straight into the window's message handler, as its window thread would deliver it.
void Deliver(MainWindow& w, std::uint32_t id, std::intptr_t wParam, std::intptr_t lParam) {
    platform::Message m;
    m.id = id;
    m.wParam = wParam;
    m.lParam = lParam;
    w.OnMessage(m);
}

QAbstractButton* Button(MainWindow& w, int id) {
    return w.findChild<QAbstractButton*>(QString::number(id));
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(window.Create());
        window.show();
        Spin(50);
    }
    MainWindow window;
};

}  // namespace

TEST_F(MainWindowTest, MainCameraShowsTheColumnAndTheRoomButtonsOnce) {
    const auto videos = window.VideoWindows();
    ASSERT_EQ(videos.size(), 4u);
    EXPECT_EQ(window.ButtonMask(), 3u);
    EXPECT_FALSE(Button(window, IDC_BTN_EXIT_ROOM)->isVisible());

    for (int round = 0; round < 2; ++round) {
        Deliver(window, WM_CLIENT_SHOW_CAMERA, 1, 1);
        EXPECT_TRUE(window.FloatCamera());
        EXPECT_EQ(window.ButtonMask(), 15u);
        EXPECT_TRUE(Button(window, IDC_BTN_EXIT_ROOM)->isVisible());
        EXPECT_EQ(window.BrowserRect().width(), window.width() - 244);
    }
    Deliver(window, WM_CLIENT_SHOW_CAMERA, 1, 0);
    EXPECT_FALSE(window.FloatCamera());
    EXPECT_EQ(window.ButtonMask(), 3u);
    EXPECT_FALSE(Button(window, IDC_BTN_EXIT_ROOM)->isVisible());
    EXPECT_EQ(window.BrowserRect().width(), window.width());
}

TEST_F(MainWindowTest, SetButtonsShowsHidesAndKeepsOnlyEarlierBits) {
    Deliver(window, WM_CLIENT_SHOW_CAMERA, 1, 1);  // mask 15
    struct Case {
        int bits;
        unsigned mask;
    } cases[] = {{6, 6u}, {4, 4u}, {7, 4u}, {0, 0u}};
    for (const Case& c : cases) {
        Deliver(window, WM_CLIENT_SET_BUTTONS, 0, c.bits);
        EXPECT_EQ(window.ButtonMask(), c.mask) << c.bits;
        EXPECT_EQ(Button(window, IDC_BTN_EXIT_ROOM)->isVisible(), (c.mask & 4u) != 0) << c.bits;
        EXPECT_EQ(Button(window, IDC_BTN_SETTING)->isVisible(), (c.mask & 2u) != 0) << c.bits;
        // The record bit never survives the mask.
        EXPECT_FALSE(Button(window, IDC_BTN_RECORD)->isVisible()) << c.bits;
    }
}

TEST_F(MainWindowTest, TitlesArePostedTextsAndUnhandledPayloadsAreFreed) {
    platform::PostText(window.Handle(), WM_CLIENT_SET_TITLE, 0, "第三课");
    platform::PostText(window.Handle(), WM_CLIENT_SET_LEFT_TITLE, 0, "张老师");
    std::atomic<int> freed{0};
    platform::PostMessage(window.Handle(), 1999, 0, 0, std::make_unique<CountedPayload>(&freed));
    platform::PostMessage(window.Handle(), WM_CLIENT_ROOM_QUALITY, 0, 0,
                          std::make_unique<CountedPayload>(&freed));  // wrong record type
    Spin(100);
    EXPECT_EQ(window.Title(), "第三课");
    EXPECT_EQ(window.LeftTitle(), "张老师");
    EXPECT_EQ(freed.load(), 2);
}

TEST_F(MainWindowTest, DisconnectTellsThePage) {
    auto frame = std::make_shared<RecordingFrame>();
    bridge::SetMainFrameProvider([frame] { return frame; });
    platform::PostMessage(window.Handle(), WM_CLIENT_NETWORK_DOWN);
    Spin(100);
    bridge::SetMainFrameProvider(nullptr);
    std::lock_guard<std::mutex> lock(frame->mutex);
    ASSERT_EQ(frame->scripts.size(), 1u);
    EXPECT_EQ(frame->scripts[0], "ClientMessage('network', 'disconnect'); ");
}

TEST_F(MainWindowTest, OnlyTheReducedWindowMovesByItsTitleStrip) {
    auto drag = [&](QPoint from, QPoint by) {
        const QPoint g = window.mapToGlobal(from);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(from), QPointF(g), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &press);
        QMouseEvent move(QEvent::MouseMove, QPointF(from + by), QPointF(g + by), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(from + by), QPointF(g + by),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &release);
        Spin(50);
    };
    ASSERT_TRUE(window.FullSize());
    const QRect full = window.geometry();
    drag(QPoint(500, 10), QPoint(40, 30));
    EXPECT_EQ(window.geometry(), full);

    Button(window, IDC_BTN_SIZE)->click();
    Spin(50);
    ASSERT_FALSE(window.FullSize());
    const QRect reduced = window.geometry();
    EXPECT_EQ(reduced.topLeft(), QPoint(50, 50));
    drag(QPoint(500, 10), QPoint(40, 30));
    EXPECT_EQ(window.geometry().topLeft(), reduced.topLeft() + QPoint(40, 30));
    EXPECT_EQ(window.geometry().size(), reduced.size());
    // The right border resizes.
    const QRect before = window.geometry();
    drag(QPoint(before.width() - 2, 300), QPoint(-100, 0));
    EXPECT_EQ(window.geometry().width(), before.width() - 100);

    // Topmost locks the size: the window goes back to full size and stays there.
    Deliver(window, WM_CLIENT_MOVE_TOPMOST, 1, 0);
    EXPECT_TRUE(window.FullSize());
    EXPECT_FALSE(window.SizeChangeAllowed());
    Button(window, IDC_BTN_SIZE)->click();
    EXPECT_TRUE(window.FullSize());
    Deliver(window, WM_CLIENT_MOVE_TOPMOST, 0, 0);
    EXPECT_TRUE(window.SizeChangeAllowed());
}

// Staleness belongs to a video slot, not to a place in the list: the layout puts visible
// windows first, and a frozen picture must still get the placeholder while the live ones keep
// their pictures.
TEST_F(MainWindowTest, StalenessFollowsTheSlotWhereverTheLayoutPutsTheWindow) {
    auto inSlot = [this](int slot) -> VideoWindow* {
        for (VideoWindow* v : window.VideoWindows())
            if (v->Index() == slot) return v;
        return nullptr;
    };
    for (int slot : {0, 2, 3}) inSlot(slot)->show();
    Deliver(window, WM_CLIENT_SHOW_CAMERA, 1, 1);  // the column; window 1 hidden
    std::vector<int> order;
    for (VideoWindow* v : window.VideoWindows()) order.push_back(v->Index());
    ASSERT_EQ(order, (std::vector<int>{0, 2, 3, 1}));

    // Frames for slots 1 and 2 clear exactly those windows.
    window.MarkVideoFresh(2);
    window.MarkVideoFresh(1);
    Spin(20);
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(inSlot(slot)->isStale(), slot == 0 || slot == 3) << "slot " << slot;

    // Slots 0, 1 and 3 keep getting frames, slot 2 freezes: after seven ticks without a frame
    // slot 2, and only slot 2, shows the placeholder again.
    for (int slot : {0, 3}) window.MarkVideoFresh(slot);
    for (int tick = 0; tick < 8; ++tick) {
        for (int slot : {0, 1, 3}) window.MarkVideoFresh(slot);
        Deliver(window, platform::WM_TIMER, TIMER_MAIN, 0);
    }
    Spin(20);
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(inSlot(slot)->isStale(), slot == 2) << "slot " << slot;
}

namespace {

// Passes every message on to the real router and notes what was sent to whom.
class NotingRouter : public platform::MessageRouter {
public:
    explicit NotingRouter(platform::MessageRouter* real) : m_Real(real) {}
    bool Post(platform::WindowHandle t, platform::Message m) override {
        return m_Real->Post(t, std::move(m));
    }
    std::intptr_t Send(platform::WindowHandle t, platform::Message m) override {
        sent.push_back({t, m.id, m.wParam, m.lParam});
        return m_Real->Send(t, std::move(m));
    }
    bool SetTimer(platform::WindowHandle t, std::uint32_t id, unsigned ms) override {
        return m_Real->SetTimer(t, id, ms);
    }
    bool KillTimer(platform::WindowHandle t, std::uint32_t id) override {
        return m_Real->KillTimer(t, id);
    }
    struct Sent {
        platform::WindowHandle target;
        std::uint32_t id;
        std::intptr_t wParam, lParam;
        bool operator==(const Sent&) const = default;
    };
    std::vector<Sent> sent;

private:
    platform::MessageRouter* m_Real;
};

}  // namespace

// Messages 1137 and 1138 go on to video window wParam as they came; the engine events' handlers
// trace their entry and exit.
TEST_F(MainWindowTest, VideoMessagesAreHandedOnAndEngineEventsAreTraced) {
    platform::MessageRouter* real = platform::GetMessageRouter();
    NotingRouter noting(real);
    platform::SetMessageRouter(&noting);
    Deliver(window, WM_CLIENT_VIDEO_FORWARD_A, 2, 77);
    Deliver(window, WM_CLIENT_VIDEO_FORWARD_B, 0, -5);
    Deliver(window, WM_CLIENT_VIDEO_FORWARD_A, 4, 1);  // no fifth window
    platform::SetMessageRouter(real);
    const auto videos = window.VideoWindows();
    EXPECT_EQ(noting.sent, (std::vector<NotingRouter::Sent>{
                               {videos[2]->Handle(), WM_CLIENT_VIDEO_FORWARD_A, 2, 77},
                               {videos[0]->Handle(), WM_CLIENT_VIDEO_FORWARD_B, 0, -5}}));

    const QString documents = QDir::tempPath() + "/pelta-mainwindow-log-" +
                              QString::number(QCoreApplication::applicationPid());
    setenv("XDG_DOCUMENTS_DIR", documents.toUtf8().constData(), 1);
    LogResetForTesting();
    LogInit("main_window_test");
    Deliver(window, WM_AG_RTC_STATS, 0, 0);
    Deliver(window, WM_AG_AUDIO_VOLUME_INDICATION, 0, 0);
    Deliver(window, WM_AG_DETECT_FACE, 9, 0);
    QFile file(QString::fromStdString(LogCurrentFilePath()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string log = file.readAll().toStdString();
    LogResetForTesting();
    QDir(documents).removeRecursively();
    for (const char* name : {"App_Rtc_Stats", "App_OnDetectFace"}) {
        EXPECT_NE(log.find(std::string("->[") + name + ":"), std::string::npos) << name << log;
        EXPECT_NE(log.find(std::string("<-[") + name + ":"), std::string::npos) << name << log;
    }
    EXPECT_NE(log.find("->[App_OnAudioVolumeIndication:"), std::string::npos) << log;
    EXPECT_NE(log.find("<-[App_OnAudioVolumeIndication:"), std::string::npos) << log;
    EXPECT_NE(log.find("]): data is null!"), std::string::npos) << log;
}

// A long title is cut with an ellipsis before the status figures: on a narrow window the strip
// right of the title area looks the same with the long title as with none.
TEST_F(MainWindowTest, ALongTitleLeavesTheStatusFiguresAlone) {
    window.setGeometry(0, 0, 1000, 300);
    Spin(50);
    auto strip = [this] { return window.grab(QRect(0, 0, window.width(), 26)).toImage(); };
    platform::PostText(window.Handle(), WM_CLIENT_SET_TITLE, 0, "");
    Spin(50);
    const QImage empty = strip();
    platform::PostText(window.Handle(), WM_CLIENT_SET_TITLE, 0,
                       "第三课：一个非常非常长的课堂标题，长得放不下，一直写到状态数字那里还没完");
    Spin(50);
    const QImage titled = strip();
    const int titleRight = 100;  // the upload figure begins at 1000 - 900
    EXPECT_EQ(titled.copy(titleRight, 0, 1000 - titleRight, 26),
              empty.copy(titleRight, 0, 1000 - titleRight, 26));
    // The title itself is drawn.
    EXPECT_NE(titled.copy(30, 0, titleRight - 30, 26), empty.copy(30, 0, titleRight - 30, 26));
}

// The window manager and the task bar find the program icon on the main window: _NET_WM_ICON
// holds at least one picture (width, height, then width x height ARGB pixels), not all clear.
TEST_F(MainWindowTest, CarriesTheProgramIcon) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Atom netWmIcon = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status =
        XGetWindowProperty(display, static_cast<Window>(window.winId()), netWmIcon, 0, 1 << 20,
                           False, XA_CARDINAL, &type, &format, &count, &after, &data);
    ASSERT_EQ(status, Success);
    ASSERT_EQ(format, 32) << "no _NET_WM_ICON";
    ASSERT_GE(count, 2u);
    // 32-bit properties come as longs (sign-extended by Xlib on 64-bit machines).
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    const unsigned long width = values[0];
    const unsigned long height = values[1];
    EXPECT_GE(width, 16u);
    EXPECT_GE(height, 16u);
    ASSERT_GE(count, 2 + width * height);
    int opaque = 0;
    for (unsigned long i = 0; i < width * height; ++i)
        if (((values[2 + i] >> 24) & 0xFF) == 0xFF) ++opaque;
    EXPECT_GT(opaque, static_cast<int>(width * height / 4)) << "the picture is mostly clear";
    XFree(data);
    XCloseDisplay(display);
}

int main(int argc, char** argv) {
    ClientApp::PrepareProcess();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    platform::gui::Install();
    platform::SetUnattended(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
