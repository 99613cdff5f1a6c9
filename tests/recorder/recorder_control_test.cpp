// The recorder program's logic without a window: its command line, recorder.ini's [Output]
// keys, the window's message protocol against a scripted bar and recording switch, and the
// bar's geometry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "BarLayout.h"
#include "RecorderConfig.h"
#include "RecorderControl.h"
#include "RecorderProtocol.h"
#include "common/Settings.h"
#include "recorder_test_support.h"

namespace {

using namespace calyx;

// False both when nothing exists at the path and when the path is a plain file.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- Command line ----------------------------------------------------------------------------

TEST(RecorderArgsTest, EachArgumentIsComparedAsAWhole) {
    // kMaxFileNameLength is the edge: a name of exactly that length is kept, and one more
    // character drops the name to empty.
    const std::string longName(kMaxFileNameLength + 1, 'x');
    const std::string longestName(kMaxFileNameLength, 'y');
    struct Case {
        std::vector<std::string> args;
        bool videoOnly;
        std::string fileName;
    } cases[] = {
        {{}, false, ""},
        {{"-peltavideo"}, true, ""},
        {{"-peltavideo2", "-PELTAVIDEO", "peltavideo", "--peltavideo"}, false, ""},
        {{"-filename=/tmp/a lesson.mp4"}, false, "/tmp/a lesson.mp4"},
        {{"-filename=a.mp4", "-peltavideo", "-filename=b.mp4"}, true, "b.mp4"},
        {{"-filename="}, false, ""},
        {{"-filename", "a.mp4", "x-filename=a.mp4"}, false, ""},
        {{"-filename=" + longestName}, false, longestName},
        {{"-filename=" + longName}, false, ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        // Each argument is cut to 40 characters so the long-name cases keep the trace readable.
        for (const auto& a : c.args) joined += a.substr(0, 40) + " ";
        SCOPED_TRACE(joined);
        // Matching is exact and case-sensitive: a dash prefix of "-peltavideo" is required, other
        // spellings are ignored, the last "-filename=" wins, and a name given as a separate
        // argument is not accepted.
        RecorderArgs parsed = ParseRecorderArgs(c.args);
        EXPECT_EQ(parsed.videoOnly, c.videoOnly);
        EXPECT_EQ(parsed.fileName, c.fileName);
    }
}

// ---- recorder.ini ------------------------------------------------------------------------------

class ScopedEnv {
public:
    // Saves any earlier value so the destructor can restore it, or unset the variable when there
    // was none; name_ keeps only the pointer, so the name must outlive the object.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class RecorderSettingsTest : public ::testing::Test {
protected:
    // Documents comes from XDG_DOCUMENTS_DIR and recorder.ini is read from the program folder;
    // only the program folder is created, so tests can see which folders the code under test
    // makes.
    void SetUp() override {
        root_ = rectest::MakeTempFolder("recorder-settings");
        ASSERT_FALSE(root_.empty());
        ::mkdir((root_ + "/program").c_str(), 0755);
        documents_.emplace("XDG_DOCUMENTS_DIR", root_ + "/Documents");
        SetProgramFolderForTesting(root_ + "/program");
    }
    // The program folder override and the environment are restored before the tree is deleted, so
    // later tests see neither.
    void TearDown() override {
        SetProgramFolderForTesting("");
        documents_.reset();
        rectest::RemoveTree(root_);
    }
    void WriteIni(const std::string& lines) {
        // The stream truncates the file, so each call replaces the previous ini; the [Output]
        // header is always written first.
        std::ofstream(root_ + "/program/recorder.ini") << "[Output]\n" << lines;
    }
    std::string Docs() const { return root_ + "/Documents"; }

    std::string root_;
    std::optional<ScopedEnv> documents_;
};

// Path=NULL and a missing Path both mean Documents. $HOME is replaced only when a separator
// follows, so $HOMEWORK stays literal, and backslashes become slashes. Hook mode needs exactly
// "Record" or "Quit", case-sensitive. The parent is watched only when both class and title are set
// to something other than None.
TEST_F(RecorderSettingsTest, OutputKeys) {
    struct Case {
        const char* ini;
        std::string folder;
        bool hookMode;
        bool watchesParent;
    } cases[] = {
        {"", Docs(), false, false},
        {"Path=NULL\n", Docs(), false, false},
        {"Path=$HOME\\lessons\n", Docs() + "/lessons", false, false},
        {"Path=$HOME/lessons/week1\n", Docs() + "/lessons/week1", false, false},
        {"Path=/srv/recordings\n", "/srv/recordings", false, false},
        {"Path=$HOMEWORK\n", "$HOMEWORK", false, false},
        {"StartupHook=Record\n", Docs(), true, false},
        {"StopHook=Quit\n", Docs(), true, false},
        {"StartupHook=None\nStopHook=None\n", Docs(), false, false},
        {"StartupHook=record\nStopHook=quit\n", Docs(), false, false},
        {"ParentClass=Teacher\nParentTitle=None\n", Docs(), false, false},
        {"ParentClass=None\nParentTitle=Lesson\n", Docs(), false, false},
        {"ParentClass=Teacher\nParentTitle=Lesson\n", Docs(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        WriteIni(c.ini);
        RecorderSettings s = ReadRecorderSettings();
        EXPECT_EQ(s.outputFolder, c.folder);
        EXPECT_EQ(s.hookMode, c.hookMode);
        EXPECT_EQ(s.WatchesParent(), c.watchesParent);
    }
    WriteIni("ParentClass=Teacher\nParentTitle=Lesson 1\n");
    RecorderSettings s = ReadRecorderSettings();
    EXPECT_EQ(s.parentClass, "Teacher");
    // Values keep their inner spaces.
    EXPECT_EQ(s.parentTitle, "Lesson 1");
}

TEST_F(RecorderSettingsTest, HomePathWithTwoLevelsCreatesBothUnderDocuments) {
    struct Case {
        const char* value;
        std::string top, folder;
    } cases[] = {
        {"$HOME\\term1/week1", Docs() + "/term1", Docs() + "/term1/week1"},
        {"$HOME/term2/week1", Docs() + "/term2", Docs() + "/term2/week1"},
        {"$HOME\\term3\\week1", Docs() + "/term3", Docs() + "/term3/week1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        WriteIni(std::string("Path=") + c.value + "\n");
        const std::string folder = ReadRecorderSettings().outputFolder;
        EXPECT_EQ(folder, c.folder);
        const std::string& top = c.top;
        // Reading the settings creates no folder; only CreateOutputFolder makes both levels,
        // whatever mix of separators the value used.
        EXPECT_FALSE(IsFolder(top));
        EXPECT_TRUE(CreateOutputFolder(folder));
        EXPECT_TRUE(IsFolder(top));
        EXPECT_TRUE(IsFolder(folder));
    }
    // A file in the way is no folder.
    std::ofstream(Docs() + "/blocked") << "x";
    // Creation fails when a plain file sits where a folder of the path should be.
    EXPECT_FALSE(CreateOutputFolder(Docs() + "/blocked/week1"));
}

// ---- Message protocol --------------------------------------------------------------------------

struct FakeBar : RecorderWindow {
    // Every window action is logged by name; the switch logs into this same list, so one sequence
    // shows the order across both.
    std::vector<std::string> calls;
    void ShowBar() override { calls.push_back("show"); }
    void HideBar() override { calls.push_back("hide"); }
    void OpenMenu() override { calls.push_back("menu"); }
    void SetButtonState(bool recording) override {
        calls.push_back(recording ? "button 1" : "button 0");
    }
    void PostToSelf(std::uint32_t id) override { calls.push_back("post " + std::to_string(id)); }
    void Repaint() override { calls.push_back("repaint"); }
    void EndDialog() override { calls.push_back("end"); }
};

struct FakeSwitch : RecordingSwitch {
    int startResult = 0;
    bool recording = false;
    std::vector<std::string>* calls = nullptr;
    int Start() override {
        calls->push_back("start");
        if (startResult == 0) recording = true;
        return startResult;
    }
    int Stop() override {
        calls->push_back("stop");
        // A stop with nothing recording is still logged and returns -1, which lets the tests check
        // that a second stop request does not close the program again.
        if (!recording) return -1;
        recording = false;
        return 0;
    }
    bool IsRecording() const override { return recording; }
};

platform::Message Msg(std::uint32_t id, std::intptr_t wParam = 0, std::intptr_t lParam = 0) {
    platform::Message m;
    m.id = id;
    m.wParam = wParam;
    m.lParam = lParam;
    return m;
}

platform::Message CopyData(std::uintptr_t word) {
    // The payload record carries the data word in dwData; a copy-data message without it is
    // ignored even when lParam holds a stop word.
    platform::Message m = Msg(platform::WM_COPYDATA);
    auto record = std::make_unique<platform::CopyDataPayload>();
    record->dwData = word;
    m.payload = std::move(record);
    return m;
}

class RecorderControlTest : public ::testing::Test {
protected:
    RecorderControlTest() { recording.calls = &bar.calls; }
    RecorderControl Make(bool hookMode, std::function<bool()> parent = nullptr) {
        return RecorderControl(bar, recording, hookMode, std::move(parent));
    }
    // Hands back the calls so far and leaves the list empty for the next step.
    std::vector<std::string> Take() { return std::exchange(bar.calls, {}); }

    FakeBar bar;
    FakeSwitch recording;
};

using Calls = std::vector<std::string>;

// OnMessage returns 0 for every case. A stop word sets the button to 0 before stopping, even when
// nothing records. A toggle starts before it sets button 1. A left press or double click on the
// tray shows the bar, a right press opens the menu, and a mouse move does nothing. Exit posts a
// message to the window itself, while close ends the dialog without stopping.
TEST_F(RecorderControlTest, MessagesWhileStoppedAndWhileRecording) {
    struct Case {
        const char* name;
        bool recordingBefore;
        platform::Message (*message)();
        Calls calls;
        bool recordingAfter;
    } cases[] = {
        {"stop request", true, [] { return CopyData(kStopDataWord); }, {"button 0", "stop"}, false},
        {"stop request, nothing recording",
         false,
         [] { return CopyData(1000); },
         {"button 0", "stop"},
         false},
        {"other data word", true, [] { return CopyData(1001); }, {}, true},
        {"data word 0", true, [] { return CopyData(0); }, {}, true},
        {"copy-data without a record",
         true,
         [] { return Msg(platform::WM_COPYDATA, 0, 1000); },
         {},
         true},
        {"toggle starts",
         false,
         [] { return Msg(WM_CALYX_TOGGLE, 77); },
         {"start", "button 1"},
         true},
        {"toggle stops",
         true,
         [] { return Msg(WM_CALYX_TOGGLE, 77); },
         {"button 0", "stop"},
         false},
        {"hide", true, [] { return Msg(WM_CALYX_HIDE); }, {"hide"}, true},
        {"tray left button",
         false,
         [] { return Msg(WM_CALYX_TRAYICON, 118, WM_LBUTTONDOWN); },
         {"show"},
         false},
        {"tray double click",
         false,
         [] { return Msg(WM_CALYX_TRAYICON, 118, WM_LBUTTONDBLCLK); },
         {"show"},
         false},
        {"tray right button",
         true,
         [] { return Msg(WM_CALYX_TRAYICON, 118, WM_RBUTTONDOWN); },
         {"menu"},
         true},
        {"tray mouse move", true, [] { return Msg(WM_CALYX_TRAYICON, 118, 0x200); }, {}, true},
        {"menu exit",
         true,
         [] { return Msg(platform::WM_COMMAND, ID_MENU_EXIT); },
         {"post 16"},
         true},
        {"menu show",
         false,
         [] { return Msg(platform::WM_COMMAND, ID_MENU_SHOW); },
         {"show"},
         false},
        {"menu settings",
         false,
         [] { return Msg(platform::WM_COMMAND, ID_MENU_SETTINGS); },
         {},
         false},
        {"close", true, [] { return Msg(platform::WM_CLOSE); }, {"end"}, true},
        {"other timer", false, [] { return Msg(platform::WM_TIMER, 7); }, {}, false},
        {"unknown message", true, [] { return Msg(1130); }, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderControl control = Make(false);
        recording.recording = c.recordingBefore;
        platform::Message m = c.message();
        EXPECT_EQ(control.OnMessage(m), 0);
        EXPECT_EQ(Take(), c.calls);
        EXPECT_EQ(recording.recording, c.recordingAfter);
    }
}

// When the start fails, the button is left unchanged because it is set only after a successful
// start.
TEST_F(RecorderControlTest, FailedStartLeavesTheButtonAlone) {
    RecorderControl control = Make(false);
    recording.startResult = -1;
    platform::Message toggle = Msg(WM_CALYX_TOGGLE);
    control.OnMessage(toggle);
    EXPECT_EQ(Take(), Calls{"start"});
    EXPECT_FALSE(recording.recording);
}

// In hook mode Start records at once and then posts the hide message. The first stop request posts
// a close after stopping. A second request finds Stop returning -1 and posts nothing more. After a
// failed start the hide is still posted but the stop closes nothing. Without hook mode, Start only
// hides.
TEST_F(RecorderControlTest, HookModeRecordsAtOnceAndClosesAfterTheStop) {
    const std::string hide = "post " + std::to_string(WM_CALYX_HIDE);
    const std::string close = "post " + std::to_string(platform::WM_CLOSE);
    {
        RecorderControl control = Make(true);
        control.Start();
        EXPECT_EQ(Take(), (Calls{"start", "button 1", hide}));
        platform::Message stop = CopyData(kStopDataWord);
        control.OnMessage(stop);
        EXPECT_EQ(Take(), (Calls{"button 0", "stop", close}));
        // A second request has nothing to stop and does not close again.
        platform::Message again = CopyData(kStopDataWord);
        control.OnMessage(again);
        EXPECT_EQ(Take(), (Calls{"button 0", "stop"}));
    }
    {
        // A failed start keeps the program running; the stop request then closes nothing.
        recording.startResult = -1;
        RecorderControl control = Make(true);
        control.Start();
        EXPECT_EQ(Take(), (Calls{"start", hide}));
        platform::Message stop = CopyData(kStopDataWord);
        control.OnMessage(stop);
        EXPECT_EQ(Take(), (Calls{"button 0", "stop"}));
    }
    {
        // Without hook mode nothing starts and a stop leaves the program running.
        recording.startResult = 0;
        RecorderControl control = Make(false);
        control.Start();
        EXPECT_EQ(Take(), Calls{hide});
        platform::Message toggle = Msg(WM_CALYX_TOGGLE);
        control.OnMessage(toggle);
        platform::Message stop = CopyData(kStopDataWord);
        control.OnMessage(stop);
        EXPECT_EQ(Take(), (Calls{"start", "button 1", "button 0", "stop"}));
    }
}

// With a strip 10 wide the offset moves by 3 and wraps to 0 once it reaches the width: 3, 6, 9,
// then 12 becomes 0. Each tick repaints and checks the parent, so one direct ParentPresent call
// plus five ticks makes six looks.
TEST_F(RecorderControlTest, MarqueeTimerAndParentWindow) {
    bool parent = true;
    int looks = 0;
    RecorderControl control = Make(false, [&] {
        ++looks;
        return parent;
    });
    control.SetStripWidth(10);
    EXPECT_TRUE(control.ParentPresent());
    std::vector<int> offsets;
    for (int i = 0; i < 5; ++i) {
        platform::Message tick = Msg(platform::WM_TIMER, TIMER_MARQUEE);
        control.OnMessage(tick);
        offsets.push_back(control.MarqueeOffset());
    }
    EXPECT_EQ(offsets, (std::vector<int>{3, 6, 9, 0, 3}));
    EXPECT_EQ(Take(), Calls(5, "repaint"));
    EXPECT_EQ(looks, 6);

    // The parent goes away while recording: the recording is finished, then the program ends.
    recording.recording = true;
    parent = false;
    EXPECT_FALSE(control.ParentPresent());
    platform::Message tick = Msg(platform::WM_TIMER, TIMER_MARQUEE);
    control.OnMessage(tick);
    // When the parent disappears during a recording, the button is set to 0 and the recording
    // stops before the dialog ends.
    EXPECT_EQ(Take(), (Calls{"button 0", "stop", "end"}));
    EXPECT_TRUE(control.Ended());
    // Later ticks and a close find the dialog ended.
    platform::Message later = Msg(platform::WM_TIMER, TIMER_MARQUEE);
    control.OnMessage(later);
    platform::Message closeAgain = Msg(platform::WM_CLOSE);
    control.OnMessage(closeAgain);
    // Once Ended is true, timer ticks and close messages cause no further calls.
    EXPECT_TRUE(Take().empty());

    // Without a parent to watch, nothing is looked at.
    RecorderControl free = Make(false);
    // With no parent function given, the parent is always reported as present.
    EXPECT_TRUE(free.ParentPresent());
}

// ---- Geometry ----------------------------------------------------------------------------------

TEST(BarLayoutTest, PlacementAndMarqueePieces) {
    // The bar is 120 by 24 and sits centred on the screen's width from its left edge: (1920 - 120)
    // / 2 = 900, and for the second screen 1920 + (1280 - 120) / 2 = 2500.
    BarRect bar = BarPlacement(0, 0, 1920);
    EXPECT_EQ(bar.x, 900);
    EXPECT_EQ(bar.y, 0);
    EXPECT_EQ(bar.width, 120);
    EXPECT_EQ(bar.height, 24);
    bar = BarPlacement(1920, 0, 1280);
    EXPECT_EQ(bar.x, 1920 + 580);

    struct Case {
        int offset, strip;
        // The strip is drawn from column 24 onward over 96 columns; when it runs out, the rest
        // wraps to the strip's start. Offset 205 of 300 leaves 95 columns, then 1 from 0 at 24 +
        // 95 = 119. A strip of 50 is shown whole, then 46 columns of it again at 74.
        std::vector<std::vector<int>> pieces;  // source x, dest x, width
    } cases[] = {
        {0, 300, {{0, 24, 96}}},
        {204, 300, {{204, 24, 96}}},
        {205, 300, {{205, 24, 95}, {0, 119, 1}}},
        {297, 300, {{297, 24, 3}, {0, 27, 93}}},
        {0, 50, {{0, 24, 50}, {0, 74, 46}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<std::vector<int>> got;
        for (const StripPiece& p : MarqueePieces(c.offset, c.strip, kBarWidth))
            got.push_back({p.sourceX, p.destX, p.width});
        EXPECT_EQ(got, c.pieces);
    }
    EXPECT_EQ(NextMarqueeOffset(0, 300), 3);
    EXPECT_EQ(NextMarqueeOffset(294, 300), 297);
    // 297 + 3 reaches the width of 300 and wraps to 0; a width of 0 always gives 0.
    EXPECT_EQ(NextMarqueeOffset(297, 300), 0);
    EXPECT_EQ(NextMarqueeOffset(0, 0), 0);
}

}  // namespace
