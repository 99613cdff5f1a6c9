// The recorder's capture binding against a scripted capture library and plug-in: options,
// failures, file names, time stamps, key marks and header buffers.
#include "capture_binding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "recorder_test_support.h"
#include "recording_file.h"
#include "stream_out_plugin.h"

namespace {

using calyx::CaptureBinding;

// The scripted capture library.
struct FakeLibrary {
    // Handle that create returns; the failure cases set it to -1 to stand for no handle at all.
    // The lambdas below capture nothing, so they reach this script only through the global
    // g_library.
    int createResult = 7;
    int startResult = 0;
    std::string resolution = "1920x1080";
    // Log of create, start, stop, destroy and option reads, in call order, so the tests can check
    // sequences such as stop before destroy.
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> options;
    // Pointer handed over with the SR_Set_MediaCallback option; Media() casts it back to call the
    // binding the way the library would.
    void* callback = nullptr;
} g_library;

// Each call builds fresh entries over the same globals, so tests reset g_library rather than the
// entries.
calyx::CaptureLibrary FakeCaptureLibrary() {
    return calyx::CaptureLibrary{
        [] {
            g_library.calls.push_back("create");
            return g_library.createResult;
        },
        [](int h, const char* name, const char* text, void* pointer) {
            // A null text is stored as an empty string, so the option list stays comparable
            // whatever the binding passes.
            g_library.options.emplace_back(name, text ? text : "");
            if (std::string(name) == SR_Set_MediaCallback) g_library.callback = pointer;
            return 0;
        },
        [](int h, const char* name, char* buffer, int size) {
            g_library.calls.push_back(std::string("get ") + name);
            // snprintf truncates to the caller's buffer and still writes an empty string when
            // resolution is empty; the -1 result then tells the binding there is no answer, which
            // the failure test expects to see as "0 x 0".
            std::snprintf(buffer, static_cast<size_t>(size), "%s", g_library.resolution.c_str());
            return g_library.resolution.empty() ? -1 : 0;
        },
        [](int h) {
            g_library.calls.push_back("start");
            return g_library.startResult;
        },
        [](int h) {
            g_library.calls.push_back("stop");
            return 0;
        },
        [](int h) {
            g_library.calls.push_back("destroy");
            return 0;
        },
    };
}

// The scripted plug-in.
struct Frame {
    int handle;
    std::vector<uint8_t> data;
    uint32_t flags;
    int64_t stamp;
};
struct FakePlugin {
    // Stream handle that open returns; a value of 0 or below is treated as a failed open in
    // WithoutAWorkingPluginNothingIsWritten, and 5 shows up as the handle on every frame and in
    // close.
    int openResult = 5;
    std::vector<std::pair<std::string, std::string>> opened;  // name, options
    std::vector<uint8_t> videoHeader, audioHeader;
    std::vector<Frame> frames;
    std::vector<int> closed;
    // When false, getOption returns -1 so the plug-in's description and version queries fall back
    // to "Not Support".
    bool answerOptions = true;
} g_plugin;

calyx::StreamOutEntries FakeEntries() {
    calyx::StreamOutEntries e;
    e.getOption = [](const char* command, char* buffer, int size) {
        if (!g_plugin.answerOptions) return -1;
        std::snprintf(buffer, static_cast<size_t>(size), "answer to %s", command);
        return 0;
    };
    e.open = [](const char* name, const char* options) {
        g_plugin.opened.emplace_back(name, options);
        return g_plugin.openResult;
    };
    // Only the video and audio header bytes are kept; each call replaces the previous copy rather
    // than adding to it.
    e.startWrite = [](int h, const uint8_t* v, int vl, const uint8_t* a, int al, int) {
        g_plugin.videoHeader.assign(v, v + vl);
        g_plugin.audioHeader.assign(a, a + al);
        return 0;
    };
    e.writeFrame = [](int h, const uint8_t* data, int length, uint32_t flags, int64_t stamp) {
        // Each frame keeps a copy of its bytes, so a later change to the sender's buffer does not
        // change what is checked.
        g_plugin.frames.push_back({h, std::vector<uint8_t>(data, data + length), flags, stamp});
        return 0;
    };
    e.close = [](int h) {
        g_plugin.closed.push_back(h);
        return 0;
    };
    return e;
}

class CaptureBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both scripts are globals, so they are reset before every test to keep one test's calls
        // and options out of the next.
        g_library = FakeLibrary{};
        g_plugin = FakePlugin{};
        folder_ = rectest::MakeTempFolder("binding");
        ASSERT_FALSE(folder_.empty());
        plugin_.UseEntries(FakeEntries());
        hooks_.showMessage = [this](const std::string& text, const std::string& caption) {
            messages_.push_back(caption + ": " + text);
        };
        hooks_.recordingStopped = [this] { ++stopHooks_; };
        // Time comes from the fixture fields, so tests move now_ by hand to set the stamps and
        // key-mark spacing of video frames.
        hooks_.nowMs = [this] { return now_; };
        hooks_.wallClock = [this] { return wallClock_; };
    }
    void TearDown() override { rectest::RemoveTree(folder_); }

    std::unique_ptr<CaptureBinding> MakeBinding() {
        // Every binding gets the fake library, the shared plug-in and the temporary folder; tests
        // change these afterwards through the setters.
        auto binding = std::make_unique<CaptureBinding>(FakeCaptureLibrary(), hooks_);
        binding->SetPlugin(&plugin_);
        binding->SetOutputFolder(folder_);
        return binding;
    }

    // Delivers one media callback the way the library does.
    static void Media(uint8_t type, std::vector<uint8_t> data = {}) {
        // Only the media type is filled in; an empty vector is passed as a null pointer with
        // length 0, which is how the header test sends a header with no data.
        SRecorder_MediaInfo info{};
        info.media_type = type;
        auto callback = reinterpret_cast<SRecorder_MediaCallback>(g_library.callback);
        // ASSERT inside a void helper only leaves Media itself, so a missing callback fails the
        // test while the caller carries on.
        ASSERT_NE(callback, nullptr);
        EXPECT_EQ(
            callback(&info, data.empty() ? nullptr : data.data(), static_cast<int>(data.size())),
            0);
    }
    // Both headers are sent before the stream-begin event because the plug-in's startWrite
    // receives the headers the binding holds at that moment.
    static void BeginStream() {
        Media(SR_MEDIA_VIDEO_HEADER, {0, 0, 0, 1, 0x67, 0x42});
        Media(SR_MEDIA_AUDIO_HEADER, {0x11, 0x88});
        Media(SR_MEDIA_STREAM_BEGIN);
    }

    calyx::StreamOutPlugin plugin_;
    calyx::CaptureHooks hooks_;
    std::string folder_;
    std::vector<std::string> messages_;
    int stopHooks_ = 0;
    // Starting clock value in milliseconds; the key-mark test measures its steps from here.
    uint64_t now_ = 100000;
    std::time_t wallClock_ = 1700000000;
};

// The two cases differ in options and size: video-only mode appends two more options, never asks
// the library for its resolution and fixes the size at 480 by 360, while full mode reads 1920x1080
// from the library.
TEST_F(CaptureBindingTest, StartHandsTheLibraryItsOptionsInOrder) {
    struct Case {
        bool videoOnly;
        std::vector<std::string> names;
        int width, height;
        bool asksResolution;
    } cases[] = {
        {false,
         {SR_Set_MediaCallback, SR_Set_Video_Fps, SR_Set_Audio_EncType, SR_Set_Audio_Cap_Param,
          SR_Set_Audio_Cap_Dev},
         1920,
         1080,
         true},
        {true,
         {SR_Set_MediaCallback, SR_Set_Video_Fps, SR_Set_Audio_EncType, SR_Set_Audio_Cap_Param,
          SR_Set_Audio_Cap_Dev, SR_Set_Video_X264_Param, SR_Set_Pelta_Video},
         480,
         360,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.videoOnly ? "video only" : "screen and sound");
        g_library = FakeLibrary{};
        auto binding = MakeBinding();
        binding->SetVideoOnly(c.videoOnly);
        ASSERT_EQ(binding->StartRecording(), 0);
        EXPECT_TRUE(binding->IsRecording());
        std::vector<std::string> names;
        for (const auto& option : g_library.options) names.push_back(option.first);
        EXPECT_EQ(names, c.names);
        // Options 1 to 4 have the same text in both modes; only the video-only x264 option (index
        // 5) is checked for its key interval.
        EXPECT_EQ(g_library.options[1].second, "8");
        EXPECT_EQ(g_library.options[2].second, "AAC");
        EXPECT_EQ(g_library.options[3].second,
                  "<AudioCap> <channel val=\"1\" /> <samplerate  val=\"48000\" /> </AudioCap>");
        EXPECT_EQ(g_library.options[4].second,
                  "<AudioDev> <mic val=\"1\"/><speaker  val=\"1\"/></AudioDev>");
        if (c.videoOnly) {
            EXPECT_NE(g_library.options[5].second.find("<i_keyint_max val=\"30\" />"),
                      std::string::npos);
        }
        EXPECT_EQ(binding->VideoWidth(), c.width);
        EXPECT_EQ(binding->VideoHeight(), c.height);
        bool asked = std::find(g_library.calls.begin(), g_library.calls.end(),
                               "get SR_Get_Resolution") != g_library.calls.end();
        EXPECT_EQ(asked, c.asksResolution);
        EXPECT_TRUE(messages_.empty());
    }
}

// Resolution edges as tested: 300 wide, 319 high and 4097 wide are refused, while 320x4096 passes
// the check and only fails at start. Each failure shows one message and leaves StopRecording with
// nothing to stop. Destroy happens only when create gave a handle.
TEST_F(CaptureBindingTest, StartFailuresShowTheirTextAndReleaseTheHandle) {
    struct Case {
        const char* name;
        int createResult;
        std::string resolution;
        int startResult;
        std::string message;
        bool destroys;
    } cases[] = {
        {"no handle", -1, "1920x1080", 0, "Calyx Error: Failed to create handle", false},
        {"narrow screen", 7, "300x1080", 0, "Calyx Error: Invalid Video Resulotion: 300 x 1080",
         true},
        {"low screen", 7, "1024x319", 0, "Calyx Error: Invalid Video Resulotion: 1024 x 319", true},
        {"wide screen", 7, "4097x2160", 0, "Calyx Error: Invalid Video Resulotion: 4097 x 2160",
         true},
        {"no answer", 7, "", 0, "Calyx Error: Invalid Video Resulotion: 0 x 0", true},
        {"start refused", 7, "320x4096", -3, "Calyx Error: Failed to Start Record", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_library = FakeLibrary{};
        g_library.createResult = c.createResult;
        g_library.resolution = c.resolution;
        g_library.startResult = c.startResult;
        messages_.clear();
        auto binding = MakeBinding();
        // Every failure returns -1 and leaves IsRecording false, so no half-started capture is
        // left behind.
        EXPECT_EQ(binding->StartRecording(), -1);
        EXPECT_FALSE(binding->IsRecording());
        EXPECT_EQ(messages_, std::vector<std::string>{c.message});
        bool destroyed = std::find(g_library.calls.begin(), g_library.calls.end(), "destroy") !=
                         g_library.calls.end();
        EXPECT_EQ(destroyed, c.destroys);
        EXPECT_EQ(binding->StopRecording(), -1);
    }
}

// Stop must call the library's stop and destroy before the plug-in's close sees handle 5, and it
// fires the recordingStopped hook exactly once.
TEST_F(CaptureBindingTest, StopEndsTheCaptureBeforeClosingTheStream) {
    auto binding = MakeBinding();
    EXPECT_EQ(binding->StopRecording(), -1);  // nothing runs yet
    ASSERT_EQ(binding->StartRecording(), 0);
    BeginStream();
    // Starting again while recording keeps the running capture.
    EXPECT_EQ(binding->StartRecording(), 0);
    EXPECT_EQ(std::count(g_library.calls.begin(), g_library.calls.end(), "create"), 1);
    ASSERT_EQ(g_plugin.opened.size(), 1u);
    EXPECT_EQ(g_plugin.opened[0].second,
              "video_width=1920;video_height=1080;video_fps=15;video_bitrate=0;audio_bitrate=0;"
              "audio_samplerate=48000;audio_channels=1;");
    g_library.calls.clear();
    EXPECT_EQ(binding->StopRecording(), 0);
    EXPECT_EQ(g_library.calls, (std::vector<std::string>{"stop", "destroy"}));
    EXPECT_EQ(g_plugin.closed, std::vector<int>{5});
    EXPECT_EQ(stopHooks_, 1);
    EXPECT_FALSE(binding->IsRecording());
    // A stop after a stop returns -1 and does not close the stream again.
    EXPECT_EQ(binding->StopRecording(), -1);
    EXPECT_EQ(g_plugin.closed.size(), 1u);
}

// Audio stamps count frames of 1024 samples at 48000 per second, in milliseconds, rounded down:
// frame 1 is 21.33 and becomes 21, frame 2 is 42.67 and becomes 42, frame 3 is exactly 64, and
// frame 47 is 1002.67 and becomes 1002.
TEST_F(CaptureBindingTest, AudioFramesAreStampedFromTheSampleCounter) {
    auto binding = MakeBinding();
    ASSERT_EQ(binding->StartRecording(), 0);
    BeginStream();
    for (int i = 0; i < 48; ++i) Media(SR_MEDIA_AUDIO_FRAME, {static_cast<uint8_t>(i), 0x21});
    ASSERT_EQ(g_plugin.frames.size(), 48u);
    std::vector<int64_t> stamps;
    for (const Frame& f : g_plugin.frames) {
        // Every audio frame carries the same flag value and the plug-in handle returned by open.
        EXPECT_EQ(f.flags, 0x2000000u);
        EXPECT_EQ(f.handle, 5);
        stamps.push_back(f.stamp);
    }
    EXPECT_EQ(std::vector<int64_t>(stamps.begin(), stamps.begin() + 4),
              (std::vector<int64_t>{0, 21, 42, 64}));
    EXPECT_EQ(stamps[47], 47 * 1024 * 1000 / 48000);  // 1002
    EXPECT_EQ(g_plugin.frames[3].data, (std::vector<uint8_t>{3, 0x21}));

    // A new recording counts from zero again.
    binding->StopRecording();
    g_plugin.frames.clear();
    ASSERT_EQ(binding->StartRecording(), 0);
    BeginStream();
    Media(SR_MEDIA_AUDIO_FRAME, {1});
    ASSERT_EQ(g_plugin.frames.size(), 1u);
    // The sample counter restarts with each recording, so the first frame of the second run is
    // stamped 0.
    EXPECT_EQ(g_plugin.frames[0].stamp, 0);
}

// Stamps are milliseconds since stream begin. The frames whose expected flags differ from the
// plain value are the key marks. One is set only once more than 2000 ms have passed since the last
// mark or the begin: 102000 is exactly 2000 and stays plain, 102001 gets a mark, 104001 is again
// exactly 2000 after it, and 104002 gets the next one. The gap before 109000 earns one mark, not
// several.
TEST_F(CaptureBindingTest, VideoFramesCarryAKeyMarkAtMostEveryTwoSeconds) {
    auto binding = MakeBinding();
    ASSERT_EQ(binding->StartRecording(), 0);
    BeginStream();  // at 100000 ms
    struct Step {
        uint64_t at;
        uint32_t flags;
    } steps[] = {
        {100000, 0x1000000}, {100125, 0x1000000}, {102000, 0x1000000},
        {102001, 0x1000010}, {102500, 0x1000000}, {104001, 0x1000000},
        {104002, 0x1000010}, {109000, 0x1000010}, {109001, 0x1000000},
    };
    for (const Step& s : steps) {
        now_ = s.at;
        Media(SR_MEDIA_VIDEO_FRAME, {0, 0, 0, 1, 0x65});
    }
    ASSERT_EQ(g_plugin.frames.size(), std::size(steps));
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_plugin.frames[i].flags, steps[i].flags);
        EXPECT_EQ(g_plugin.frames[i].stamp, static_cast<int64_t>(steps[i].at - 100000));
    }
}

// Video headers longer than 1024 bytes keep only their first 1024, and audio headers longer than
// 256 keep their first 256; the byte patterns make a shifted or misplaced copy show up.
TEST_F(CaptureBindingTest, HeadersLongerThanTheirBuffersKeepTheirFirstPart) {
    auto binding = MakeBinding();
    ASSERT_EQ(binding->StartRecording(), 0);
    std::vector<uint8_t> video(3000), audio(700);
    for (size_t i = 0; i < video.size(); ++i) video[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i * 3 + 1);
    Media(SR_MEDIA_VIDEO_HEADER, video);
    Media(SR_MEDIA_AUDIO_HEADER, audio);
    Media(SR_MEDIA_STREAM_BEGIN);
    EXPECT_EQ(g_plugin.videoHeader, std::vector<uint8_t>(video.begin(), video.begin() + 1024));
    EXPECT_EQ(g_plugin.audioHeader, std::vector<uint8_t>(audio.begin(), audio.begin() + 256));
    binding->StopRecording();

    // Headers that fit are kept whole; a header without data keeps the previous one.
    ASSERT_EQ(binding->StartRecording(), 0);
    Media(SR_MEDIA_VIDEO_HEADER, {1, 2, 3});
    // An empty header event leaves the stored video header as it was.
    Media(SR_MEDIA_VIDEO_HEADER, {});
    Media(SR_MEDIA_STREAM_BEGIN);
    EXPECT_EQ(g_plugin.videoHeader, (std::vector<uint8_t>{1, 2, 3}));
    // No audio header arrived in this recording, and the start cleared the one from the first run.
    EXPECT_TRUE(g_plugin.audioHeader.empty());  // cleared by the new start
}

// A name already taken in the folder is skipped by adding _2, then _3 and _4 for the next starts
// within the same clock second. The earlier file keeps its contents.
TEST_F(CaptureBindingTest, RecordingsStartedInTheSameSecondGetTheirOwnFiles) {
    // Another program's file with the plain name is there already.
    std::tm local{};
    localtime_r(&wallClock_, &local);
    std::string plain = calyx::RecordingFileName(local);
    // Only the length and the "rec_" prefix are checked, because the digits depend on the local
    // time zone.
    EXPECT_EQ(plain.size(), std::string("rec_20231114_221320.mp4").size());
    EXPECT_EQ(plain.rfind("rec_", 0), 0u);
    std::ofstream(folder_ + "/" + plain) << "earlier recording";

    auto binding = MakeBinding();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(binding->StartRecording(), 0);
        BeginStream();
        binding->StopRecording();
    }
    // Drops the ".mp4" extension so the numbered names can be built from the stem.
    std::string stem = plain.substr(0, plain.size() - 4);
    ASSERT_EQ(g_plugin.opened.size(), 3u);
    EXPECT_EQ(g_plugin.opened[0].first, folder_ + "/" + stem + "_2.mp4");
    EXPECT_EQ(g_plugin.opened[1].first, folder_ + "/" + stem + "_3.mp4");
    EXPECT_EQ(g_plugin.opened[2].first, folder_ + "/" + stem + "_4.mp4");
    EXPECT_EQ(rectest::ReadFile(folder_ + "/" + plain), "earlier recording");
}

TEST_F(CaptureBindingTest, FileNameComesFromTheCommandLineOrTheClock) {
    auto binding = MakeBinding();
    // An explicit name is used exactly as given, and CurrentFile reports it after the stop.
    binding->SetOutputFileName(folder_ + "/lesson.mp4");
    ASSERT_EQ(binding->StartRecording(), 0);
    BeginStream();
    binding->StopRecording();
    ASSERT_EQ(g_plugin.opened.size(), 1u);
    EXPECT_EQ(g_plugin.opened[0].first, folder_ + "/lesson.mp4");
    EXPECT_EQ(binding->CurrentFile(), folder_ + "/lesson.mp4");

    std::tm local{};
    localtime_r(&wallClock_, &local);
    char expected[64];
    std::strftime(expected, sizeof expected, "rec_%Y%m%d_%H%M%S.mp4", &local);
    // Clearing the name falls back to the clock-based rec_ pattern inside the output folder.
    binding->SetOutputFileName("");
    ASSERT_EQ(binding->StartRecording(), 0);
    BeginStream();
    binding->StopRecording();
    ASSERT_EQ(g_plugin.opened.size(), 2u);
    EXPECT_EQ(g_plugin.opened[1].first, folder_ + "/" + expected);
}

// With no plug-in, or when open returns 0 or a negative value, the capture still starts and stops
// with 0 but no frame is written and close is never called.
TEST_F(CaptureBindingTest, WithoutAWorkingPluginNothingIsWritten) {
    struct Case {
        const char* name;
        bool withPlugin;
        int openResult;
    } cases[] = {{"no plug-in", false, 5}, {"open fails", true, 0}, {"open fails", true, -4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_plugin = FakePlugin{};
        g_plugin.openResult = c.openResult;
        auto binding = MakeBinding();
        if (!c.withPlugin) binding->SetPlugin(nullptr);
        ASSERT_EQ(binding->StartRecording(), 0);
        BeginStream();
        Media(SR_MEDIA_VIDEO_FRAME, {0, 0, 1, 0x65});
        Media(SR_MEDIA_AUDIO_FRAME, {1});
        EXPECT_EQ(binding->StopRecording(), 0);
        EXPECT_TRUE(g_plugin.frames.empty());
        EXPECT_TRUE(g_plugin.closed.empty());
        // The name claimed for a stream that did not open is given back.
        EXPECT_TRUE(rectest::FolderEntries(folder_).empty());
    }
}

TEST_F(CaptureBindingTest, PluginAnswersAreKeptOrMarkedNotSupported) {
    calyx::StreamOutPlugin plugin;
    plugin.UseEntries(FakeEntries());
    // Each query's answer is the plug-in's getOption text for that command.
    EXPECT_STREQ(plugin.Description(), "answer to STREAMOUT_CMD_GET_DESCRIPTION");
    EXPECT_STREQ(plugin.LibraryVersion(), "answer to STREAMOUT_CMD_GET_LIBVERSION");
    EXPECT_STREQ(plugin.InterfaceVersion(), "answer to STREAMOUT_CMD_GET_APIVERSION");
    g_plugin.answerOptions = false;
    // Entries are loaded again so the queries are asked again; a refused query reads "Not
    // Support".
    plugin.UseEntries(FakeEntries());
    EXPECT_STREQ(plugin.Description(), "Not Support");
    EXPECT_STREQ(plugin.LibraryVersion(), "Not Support");
    EXPECT_STREQ(plugin.InterfaceVersion(), "Not Support");

    testing::internal::CaptureStdout();
    // PrintLog writes the text to stdout exactly as given, with no added prefix or newline, and
    // returns 0.
    EXPECT_EQ(calyx::StreamOutPlugin::PrintLog(1, "plug-in says hello\n"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "plug-in says hello\n");
}

TEST_F(CaptureBindingTest, MissingPluginFileIsReportedWithTheSystemError) {
    calyx::StreamOutPlugin plugin;
    testing::internal::CaptureStdout();
    // The temporary folder holds no plug-in file, so loading fails, prints a code after the
    // "LoadLibraryA Failed: " text, and leaves open unset.
    EXPECT_FALSE(plugin.Load(folder_));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("LoadLibraryA Failed: 2\n", 0), 0u) << printed;
    EXPECT_FALSE(plugin.Loaded());
    EXPECT_EQ(plugin.Entries().open, nullptr);

    // A file of that name that is no library.
    std::ofstream(folder_ + "/" + calyx::kStreamOutFileName) << "not a library";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(plugin.Load(folder_));
    printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("LoadLibraryA Failed: 8\n", 0), 0u) << printed;
}

}  // namespace
