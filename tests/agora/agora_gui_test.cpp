// The Qt side of the Agora object under a display: the video windows as a pool, the 1 by 1
// fallback preview window, the face tip over the preview, and a screenshot of the preview with
// the stand-in camera showing a face and the tip telling so.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBitmap>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <set>

#include "AgoraLibrary.h"
#include "AgoraObject.h"
#include "AgoraTestSupport.h"
#include "FaceTipWindow.h"
#include "FakeAgoraEngine.h"
#include "FrameSupport.h"
#include "client/shell/AppMessages.h"
#include "platform/Dialogs.h"
#include "platform/gui/Window.h"

using agoratest::FakeAgoraEngine;
using agoratest::RecordingRouter;
using agoratest::TestFolder;
using Handle = platform::WindowHandle;

namespace {

// Runs the Qt event loop for at least ms milliseconds; the do-while processes events once even
// when ms is 0.
void Pump(int ms) {
    QElapsedTimer timer;
    timer.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (timer.elapsed() < ms);
}

// Pumps events until done() holds or timeoutMs passes; done() is asked once more at the end, so a
// condition met during the last pass still counts.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        if (done()) return true;
    }
    return done();
}

// A stand-in for the main window: a column of four native video windows, 240 by 180, 184
// pixels apart, like the main window's video column.
struct VideoColumn {
    QWidget top;
    std::vector<QWidget*> videos;
    std::vector<Handle> handles;

    // Four native children at y = 28, 212, 396 and 580; WA_NativeWindow gives each its own
    // platform window, whose handle is what the engine is given.
    VideoColumn() {
        top.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        top.setGeometry(0, 0, 900, 780);
        top.setStyleSheet("background: rgb(64,76,76)");
        for (int i = 0; i < 4; ++i) {
            auto* video = new QWidget(&top);
            video->setAttribute(Qt::WA_NativeWindow);
            video->setGeometry(650, 28 + 184 * i, 240, 180);
            video->setStyleSheet("background: black");
            videos.push_back(video);
            handles.push_back(platform::gui::HandleOf(video));
        }
        top.show();
        // Lets the window system show the windows before their handles and visibility are used.
        Pump(100);
    }
};

}  // namespace

// SetupRemoteVideo gives each new remote user the hidden window nearest the top and shows it; once
// none is left the slot gets handle 0 and the engine is set up with view 0.
TEST(AgoraQtWindows, PoolOfVideoWindows) {
    TestFolder folder;
    FakeAgoraEngine engine;
    // The object gets its engine through CreateFakeEngine, which returns this pointer; it is set
    // back to null at the end.
    agoratest::SetFakeEngine(&engine);
    VideoColumn column;
    CAgoraObject object(nullptr, &agoratest::CreateFakeEngine);
    object.SetVideoWindows(column.handles);
    // The local picture in window 0; windows 1 and 3 are hidden, window 2 is visible.
    column.videos[0]->show();
    column.videos[1]->hide();
    column.videos[2]->show();
    column.videos[3]->hide();
    Pump(50);

    ASSERT_TRUE(object.SetupRemoteVideo(2001));
    // Slot 0 holds the local picture, so remote users start at slot 1.
    EXPECT_EQ(object.Slots()[1].window, column.handles[1]) << "the hidden window nearest the top";
    EXPECT_TRUE(column.videos[1]->isVisible());
    ASSERT_TRUE(object.SetupRemoteVideo(2002));
    EXPECT_EQ(object.Slots()[2].window, column.handles[3]);
    EXPECT_TRUE(column.videos[3]->isVisible());
    ASSERT_TRUE(object.SetupRemoteVideo(2003));
    EXPECT_EQ(object.Slots()[3].window, 0u) << "every window is visible";
    // View 0 in the recorded call shows the third user was set up without a window.
    EXPECT_TRUE(engine.Called("setupRemoteVideo(0,2,2003)"));

    object.RemoveRemoteVideo(2001);
    EXPECT_FALSE(column.videos[1]->isVisible());
    // The slots hide the windows they hold; window 2 went to no slot (slot 2 took window 3).
    object.ResetVideoSlots();
    EXPECT_FALSE(column.videos[0]->isVisible());
    EXPECT_FALSE(column.videos[3]->isVisible());
    EXPECT_TRUE(column.videos[2]->isVisible());
    // Cleared so no later test reaches this engine after it is destroyed.
    agoratest::SetFakeEngine(nullptr);
}

// The 1 by 1 fallback window is hidden and top-level until a page takes the preview; it is then
// reparented into the page with its handle kept, and StopPreview makes it top-level and hidden
// again. Once the page is deleted, attaching fails and a message box is logged.
TEST(AgoraQtWindows, FallbackWindowFollowsItsParent) {
    TestFolder folder;
    FakeAgoraEngine engine;
    agoratest::SetFakeEngine(&engine);
    const std::string boxes = folder.Path("boxes.txt");
    // Points the message-box log at a file in the test folder; its text is compared at the end.
    setenv("PELTA_MESSAGEBOX_LOG", boxes.c_str(), 1);
    CAgoraObject object(nullptr, &agoratest::CreateFakeEngine);
    const Handle fallback = object.GetFallbackWindow();
    ASSERT_NE(fallback, 0u);
    QWidget* widget = platform::gui::WidgetOf(fallback);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->objectName(), "STATIC");
    EXPECT_EQ(widget->size(), QSize(1, 1));
    EXPECT_FALSE(widget->isVisible());
    EXPECT_TRUE(widget->isWindow());

    // The device-test page window takes the preview.
    auto* page = new QWidget;
    page->setGeometry(100, 100, 800, 540);
    page->show();
    Pump(50);
    ASSERT_TRUE(object.AttachPreview(0, platform::gui::HandleOf(page)));
    EXPECT_EQ(widget->parentWidget(), page);
    EXPECT_TRUE(widget->isVisible());
    // The handle must survive the reparenting, since that handle was passed to setupLocalVideo.
    EXPECT_EQ(platform::gui::HandleOf(widget), fallback) << "the engine keeps drawing into it";
    EXPECT_TRUE(engine.Called("setupLocalVideo(" + std::to_string(fallback) + ",1,0)"));

    object.StopPreview();
    EXPECT_TRUE(widget->isWindow());
    EXPECT_FALSE(widget->isVisible());
    EXPECT_EQ(platform::gui::HandleOf(widget), fallback);

    // The page closes while it holds the window: the window goes with it.
    ASSERT_TRUE(object.AttachPreview(0, platform::gui::HandleOf(page)));
    delete page;
    Pump(20);
    engine.ClearCalls();
    // With the page gone and no window given, AttachPreview fails before startPreview is called.
    EXPECT_FALSE(object.AttachPreview(0, 0));
    EXPECT_TRUE(engine.CallsStarting("startPreview").empty());
    std::ifstream in(boxes);
    const std::string logged((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    // The logged line holds the box title and text separated by a tab.
    EXPECT_EQ(logged, "错误！\t）：视频窗口无效！\n");
    unsetenv("PELTA_MESSAGEBOX_LOG");
    agoratest::SetFakeEngine(nullptr);
}

// The tip is a 160 by 32 child of the preview window with rounded corners; it moves along with the
// preview target, and for user type 3 ShowFaceTip fails and hides it.
TEST(AgoraQtWindows, FaceTipOverTheBottomOfThePreview) {
    TestFolder folder;
    FakeAgoraEngine engine;
    agoratest::SetFakeEngine(&engine);
    VideoColumn column;
    CAgoraObject object(nullptr, &agoratest::CreateFakeEngine);
    object.SetVideoWindows(column.handles);
    column.videos[0]->show();
    ASSERT_TRUE(object.AttachPreview(column.handles[0], 0));
    ASSERT_TRUE(object.ShowFaceTip("人脸检测正常"));
    Pump(50);
    auto* tip = dynamic_cast<FaceTipWindow*>(platform::gui::WidgetOf(object.GetFaceTipWindow()));
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->objectName(), "FACE_TOOLTIP");
    EXPECT_EQ(tip->parentWidget(), column.videos[0]);
    // For the 240 by 180 window: x = (240 - 160) / 2 = 40 and y = 180 - 37 = 143.
    EXPECT_EQ(tip->geometry(), QRect((240 - 160) / 2, 180 - 37, 160, 32));
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->Text(), QString("人脸检测正常"));
    const QRegion mask = tip->mask();
    // The mask covers the centre and the top edge 8 pixels in, but not the corner pixels.
    EXPECT_TRUE(mask.contains(QPoint(80, 16)));
    EXPECT_TRUE(mask.contains(QPoint(8, 0)));
    EXPECT_FALSE(mask.contains(QPoint(0, 0))) << "round corners";
    EXPECT_FALSE(mask.contains(QPoint(159, 31)));

    // A new preview target takes the tip along, hidden until the next verdict.
    column.videos[2]->show();
    ASSERT_TRUE(object.AttachPreview(column.handles[2], 0));
    EXPECT_EQ(tip->parentWidget(), column.videos[2]);
    EXPECT_FALSE(tip->isVisible());
    ASSERT_TRUE(object.ShowFaceTip("光线过亮，请检查"));
    EXPECT_TRUE(tip->isVisible());

    // A text too long for the tip is cut with an ellipsis, not wrapped.
    const QString longText = QString::fromUtf8("未检测到人脸，请正对摄像头并保持光线充足");
    // Checks the eliding with the tip's own font and width instead of reading what the tip
    // painted.
    const QString shown = QFontMetrics(FaceTipWindow::TipFont())
                              .elidedText(longText, Qt::ElideRight, FaceTipWindow::kWidth);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();

    object.SetUserType(3);
    EXPECT_FALSE(object.ShowFaceTip("未检测到人脸"));
    EXPECT_FALSE(tip->isVisible());

    object.StopPreview();
    Pump(20);
    // After StopPreview there is no tip window, so its handle reads 0.
    EXPECT_EQ(object.GetFaceTipWindow(), 0u);
    agoratest::SetFakeEngine(nullptr);
}

// Uses the staged library instead of the fake: a scenario feeds its camera the face photo, and the
// test waits for the face verdict, shows its text in the tip and grabs the screen.
TEST(AgoraQtWindows, PreviewWithFaceTipScreenshot) {
    TestFolder folder;
    ASSERT_TRUE(std::filesystem::exists(agoratest::kFacePhoto));
    cv::Mat face;
    // Resized to the 640 by 480 that the scenario's camera announces.
    cv::resize(agoratest::FacePhoto(), face, cv::Size(640, 480));
    cv::imwrite(folder.Path("face.png"), face);
    agora_client::SetAgoraLibraryFolderForTesting(PELTA_STAGE_DIR);
    auto setScenario = agora_client::LoadAgoraScenarioEntry();
    ASSERT_NE(setScenario, nullptr);
    // The scenario JSON gives the image path, picture size and frame rate; the entry answers 0
    // when it accepts them.
    ASSERT_EQ(setScenario((R"({"camera": {"image": ")" + folder.Path("face.png") +
                           R"(", "width": 640, "height": 480, "fps": 15}})")
                              .c_str()),
              0);
    RecordingRouter router;

    // A preview window as large as the camera picture.
    QWidget top;
    top.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    top.setGeometry(0, 0, 680, 520);
    top.setStyleSheet("background: rgb(64,76,76)");
    auto* video = new QWidget(&top);
    video->setAttribute(Qt::WA_NativeWindow);
    video->setGeometry(20, 20, 640, 480);
    top.show();
    Pump(100);

    CAgoraObject object;
    ASSERT_TRUE(object.HasEngine());
    object.SetMainWindow(0x7777);
    object.SetVideoWindows({platform::gui::HandleOf(video)});
    object.EventHandler().SetProcessorCountForTesting(8);
    ASSERT_TRUE(object.AttachPreview(platform::gui::HandleOf(video), 0));

    // What the main window does on WM_AG_DETECT_FACE: show the verdict in the tip.
    std::intptr_t code = 0;
    // Waits up to 5 seconds for a WM_AG_DETECT_FACE and keeps the wParam of the latest one posted.
    ASSERT_TRUE(PumpUntil(
        [&] {
            const auto codes = router.WParams(WM_AG_DETECT_FACE);
            if (codes.empty()) return false;
            code = codes.back();
            return true;
        },
        5000));
    EXPECT_EQ(code, 4);
    ASSERT_TRUE(object.ShowFaceTip(CAgoraObject::FaceTipText(static_cast<int>(code))));
    Pump(700);  // a few more camera frames around the tip

    QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const std::string path = std::string(PELTA_BINARY_DIR) + "/agora_preview_facetip.png";
    shot.save(QString::fromStdString(path));
    std::printf("screenshot: %s\n", path.c_str());

    // The tip: grey at its left end, white text in its middle, over the camera picture.
    const QPoint tipAt = video->mapToGlobal(QPoint((640 - 160) / 2, 480 - 37));
    EXPECT_EQ(shot.pixelColor(tipAt + QPoint(6, 16)), QColor(164, 164, 164));
    int white = 0;
    for (int x = 20; x < 140; ++x) {
        // Counts pure white pixels in a 120 by 24 band inside the tip; more than 40 means text was
        // drawn.
        for (int y = 4; y < 28; ++y) white += shot.pixelColor(tipAt + QPoint(x, y)) == Qt::white;
    }
    EXPECT_GT(white, 40) << "text drawn";
    // The picture above the tip is the camera's, not the black window.
    const QColor picture = shot.pixelColor(video->mapToGlobal(QPoint(320, 200)));
    EXPECT_NE(picture, QColor(0, 0, 0));
    object.StopPreview();
    Pump(50);
}

// Runs the staged library through a channel with local uid 4242 and two members, handles the
// posted messages the way the main window would, then checks that each used window shows a varied
// picture.
TEST(AgoraQtWindows, ChannelWithLocalAndRemotePictures) {
    TestFolder folder;
    agora_client::SetAgoraLibraryFolderForTesting(PELTA_STAGE_DIR);
    auto setScenario = agora_client::LoadAgoraScenarioEntry();
    ASSERT_NE(setScenario, nullptr);
    ASSERT_EQ(setScenario(R"({"local_uid": 4242, "delay_ms": 5,
        "members": [{"uid": 2001, "join_ms": 100, "video": "pattern"},
                    {"uid": 2002, "join_ms": 200, "video": "pattern"}]})"),
              0);
    RecordingRouter router;
    VideoColumn column;
    for (QWidget* video : column.videos) video->hide();
    column.videos[0]->show();
    Pump(50);

    CAgoraObject object;
    ASSERT_TRUE(object.HasEngine());
    object.SetMainWindow(0x7778);
    object.SetVideoWindows(column.handles);
    object.SetUserType(2);
    ASSERT_TRUE(object.JoinChannel("pelta-demo"));

    // The main window's handlers, run on this (the GUI) thread as messages arrive.
    size_t handled = 0;
    // Handles only new messages: handled is the number already processed, and index walks all
    // posted messages in order.
    auto handle = [&] {
        std::vector<std::pair<std::uint32_t, unsigned>> todo;
        size_t index = 0;
        router.ForEachAll([&](const RecordingRouter::Posted& p) {
            // Skips messages taken care of in an earlier pass.
            if (index++ < handled) return;
            if (auto* r = p.message.As<platform::RecordPayload<AGJoinChannelRecord>>()) {
                todo.push_back({p.message.id, r->value.uid});
            } else if (auto* r = p.message.As<platform::RecordPayload<AGUserJoinedRecord>>()) {
                todo.push_back({p.message.id, r->value.uid});
            } else if (auto* r =
                           p.message.As<platform::RecordPayload<AGFirstRemoteVideoRecord>>()) {
                todo.push_back({p.message.id, r->value.uid});
            }
        });
        handled = index;
        // Collected first, then run in posting order: join success sets up the local video, a
        // joined user gets a slot, and a first decoded remote frame gets a window.
        for (const auto& [id, uid] : todo) {
            if (id == WM_AG_JOIN_CHANNEL_SUCCESS) object.SetupLocalVideo(uid);
            if (id == WM_AG_USER_JOINED) object.AssignSlot(uid);
            if (id == WM_AG_FIRST_REMOTE_VIDEO_DECODED) object.SetupRemoteVideo(uid);
        }
        // Done once two first-remote-video messages have arrived.
        return router.Count(WM_AG_FIRST_REMOTE_VIDEO_DECODED) >= 2;
    };
    ASSERT_TRUE(PumpUntil(handle, 5000));
    // One more pass picks up messages posted after the last pass ran.
    handle();
    Pump(800);  // frames into every window

    EXPECT_EQ(object.Slots()[0].uid, 4242);
    EXPECT_EQ(object.Slots()[1].uid, 2001);
    EXPECT_EQ(object.Slots()[1].window, column.handles[1]);
    EXPECT_EQ(object.Slots()[2].uid, 2002);
    EXPECT_EQ(object.Slots()[2].window, column.handles[2]);
    QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const std::string path = std::string(PELTA_BINARY_DIR) + "/agora_channel.png";
    shot.save(QString::fromStdString(path));
    std::printf("screenshot: %s\n", path.c_str());
    // Each of the three windows shows a picture with more than one colour in it.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(column.videos[i]->isVisible());
        std::set<QRgb> colours;
        // Samples an 11 by 8 grid, 20 pixels apart, inside each 240 by 180 window.
        for (int x = 10; x < 230; x += 20) {
            for (int y = 10; y < 170; y += 20) {
                colours.insert(shot.pixel(column.videos[i]->mapToGlobal(QPoint(x, y))));
            }
        }
        EXPECT_GT(colours.size(), 3u);
    }
    // Only three pictures exist, so the fourth window stays hidden.
    EXPECT_FALSE(column.videos[3]->isVisible());
    EXPECT_EQ(object.GetEngine()->leaveChannel(), 0);
    object.StopPreview();
    Pump(50);
}

// The QApplication is created before any test builds a widget, and the platform setup also runs
// before the tests.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::gui::Install();
    platform::SetUnattended(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
