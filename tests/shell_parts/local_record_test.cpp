// Local recording control: the output folder rules, the running caption, start and stop with
// replaced hooks, and the real stop request to a recorder window on the test display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "client/shell/LocalRecord.h"
#include "common/Settings.h"
#include "platform/gui/X11.h"
#include "support.h"

using namespace shell_parts_test;

namespace {

// A program folder of its own with the given recorder.ini "Path" (none when `path` is null).
class LocalRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_ProgramFolder = MakeTempFolder();
        SetProgramFolderForTesting(m_ProgramFolder);
    }
    void TearDown() override {
        SetLocalRecordHooks({});
        SetProgramFolderForTesting("");
    }
    void SetPath(const char* path) {
        if (path == nullptr) {
            ::unlink((m_ProgramFolder + "/recorder.ini").c_str());
        } else {
            WriteFile(m_ProgramFolder + "/recorder.ini",
                      std::string("[Output]\nPath=") + path + "\nStartupHook=None\n");
        }
    }
    std::string m_ProgramFolder;
};

// Hooks that note every call: a recorder window that exists when `window` is not 0.
struct FakeRecorder {
    platform::WindowHandle window = 0;
    std::int64_t now = 1700000000;
    std::vector<std::string> started;
    std::vector<platform::WindowHandle> stopRequests;
    bool answers = true;

    LocalRecordHooks Hooks() {
        LocalRecordHooks hooks;
        hooks.findRecorder = [this] { return window; };
        hooks.sendStop = [this](platform::WindowHandle w) {
            stopRequests.push_back(w);
            return answers;
        };
        hooks.startProgram = [this](const std::string& program) {
            started.push_back(program);
            return true;
        };
        hooks.now = [this] { return now; };
        return hooks;
    }
};

}  // namespace

TEST_F(LocalRecordTest, OutputFolderFollowsThePathSetting) {
    const std::string documents = TestDocuments();
    struct Case {
        const char* path;  // null: no recorder.ini
        std::string folder;
    };
    const std::string own = m_ProgramFolder + "/own recordings";
    const Case cases[] = {
        {nullptr, documents + "/Pelta/record/"},
        {"NULL", documents + "/Pelta/record/"},
        {"$HOME\\Lessons", documents + "/Lessons"},
        {"$HOME/Lessons/2024", documents + "/Lessons/2024"},
        {"$HOME\\Lessons\\term1", documents + "/Lessons/term1"},
        {"$HOME\\NULL", documents + "/Pelta/record/"},
        {"/srv/NULLish/rec", documents + "/Pelta/record/"},
        {own.c_str(), own},
        {"$home\\Lessons", "$home\\Lessons"},  // the marker is case-sensitive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(no recorder.ini)");
        SetPath(c.path);
        EXPECT_EQ(LocalRecordFolder(), c.folder);
    }
}

TEST_F(LocalRecordTest, StartCreatesTheFolderAndStartsTheRecorderFromTheProgramFolder) {
    FakeRecorder fake;
    SetLocalRecordHooks(fake.Hooks());
    for (const char* path : {"$HOME\\Recordings\\term1", "NULL"}) {
        SCOPED_TRACE(path);
        SetPath(path);
        const std::string folder = LocalRecordFolder();
        ASSERT_FALSE(FileExists(folder));
        EXPECT_TRUE(StartLocalRecord());
        EXPECT_TRUE(FileExists(folder));
        EXPECT_TRUE(IsLocalRecording());
        EXPECT_EQ(LocalRecordStartTime(), fake.now);
        fake.window = 42;
        StopLocalRecord();
        fake.window = 0;
    }
    EXPECT_EQ(fake.started, std::vector<std::string>(2, m_ProgramFolder + "/CalyxCapture"));
    // Both levels of the Windows-style path, one inside the other.
    EXPECT_TRUE(FileExists(TestDocuments() + "/Recordings/term1"));
    EXPECT_TRUE(FileExists(TestDocuments() + "/Pelta/record"));
}

TEST(RecordCaptionText, ShowsHoursMinutesAndSeconds) {
    struct Case {
        std::int64_t elapsed;
        const char* text;
    };
    for (const Case& c :
         {Case{0, "录制中(0:00:00)点击结束"}, Case{59, "录制中(0:00:59)点击结束"},
          Case{60, "录制中(0:01:00)点击结束"}, Case{3599, "录制中(0:59:59)点击结束"},
          Case{3725, "录制中(1:02:05)点击结束"}, Case{36000 + 600 + 7, "录制中(10:10:07)点击结束"},
          Case{-30, "录制中(0:00:00)点击结束"}}) {
        EXPECT_EQ(RecordingCaption(c.elapsed), c.text) << c.elapsed;
    }
}

TEST_F(LocalRecordTest, ButtonPressedTwiceStartsOnceAndSendsOneStopRequest) {
    SetPath("NULL");
    FakeRecorder fake;
    SetLocalRecordHooks(fake.Hooks());
    auto press = [] { IsLocalRecording() ? StopLocalRecord() : (void)StartLocalRecord(); };

    EXPECT_EQ(RefreshRecordCaption().text, "录制");
    press();
    EXPECT_TRUE(IsLocalRecording());
    // The recorder has no window yet: the caption stays "录制" and asks for a new layout.
    RecordCaption caption = RefreshRecordCaption();
    EXPECT_EQ(caption.text, "录制");
    EXPECT_FALSE(caption.clockShown);
    // Its window appears; 3725 seconds later the clock reads 1:02:05.
    fake.window = 0x3a00007;
    fake.now += 3725;
    caption = RefreshRecordCaption();
    EXPECT_EQ(caption.text, "录制中(1:02:05)点击结束");
    EXPECT_TRUE(caption.clockShown);

    press();
    EXPECT_FALSE(IsLocalRecording());
    EXPECT_EQ(fake.started.size(), 1u);
    EXPECT_EQ(fake.stopRequests, std::vector<platform::WindowHandle>{0x3a00007});
    EXPECT_EQ(RefreshRecordCaption().text, "录制");
    // Stopping again while idle sends nothing.
    StopLocalRecord();
    EXPECT_EQ(fake.stopRequests.size(), 1u);
}

TEST_F(LocalRecordTest, StopWithoutARecorderWindowKeepsRecording) {
    SetPath("NULL");
    FakeRecorder fake;
    SetLocalRecordHooks(fake.Hooks());
    StartLocalRecord();
    StopLocalRecord();
    EXPECT_TRUE(IsLocalRecording());
    EXPECT_TRUE(fake.stopRequests.empty());
    // Once the window is there the same stop goes through; a recorder that does not answer
    // in time still counts as stopped (the request was delivered to its window).
    fake.window = 9;
    fake.answers = false;
    StopLocalRecord();
    EXPECT_FALSE(IsLocalRecording());
    EXPECT_EQ(fake.stopRequests.size(), 1u);
}

TEST_F(LocalRecordTest, StartZeroTimeIsTakenFromTheFirstTickWithARecorderWindow) {
    SetPath("NULL");
    FakeRecorder fake;
    fake.now = 0;  // a clock that reads 0 at the start
    SetLocalRecordHooks(fake.Hooks());
    StartLocalRecord();
    EXPECT_EQ(LocalRecordStartTime(), 0);
    fake.window = 5;
    fake.now = 1000;
    EXPECT_EQ(RefreshRecordCaption().text, "录制中(0:00:00)点击结束");
    fake.now = 1065;
    EXPECT_EQ(RefreshRecordCaption().text, "录制中(0:01:05)点击结束");
}

// The real hooks against a stand-in recorder program on a display of its own: the program is
// started from the program folder, found by its window title and stopped with one copy-data
// request.
TEST_F(LocalRecordTest, RealRecorderWindowGetsExactlyOneStopRequestWithDataWord1000) {
    ASSERT_TRUE(UsePrivateDisplay());
    ASSERT_EQ(::symlink(FAKE_RECORDER_PROGRAM, (m_ProgramFolder + "/CalyxCapture").c_str()), 0);
    SetPath("NULL");
    const std::string log = m_ProgramFolder + "/recorder.log";
    ::setenv("PELTA_FAKE_RECORDER_LOG", log.c_str(), 1);
    ::unsetenv("PELTA_FAKE_RECORDER_HANG");
    SetLocalRecordHooks({});
    ASSERT_EQ(platform::x11::FindWindow("", "CalyxRecorder"), 0u) << "a recorder is running";

    StartLocalRecord();
    EXPECT_TRUE(IsLocalRecording());
    ASSERT_TRUE(SpinUntil([] { return RefreshRecordCaption().clockShown; }, 15000))
        << "the recorder's window did not appear";
    EXPECT_EQ(RefreshRecordCaption().text.rfind("录制中(0:00:0", 0), 0u);

    StopLocalRecord();
    EXPECT_FALSE(IsLocalRecording());
    // The recorder ends after the request; its window goes away.
    EXPECT_TRUE(SpinUntil([] { return platform::x11::FindWindow("", "CalyxRecorder") == 0; }));
    EXPECT_EQ(RefreshRecordCaption().text, "录制");
    std::istringstream lines(ReadFile(log));
    std::vector<std::string> notes;
    for (std::string line; std::getline(lines, line);) notes.push_back(line);
    ASSERT_EQ(notes.size(), 2u) << ReadFile(log);
    EXPECT_EQ(notes[0].rfind("start ", 0), 0u);
    EXPECT_EQ(notes[1], "copydata 1000");
    ::unsetenv("PELTA_FAKE_RECORDER_LOG");
}

// A recorder whose window exists but that no longer answers must not freeze the client.
TEST_F(LocalRecordTest, StopRequestToAHangingRecorderReturnsAfterABoundedWait) {
    ASSERT_TRUE(UsePrivateDisplay());
    ASSERT_EQ(::symlink(FAKE_RECORDER_PROGRAM, (m_ProgramFolder + "/CalyxCapture").c_str()), 0);
    SetPath("NULL");
    const std::string log = m_ProgramFolder + "/recorder.log";
    ::setenv("PELTA_FAKE_RECORDER_LOG", log.c_str(), 1);
    ::setenv("PELTA_FAKE_RECORDER_HANG", "1", 1);
    SetLocalRecordHooks({});

    StartLocalRecord();
    ASSERT_TRUE(SpinUntil([] { return RefreshRecordCaption().clockShown; }, 15000));
    ASSERT_TRUE(SpinUntil([&] { return ReadFile(log).find("hanging") != std::string::npos; }));

    const auto before = std::chrono::steady_clock::now();
    StopLocalRecord();
    const auto waited = std::chrono::steady_clock::now() - before;
    // The request waits a few seconds for an answer and then gives up.
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_FALSE(IsLocalRecording());
    EXPECT_EQ(ReadFile(log).find("copydata"), std::string::npos);
    ::unsetenv("PELTA_FAKE_RECORDER_HANG");
    ::unsetenv("PELTA_FAKE_RECORDER_LOG");
    // The stand-in ends by itself after its hang; wait for its window to go so later tests
    // start clean.
    SpinUntil([] { return platform::x11::FindWindow("", "CalyxRecorder") == 0; }, 20000);
}
