// Whole recordings on a private X server with a moving picture: the recorder's capture
// binding, the capture library and the stream-out plug-in together, in this process and in a
// recorder process that is stopped or killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <thread>

#include "capture_binding.h"
#include "recorder_test_support.h"
#include "stream_out_plugin.h"

namespace {

// The suite's screen size; a default recording must come out at exactly these dimensions.
constexpr int kScreenWidth = 800, kScreenHeight = 600;

void Wait(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// One Xvfb and one animator serve the whole suite. The Xvfb is created first because its
// constructor sets DISPLAY, which the animator child inherits and the capture library then uses;
// teardown runs in the reverse order.
class RecordingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb_ = new rectest::Xvfb(kScreenWidth, kScreenHeight);
        // Keeps the picture changing 12 times a second so the encoder gets real frames; its output
        // is discarded.
        animator_ = new rectest::Child({PELTA_SCREEN_ANIMATOR, "--fps", "12"}, "/dev/null");
        calyx::InitCaptureLibrary();
    }
    static void TearDownTestSuite() {
        calyx::TerminateCaptureLibrary();
        delete animator_;
        delete xvfb_;
    }
    void SetUp() override {
        // Suite setup cannot fail a test, so each test checks the server here.
        ASSERT_TRUE(xvfb_->Running()) << "Xvfb did not start";
        folder_ = rectest::MakeTempFolder("recording");
        ASSERT_FALSE(folder_.empty());
        // Messages from the binding are kept as "caption: text" lines, so a test can require none,
        // or one exact line.
        hooks_.showMessage = [this](const std::string& text, const std::string& caption) {
            messages_.push_back(caption + ": " + text);
        };
    }
    void TearDown() override { rectest::RemoveTree(folder_); }

    // A fresh binding on the linked capture library, writing into this test's folder; the plugin
    // must outlive it.
    std::unique_ptr<calyx::CaptureBinding> MakeBinding(const calyx::StreamOutPlugin* plugin) {
        auto binding =
            std::make_unique<calyx::CaptureBinding>(calyx::LinkedCaptureLibrary(), hooks_);
        binding->SetPlugin(plugin);
        binding->SetOutputFolder(folder_);
        return binding;
    }
    static bool LoadPlugin(calyx::StreamOutPlugin& plugin) { return plugin.Load(PELTA_STAGE_DIR); }
    // Only automatically named recordings count: rec_, eight digits, an underscore, six digits, an
    // optional _N suffix and .mp4. Files named through SetOutputFileName are left out.
    std::vector<std::string> Recordings() const {
        std::vector<std::string> found;
        for (const auto& name : rectest::FolderEntries(folder_))
            if (std::regex_match(name, std::regex(R"(rec_\d{8}_\d{6}(_\d+)?\.mp4)")))
                found.push_back(folder_ + "/" + name);
        return found;
    }

    static rectest::Xvfb* xvfb_;
    static rectest::Child* animator_;
    calyx::CaptureHooks hooks_;
    std::string folder_;
    std::vector<std::string> messages_;
};
rectest::Xvfb* RecordingTest::xvfb_ = nullptr;
rectest::Child* RecordingTest::animator_ = nullptr;

TEST_F(RecordingTest, RecordsThreeSecondsOfTheScreenWithSound) {
    calyx::StreamOutPlugin plugin;
    ASSERT_TRUE(LoadPlugin(plugin));
    auto binding = MakeBinding(&plugin);
    ASSERT_EQ(binding->StartRecording(), 0);
    Wait(3.0);
    ASSERT_EQ(binding->StopRecording(), 0);
    EXPECT_TRUE(messages_.empty());

    auto files = Recordings();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(binding->CurrentFile(), files[0]);
    // No moof box means an ordinary, non-fragmented MP4 was finished.
    EXPECT_FALSE(rectest::HasBox(rectest::TopLevelBoxes(files[0]), "moof"));
    rectest::Probe probe = rectest::ProbeFile(files[0]);
    ASSERT_TRUE(probe.opened);
    const auto* video = probe.Find("video");
    const auto* audio = probe.Find("audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->codec, "h264");
    EXPECT_EQ(video->width, kScreenWidth);
    EXPECT_EQ(video->height, kScreenHeight);
    EXPECT_EQ(audio->codec, "aac");
    EXPECT_NEAR(probe.duration, 3.0, 0.4);
    // 8 frames a second; a busy machine may grab fewer, never more.
    EXPECT_GE(video->packets, 16);
    EXPECT_LE(video->packets, 28);
    EXPECT_TRUE(rectest::DecodesCleanly(files[0]));

    // The first two sound frames: 0 and 1024 samples (21 ms).
    long long timeBase = 0;
    // Reads the first two packets of the first audio stream.
    auto times = rectest::PacketTimes(files[0], "audio", 2, &timeBase);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(timeBase, 48000);
    EXPECT_EQ(times[0], 0);
    EXPECT_EQ(times[1], 1024);
}

TEST_F(RecordingTest, ScreenNarrowerThan320PixelsIsRefused) {
    // This second server points DISPLAY at a 300x400 screen while the test runs; its destructor
    // restores the suite's display.
    rectest::Xvfb narrow(300, 400);
    ASSERT_TRUE(narrow.Running());
    calyx::StreamOutPlugin plugin;
    ASSERT_TRUE(LoadPlugin(plugin));
    auto binding = MakeBinding(&plugin);
    EXPECT_EQ(binding->StartRecording(), -1);
    EXPECT_FALSE(binding->IsRecording());
    EXPECT_EQ(messages_,
              std::vector<std::string>{"Calyx Error: Invalid Video Resulotion: 300 x 400"});
    // Nothing is recording, so stopping is refused too.
    EXPECT_EQ(binding->StopRecording(), -1);
    EXPECT_TRUE(rectest::FolderEntries(folder_).empty());
}

TEST_F(RecordingTest, WithoutThePluginFileRecordingRunsAndWritesNothing) {
    calyx::StreamOutPlugin plugin;
    testing::internal::CaptureStdout();
    // The empty temp folder holds no plugin, so loading fails; rfind at position 0 checks that the
    // captured standard output begins with the loader's message.
    EXPECT_FALSE(plugin.Load(folder_));
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("LoadLibraryA Failed: 2\n", 0), 0u);
    auto binding = MakeBinding(&plugin);
    // Recording still starts and stops normally, with no message to the user, but no file appears.
    ASSERT_EQ(binding->StartRecording(), 0);
    Wait(1.0);
    EXPECT_EQ(binding->StopRecording(), 0);
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(rectest::FolderEntries(folder_).empty());
}

TEST_F(RecordingTest, NamedFileAndVideoOnlyMode) {
    // The video-only case expects a 480x360 picture and a single stream.
    struct Case {
        const char* name;
        bool videoOnly;
        int width, height;
        size_t streams;
    } cases[] = {
        {"lesson one.mp4", false, kScreenWidth, kScreenHeight, 2},
        {"pelta video.mp4", true, 480, 360, 1},
    };
    calyx::StreamOutPlugin plugin;
    ASSERT_TRUE(LoadPlugin(plugin));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto binding = MakeBinding(&plugin);
        // A named file replaces the automatic name, so at the end the folder must hold no rec_
        // files.
        binding->SetOutputFileName(folder_ + "/" + c.name);
        binding->SetVideoOnly(c.videoOnly);
        ASSERT_EQ(binding->StartRecording(), 0);
        Wait(1.5);
        ASSERT_EQ(binding->StopRecording(), 0);
        rectest::Probe probe = rectest::ProbeFile(folder_ + "/" + c.name);
        ASSERT_TRUE(probe.opened);
        EXPECT_EQ(probe.streams.size(), c.streams);
        ASSERT_TRUE(probe.Find("video"));
        EXPECT_EQ(probe.Find("video")->width, c.width);
        EXPECT_EQ(probe.Find("video")->height, c.height);
        EXPECT_EQ(probe.Find("audio") != nullptr, !c.videoOnly);
    }
    EXPECT_TRUE(Recordings().empty());
}

TEST_F(RecordingTest, RecordingsStartedInTheSameSecondKeepTheirOwnFiles) {
    // A fixed clock gives both recordings the same second, which forces the two names to collide.
    hooks_.wallClock = [] { return std::time_t{1700000000}; };
    calyx::StreamOutPlugin plugin;
    ASSERT_TRUE(LoadPlugin(plugin));
    auto binding = MakeBinding(&plugin);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(binding->StartRecording(), 0);
        Wait(1.0);
        ASSERT_EQ(binding->StopRecording(), 0);
    }
    auto files = Recordings();
    ASSERT_EQ(files.size(), 2u);
    // Strips .mp4 and expects the _2 suffix; the plain name sorts first because '.' comes before
    // '_'.
    EXPECT_EQ(files[0].substr(0, files[0].size() - 4) + "_2.mp4", files[1]);
    for (const auto& file : files) {
        rectest::Probe probe = rectest::ProbeFile(file);
        EXPECT_TRUE(probe.opened) << file;
        EXPECT_NEAR(probe.duration, 1.0, 0.4) << file;
    }
}

// A recorder process: stopped with SIGTERM, or ending with exit() while recording, it
// finishes an ordinary MP4; killed, it leaves a fragmented one that plays up to its last key
// mark.
TEST_F(RecordingTest, RecorderProcessStoppedExitingOrKilled) {
    struct Case {
        const char* name;
        int signal;  // 0: the recorder exits by itself after `seconds`
        double seconds;
        bool fragmented;
        double shortest, longest;
    } cases[] = {
        {"stopped", SIGTERM, 2.5, false, 2.0, 3.2},
        {"exits while recording", 0, 2.5, false, 2.0, 3.2},
        {"killed", SIGKILL, 5.0, true, 3.0, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an empty folder because the checks below expect exactly one recording.
        rectest::RemoveTree(folder_);
        folder_ = rectest::MakeTempFolder("recording");
        std::vector<std::string> argv = {PELTA_RECORD_HEADLESS, "--program-dir", PELTA_STAGE_DIR,
                                         "--folder", folder_};
        if (c.signal == 0) {
            argv.push_back("--exit-after");
            argv.push_back(std::to_string(c.seconds));
        }
        // The recorder's output goes beside the folder rather than into it, so TearDown does not
        // remove it and it is deleted by hand at the end of each case.
        std::string output = folder_ + ".txt";
        rectest::Child recorder(argv, output);
        // The recorder prints a line containing "recording" once it has started; it gets up to 20
        // seconds.
        ASSERT_TRUE(recorder.WaitForOutput("recording", 20)) << recorder.Output();
        if (c.signal != 0) {
            Wait(c.seconds);
            // The signal is sent only after the recording has run c.seconds; the exiting case
            // times itself through --exit-after.
            recorder.Signal(c.signal);
        }
        int status = recorder.Wait(30);
        ASSERT_NE(status, -1) << "recorder did not end";
        // A killed recorder cannot exit normally; the others must exit with status 0.
        if (c.signal == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status));
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << recorder.Output();
        }
        auto files = Recordings();
        ASSERT_EQ(files.size(), 1u) << recorder.Output();
        EXPECT_EQ(rectest::HasBox(rectest::TopLevelBoxes(files[0]), "moof"), c.fragmented);
        rectest::Probe probe = rectest::ProbeFile(files[0]);
        ASSERT_TRUE(probe.opened);
        EXPECT_TRUE(probe.Find("video") && probe.Find("audio"));
        // The killed case may lose the part after its last key mark, so its lower bound is below
        // the 5 seconds it ran.
        EXPECT_GE(probe.duration, c.shortest);
        EXPECT_LE(probe.duration, c.longest);
        EXPECT_TRUE(rectest::DecodesCleanly(files[0]));
        std::remove(output.c_str());
    }
}

}  // namespace
