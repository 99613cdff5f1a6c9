// The recorder program CalyxCapture itself, run from a temporary program folder on a private X
// server whose screen keeps changing, and driven from this process as the client drives it:
// the copy-data stop request, the other messages of its window, recorder.ini, the command line,
// the parent window, the tray icon, signals, and screenshots of the bar idle and recording.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "RecorderProtocol.h"
#include "platform/gui/X11.h"
#include "recorder_test_support.h"

// Xlib last: its macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Status
#undef Bool

namespace {

using namespace std::chrono_literals;
using platform::WindowHandle;

constexpr int kScreenWidth = 800, kScreenHeight = 600;

void Wait(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool WaitUntil(const std::function<bool()>& done, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ExitedCleanly(int status) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The whole screen, as the X server has it.
QImage GrabScreen() {
    QImage image;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return image;
    Window root = DefaultRootWindow(d);
    XWindowAttributes attributes{};
    XGetWindowAttributes(d, root, &attributes);
    XImage* x = XGetImage(d, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (x && x->bits_per_pixel == 32) {
        image = QImage(reinterpret_cast<const uchar*>(x->data), x->width, x->height,
                       x->bytes_per_line, QImage::Format_RGB32)
                    .copy();
    }
    if (x) XDestroyImage(x);
    XCloseDisplay(d);
    return image;
}

// How many pixels of `area` lie within `tolerance` of `colour` in every channel.
int CountNear(const QImage& image, const QRect& area, const QColor& colour, int tolerance) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance &&
                std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    return count;
}

// Where a window's top left corner is on the screen.
QPoint WindowPosition(WindowHandle window) {
    QPoint position(-1, -1);
    Display* d = XOpenDisplay(nullptr);
    if (!d) return position;
    int x = 0, y = 0;
    Window child = 0;
    if (XTranslateCoordinates(d, static_cast<Window>(window), DefaultRootWindow(d), 0, 0, &x, &y,
                              &child))
        position = QPoint(x, y);
    XCloseDisplay(d);
    return position;
}

// A top-level window of this process with a class and a title, as a parent for the recorder.
class ParentWindow {
public:
    ParentWindow(const std::string& className, const std::string& title) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 300, 200, 100, 0,
                                      0, 0x406080);
        XStoreName(display_, window_, title.c_str());
        std::string name = className;
        XClassHint hint{name.data(), name.data()};
        XSetClassHint(display_, window_, &hint);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~ParentWindow() {
        Destroy();
        if (display_) XCloseDisplay(display_);
    }
    void Destroy() {
        if (!window_) return;
        XDestroyWindow(display_, window_);
        XSync(display_, False);
        window_ = 0;
    }
    bool Exists() const { return window_ != 0; }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

class CalyxCaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb_ = new rectest::Xvfb(kScreenWidth, kScreenHeight);
        animator_ = new rectest::Child({PELTA_SCREEN_ANIMATOR, "--fps", "12"}, "/dev/null");
    }
    static void TearDownTestSuite() {
        delete animator_;
        delete xvfb_;
    }

    void SetUp() override {
        ASSERT_TRUE(xvfb_->Running()) << "Xvfb did not start";
        root_ = rectest::MakeTempFolder("calyx");
        ASSERT_FALSE(root_.empty());
        program_ = root_ + "/program";
        documents_ = root_ + "/Documents";
        messages_ = root_ + "/messages.txt";
        ASSERT_EQ(::mkdir(program_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(documents_.c_str(), 0755), 0);
        for (const char* file :
             {"CalyxCapture", "libScreenRecorderLib.so", "libstreamout_save_files.so"}) {
            std::filesystem::copy_file(std::string(PELTA_STAGE_DIR) + "/" + file,
                                       program_ + "/" + file);
        }
        setenv("XDG_DOCUMENTS_DIR", documents_.c_str(), 1);
        setenv("PELTA_UNATTENDED", "1", 1);
        setenv("PELTA_MESSAGEBOX_LOG", messages_.c_str(), 1);
        // No desktop bus: the tray icon is the X11 one that tray_host can dock.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    void TearDown() override { rectest::RemoveTree(root_); }

    void WriteIni(const std::string& lines) {
        std::ofstream(program_ + "/recorder.ini") << "[Output]\n" << lines;
    }

    std::unique_ptr<rectest::Child> StartRecorder(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = {program_ + "/CalyxCapture"};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<rectest::Child>(
            argv, root_ + "/recorder" + std::to_string(++started_) + ".txt");
    }

    static WindowHandle WaitForWindow(const std::string& title) {
        WindowHandle found = 0;
        WaitUntil([&] { return (found = platform::x11::FindWindow("", title)) != 0; }, 20);
        return found;
    }

    static std::vector<std::string> Recordings(const std::string& folder) {
        std::vector<std::string> found;
        for (const auto& name : rectest::FolderEntries(folder))
            if (std::regex_match(name, std::regex(R"(rec_\d{8}_\d{6}(_\d+)?\.mp4)")))
                found.push_back(folder + "/" + name);
        return found;
    }

    static std::optional<std::intptr_t> Stop(WindowHandle window, std::uintptr_t word = 1000) {
        return platform::x11::SendCopyData(window, word, std::string(), 10s);
    }

    // A finished recording: an ordinary MP4 with the given streams that decodes cleanly.
    static void ExpectFinished(const std::string& file, double seconds, bool sound = true) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(rectest::HasBox(rectest::TopLevelBoxes(file), "moof"));
        rectest::Probe probe = rectest::ProbeFile(file);
        ASSERT_TRUE(probe.opened);
        ASSERT_TRUE(probe.Find("video"));
        EXPECT_EQ(probe.Find("video")->codec, "h264");
        EXPECT_EQ(probe.Find("audio") != nullptr, sound);
        EXPECT_NEAR(probe.duration, seconds, 0.5);
        EXPECT_TRUE(rectest::DecodesCleanly(file));
    }

    static rectest::Xvfb* xvfb_;
    static rectest::Child* animator_;
    std::string root_, program_, documents_, messages_;
    int started_ = 0;
};
rectest::Xvfb* CalyxCaptureTest::xvfb_ = nullptr;
rectest::Child* CalyxCaptureTest::animator_ = nullptr;

// The client's way: recorder.ini asks for hook mode, the recorder records at once, the copy-data
// request stops it and the recorder closes itself. Requests with another data word are ignored.
TEST_F(CalyxCaptureTest, RecordsUntilTheStopRequestThenCloses) {
    WriteIni("Path=NULL\nStartupHook=Record\n");
    auto recorder = StartRecorder();
    WindowHandle window = WaitForWindow(calyx::kRecorderTitle);
    ASSERT_NE(window, 0u) << recorder->Output();
    ASSERT_TRUE(recorder->WaitForOutput("writing", 20)) << recorder->Output();
    Wait(1.5);
    for (std::uintptr_t other : {999u, 0u, 1001u}) {
        auto answer = Stop(window, other);
        ASSERT_TRUE(answer) << other;
        EXPECT_EQ(*answer, 0);
    }
    Wait(1.5);
    EXPECT_EQ(recorder->Wait(0), -1) << "the recorder ended on a request it should ignore";
    auto answer = Stop(window);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, 0);
    EXPECT_TRUE(ExitedCleanly(recorder->Wait(15))) << recorder->Output();

    auto files = Recordings(documents_);
    ASSERT_EQ(files.size(), 1u) << recorder->Output();
    ExpectFinished(files[0], 3.0);
    rectest::Probe probe = rectest::ProbeFile(files[0]);
    ASSERT_TRUE(probe.Find("video") && probe.Find("audio"));
    EXPECT_EQ(probe.Find("video")->width, kScreenWidth);
    EXPECT_EQ(probe.Find("video")->height, kScreenHeight);
    EXPECT_EQ(probe.Find("audio")->codec, "aac");
    // The first two sound frames: 0 and 1024 samples (21 ms) after the start.
    long long timeBase = 0;
    auto times = rectest::PacketTimes(files[0], "audio", 2, &timeBase);
    ASSERT_EQ(times.size(), 2u);
    ASSERT_EQ(timeBase, 48000);
    EXPECT_EQ(times[0] * 1000 / timeBase, 0);
    EXPECT_EQ(times[1] * 1000 / timeBase, 21);
    EXPECT_EQ(rectest::ReadFile(messages_), "");
}

// Without hook mode the bar's toggle (1125) starts and stops, and the recorder stays. The bar is
// shown from the tray message, photographed idle and recording, hidden again, and closed.
TEST_F(CalyxCaptureTest, ToggleStartsAndStopsAndTheBarShowsIt) {
    WriteIni("");
    auto recorder = StartRecorder();
    WindowHandle window = WaitForWindow(calyx::kRecorderTitle);
    ASSERT_NE(window, 0u) << recorder->Output();
    // Initialised: shown, then hidden by its own message.
    ASSERT_TRUE(WaitUntil([&] { return !platform::x11::IsWindowMapped(window); }, 10));
    Wait(1.0);
    EXPECT_TRUE(rectest::FolderEntries(documents_).empty()) << "recording without being asked";

    ASSERT_TRUE(platform::x11::PostRemote(window, calyx::WM_CALYX_TRAYICON, calyx::kTrayIconId,
                                          calyx::WM_LBUTTONDOWN));
    ASSERT_TRUE(WaitUntil([&] { return platform::x11::IsWindowMapped(window); }, 10));
    Wait(0.5);
    const QRect bar((kScreenWidth - 120) / 2, 0, 120, 24);
    const QRect text(bar.x() + 24, 0, 94, 24);
    const QRect button(bar.x(), 0, 24, 24);
    QImage idle = GrabScreen();
    ASSERT_FALSE(idle.isNull());
    idle.copy(bar.adjusted(-20, 0, 20, 16)).save(PELTA_BINARY_DIR "/calyx_bar_idle.png");
    idle.save(PELTA_BINARY_DIR "/calyx_screen_idle.png");

    auto answer = platform::x11::SendRemote(window, calyx::WM_CALYX_TOGGLE, 0, 0, 10s);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(recorder->WaitForOutput("writing", 20)) << recorder->Output();
    Wait(1.0);
    QImage recording = GrabScreen();
    ASSERT_FALSE(recording.isNull());
    recording.copy(bar.adjusted(-20, 0, 20, 16)).save(PELTA_BINARY_DIR "/calyx_bar_recording.png");
    Wait(1.0);
    answer = platform::x11::SendRemote(window, calyx::WM_CALYX_TOGGLE, 0, 0, 10s);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(recorder->WaitForOutput("closed", 10)) << recorder->Output();
    EXPECT_EQ(recorder->Wait(1.0), -1) << "the recorder ended after the stop without hook mode";

    // Idle: the caption strip in dark blue, the red record dot on the button. Recording:
    // "Recording..." in pink-red where the caption was, the white stop square on the button.
    const QColor captionBlue(25, 25, 112), recordingRed(255, 25, 112);
    EXPECT_GT(CountNear(idle, text, captionBlue, 40), 40);
    EXPECT_EQ(CountNear(idle, text, recordingRed, 40), 0);
    EXPECT_GT(CountNear(recording, text, recordingRed, 40), 40);
    EXPECT_EQ(CountNear(recording, text, captionBlue, 40), 0);
    EXPECT_GT(CountNear(idle, button.adjusted(8, 8, -8, -8), QColor(230, 50, 65), 50), 20);
    const QRect buttonCentre = button.adjusted(8, 8, -8, -8);
    const QColor stopWhite(250, 250, 252);
    EXPECT_GT(CountNear(recording, buttonCentre, stopWhite, 10), 12);
    EXPECT_EQ(CountNear(idle, buttonCentre, stopWhite, 10), 0);

    // Hide message, then the close.
    ASSERT_TRUE(platform::x11::PostRemote(window, calyx::WM_CALYX_HIDE, 0, 0));
    EXPECT_TRUE(WaitUntil([&] { return !platform::x11::IsWindowMapped(window); }, 10));
    ASSERT_TRUE(platform::x11::SendRemote(window, platform::WM_CLOSE, 0, 0, 10s));
    EXPECT_TRUE(ExitedCleanly(recorder->Wait(15))) << recorder->Output();

    auto files = Recordings(documents_);
    ASSERT_EQ(files.size(), 1u);
    ExpectFinished(files[0], 2.0);
}

TEST_F(CalyxCaptureTest, ScreenNarrowerThan320PixelsIsRefusedWithTheResolutionText) {
    rectest::Xvfb narrow(300, 400);
    ASSERT_TRUE(narrow.Running());
    WriteIni("StartupHook=Record\n");
    auto recorder = StartRecorder();
    const std::string expected = "Calyx Error\tInvalid Video Resulotion: 300 x 400\n";
    EXPECT_TRUE(WaitUntil([&] { return rectest::ReadFile(messages_) == expected; }, 20))
        << rectest::ReadFile(messages_) << recorder->Output();
    // The recorder keeps running, not recording.
    EXPECT_EQ(recorder->Wait(1.0), -1);
    EXPECT_TRUE(rectest::FolderEntries(documents_).empty());
    recorder->Signal(SIGTERM);
    EXPECT_TRUE(ExitedCleanly(recorder->Wait(15))) << recorder->Output();
}

TEST_F(CalyxCaptureTest, WithoutThePluginFileStartAndStopWorkAndNoFileAppears) {
    std::filesystem::remove(program_ + "/libstreamout_save_files.so");
    WriteIni("StartupHook=Record\n");
    auto recorder = StartRecorder();
    WindowHandle window = WaitForWindow(calyx::kRecorderTitle);
    ASSERT_NE(window, 0u) << recorder->Output();
    EXPECT_TRUE(recorder->WaitForOutput("LoadLibraryA Failed: 2\n", 10)) << recorder->Output();
    Wait(1.5);
    auto answer = Stop(window);
    ASSERT_TRUE(answer);
    // Hook mode closes only after a recording was stopped: the capture ran.
    EXPECT_TRUE(ExitedCleanly(recorder->Wait(15))) << recorder->Output();
    EXPECT_EQ(rectest::ReadFile(messages_), "");
    EXPECT_TRUE(rectest::FolderEntries(documents_).empty());
    EXPECT_EQ(
        rectest::FolderEntries(program_),
        (std::vector<std::string>{"CalyxCapture", "libScreenRecorderLib.so", "recorder.ini"}));
}

// "-filename=" names the file; a "$HOME\" or "$HOME/" path with two folder levels makes both.
TEST_F(CalyxCaptureTest, FileNameArgumentAndOutputFolders) {
    struct Case {
        const char* name;
        std::string ini;
        std::vector<std::string> args;
        std::string file;       // the named file, or empty
        std::string folder;     // the folder of rec_... files, or empty
        std::string topFolder;  // made on the way
    } cases[] = {
        {"named",
         "Path=NULL\n",
         {"-filename=" + root_ + "/lesson one.mp4"},
         root_ + "/lesson one.mp4",
         "",
         ""},
        {"backslash",
         "Path=$HOME\\term1/week1\n",
         {},
         "",
         documents_ + "/term1/week1",
         documents_ + "/term1"},
        {"slash",
         "Path=$HOME/term2/week2\n",
         {},
         "",
         documents_ + "/term2/week2",
         documents_ + "/term2"},
        {"backslashes only",
         "Path=$HOME\\term3\\week3\n",
         {},
         "",
         documents_ + "/term3/week3",
         documents_ + "/term3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIni(c.ini + "StartupHook=Record\n");
        auto recorder = StartRecorder(c.args);
        WindowHandle window = WaitForWindow(calyx::kRecorderTitle);
        ASSERT_NE(window, 0u) << recorder->Output();
        ASSERT_TRUE(recorder->WaitForOutput("writing", 20)) << recorder->Output();
        if (!c.folder.empty()) {
            EXPECT_TRUE(IsFolder(c.topFolder));
            EXPECT_TRUE(IsFolder(c.folder));
        }
        Wait(1.5);
        ASSERT_TRUE(Stop(window));
        EXPECT_TRUE(ExitedCleanly(recorder->Wait(15))) << recorder->Output();
        if (!c.file.empty()) {
            ExpectFinished(c.file, 1.5);
            EXPECT_TRUE(Recordings(documents_).empty());
        } else {
            auto files = Recordings(c.folder);
            ASSERT_EQ(files.size(), 1u);
            ExpectFinished(files[0], 1.5);
        }
    }
}

// With ParentClass and ParentTitle set, the recorder lives as long as that window: it does not
// start without it, and when it goes away the recording is finished and the recorder ends.
TEST_F(CalyxCaptureTest, ParentWindowWatch) {
    WriteIni("StartupHook=Record\nParentClass=PeltaLesson\nParentTitle=Lesson window\n");
    {
        auto recorder = StartRecorder();
        EXPECT_TRUE(ExitedCleanly(recorder->Wait(15))) << recorder->Output();
        EXPECT_EQ(recorder->Output().find("writing"), std::string::npos);
        EXPECT_TRUE(rectest::FolderEntries(documents_).empty());
    }
    // A window of that title but another class does not count either.
    {
        ParentWindow wrongClass("OtherClass", "Lesson window");
        auto recorder = StartRecorder();
        EXPECT_TRUE(ExitedCleanly(recorder->Wait(15))) << recorder->Output();
    }
    ParentWindow parent("PeltaLesson", "Lesson window");
    ASSERT_TRUE(parent.Exists());
    auto recorder = StartRecorder();
    ASSERT_TRUE(recorder->WaitForOutput("writing", 20)) << recorder->Output();
    Wait(2.0);
    EXPECT_EQ(recorder->Wait(0), -1);
    parent.Destroy();
    EXPECT_TRUE(ExitedCleanly(recorder->Wait(15))) << recorder->Output();
    auto files = Recordings(documents_);
    ASSERT_EQ(files.size(), 1u);
    ExpectFinished(files[0], 2.0);
}

// The tray icon docks in a system tray when there is one; video-only mode has none, takes the
// "_pelta" title and records 480 x 360 pictures without sound.
TEST_F(CalyxCaptureTest, TrayIconAndVideoOnlyMode) {
    rectest::Child tray({PELTA_TRAY_HOST}, root_ + "/tray.txt");
    ASSERT_TRUE(tray.WaitForOutput("tray ready", 10)) << tray.Output();
    WriteIni("");
    {
        auto recorder = StartRecorder();
        WindowHandle window = WaitForWindow(calyx::kRecorderTitle);
        ASSERT_NE(window, 0u) << recorder->Output();
        EXPECT_TRUE(tray.WaitForOutput("docked", 10)) << tray.Output();
        EXPECT_TRUE(recorder->WaitForOutput("tray icon 118: shown", 10)) << recorder->Output();
        ASSERT_TRUE(platform::x11::SendRemote(window, platform::WM_CLOSE, 0, 0, 10s));
        EXPECT_TRUE(ExitedCleanly(recorder->Wait(15))) << recorder->Output();
        EXPECT_TRUE(tray.WaitForOutput("gone", 10)) << tray.Output();
    }
    const std::string trayBefore = tray.Output();
    WriteIni("StartupHook=Record\n");
    const std::string file = root_ + "/pelta video.mp4";
    auto recorder = StartRecorder({"-peltavideo", "-filename=" + file});
    WindowHandle window = WaitForWindow(calyx::kVideoOnlyRecorderTitle);
    ASSERT_NE(window, 0u) << recorder->Output();
    EXPECT_EQ(platform::x11::FindWindow("", calyx::kRecorderTitle), 0u);
    ASSERT_TRUE(recorder->WaitForOutput("writing", 20)) << recorder->Output();
    EXPECT_TRUE(recorder->WaitForOutput("tray icon 118: none in video-only mode", 1))
        << recorder->Output();
    Wait(1.5);
    ASSERT_TRUE(Stop(window));
    EXPECT_TRUE(ExitedCleanly(recorder->Wait(15))) << recorder->Output();
    EXPECT_EQ(tray.Output(), trayBefore) << "an icon docked in video-only mode";
    ExpectFinished(file, 1.5, false);
    rectest::Probe probe = rectest::ProbeFile(file);
    ASSERT_TRUE(probe.Find("video"));
    EXPECT_EQ(probe.Find("video")->width, 480);
    EXPECT_EQ(probe.Find("video")->height, 360);
    EXPECT_EQ(probe.streams.size(), 1u);
}

// As a user does it, with the pointer and the keyboard (xdotool): a click on the tray icon shows
// the bar at the top centre, the bar is dragged, its button starts and stops a recording, a
// double click hides the bar, and the tray menu's last item "退出程序" ends the recorder.
TEST_F(CalyxCaptureTest, PointerDragsClicksHidesAndQuitsFromTheTrayMenu) {
    rectest::Child tray({PELTA_TRAY_HOST}, root_ + "/tray.txt");
    ASSERT_TRUE(tray.WaitForOutput("tray ready", 10)) << tray.Output();
    WriteIni("");
    auto recorder = StartRecorder();
    WindowHandle window = WaitForWindow(calyx::kRecorderTitle);
    ASSERT_NE(window, 0u) << recorder->Output();
    ASSERT_TRUE(tray.WaitForOutput("docked", 10)) << tray.Output();
    ASSERT_TRUE(WaitUntil([&] { return !platform::x11::IsWindowMapped(window); }, 10));
    auto xdotool = [](const std::string& args) {
        return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
    };
    // tray_host keeps the icon at the bottom left corner.
    const std::string trayIcon = std::to_string(12) + " " + std::to_string(kScreenHeight - 12);
    ASSERT_TRUE(xdotool("mousemove " + trayIcon + " click 1"));
    ASSERT_TRUE(WaitUntil([&] { return platform::x11::IsWindowMapped(window); }, 10));
    EXPECT_EQ(WindowPosition(window), QPoint((kScreenWidth - 120) / 2, 0));

    ASSERT_TRUE(
        xdotool("mousemove 400 12 mousedown 1 mousemove 450 40 mousemove 500 100 mouseup 1"));
    EXPECT_TRUE(WaitUntil([&] { return WindowPosition(window) == QPoint(440, 88); }, 5))
        << WindowPosition(window).x() << "," << WindowPosition(window).y();

    ASSERT_TRUE(xdotool("mousemove 452 100 click 1"));
    ASSERT_TRUE(recorder->WaitForOutput("writing", 20)) << recorder->Output();
    Wait(1.5);
    ASSERT_TRUE(xdotool("mousemove 452 100 click 1"));
    EXPECT_TRUE(recorder->WaitForOutput("closed", 10)) << recorder->Output();

    ASSERT_TRUE(xdotool("mousemove 520 100 click --repeat 2 --delay 80 1"));
    EXPECT_TRUE(WaitUntil([&] { return !platform::x11::IsWindowMapped(window); }, 5));
    EXPECT_EQ(recorder->Wait(0.5), -1);

    ASSERT_TRUE(xdotool("mousemove " + trayIcon + " click 3"));
    Wait(0.5);
    ASSERT_TRUE(xdotool("key Up Return"));
    EXPECT_TRUE(ExitedCleanly(recorder->Wait(15))) << recorder->Output();
    auto files = Recordings(documents_);
    ASSERT_EQ(files.size(), 1u);
    ExpectFinished(files[0], 1.5);
}

// Closed while recording (WM_CLOSE, as the menu's "退出程序" does), or ended by the client with
// SIGTERM (then SIGKILL): the file is finished; a recorder killed outright leaves a fragmented
// file that plays up to its last key mark.
TEST_F(CalyxCaptureTest, TerminatedOrKilledRecorderLeavesAPlayableFile) {
    struct Case {
        const char* name;
        int signal;  // 0: WM_CLOSE from another process
        double seconds;
        bool fragmented;
        double shortest, longest;
    } cases[] = {
        {"closed", 0, 2.5, false, 2.0, 3.0},
        {"terminated", SIGTERM, 2.5, false, 2.0, 3.0},
        {"killed", SIGKILL, 5.0, true, 3.0, 5.0},
    };
    WriteIni("StartupHook=Record\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& old : Recordings(documents_)) std::filesystem::remove(old);
        auto recorder = StartRecorder();
        ASSERT_TRUE(recorder->WaitForOutput("writing", 20)) << recorder->Output();
        Wait(c.seconds);
        if (c.signal == 0) {
            WindowHandle window = platform::x11::FindWindow("", calyx::kRecorderTitle);
            ASSERT_NE(window, 0u);
            ASSERT_TRUE(platform::x11::PostRemote(window, platform::WM_CLOSE, 0, 0));
        } else {
            recorder->Signal(c.signal);
        }
        int status = recorder->Wait(15);
        ASSERT_NE(status, -1) << "the recorder did not end";
        if (c.signal == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status));
        } else {
            EXPECT_TRUE(ExitedCleanly(status)) << recorder->Output();
        }
        auto files = Recordings(documents_);
        ASSERT_EQ(files.size(), 1u) << recorder->Output();
        EXPECT_EQ(rectest::HasBox(rectest::TopLevelBoxes(files[0]), "moof"), c.fragmented);
        rectest::Probe probe = rectest::ProbeFile(files[0]);
        ASSERT_TRUE(probe.opened);
        EXPECT_TRUE(probe.Find("video") && probe.Find("audio"));
        EXPECT_GE(probe.duration, c.shortest);
        EXPECT_LE(probe.duration, c.longest);
        EXPECT_TRUE(rectest::DecodesCleanly(files[0]));
    }
}

}  // namespace
