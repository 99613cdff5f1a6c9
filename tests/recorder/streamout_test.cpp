// The stream-out plug-in: MP4 files from encoded frames, fragmented while written, finished
// into an ordinary MP4 on close.
#include "streamout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "mp4_writer.h"
#include "recorder_test_support.h"
#include "stream_out_plugin.h"
#include "synthetic_stream.h"

namespace {

using rectest::HasBox;
using streamout::Mp4Writer;

// At 8 frames per second, video frame i is stamped i * 125 ms, and a GOP of 16 puts an IDR picture
// every 2 s, on the same frames the tests mark as keys.
constexpr int kWidth = 320, kHeight = 240, kFps = 8, kGop = 16;
constexpr char kOptions[] =
    "video_width=320;video_height=240;video_fps=15;video_bitrate=0;audio_bitrate=0;"
    "audio_samplerate=48000;audio_channels=1;";

// Encoded once on first use and shared by every test in the process; 6 s means 48 video pictures
// and 281 audio frames go into the encoders.
const rectest::SyntheticStream& Stream() {
    static rectest::SyntheticStream stream =
        rectest::MakeSyntheticStream(kWidth, kHeight, kFps, kGop, 6.0);
    return stream;
}

// Whole milliseconds, truncated: frame 3 is 375 and frame 16 is 2000.
int64_t VideoStamp(size_t i) {
    return static_cast<int64_t>(i) * 1000 / kFps;
}
// Whole milliseconds, truncated: frame 1 is 21 (21.33) and frame 3 is 64, so the spacing varies
// between 21 and 22.
int64_t AudioStamp(size_t i) {
    return static_cast<int64_t>(i) * 1024 * 1000 / 48000;
}

// Counts of video and audio frames Feed handed over, which the tests compare with the packet
// counts found in the file.
struct Written {
    size_t video = 0, audio = 0;
};

// Writes the frames of the first `seconds` in time order, the way the recorder hands them on:
// a key mark on every 16th video frame after the first.
Written Feed(Mp4Writer& writer, double seconds, bool withAudio = true) {
    const auto& s = Stream();
    Written w;
    // Only frames stamped strictly below the limit go in: for 5 s that is video frames 0 to 39,
    // since 39 * 125 = 4875.
    auto limit = static_cast<int64_t>(seconds * 1000);
    while (true) {
        bool videoLeft = w.video < s.video.size() && VideoStamp(w.video) < limit;
        bool audioLeft = withAudio && w.audio < s.audio.size() && AudioStamp(w.audio) < limit;
        if (!videoLeft && !audioLeft) break;
        // Interleaves by stamp, and a tie goes to video: video frame 0 and audio frame 0 are both
        // at 0, and the video one is written first.
        if (videoLeft && (!audioLeft || VideoStamp(w.video) <= AudioStamp(w.audio))) {
            // The two values differ only by 0x10, set on frames 16, 32 and so on; frame 0 gets no
            // mark even though it is an IDR picture.
            uint32_t flags = w.video > 0 && w.video % kGop == 0 ? 0x1000010 : 0x1000000;
            const auto& f = s.video[w.video];
            EXPECT_EQ(writer.WriteFrame(f.data.data(), static_cast<int>(f.data.size()), flags,
                                        VideoStamp(w.video)),
                      0);
            ++w.video;
        } else {
            const auto& f = s.audio[w.audio];
            EXPECT_EQ(writer.WriteFrame(f.data.data(), static_cast<int>(f.data.size()), 0x2000000,
                                        AudioStamp(w.audio)),
                      0);
            ++w.audio;
        }
    }
    return w;
}

class StreamOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Stream().videoHeader.empty()) << "libx264 missing";
        ASSERT_FALSE(Stream().audioHeader.empty()) << "AAC encoder missing";
        folder_ = rectest::MakeTempFolder("streamout");
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { rectest::RemoveTree(folder_); }

    std::unique_ptr<Mp4Writer> Start(const std::string& name, bool withAudio = true) {
        // The log callback ignores the level and keeps only the text in log_.
        auto writer = std::make_unique<Mp4Writer>(
            folder_ + "/" + name, streamout::ParseStreamOptions(kOptions),
            [this](int level, const std::string& text) { log_.push_back(text); });
        EXPECT_TRUE(writer->Create());
        const auto& s = Stream();
        // With withAudio false the audio header length passed is 0, and the silent test relies on
        // that for audio frames being refused; failures here are EXPECTs, so the writer is still
        // returned.
        EXPECT_EQ(writer->StartWrite(s.videoHeader.data(), static_cast<int>(s.videoHeader.size()),
                                     s.audioHeader.data(),
                                     withAudio ? static_cast<int>(s.audioHeader.size()) : 0),
                  0);
        return writer;
    }

    std::string folder_;
    std::vector<std::string> log_;
};

TEST_F(StreamOutTest, ClosedStreamIsAnOrdinaryPlayableMp4) {
    auto writer = Start("closed.mp4");
    // 3 s gives 24 video frames and 141 audio frames: audio frame 140 is at 2986 ms, frame 141 at
    // 3008 ms.
    Written w = Feed(*writer, 3.0);
    ASSERT_EQ(writer->Close(), 0);
    std::string path = folder_ + "/closed.mp4";

    auto boxes = rectest::TopLevelBoxes(path);
    EXPECT_TRUE(HasBox(boxes, "moov"));
    EXPECT_TRUE(HasBox(boxes, "mdat"));
    EXPECT_FALSE(HasBox(boxes, "moof")) << "still fragmented";
    // The folder must hold nothing but the finished file.
    EXPECT_EQ(rectest::FolderEntries(folder_), std::vector<std::string>{"closed.mp4"});

    rectest::Probe probe = rectest::ProbeFile(path);
    ASSERT_TRUE(probe.opened);
    const auto* video = probe.Find("video");
    const auto* audio = probe.Find("audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->codec, "h264");
    EXPECT_EQ(video->width, kWidth);
    EXPECT_EQ(video->height, kHeight);
    EXPECT_EQ(audio->codec, "aac");
    EXPECT_EQ(video->packets, static_cast<long>(w.video));
    EXPECT_EQ(audio->packets, static_cast<long>(w.audio));
    EXPECT_NEAR(probe.duration, 3.0, 0.15);
    EXPECT_TRUE(rectest::DecodesCleanly(path));

    // Truncated millisecond stamps come back as whole AAC frames: 0, 1024, 2048, ...
    long long timeBase = 0;
    // Reads the first 6 audio packet times in the stream's time base, which must be 1/48000, so
    // their differences count samples.
    auto times = rectest::PacketTimes(path, "audio", 6, &timeBase);
    ASSERT_EQ(timeBase, 48000);
    ASSERT_GE(times.size(), 6u);
    // Times are compared with the first one, so a stream that does not start at zero still passes.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(times[i] - times[0], static_cast<long long>(i) * 1024);
}

TEST_F(StreamOutTest, FileOfAWriterThatDiesPlaysUpToItsLastKeyMark) {
    auto writer = Start("dies.mp4");
    Written w = Feed(*writer, 5.0);  // key marks before frames 16 and 32 (2 s and 4 s)
    ASSERT_EQ(w.video, 40u);
    // The file as it is on disk now, while the writer has not ended it.
    std::string copy = folder_ + "/copy.mp4";
    // Copying while the writer is still open captures the file mid-write, which must play up to
    // the key mark at 4 s: 32 video frames, not 40.
    std::filesystem::copy_file(folder_ + "/dies.mp4", copy);

    auto boxes = rectest::TopLevelBoxes(copy);
    EXPECT_TRUE(HasBox(boxes, "moov"));
    EXPECT_TRUE(HasBox(boxes, "moof"));
    rectest::Probe probe = rectest::ProbeFile(copy);
    ASSERT_TRUE(probe.opened);
    ASSERT_TRUE(probe.Find("video") && probe.Find("audio"));
    EXPECT_EQ(probe.Find("video")->packets, 32);
    EXPECT_NEAR(probe.duration, 4.0, 0.2);
    EXPECT_TRUE(rectest::DecodesCleanly(copy));
    writer.reset();  // closing now finishes the original file
    EXPECT_FALSE(HasBox(rectest::TopLevelBoxes(folder_ + "/dies.mp4"), "moof"));
}

TEST_F(StreamOutTest, CloseWhileFramesArriveKeepsEveryAcceptedFrame) {
    auto writer = Start("busy.mp4");
    const auto& s = Stream();
    std::atomic<long> acceptedVideo{0}, refused{0};
    std::atomic<bool> started{false};
    // Writes the 48 video frames about 2 ms apart, with key marks at 16 and 32, counting which the
    // writer accepts and which it refuses once closed.
    std::thread producer([&] {
        for (size_t i = 0; i < s.video.size(); ++i) {
            const auto& f = s.video[i];
            int rc = writer->WriteFrame(f.data.data(), static_cast<int>(f.data.size()),
                                        i % kGop == 0 && i ? 0x1000010 : 0x1000000, VideoStamp(i));
            (rc == 0 ? acceptedVideo : refused)++;
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(writer->Close(), 0);
    producer.join();
    EXPECT_GT(acceptedVideo.load(), 0);
    EXPECT_GT(refused.load(), 0) << "close came after the last frame; nothing was tested";
    std::string path = folder_ + "/busy.mp4";
    EXPECT_FALSE(HasBox(rectest::TopLevelBoxes(path), "moof"));
    rectest::Probe probe = rectest::ProbeFile(path);
    ASSERT_TRUE(probe.opened && probe.Find("video"));
    // Every frame the writer accepted, and none it refused, must be in the finished file.
    EXPECT_EQ(probe.Find("video")->packets, acceptedVideo.load());
    EXPECT_TRUE(rectest::DecodesCleanly(path));
}

TEST_F(StreamOutTest, StreamWithoutSoundHeaderHasVideoOnly) {
    auto writer = Start("silent.mp4", false);
    // 2 s without audio gives 16 video frames.
    Written w = Feed(*writer, 2.0, false);
    const auto& a = Stream().audio[0];
    // An audio frame is refused with -1, because StartWrite got no audio header.
    EXPECT_EQ(writer->WriteFrame(a.data.data(), static_cast<int>(a.data.size()), 0x2000000, 0), -1);
    ASSERT_EQ(writer->Close(), 0);
    rectest::Probe probe = rectest::ProbeFile(folder_ + "/silent.mp4");
    ASSERT_TRUE(probe.opened);
    ASSERT_EQ(probe.streams.size(), 1u);
    EXPECT_EQ(probe.streams[0].codec, "h264");
    EXPECT_EQ(probe.streams[0].packets, static_cast<long>(w.video));
}

TEST_F(StreamOutTest, FramesInTheSameMillisecondAreAllKept) {
    auto writer = Start("same-ms.mp4", false);
    const auto& s = Stream();
    // Three frames share 125 ms and 240 comes after 250, so stamps repeat and go back; all eight
    // frames must still reach the file.
    int64_t stamps[] = {0, 125, 125, 125, 250, 240, 375, 500};
    for (size_t i = 0; i < std::size(stamps); ++i)
        EXPECT_EQ(
            writer->WriteFrame(s.video[i].data.data(), static_cast<int>(s.video[i].data.size()),
                               0x1000000, stamps[i]),
            0);
    ASSERT_EQ(writer->Close(), 0);
    std::string path = folder_ + "/same-ms.mp4";
    rectest::Probe probe = rectest::ProbeFile(path);
    ASSERT_TRUE(probe.opened && probe.Find("video"));
    EXPECT_EQ(probe.Find("video")->packets, static_cast<long>(std::size(stamps)));
    EXPECT_TRUE(rectest::DecodesCleanly(path));
}

TEST_F(StreamOutTest, StreamWithoutFramesLeavesNoFile) {
    // A writer started with headers but given no frames, and one only created with empty options
    // and no log callback, must both close with 0 and leave the folder empty.
    auto started = Start("empty.mp4");
    EXPECT_EQ(started->Close(), 0);
    Mp4Writer opened(folder_ + "/opened.mp4", {}, nullptr);
    ASSERT_TRUE(opened.Create());
    EXPECT_EQ(opened.Close(), 0);
    EXPECT_TRUE(rectest::FolderEntries(folder_).empty());
}

TEST_F(StreamOutTest, PluginEntryPointsWriteAndAnswer) {
    calyx::StreamOutPlugin plugin;
    // Loads the built plug-in from PELTA_STAGE_DIR, which the build defines.
    ASSERT_TRUE(plugin.Load(PELTA_STAGE_DIR));
    const calyx::StreamOutEntries& e = plugin.Entries();
    ASSERT_TRUE(e.setOption && e.getOption && e.open && e.startWrite && e.writeFrame && e.close);
    EXPECT_NE(std::string(plugin.Description()).find("MP4"), std::string::npos);
    EXPECT_TRUE(std::regex_match(plugin.LibraryVersion(), std::regex(R"(\d+\.\d+\.\d+\.\d+)")))
        << plugin.LibraryVersion();
    EXPECT_STREQ(plugin.InterfaceVersion(), "1.0");
    // Eight bytes on purpose: the description is longer, so getOption must cut it to 7 characters
    // and a terminator.
    char answer[8];
    EXPECT_EQ(e.getOption("STREAMOUT_CMD_NO_SUCH", answer, sizeof answer), -1);
    EXPECT_EQ(e.getOption(STREAMOUT_CMD_GET_DESCRIPTION, answer, sizeof answer), 0);
    EXPECT_EQ(std::strlen(answer), sizeof answer - 1);  // cut to the buffer

    std::string path = folder_ + "/plugin.mp4";
    // Captures stdout, so the line the writer prints can be checked after close.
    testing::internal::CaptureStdout();
    int handle = e.open(path.c_str(), kOptions);
    ASSERT_GT(handle, 0);
    const auto& s = Stream();
    EXPECT_EQ(e.startWrite(handle, s.videoHeader.data(), static_cast<int>(s.videoHeader.size()),
                           s.audioHeader.data(), static_cast<int>(s.audioHeader.size()), 0),
              0);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(e.writeFrame(handle, s.video[i].data.data(),
                               static_cast<int>(s.video[i].data.size()), 0x1000000, VideoStamp(i)),
                  0);
    EXPECT_EQ(e.close(handle), 0);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("[streamout] " + path + ": writing 320x240 H.264 and AAC"),
              std::string::npos)
        << printed;
    // A closed handle is no longer valid: a second close and a write through it both return -1.
    EXPECT_EQ(e.close(handle), -1);
    EXPECT_EQ(e.writeFrame(handle, s.video[0].data.data(), 4, 0x1000000, 0), -1);
    // An empty path and a path inside a folder that does not exist are both refused with -1.
    EXPECT_EQ(e.open("", kOptions), -1);
    EXPECT_EQ(e.open((folder_ + "/no/such/folder/x.mp4").c_str(), kOptions), -1);
    rectest::Probe probe = rectest::ProbeFile(path);
    ASSERT_TRUE(probe.opened && probe.Find("video"));
    EXPECT_EQ(probe.Find("video")->packets, 8);
}

// A program that unloads the plug-in with a stream still open gets the file finished at the
// unload, and its exit does not call into the library that is gone (under ThreadSanitizer an
// atexit handler of the library did both wrong: nothing at the unload, a crash at exit).
TEST_F(StreamOutTest, StreamLeftOpenIsFinishedWhenThePluginIsUnloaded) {
    const std::string path = folder_ + "/unloaded.mp4";
    {
        calyx::StreamOutPlugin plugin;
        ASSERT_TRUE(plugin.Load(PELTA_STAGE_DIR));
        const calyx::StreamOutEntries& e = plugin.Entries();
        testing::internal::CaptureStdout();
        const int handle = e.open(path.c_str(), kOptions);
        ASSERT_GT(handle, 0);
        const auto& s = Stream();
        EXPECT_EQ(e.startWrite(handle, s.videoHeader.data(), static_cast<int>(s.videoHeader.size()),
                               s.audioHeader.data(), static_cast<int>(s.audioHeader.size()), 0),
                  0);
        for (size_t i = 0; i < 20; ++i) {
            // Only frame 16, at 2000 ms, gets a key mark; the 20 frames end at 2375 ms.
            const uint32_t flags = i == kGop ? 0x1000010 : 0x1000000;  // a key mark at 2 s
            EXPECT_EQ(e.writeFrame(handle, s.video[i].data.data(),
                                   static_cast<int>(s.video[i].data.size()), flags, VideoStamp(i)),
                      0);
        }
        EXPECT_TRUE(HasBox(rectest::TopLevelBoxes(path), "moof"));  // still being written
        // Unloading with the handle still open must finish the file.
        plugin.Unload();
        // The captured text is discarded; reading it ends the capture that started before the
        // open.
        testing::internal::GetCapturedStdout();
    }
    auto boxes = rectest::TopLevelBoxes(path);
    EXPECT_TRUE(HasBox(boxes, "moov"));
    EXPECT_FALSE(HasBox(boxes, "moof")) << "still fragmented";
    rectest::Probe probe = rectest::ProbeFile(path);
    ASSERT_TRUE(probe.opened && probe.Find("video"));
    // All 20 frames are kept, the four after the last key mark at 2 s included.
    EXPECT_EQ(probe.Find("video")->packets, 20);
}

}  // namespace
