// Drawing into X11 windows (run under Xvfb): the Agora canvases and the iLive root views
// change the pixels of the window behind the handle; bad or destroyed windows are refused.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "SdkTestSupport.h"
#include "agora_rtc_sdk.h"
#include "ilive_sdk.h"

// Xlib last: its macros (None, Bool, Status) clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

const unsigned long kBackground = 0x204060;

// Bytes of the heap in use (the sanitizers keep heaps of their own).
long long heapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
}

// A window of our own on our own connection, and a way to read its pixels back.
class TestWindow {
public:
    TestWindow(Display* display, int width, int height)
        : m_display(display), m_w(width), m_h(height) {
        m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0,
                                       static_cast<unsigned>(width), static_cast<unsigned>(height),
                                       0, 0, kBackground);
        // Other windows (of parallel tests) may cover this one: keep its contents readable.
        XSetWindowAttributes attributes{};
        attributes.backing_store = Always;
        XChangeWindowAttributes(display, m_window, CWBackingStore, &attributes);
        XMapWindow(display, m_window);
        XSync(display, False);
        sdktest::sleepMs(50);
    }
    ~TestWindow() { destroy(); }
    void destroy() {
        if (!m_window) return;
        XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
        m_window = 0;
    }
    unsigned long id() const { return m_window; }
    std::vector<unsigned long> pixels() {
        std::vector<unsigned long> out;
        XImage* image = XGetImage(m_display, m_window, 0, 0, static_cast<unsigned>(m_w),
                                  static_cast<unsigned>(m_h), AllPlanes, ZPixmap);
        if (!image) return out;
        for (int y = 0; y < m_h; ++y) {
            for (int x = 0; x < m_w; ++x) out.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
        }
        XDestroyImage(image);
        return out;
    }
    // Share of pixels that are no longer the background colour.
    double changedShare() {
        const std::vector<unsigned long> p = pixels();
        if (p.empty()) return 0;
        size_t changed = 0;
        for (unsigned long v : p) changed += v != kBackground;
        return static_cast<double>(changed) / static_cast<double>(p.size());
    }
    unsigned long pixel(int x, int y) { return pixels()[static_cast<size_t>(y) * m_w + x]; }

private:
    Display* m_display;
    Window m_window = 0;
    int m_w, m_h;
};

class SdkRender : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run)";
        // A connection can be refused for a moment while parallel tests connect: retry.
        for (int attempt = 0; attempt < 20 && !display; ++attempt) {
            display = XOpenDisplay(nullptr);
            if (!display) sdktest::sleepMs(100);
        }
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }
    Display* display = nullptr;
};

struct Agora {
    void* handle = sdktest::openStaged("libagora_rtc_sdk.so");
    agora::rtc::IRtcEngine* (*create)() =
        reinterpret_cast<agora::rtc::IRtcEngine* (*)()>(dlsym(handle, "createAgoraRtcEngine"));
    int (*setScenario)(const char*) =
        reinterpret_cast<int (*)(const char*)>(dlsym(handle, "agoraSdkSetScenario"));
};

TEST_F(SdkRender, AgoraCanvasesShowTheCameraAndRemoteUsers) {
    Agora lib;
    ASSERT_TRUE(lib.create && lib.setScenario);
    lib.setScenario(R"({"members":[{"uid":3001,"join_ms":0}]})");
    agora::rtc::IRtcEngineEventHandler handler;
    agora::rtc::IRtcEngine* engine = lib.create();
    ASSERT_EQ(engine->initialize({&handler, "5b1e0c7d93a24f6e8d0b4c2a71f9e836"}), 0);
    TestWindow local(display, 320, 240), remote(display, 200, 200);
    ASSERT_EQ(engine->enableVideo(), 0);
    ASSERT_EQ(engine->setupLocalVideo({local.id(), agora::rtc::RENDER_MODE_FIT, 0, nullptr}), 0);
    ASSERT_EQ(engine->startPreview(), 0);
    ASSERT_EQ(engine->joinChannel(nullptr, "12", nullptr, 0), 0);
    ASSERT_EQ(
        engine->setupRemoteVideo({remote.id(), agora::rtc::RENDER_MODE_HIDDEN, 3001, nullptr}), 0);

    EXPECT_TRUE(sdktest::waitFor([&] { return local.changedShare() > 0.9; }));
    EXPECT_TRUE(sdktest::waitFor([&] { return remote.changedShare() > 0.9; }));
    const std::vector<unsigned long> before = local.pixels();
    sdktest::sleepMs(300);
    EXPECT_NE(local.pixels(), before);  // a moving picture

    // Bad handles are refused; a window destroyed while shown does not hurt the engine.
    EXPECT_EQ(engine->setupLocalVideo({0x7ffffff0, 1, 0, nullptr}), -agora::rtc::ERR_INVALID_VIEW);
    EXPECT_EQ(engine->setupRemoteVideo({0x7ffffff0, 1, 3001, nullptr}),
              -agora::rtc::ERR_INVALID_VIEW);
    local.destroy();
    remote.destroy();
    sdktest::sleepMs(300);
    EXPECT_EQ(engine->stopPreview(), 0);
    EXPECT_EQ(engine->leaveChannel(), 0);
    engine->release(true);
    lib.setScenario(nullptr);
}

ilive::LiveVideoFrame solidFrame(const char* id, uint8_t y, uint8_t u, uint8_t v,
                                 std::vector<uint8_t>& storage, uint32_t w = 64, uint32_t h = 48) {
    storage.assign(w * h * 3 / 2, 0);
    std::fill(storage.begin(), storage.begin() + w * h, y);
    std::fill(storage.begin() + w * h, storage.begin() + w * h * 5 / 4, u);
    std::fill(storage.begin() + w * h * 5 / 4, storage.end(), v);
    ilive::LiveVideoFrame frame{};
    frame.identifier = id;
    frame.desc = {ilive::COLOR_FORMAT_I420, w, h, 0, ilive::VIDEO_SRC_CAMERA};
    frame.data = storage.data();
    frame.dataSize = static_cast<uint32_t>(storage.size());
    return frame;
}

TEST_F(SdkRender, ILiveRootViewDrawsFramesIntoItsViews) {
    ilive::iLiveRootView* view = iLiveCreateRootView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getRenderCapability(), 1);
    EXPECT_FALSE(view->init(0x7ffffff0));  // no such window
    TestWindow window(display, 240, 180);
    TestWindow cover(display, 100, 100);  // lies on top of part of the window
    ASSERT_TRUE(view->init(window.id()));
    ASSERT_TRUE(view->setView("u1", ilive::VIDEO_SRC_CAMERA, {2, false, 0, 0, 240, 180, 0}, false));
    EXPECT_TRUE(view->hasView("u1", ilive::VIDEO_SRC_CAMERA));
    EXPECT_FALSE(view->hasView("u2", ilive::VIDEO_SRC_CAMERA));

    std::vector<uint8_t> storage;
    ilive::LiveVideoFrame red = solidFrame("u1", 81, 90, 240, storage);
    ASSERT_TRUE(view->doRender(&red));
    unsigned long centre = window.pixel(120, 90);
    EXPECT_GT((centre >> 16) & 0xFF, 200u) << std::hex << centre;  // red
    EXPECT_LT(centre & 0xFF, 60u) << std::hex << centre;
    EXPECT_GT(window.changedShare(), 0.9);

    // The same view takes RGB24 frames (colour format 8): a blue one.
    std::vector<uint8_t> rgb(64 * 48 * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) rgb[i + 2] = 255;
    ilive::LiveVideoFrame blue{};
    blue.identifier = "u1";
    blue.desc = {ilive::COLOR_FORMAT_RGB24, 64, 48, 0, ilive::VIDEO_SRC_CAMERA};
    blue.data = rgb.data();
    blue.dataSize = static_cast<uint32_t>(rgb.size());
    ASSERT_TRUE(view->doRender(&blue));
    centre = window.pixel(120, 90);
    EXPECT_GT(centre & 0xFF, 200u) << std::hex << centre;
    EXPECT_LT((centre >> 16) & 0xFF, 60u) << std::hex << centre;

    ilive::LiveVideoFrame other = solidFrame("u2", 145, 54, 34, storage);
    EXPECT_FALSE(view->doRender(&other));  // no view for that user
    ilive::LiveVideoFrame truncated = solidFrame("u1", 81, 90, 240, storage);
    truncated.dataSize = 100;
    EXPECT_FALSE(view->doRender(&truncated));
    EXPECT_FALSE(view->doRender(nullptr));

    view->removeAllViews(true);
    EXPECT_FALSE(view->hasView("u1", ilive::VIDEO_SRC_CAMERA));
    EXPECT_EQ(window.pixel(120, 90), 0u);  // cleared to black

    // A destroyed window: drawing fails, nothing crashes.
    ASSERT_TRUE(view->setView("u1", ilive::VIDEO_SRC_CAMERA, {2, false, 0, 0, 240, 180, 0}, false));
    window.destroy();
    red = solidFrame("u1", 81, 90, 240, storage);
    EXPECT_FALSE(view->doRender(&red));

    view->destroy();
}

// A destroyed root view is freed: by destroy() itself when no frame is being delivered, else
// when the deliveries under way end; a frame callback under way may still call it (false).
// The views draw a picture of 24 MB first, so that their freeing shows in the heap.
TEST_F(SdkRender, ILiveRootViewIsFreedOnceNoFrameCanReachIt) {
    constexpr uint32_t kBig = 4000;
    constexpr long long kFreed = 20ll << 20;
    TestWindow window(display, 160, 120);
    std::vector<uint8_t> storage;
    const ilive::LiveVideoFrame big = solidFrame("m1", 81, 90, 240, storage, kBig, kBig);
    auto bigView = [&] {
        ilive::iLiveRootView* view = iLiveCreateRootView();
        EXPECT_TRUE(view->init(window.id()));
        EXPECT_TRUE(
            view->setView("m1", ilive::VIDEO_SRC_CAMERA, {2, false, 0, 0, 160, 120, 0}, false));
        EXPECT_TRUE(view->doRender(&big));
        return view;
    };

    ilive::iLiveRootView* idle = bigView();
    const long long before = heapInUse();
    idle->destroy();
    EXPECT_GT(before - heapInUse(), kFreed) << "not freed by destroy";

    // Destroyed inside the remote frame callback of a room with one member.
    iLiveSetScenario(R"({"members":[{"id":"m1","join_ms":0}]})");
    ilive::iLive* live = GetILive();
    ASSERT_EQ(live->init(1455502718, 30589, true, 0), ilive::NO_ERR);
    std::atomic<bool> inRoom{false};
    live->login(
        "u", "sig",
        [](void* data) {
            ilive::iLiveRoomOption option;
            option.roomId = 9;
            option.role = "student";
            GetILive()->joinRoom(
                option, [](void* d) { static_cast<std::atomic<bool>*>(d)->store(true); }, nullptr,
                data);
        },
        nullptr, &inRoom, "");
    ASSERT_TRUE(sdktest::waitFor([&] { return inRoom.load(); }));
    struct InFrame {
        ilive::iLiveRootView* view = nullptr;
        bool drawnAfterDestroy = true;
        long long heapInside = 0;
        std::atomic<bool> done{false};
    } in;
    in.view = bigView();
    live->setRemoteVideoCallBack(
        [](const ilive::LiveVideoFrame* frame, void* data) {
            auto* in = static_cast<InFrame*>(data);
            if (in->done) return;
            in->view->destroy();
            in->drawnAfterDestroy = in->view->doRender(frame);
            in->heapInside = heapInUse();
            in->done = true;
        },
        &in);
    ASSERT_TRUE(sdktest::waitFor([&] { return in.done.load(); }));
    live->setRemoteVideoCallBack(nullptr, nullptr);  // returns once the delivery has ended
    EXPECT_FALSE(in.drawnAfterDestroy);
    EXPECT_GT(in.heapInside - heapInUse(), kFreed) << "not freed after the delivery";

    std::atomic<bool> out{false};
    live->quitRoom(nullptr, nullptr, nullptr);
    live->logout([](void* d) { static_cast<std::atomic<bool>*>(d)->store(true); }, nullptr, &out);
    EXPECT_TRUE(sdktest::waitFor([&] { return out.load(); }));
    iLiveSetScenario(nullptr);
}

}  // namespace

namespace {

ilive::iLiveRootView* g_exitView = nullptr;

// Runs in a child process: a room with a remote member and the local camera, both drawn into
// a window, and the process ends while frames are flowing.
void exitWhileFramesFlow() {
    static int argc = 1;
    static char name[] = "exit_child";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    iLiveSetScenario(R"({"members":[{"id":"m1","join_ms":0}],"quality":{"interval_ms":50}})");
    Display* display = XOpenDisplay(nullptr);
    if (!display) std::exit(3);
    static TestWindow window(display, 640, 480);
    g_exitView = iLiveCreateRootView();
    if (!g_exitView->init(window.id())) std::exit(4);
    g_exitView->setView("m1", ilive::VIDEO_SRC_CAMERA, {2, false, 0, 0, 320, 480, 0}, false);
    g_exitView->setView("", ilive::VIDEO_SRC_CAMERA, {2, false, 320, 0, 320, 480, 0}, false);
    ilive::iLive* live = GetILive();
    live->init(1455502718, 30589, true, 0);
    auto draw = [](const ilive::LiveVideoFrame* frame, void*) { g_exitView->doRender(frame); };
    live->setLocalVideoCallBack(draw, nullptr);
    live->setRemoteVideoCallBack(draw, nullptr);
    static bool inRoom = false;
    live->login(
        "u", "sig",
        [](void*) {
            ilive::iLiveRoomOption option;
            option.roomId = 9;
            option.role = "student";
            GetILive()->joinRoom(
                option, [](void*) { inRoom = true; }, nullptr, nullptr);
        },
        nullptr, nullptr, "");
    ilive::DevicePair* cameras = nullptr;
    int count = 0;
    live->getCameraList(&cameras, &count);
    live->openCamera(cameras[0].id);
    ilive::releaseDeviceList(cameras, count, iliveFree);
    // In the room (a sanitizer build on a busy machine may take a while), then frames for 400 ms.
    const auto spin = [](int ms, const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents();
    };
    spin(10000, [] { return inRoom; });
    spin(400, [] { return false; });
    std::exit(inRoom ? 0 : 5);  // camera, remote video and quality reports still running
}

}  // namespace

TEST_F(SdkRender, ProcessExitsCleanlyWhileFramesFlow) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < 8; ++round) {
        EXPECT_EXIT(exitWhileFramesFlow(), testing::ExitedWithCode(0), "") << "round " << round;
    }
}
