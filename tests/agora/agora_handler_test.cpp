// CAGEngineEventHandler: the records it posts for each engine event, the switch of the frame
// analysis, and the face and light verdicts on test pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "AGEngineEventHandler.h"
#include "AgoraTestSupport.h"
#include "FakeAgoraEngine.h"
#include "FrameSupport.h"
#include "client/shell/AppMessages.h"
#include "common/Log.h"

using agoratest::FakeAgoraEngine;
using agoratest::RecordingRouter;
using agoratest::TestFolder;
using agoratest::TestFrame;

namespace {

// Window handle given to SetMainWindow; posted messages are checked to target it. The 4242u used
// below is a decimal uid, not this handle.
constexpr platform::WindowHandle kMain = 0x4242;

// Wraps the planes of a TestFrame in the SDK frame struct without copying. The three buffer
// pointers point into f, so f must outlive the result, and both chroma strides come from the one
// uvStride. The const_cast only fits the struct's non-const pointer fields.
agora::media::IVideoFrameObserver::VideoFrame VideoFrameOf(const TestFrame& f) {
    agora::media::IVideoFrameObserver::VideoFrame vf{};
    vf.width = f.width;
    vf.height = f.height;
    vf.yStride = f.yStride;
    vf.uStride = f.uvStride;
    vf.vStride = f.uvStride;
    vf.yBuffer = const_cast<std::uint8_t*>(f.y.data());
    vf.uBuffer = const_cast<std::uint8_t*>(f.u.data());
    vf.vBuffer = const_cast<std::uint8_t*>(f.v.data());
    return vf;
}

}  // namespace

// ---- posted records
// ------------------------------------------------------------------------------

TEST(AgoraEvents, RecordsOfEachEvent) {
    TestFolder folder;
    // The handler is never handed this router, yet its posts are read from it below, so each test
    // builds a router before the handler posts anything.
    RecordingRouter router;
    CAGEngineEventHandler handler;
    // Without a main window the handler posts nothing (see NoMainWindowPostsNothing), so every
    // test that reads records sets one first.
    handler.SetMainWindow(kMain);

    handler.onJoinChannelSuccess("room-1", 4242u, 35);
    AGJoinChannelRecord join;
    ASSERT_TRUE(router.FirstRecord(WM_AG_JOIN_CHANNEL_SUCCESS, join));
    // Reads the first 12 bytes of the record as three 32-bit words. Word 0 is 0 even though a
    // channel name was passed, word 1 is the uid 4242, and word 2 is the elapsed 35, read as a
    // signed value.
    unsigned char bytes[12];
    std::memcpy(bytes, &join, sizeof bytes);
    std::uint32_t words[3];
    std::memcpy(words, bytes, sizeof words);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 4242u);
    EXPECT_EQ(static_cast<std::int32_t>(words[2]), 35);

    agora::rtc::AudioVolumeInfo speakers[2] = {{0, 200}, {2001, 17}};
    handler.onAudioVolumeIndication(speakers, 2, 200);
    speakers[0].volume = 1;  // the record holds its own copy
    bool volumeSeen = false;
    // ForEach visits every WM_AG_AUDIO_VOLUME_INDICATION post so far; only the call above has
    // posted yet. Each post must carry a RecordPayload<AGVolumeRecord> aimed at kMain, with count
    // 2, total 200 and both speakers in their original order. Speaker 0 must still read 200, not
    // the 1 written after the call.
    router.ForEach(WM_AG_AUDIO_VOLUME_INDICATION, [&](const RecordingRouter::Posted& p) {
        auto* r = p.message.As<platform::RecordPayload<AGVolumeRecord>>();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(p.target, kMain);
        EXPECT_EQ(r->value.count, 2u);
        EXPECT_EQ(r->value.totalVolume, 200);
        EXPECT_EQ(r->value.speakers[0].uid, 0u);
        EXPECT_EQ(r->value.speakers[0].volume, 200u);
        EXPECT_EQ(r->value.speakers[1].uid, 2001u);
        EXPECT_EQ(r->value.speakers[1].volume, 17u);
        volumeSeen = true;
    });
    // volumeSeen keeps the test from passing when ForEach finds no post and none of the
    // expectations inside it run.
    EXPECT_TRUE(volumeSeen);
    handler.onAudioVolumeIndication(nullptr, 3, 9);  // no entries: an empty record, no crash
    // The null call with count 3 still posted, so there are two records in all.
    EXPECT_EQ(router.Count(WM_AG_AUDIO_VOLUME_INDICATION), 2u);

    agora::rtc::RtcStats stats{};
    stats.duration = 61;
    stats.txBytes = 1000;
    stats.txKBitRate = 150;
    stats.rxKBitRate = 900;
    stats.userCount = 3;
    stats.cpuTotalUsage = 37.9;
    handler.onLeaveChannel(stats);
    AGLeaveChannelRecord leave{};
    ASSERT_TRUE(router.FirstRecord(WM_AG_LEAVE_CHANNEL, leave));
    // The leave record must match the RtcStats struct byte for byte over its first 48 bytes, so
    // the fields set above that fall in that span are carried through unchanged and in the same
    // layout.
    EXPECT_EQ(std::memcmp(&leave, &stats, 48), 0);

    handler.onUserJoined(2001, 500);
    handler.onUserOffline(2001, agora::rtc::USER_OFFLINE_DROPPED);
    handler.onFirstRemoteVideoDecoded(2002, 640, 480, 77);
    AGUserJoinedRecord joined;
    AGUserOfflineRecord offline;
    AGFirstRemoteVideoRecord first;
    // FirstRecord returns false when no such message was posted; ASSERT stops the test so the
    // field checks below never read an unfilled record.
    ASSERT_TRUE(router.FirstRecord(WM_AG_USER_JOINED, joined));
    ASSERT_TRUE(router.FirstRecord(WM_AG_USER_OFFLINE, offline));
    ASSERT_TRUE(router.FirstRecord(WM_AG_FIRST_REMOTE_VIDEO_DECODED, first));
    EXPECT_EQ(joined.uid, 2001u);
    EXPECT_EQ(joined.elapsed, 500);
    EXPECT_EQ(offline.uid, 2001u);
    // USER_OFFLINE_DROPPED reaches the record as the plain integer 1.
    EXPECT_EQ(offline.reason, 1);
    EXPECT_EQ(first.uid, 2002u);
    EXPECT_EQ(first.width, 640);
    EXPECT_EQ(first.height, 480);
    EXPECT_EQ(first.elapsed, 77);

    // Events without a record, and events that post nothing.
    handler.onConnectionLost();
    handler.onUserEnableVideo(2002, true);
    handler.onStartRecordingService(0);
    handler.onStopRecordingService(0);
    handler.onRejoinChannelSuccess("room-1", 4242u, 1);
    handler.onWarning(8, "w");
    handler.onError(17, nullptr);
    handler.onConnectionInterrupted();
    handler.onUserMuteAudio(2001, true);
    handler.onFirstRemoteVideoFrame(2002, 640, 480, 80);
    handler.onFirstLocalVideoFrame(640, 480, 80);
    handler.onRefreshRecordingServiceStatus(1);
    handler.onMediaEngineEvent(3);
    handler.onAudioDeviceStateChanged(nullptr, 1, 1);
    handler.onVideoDeviceStateChanged("cam", 3, 1);
    // onConnectionLost ran once, yet two WM_AG_CONNECTION_LOST posts are expected, both with
    // wParam 0.
    EXPECT_EQ(router.WParams(WM_AG_CONNECTION_LOST), (std::vector<std::intptr_t>{0, 0}));
    EXPECT_EQ(router.Count(WM_AG_START_RECORDING_SERVICE), 1u);
    EXPECT_EQ(router.Count(WM_AG_STOP_RECORDING_SERVICE), 1u);
    EXPECT_EQ(router.Count(WM_AG_JOIN_CHANNEL_SUCCESS), 1u) << "a rejoin posts nothing";
}

// Each case pins one AGRtcStatsRecord. From the table, each rate is the kilobit rate divided by 3,
// rounded down and capped at 100: 150 gives 50, 299 gives 99, 301 and 65535 give 100, 2 gives 0
// and 3 gives 1. cpuTotal drops the fraction of the total usage (12.99 gives 12, 0.5 gives 0), and
// reserved is always 0.
TEST(AgoraEvents, StatisticsBlockTable) {
    struct Case {
        unsigned short tx, rx;
        double cpu;
        AGRtcStatsRecord expected;
    };
    const std::vector<Case> cases = {
        {0, 0, 0.0, {0, 0, 0, 0}},
        {150, 299, 12.99, {50, 99, 0, 12}},
        {300, 301, 100.0, {100, 100, 0, 100}},
        {65535, 900, 55.5, {100, 100, 0, 55}},
        {2, 3, 0.5, {0, 1, 0, 0}},
    };
    // A fresh folder, router and handler for each case keep records from earlier cases out of
    // FirstRecord.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tx) + "/" + std::to_string(c.rx));
        TestFolder folder;
        RecordingRouter router;
        CAGEngineEventHandler handler;
        handler.SetMainWindow(kMain);
        agora::rtc::RtcStats stats{};
        stats.txKBitRate = c.tx;
        stats.rxKBitRate = c.rx;
        stats.cpuTotalUsage = c.cpu;
        // cpuAppUsage is 99 in every case while cpuTotal follows cpuTotalUsage, which shows that
        // the app figure is not the one carried.
        stats.cpuAppUsage = 99.0;
        handler.onRtcStats(stats);
        AGRtcStatsRecord r;
        ASSERT_TRUE(router.FirstRecord(WM_AG_RTC_STATS, r));
        EXPECT_EQ(r.txRate, c.expected.txRate);
        EXPECT_EQ(r.rxRate, c.expected.rxRate);
        EXPECT_EQ(r.reserved, 0);
        EXPECT_EQ(r.cpuTotal, c.expected.cpuTotal);
    }
}

// SetMainWindow is never called here, so none of the three records that these events post
// elsewhere may arrive.
TEST(AgoraEvents, NoMainWindowPostsNothing) {
    TestFolder folder;
    RecordingRouter router;
    CAGEngineEventHandler handler;
    handler.onUserJoined(1, 1);
    handler.onConnectionLost();
    handler.onCameraReady();
    EXPECT_EQ(router.Count(WM_AG_USER_JOINED) + router.Count(WM_AG_CONNECTION_LOST) +
                  router.Count(WM_AG_CAMERA_READY),
              0u);
}

// ---- switching the analysis on and off ----------------------------------------------------------

TEST(AgoraDetectionSwitch, ProcessorsAndSettingTable) {
    // The table gives the rule. Fewer than four processors keeps analysis off even when the
    // setting says 8. With eight processors, analysis stays on with no key, an empty value, or a
    // positive number (surrounding spaces allowed). It turns off for zero, a negative number, or
    // any text, even text after digits.
    struct Case {
        int processors;
        const char* setting;  // null: no key
        bool on;
    };
    const std::vector<Case> cases = {
        {2, nullptr, false}, {2, "8", false},    {3, nullptr, false},  {4, nullptr, true},
        {8, nullptr, true},  {8, "", true},      {8, "4", true},       {8, "0", false},
        {8, "-2", false},    {8, "many", false}, {8, "4cores", false}, {8, " 6 ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.processors) + " / " + (c.setting ? c.setting : "(none)"));
        TestFolder folder;
        if (c.setting) {
            // The setting lives in the user config under [PeltaClient] as NUMBEROFPROCESSORS. A
            // null setting writes no file at all, which is a different case from the empty string.
            folder.WriteUserConfig(std::string("[PeltaClient]\nNUMBEROFPROCESSORS=") + c.setting +
                                   "\n");
        }
        RecordingRouter router;
        FakeAgoraEngine engine;
        CAGEngineEventHandler handler;
        handler.SetMainWindow(kMain);
        handler.SetEngine(&engine);
        // Overrides the detected processor count so the outcome does not depend on the machine
        // running the test.
        handler.SetProcessorCountForTesting(c.processors);

        // Frames counted before the camera was ready do not count afterwards.
        TestFrame black = agoratest::UniformFrame(64, 48, 0);
        auto vf = VideoFrameOf(black);
        // Three frames arrive before the camera is ready; onCameraReady must reset the count to 0.
        for (int i = 0; i < 3; ++i) handler.onCaptureVideoFrame(vf);

        // Standard output is captured around onCameraReady because the switch reports its choice
        // on the console with one of two fixed lines.
        testing::internal::CaptureStdout();
        handler.onCameraReady();
        const std::string ready = testing::internal::GetCapturedStdout();
        EXPECT_EQ(handler.FrameCount(), 0u);
        EXPECT_EQ(router.Count(WM_AG_CAMERA_READY), 1u);
        EXPECT_EQ(handler.IsObservingFrames(), c.on);
        // The handler registers itself as the engine's frame observer only when analysis is on;
        // the fake engine records the call as text.
        EXPECT_EQ(engine.Called("registerVideoFrameObserver(handler)"), c.on);
        EXPECT_NE(ready.find(c.on ? "开启帧图像数据回调\n" : "核数太低！不开启帧图像数据回调！\n"),
                  std::string::npos)
            << ready;

        testing::internal::CaptureStdout();
        handler.onVideoStopped();
        const std::string stopped = testing::internal::GetCapturedStdout();
        // onVideoStopped unregisters by passing null, but only after a registration, and only then
        // posts one WM_AG_DETECT_FACE with wParam 4 and prints its line.
        EXPECT_EQ(engine.Called("registerVideoFrameObserver(null)"), c.on);
        EXPECT_EQ(router.WParams(WM_AG_DETECT_FACE),
                  c.on ? std::vector<std::intptr_t>{4} : std::vector<std::intptr_t>{});
        EXPECT_EQ(stopped.find("关闭帧图像数据回调\n") != std::string::npos, c.on);
        EXPECT_EQ(router.Count(WM_AG_VIDEO_STOPPED), 1u);
        // Whatever the case, observing is off after the stop, and WM_AG_VIDEO_STOPPED is posted
        // once.
        EXPECT_FALSE(handler.IsObservingFrames());
    }
}

// No engine is set and onCameraReady is never called, yet frames are still counted and analysed.
// Of the first 29 frames, frames 10 and 20 post WM_AG_DETECT_FACE with code 2, the code the
// verdict table gives an all-white picture. Frame 30 posts the third. Every call returns true.
TEST(AgoraDetectionSwitch, EveryTenthFrameIsAnalysed) {
    TestFolder folder;
    RecordingRouter router;
    CAGEngineEventHandler handler;
    handler.SetMainWindow(kMain);
    TestFrame white = agoratest::UniformFrame(64, 48, 255);
    auto vf = VideoFrameOf(white);
    for (int i = 0; i < 29; ++i) EXPECT_TRUE(handler.onCaptureVideoFrame(vf));
    EXPECT_EQ(router.WParams(WM_AG_DETECT_FACE), (std::vector<std::intptr_t>{2, 2}));
    EXPECT_TRUE(handler.onCaptureVideoFrame(vf));
    EXPECT_EQ(router.Count(WM_AG_DETECT_FACE), 3u);
    // A rendered remote frame, the 31st frame seen here, posts nothing.
    EXPECT_TRUE(handler.onRenderVideoFrame(2001, vf));
    EXPECT_EQ(router.Count(WM_AG_DETECT_FACE), 3u);
}

// ---- verdicts
// ------------------------------------------------------------------------------------

TEST(AgoraDetection, VerdictTable) {
    // The face case needs a photo from outside the repository; the failure message names the
    // script that installs it.
    ASSERT_TRUE(std::filesystem::exists(agoratest::kFacePhoto))
        << "install opencv-doc (scripts/setup.sh)";
    // The case names give the codes. 0 means nothing to analyse or unusable planes. 1 is an
    // all-black picture and 2 an all-white one. 3 is a picture whose light passes but that shows
    // no face, and 4 is the face photo. UniformFrame's fourth and fifth arguments add row padding
    // and its byte value, which the verdict must ignore.
    struct Case {
        const char* name;
        TestFrame frame;
        int code;
    };
    const std::vector<Case> cases = {
        {"black", agoratest::UniformFrame(640, 480, 0), 1},
        {"white", agoratest::UniformFrame(640, 480, 255), 2},
        {"mid grey without a face", agoratest::UniformFrame(640, 480, 128), 3},
        {"a face", agoratest::PhotoFrame(agoratest::FacePhoto(), 640, 480), 4},
        // Rows padded with bright bytes: only the picture counts.
        {"black with padded rows", agoratest::UniformFrame(640, 480, 0, 64, 255), 1},
        {"white with padded rows", agoratest::UniformFrame(640, 480, 255, 64, 0), 2},
        {"a face with padded rows",
         agoratest::PhotoFrame(agoratest::FacePhoto(), 640, 480, 96, 255), 4},
        // Odd sizes lose their last row and column; small pictures are judged without a face.
        {"odd black", agoratest::UniformFrame(641, 481, 0, 3, 255), 1},
        {"odd grey", agoratest::UniformFrame(333, 249, 128, 0), 3},
        {"odd white smaller than a face", agoratest::UniformFrame(21, 17, 255, 0), 2},
        {"grey smaller than a face", agoratest::UniformFrame(20, 20, 128, 0), 3},
        {"grey 3 by 3", agoratest::UniformFrame(3, 3, 128, 0), 3},
        {"1 by 1: nothing to analyse", agoratest::UniformFrame(1, 1, 128, 0), 0},
        {"2 by 1: nothing to analyse", agoratest::UniformFrame(2, 1, 128, 0), 0},
        {"0 by 0: nothing to analyse", agoratest::UniformFrame(0, 0, 128, 0), 0},
    };
    TestFolder folder;
    CAGEngineEventHandler handler;
    // One handler and its cascade serve every case, so no verdict may depend on earlier frames.
    // Without the cascade the face case could not give 4.
    ASSERT_TRUE(handler.HasCascade());
    // Worked sizes: 641 by 481 is judged as 640 by 480. 3 by 3 shrinks to 2 by 2 and is still
    // judged. 2 by 1 and 1 by 1 shrink to no rows and give 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(handler.AnalyseFrame(c.frame.Planes()), c.code);
    }
    // A missing chroma plane makes the frame unusable, giving code 0.
    face_detect::I420Planes missing = cases[0].frame.Planes();
    missing.v = nullptr;
    EXPECT_EQ(handler.AnalyseFrame(missing), 0);
    face_detect::I420Planes shortStride = cases[0].frame.Planes();
    // A luma stride of 100 is shorter than the 640-pixel row, so the planes are rejected with 0
    // rather than read.
    shortStride.yStride = 100;
    EXPECT_EQ(handler.AnalyseFrame(shortStride), 0);
}

TEST(AgoraDetection, LimitsThemselvesRunTheFaceSearch) {
    // Luma 92 and 93 become grey 88 and 90, luma 202 and 203 grey 217 and 218. One column in
    // five of 88 averages 89.6 = 0.35 * 256; two in five of 217 average 217.6 = 0.85 * 256.
    // At 640 by 360 the mean comes out exactly at both limits.
    struct Case {
        // lowColumns of every five columns take the low luma and the rest take the high.
        // meanOver256 is the exact scaled mean expected, or -1 when no exact value is checked.
        const char* name;
        std::uint8_t low, high;
        int lowColumns;  // of every five
        double meanOver256;
        int code;
    };
    // Just past each limit: two dark columns in five average (2*88+3*90)/5 = 89.2, under 89.6,
    // giving 1. One bright column in five averages (217+4*218)/5 = 217.8, over 217.6, giving 2. At
    // the limits the light passes, the face search runs and finds nothing, giving 3.
    const std::vector<Case> cases = {
        {"exactly the dark limit", 92, 93, 1, 0.35, 3},
        {"exactly the bright limit", 202, 203, 2, 0.85, 3},
        {"just below the dark limit", 92, 93, 2, -1, 1},
        {"just above the bright limit", 202, 203, 1, -1, 2},
    };
    TestFolder folder;
    CAGEngineEventHandler handler;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFrame frame = agoratest::FrameOfLuma(
            640, 360, [&](int x, int) { return x % 5 < c.lowColumns ? c.low : c.high; });
        if (c.meanOver256 > 0) {
            // The same conversions as the analysis: the mean must sit on the limit.
            cv::Mat i420, bgr, grey;
            ASSERT_TRUE(face_detect::CopyI420(frame.Planes(), i420));
            cv::cvtColor(i420, bgr, cv::COLOR_YUV2BGR_I420);
            cv::cvtColor(bgr, grey, cv::COLOR_RGB2GRAY);
            // 0.00390625 is 1/256. Exact equality is required so the limit cases truly sit on the
            // limits.
            ASSERT_EQ(cv::mean(grey)[0] * 0.00390625, c.meanOver256);
        }
        EXPECT_EQ(handler.AnalyseFrame(frame.Planes()), c.code);
    }
    // JudgeLight returns 0 for a value on either limit, so the accepted range is closed. The
    // nearest double below 0.35 gives 1, and the nearest above 0.85 gives 2.
    EXPECT_EQ(face_detect::JudgeLight(0.35), 0);
    EXPECT_EQ(face_detect::JudgeLight(0.85), 0);
    EXPECT_EQ(face_detect::JudgeLight(std::nextafter(0.35, 0.0)), 1);
    EXPECT_EQ(face_detect::JudgeLight(std::nextafter(0.85, 1.0)), 2);
}

TEST(AgoraDetection, WithoutCascade) {
    TestFolder folder;
    // The cascade file is deleted from the test folder before the handler is built, so the handler
    // starts without one.
    std::filesystem::remove(folder.Path("res/haarcascades/haarcascade_frontalface_alt.xml"));
    CAGEngineEventHandler handler;
    EXPECT_FALSE(handler.HasCascade());
    const TestFrame face = agoratest::PhotoFrame(agoratest::FacePhoto(), 640, 480);
    // Light checks still run without a cascade: the face photo passes them and gets 3, while the
    // black frame still gets 1.
    EXPECT_EQ(handler.AnalyseFrame(face.Planes()), 3) << "no cascade: no face";
    EXPECT_EQ(handler.AnalyseFrame(agoratest::UniformFrame(64, 48, 0).Planes()), 1);
}

TEST(AgoraDetection, CopyKeepsEveryPlaneApart) {
    // Distinct values per plane and row, with padding in between: the copy must put each plane
    // row where the conversion expects it.
    TestFrame f = agoratest::FrameOfLuma(
        6, 4, [](int x, int y) { return static_cast<std::uint8_t>(10 * y + x); }, 4, 99);
    // Luma is 10*row+column over a 6 by 4 picture with four padding bytes of 99 per row. Chroma is
    // 3 by 2, written at row*uvStride so its padding stays untouched.
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) {
            f.u[r * f.uvStride + c] = static_cast<std::uint8_t>(100 + 10 * r + c);
            f.v[r * f.uvStride + c] = static_cast<std::uint8_t>(200 + 10 * r + c);
        }
    }
    cv::Mat i420;
    ASSERT_TRUE(face_detect::CopyI420(f.Planes(), i420));
    // I420 is held as one single-channel Mat of height*3/2 = 6 rows by 6 columns: 24 luma bytes,
    // then 6 U bytes, then 6 V bytes, 36 in all.
    ASSERT_EQ(i420.rows, 6);
    ASSERT_EQ(i420.cols, 6);
    // datastart to dataend spans the whole buffer, so any padding byte 99 copied in would show in
    // the comparison.
    const std::vector<std::uint8_t> bytes(i420.datastart, i420.dataend);
    const std::vector<std::uint8_t> expected = {
        0,  1,  2,  3,  4,  5,  10,  11,  12,  13,  14,  15,  20,  21,  22,  23,  24,  25,
        30, 31, 32, 33, 34, 35, 100, 101, 102, 110, 111, 112, 200, 201, 202, 210, 211, 212};
    EXPECT_EQ(bytes, expected);
}

// ---- where each callback's line goes
// --------------------------------------------------------------

TEST(AgoraEvents, LineOfEachCallbackInTheLogOrOnTheConsole) {
    // Every callback prints one line to standard output; log says whether that line also reaches
    // the log file. text is only the part after the closing bracket.
    struct Case {
        const char* name;
        std::function<void(CAGEngineEventHandler&)> call;
        std::string text;  // after "]"
        bool log;          // in the log file (else standard output only)
    };
    const std::vector<Case> cases = {
        {"onJoinChannelSuccess", [](auto& h) { h.onJoinChannelSuccess("r1", 7u, 12); },
         "channel(r1), uid(7), elapsed(12)\n", true},
        {"onRejoinChannelSuccess", [](auto& h) { h.onRejoinChannelSuccess("r1", 7u, 13); },
         "channel(r1), uid(7), elapsed(13)\n", true},
        {"onWarning", [](auto& h) { h.onWarning(104, "lookup"); }, "warn(104), msg(lookup)\n",
         true},
        {"onError", [](auto& h) { h.onError(17, "rejected"); }, "err(17), msg(rejected)\n", true},
        {"onLeaveChannel", [](auto& h) { h.onLeaveChannel(agora::rtc::RtcStats{}); }, "\n", true},
        {"onFirstLocalVideoFrame", [](auto& h) { h.onFirstLocalVideoFrame(640, 480, 90); },
         "width(640), height(480), elapsed(90)\n", true},
        {"onFirstRemoteVideoDecoded",
         [](auto& h) { h.onFirstRemoteVideoDecoded(2001u, 320, 240, 91); },
         "uid(2001), width(320), height(240), elapsed(91)\n", true},
        {"onFirstRemoteVideoFrame", [](auto& h) { h.onFirstRemoteVideoFrame(2001u, 320, 240, 92); },
         "uid(2001), width(320), height(240), elapsed(92)\n", true},
        {"onUserJoined", [](auto& h) { h.onUserJoined(2001u, 93); }, "uid(2001), elapsed(93)\n",
         true},
        {"onUserOffline", [](auto& h) { h.onUserOffline(2001u, agora::rtc::USER_OFFLINE_DROPPED); },
         "uid(2001), reason(1)\n", true},
        {"onMediaEngineEvent", [](auto& h) { h.onMediaEngineEvent(5); }, "evt(5)\n", false},
        {"onAudioDeviceStateChanged", [](auto& h) { h.onAudioDeviceStateChanged("mic1", 1, 8); },
         "deviceId(mic1), deviceType(1), deviceState(8)\n", false},
        {"onVideoDeviceStateChanged", [](auto& h) { h.onVideoDeviceStateChanged("CAM", 3, 2); },
         "deviceId(CAM), deviceType(3), deviceState(2)\n", false},
        {"onUserMuteAudio", [](auto& h) { h.onUserMuteAudio(2001u, true); },
         "uid(2001), muted(1)\n", false},
        {"onUserEnableVideo", [](auto& h) { h.onUserEnableVideo(2001u, false); },
         "uid(2001), enabled(0)\n", false},
        {"onConnectionLost", [](auto& h) { h.onConnectionLost(); }, "\n", false},
        {"onConnectionInterrupted", [](auto& h) { h.onConnectionInterrupted(); }, "\n", false},
        {"onStartRecordingService", [](auto& h) { h.onStartRecordingService(3); }, "error(3)\n",
         false},
        {"onStopRecordingService", [](auto& h) { h.onStopRecordingService(4); }, "error(4)\n",
         false},
        {"onRefreshRecordingServiceStatus", [](auto& h) { h.onRefreshRecordingServiceStatus(2); },
         "status(2)\n", false},
        {"onCameraReady", [](auto& h) { h.onCameraReady(); }, "\n", false},
        {"onVideoStopped", [](auto& h) { h.onVideoStopped(); }, "\n", false},
    };
    TestFolder folder;
    // LogInit opens the log the callbacks write to; the test fails at once if it reports no file
    // path.
    LogInit("agora-events");
    const std::string logPath = LogCurrentFilePath();
    ASSERT_FALSE(logPath.empty());
    CAGEngineEventHandler handler;
    // Two processors keep analysis off, so onCameraReady and onVideoStopped run without touching
    // frame observation.
    handler.SetProcessorCountForTesting(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        c.call(handler);
        const std::string out = testing::internal::GetCapturedStdout();
        // The log is read from its start after each call, so it also holds lines from earlier
        // cases. Each head names its own callback, so only presence is tested.
        std::ifstream in(logPath);
        const std::string log((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        // "[CAGEngineEventHandler::<name>:<line>]<text>"
        const std::string head = std::string("[CAGEngineEventHandler::") + c.name + ":";
        const auto at = out.find(head);
        ASSERT_NE(at, std::string::npos) << out;
        const auto close = out.find(']', at);
        ASSERT_NE(close, std::string::npos);
        // The field between the callback name and ']' must be a positive number.
        EXPECT_GT(std::stoi(out.substr(at + head.size(), close - at - head.size())), 0);
        // Only as many characters as the expected text are compared, so the line may go on after
        // it.
        EXPECT_EQ(out.substr(close + 1, c.text.size()), c.text);
        EXPECT_EQ(log.find(head) != std::string::npos, c.log) << log;
    }
    // Undoes LogInit so later tests do not write into this log.
    LogResetForTesting();
}
