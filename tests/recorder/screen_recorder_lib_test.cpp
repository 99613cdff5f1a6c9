// The screen-capture library on a private X server: resolution answer, callback order and
// counts, the embedded-video mode, a missing display and the library's log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ScreenRecorderLib.h"
#include "recorder_test_support.h"

namespace {

constexpr int kScreenWidth = 640, kScreenHeight = 480;

// One media callback as Collect saw it: its media type, its key-frame flag and a copy of its
// bytes.
struct Event {
    uint8_t type;
    bool key;
    std::vector<uint8_t> data;
};

std::mutex g_eventsMutex;
std::vector<Event> g_events;
// Number of Collect calls in progress; a nonzero value on entry means callbacks overlapped, which
// sets g_overlapped.
std::atomic<int> g_inside{0};
std::atomic<bool> g_overlapped{false};

// Copies the payload so the test can inspect it after the call; a null data pointer gives an empty
// payload.
int Collect(const SRecorder_MediaInfo* info, const uint8_t* data, int length) {
    if (g_inside.fetch_add(1) != 0) g_overlapped = true;
    {
        std::lock_guard lock(g_eventsMutex);
        g_events.push_back(
            {info->media_type, info->key_frame != 0,
             data ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>()});
    }
    // Staying inside for 200 microseconds widens the window in which a concurrent call would be
    // caught.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    g_inside.fetch_sub(1);
    return 0;
}

// Returns a copy taken under the lock, so callbacks can keep appending while the test reads it.
std::vector<Event> Events() {
    std::lock_guard lock(g_eventsMutex);
    return g_events;
}

// Looks for a three-byte 00 00 01 start code, which also matches the tail of a four-byte one, and
// compares the H.264 NAL type in the low five bits of the next byte: 7 is SPS, 8 is PPS, 5 is an
// IDR slice.
bool HasNal(const std::vector<uint8_t>& au, int type) {
    for (size_t i = 0; i + 3 < au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1F) == type)
            return true;
    return false;
}

class ScreenRecorderLibTest : public ::testing::Test {
protected:
    // The server comes first so that DISPLAY is set before the library is initialised.
    static void SetUpTestSuite() {
        xvfb_ = new rectest::Xvfb(kScreenWidth, kScreenHeight);
        SRecorder_Init();
    }
    static void TearDownTestSuite() {
        SRecorder_Terminate();
        delete xvfb_;
    }
    void SetUp() override {
        ASSERT_TRUE(xvfb_->Running()) << "Xvfb did not start";
        std::lock_guard lock(g_eventsMutex);
        // Events from the previous test must not count here.
        g_events.clear();
        g_overlapped = false;
    }

    // Records for `seconds` and returns the handle's events.
    static std::vector<Event> Record(int handle, double seconds) {
        EXPECT_EQ(SRecorder_Handle_SetOptions(handle, SR_Set_MediaCallback, nullptr,
                                              reinterpret_cast<void*>(&Collect)),
                  SR_OK);
        // A second Start while running must be refused with SR_ERR_STATE, and so must a second
        // Stop below.
        EXPECT_EQ(SRecorder_Handle_Start(handle), SR_OK);
        EXPECT_EQ(SRecorder_Handle_Start(handle), SR_ERR_STATE);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        EXPECT_EQ(SRecorder_Handle_Stop(handle), SR_OK);
        // Stop must not return while callbacks can still arrive: the count is compared again 300
        // ms later.
        size_t atStop = Events().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(Events().size(), atStop) << "callbacks after the stop returned";
        EXPECT_EQ(SRecorder_Handle_Stop(handle), SR_ERR_STATE);
        return Events();
    }

    static rectest::Xvfb* xvfb_;
};
rectest::Xvfb* ScreenRecorderLibTest::xvfb_ = nullptr;

TEST_F(ScreenRecorderLibTest, AnswersTheScreenResolution) {
    int h = SRecorder_Handle_Create();
    ASSERT_GT(h, 0);
    char answer[1024];
    ASSERT_EQ(SRecorder_Handle_GetOptions(h, SR_Get_Resolution, answer, sizeof answer), SR_OK);
    EXPECT_STREQ(answer, "640x480");
    char small[4];
    // With a four-byte buffer the answer is cut to three characters plus the terminator, giving
    // "640".
    ASSERT_EQ(SRecorder_Handle_GetOptions(h, SR_Get_Resolution, small, sizeof small), SR_OK);
    EXPECT_STREQ(small, "640");
    // Unknown option names, a zero frame rate and an unsupported audio encoder are refused with
    // negative codes.
    EXPECT_LT(SRecorder_Handle_GetOptions(h, "SR_Get_Nothing", answer, sizeof answer), 0);
    EXPECT_LT(SRecorder_Handle_SetOptions(h, "SR_Set_Nothing", "1", nullptr), 0);
    EXPECT_LT(SRecorder_Handle_SetOptions(h, SR_Set_Video_Fps, "0", nullptr), 0);
    EXPECT_LT(SRecorder_Handle_SetOptions(h, SR_Set_Audio_EncType, "MP3", nullptr), 0);
    EXPECT_EQ(SRecorder_Handle_Destory(h), SR_OK);
    // After destruction the handle number is no longer accepted, and a second destroy is refused
    // as well.
    EXPECT_EQ(SRecorder_Handle_GetOptions(h, SR_Get_Resolution, answer, sizeof answer),
              SR_ERR_HANDLE);
    EXPECT_EQ(SRecorder_Handle_Destory(h), SR_ERR_HANDLE);
}

TEST_F(ScreenRecorderLibTest, DeliversHeadersThenTheBeginThenFramesAtTheChosenRate) {
    // The expected frame count is rate times duration: 8 x 2.5 = 20 and 4 x 2.5 = 10.
    struct Case {
        const char* fps;
        double seconds;
        int expectedVideo;
    } cases[] = {{"8", 2.5, 20}, {"4", 2.5, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("fps ") + c.fps);
        {
            std::lock_guard lock(g_eventsMutex);
            g_events.clear();
        }
        int h = SRecorder_Handle_Create();
        ASSERT_GT(h, 0);
        ASSERT_EQ(SRecorder_Handle_SetOptions(h, SR_Set_Video_Fps, c.fps, nullptr), SR_OK);
        ASSERT_EQ(SRecorder_Handle_SetOptions(h, SR_Set_Audio_EncType, "AAC", nullptr), SR_OK);
        ASSERT_EQ(SRecorder_Handle_SetOptions(
                      h, SR_Set_Audio_Cap_Param,
                      "<AudioCap> <channel val=\"1\" /> <samplerate  val=\"48000\" /> </AudioCap>",
                      nullptr),
                  SR_OK);
        auto events = Record(h, c.seconds);
        SRecorder_Handle_Destory(h);

        // The first three events must be the video header, the audio header and the stream begin,
        // in that order.
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events[0].type, SR_MEDIA_VIDEO_HEADER);
        EXPECT_TRUE(HasNal(events[0].data, 7) && HasNal(events[0].data, 8))
            << "no SPS and PPS in the first header";
        EXPECT_EQ(events[1].type, SR_MEDIA_AUDIO_HEADER);
        ASSERT_GE(events[1].data.size(), 2u);
        // AudioSpecificConfig: AAC-LC, 48 kHz, one channel.
        EXPECT_EQ(events[1].data[0], 0x11);
        EXPECT_EQ(events[1].data[1], 0x88);
        EXPECT_EQ(events[2].type, SR_MEDIA_STREAM_BEGIN);
        int video = 0, audio = 0, other = 0;
        bool firstVideoKey = false;
        for (size_t i = 3; i < events.size(); ++i) {
            if (events[i].type == SR_MEDIA_VIDEO_FRAME) {
                if (video++ == 0) firstVideoKey = events[i].key && HasNal(events[i].data, 5);
            } else if (events[i].type == SR_MEDIA_AUDIO_FRAME) {
                ++audio;
            } else {
                ++other;
            }
        }
        EXPECT_TRUE(firstVideoKey);
        EXPECT_EQ(other, 0);
        // The chosen rate: a busy machine may grab fewer frames, never more.
        EXPECT_GE(video, c.expectedVideo / 2);
        // At 8 fps this allows 10 to 24 frames: half the expected count at least, and at most 20 x
        // 1.15 + 1 = 24.
        EXPECT_LE(video, c.expectedVideo * 1.15 + 1);
        // Each AAC frame holds 1024 samples, so 2.5 s at 48000 Hz gives about 117 frames, give or
        // take 12.
        EXPECT_NEAR(audio, c.seconds * 48000 / 1024, 12);
        EXPECT_FALSE(g_overlapped) << "two callbacks ran at once";
    }
}

TEST_F(ScreenRecorderLibTest, EmbeddedVideoModeGives480By360WithoutSound) {
    int h = SRecorder_Handle_Create();
    ASSERT_GT(h, 0);
    ASSERT_EQ(SRecorder_Handle_SetOptions(
                  h, SR_Set_Video_X264_Param,
                  "<X264> <i_keyint_max val=\"30\" /> <i_bframe  val=\"0\" /> "
                  "<b_repeat_headers  val=\"1\" /> <rc_i_rc_method  val=\"0\" /> "
                  "<rc_i_qp_constant  val=\"23\" /> <rc_i_qp_min  val=\"10\" /> "
                  "<rc_i_qp_max  val=\"30\" /> <rc_i_bitrate  val=\"500\" /> </X264>",
                  nullptr),
              SR_OK);
    // Embedded-video mode: the events after it carry no audio header and no audio frames.
    ASSERT_EQ(SRecorder_Handle_SetOptions(h, SR_Set_Pelta_Video, nullptr, nullptr), SR_OK);
    auto events = Record(h, 1.5);
    SRecorder_Handle_Destory(h);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0].type, SR_MEDIA_VIDEO_HEADER);
    EXPECT_EQ(events[1].type, SR_MEDIA_STREAM_BEGIN);
    for (size_t i = 2; i < events.size(); ++i) ASSERT_EQ(events[i].type, SR_MEDIA_VIDEO_FRAME);
    // The parameter sets are repeated in the stream.
    EXPECT_TRUE(HasNal(events[2].data, 7));

    // The first frame is decoded on its own to read the size the encoder actually used.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    ASSERT_EQ(avcodec_open2(decoder, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    ASSERT_EQ(av_new_packet(packet, static_cast<int>(events[2].data.size())), 0);
    std::copy(events[2].data.begin(), events[2].data.end(), packet->data);
    ASSERT_EQ(avcodec_send_packet(decoder, packet), 0);
    // A null packet drains the decoder, so a frame held back inside it is still returned.
    avcodec_send_packet(decoder, nullptr);
    ASSERT_EQ(avcodec_receive_frame(decoder, frame), 0);
    EXPECT_EQ(frame->width, 480);
    EXPECT_EQ(frame->height, 360);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
}

TEST_F(ScreenRecorderLibTest, WithoutADisplayNothingStarts) {
    std::string display = xvfb_->Display();
    // A display number that no server listens on, for this test only; the suite's value is
    // restored before the last check.
    setenv("DISPLAY", ":4711", 1);
    int h = SRecorder_Handle_Create();
    ASSERT_GT(h, 0);
    char answer[64] = "untouched";
    EXPECT_EQ(SRecorder_Handle_GetOptions(h, SR_Get_Resolution, answer, sizeof answer),
              SR_ERR_DISPLAY);
    // A failed query must leave the caller's buffer as it was.
    EXPECT_STREQ(answer, "untouched");
    SRecorder_Handle_SetOptions(h, SR_Set_MediaCallback, nullptr,
                                reinterpret_cast<void*>(&Collect));
    EXPECT_EQ(SRecorder_Handle_Start(h), SR_ERR_DISPLAY);
    // Start failed, so nothing is recording and Stop is refused.
    EXPECT_EQ(SRecorder_Handle_Stop(h), SR_ERR_STATE);
    EXPECT_EQ(SRecorder_Handle_Destory(h), SR_OK);
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_TRUE(Events().empty());
}

TEST_F(ScreenRecorderLibTest, LogGoesWhereItsConfigurationSaysOrNowhere) {
    std::string folder = rectest::MakeTempFolder("srlog");
    ASSERT_FALSE(folder.empty());
    // A plain file that the "below a file" case tries to use as a folder.
    std::ofstream(folder + "/plain-file") << "x";
    auto config = [](const std::string& path, const char* fileLevel) {
        return std::string(
                   "<LogConfig> <EnableMaks       val=\"0xFFFFFFFF\" />"
                   "<FileLevel        val=\"") +
               fileLevel + "\" /><FilePath         val=\"" + path + "\" /></LogConfig>";
    };
    std::string work = std::filesystem::current_path().string();
    // Working inside the temp folder means a log written to a relative path lands where the final
    // folder listing shows it.
    ASSERT_EQ(chdir(folder.c_str()), 0);
    // Backslash separators count as folder separators: folder\logs\inner leads to
    // folder/logs/inner, with the log file inside it.
    struct Case {
        std::string name;
        std::string path;
        const char* level;
        std::string expectedFile;
    } cases[] = {
        {"folders made", folder + "\\logs\\inner", "0xFFFFFFFF",
         folder + "/logs/inner/ScreenRecorderLib.log"},
        {"a drive", "d:\\Log", "0xFFFFFFFF", ""},
        {"below a file", folder + "/plain-file/logs", "0xFFFFFFFF", ""},
        {"file level 0", folder + "/quiet", "0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reconfigures logging, then creates and destroys a handle to give the log lines
        // to write.
        ASSERT_EQ(SRecorder_SetOptions(SRAPP_Set_StartLog, config(c.path, c.level).c_str(), 0),
                  SR_OK);
        int h = SRecorder_Handle_Create();
        SRecorder_Handle_Destory(h);
        if (!c.expectedFile.empty()) {
            std::string text = rectest::ReadFile(c.expectedFile);
            EXPECT_NE(text.find("ScreenRecorderLib started"), std::string::npos) << text;
            EXPECT_NE(text.find("destroyed"), std::string::npos) << text;
        }
    }
    // Nothing but the first case's folders appeared.
    EXPECT_EQ(rectest::FolderEntries(folder), (std::vector<std::string>{"logs", "plain-file"}));
    // Turns logging back off with an empty path and level 0 before leaving the folder.
    SRecorder_SetOptions(SRAPP_Set_StartLog, config("", "0").c_str(), 0);
    ASSERT_EQ(chdir(work.c_str()), 0);
    rectest::RemoveTree(folder);
}

}  // namespace
