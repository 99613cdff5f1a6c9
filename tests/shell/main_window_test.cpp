// The main window's message handler under the test display: camera layout, title-strip
// buttons, titles, payload ownership, the disconnect event, size toggle and hand dragging.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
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
