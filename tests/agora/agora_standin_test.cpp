// CAgoraObject with the engine stand-in loaded from the program folder, as the client loads it:
// joining and leaving a channel with remote members, the device lists of the engine, the
// microphone test writing a real WAV file, and the face and light verdicts of camera pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "AgoraLibrary.h"
#include "AgoraObject.h"
#include "AgoraTestSupport.h"
#include "FrameSupport.h"
#include "client/shell/AppMessages.h"
#include "common/Settings.h"
#include "common/Utils.h"

using agoratest::FakeWindows;
using agoratest::RecordingRouter;
using agoratest::TestFolder;
using agoratest::WaitFor;
using Handle = platform::WindowHandle;

namespace {

// kMain is passed to SetMainWindow, and kW0 to kW3 are passed in that order to SetVideoWindows, so
// the tests expect slot i to show in window kWi.
constexpr Handle kMain = 0x5151;
constexpr Handle kW0 = 101, kW1 = 102, kW2 = 103, kW3 = 104;

// The stand-in in the program folder, with a scenario.
void UseStandIn(const std::string& scenario) {
    agora_client::SetAgoraLibraryFolderForTesting(PELTA_STAGE_DIR);
    agora_client::PFN_agoraSdkSetScenario set = agora_client::LoadAgoraScenarioEntry();
    ASSERT_NE(set, nullptr) << "libagora_rtc_sdk.so missing in " << PELTA_STAGE_DIR;
    // An empty text still sets a scenario: these channels are simulated, not real rooms.
    ASSERT_EQ(set(scenario.empty() ? "{}" : scenario.c_str()), 0) << scenario;
}

// Owns one CAgoraObject built over fake windows; `windows` keeps a raw pointer into the
// FakeWindows that the object takes over, so tests can still ask about visibility after the move.
struct Client {
    FakeWindows* windows = nullptr;
    std::unique_ptr<CAgoraObject> object;

    // The four windows must exist in the fake before the object is built, because SetVideoWindows
    // then hands exactly these handles to the object's slots.
    Client() {
        auto w = std::make_unique<FakeWindows>();
        windows = w.get();
        windows->AddWindow(kW0, 28);
        windows->AddWindow(kW1, 212);
        windows->AddWindow(kW2, 396);
        windows->AddWindow(kW3, 580);
        object = std::make_unique<CAgoraObject>(std::move(w));
        object->SetMainWindow(kMain);
        object->SetVideoWindows({kW0, kW1, kW2, kW3});
    }
};

// What the main window's WM_AG_* handlers do with the Agora object: user joined -> AssignSlot,
// first remote picture -> SetupRemoteVideo, user offline -> RemoveRemoteVideo, join success ->
// SetupLocalVideo (through the live room). Applies the messages not handled yet, in order.
class MainWindowHandlers {
public:
    // Holds references only, so the router and the object must outlive the handlers.
    MainWindowHandlers(RecordingRouter& router, CAgoraObject& object)
        : m_Router(router), m_Object(object) {}

    // Collects (id, uid) pairs during the walk and acts on them only afterwards, so none of the
    // object's calls run inside the router's iteration.
    void Pump() {
        std::vector<std::pair<std::uint32_t, unsigned>> todo;
        size_t index = 0;
        m_Router.ForEachAll([&](const RecordingRouter::Posted& p) {
            // m_Done counts every message walked over, handled kind or not, so the next Pump
            // starts right after the last message this one saw.
            if (index++ < m_Done) return;
            const platform::Message& m = p.message;
            // Each of these record types carries a uid; the switch below picks the action by
            // message id, and messages with other payloads are skipped but still counted.
            if (auto* r = m.As<platform::RecordPayload<AGJoinChannelRecord>>()) {
                todo.push_back({m.id, r->value.uid});
            } else if (auto* r = m.As<platform::RecordPayload<AGUserJoinedRecord>>()) {
                todo.push_back({m.id, r->value.uid});
            } else if (auto* r = m.As<platform::RecordPayload<AGFirstRemoteVideoRecord>>()) {
                todo.push_back({m.id, r->value.uid});
            } else if (auto* r = m.As<platform::RecordPayload<AGUserOfflineRecord>>()) {
                todo.push_back({m.id, r->value.uid});
            }
        });
        m_Done = index;
        // Actions run in posting order, so join success sets up the local slot before any user
        // joined or first picture message of the same Pump claims a slot.
        for (const auto& [id, uid] : todo) {
            switch (id) {
                case WM_AG_JOIN_CHANNEL_SUCCESS:
                    m_Object.SetupLocalVideo(uid);
                    break;
                case WM_AG_USER_JOINED:
                    m_Object.AssignSlot(uid);
                    break;
                case WM_AG_FIRST_REMOTE_VIDEO_DECODED:
                    m_Object.SetupRemoteVideo(uid);
                    break;
                case WM_AG_USER_OFFLINE:
                    m_Object.RemoveRemoteVideo(uid);
                    break;
            }
        }
    }

private:
    RecordingRouter& m_Router;
    CAgoraObject& m_Object;
    size_t m_Done = 0;
};

// Whether the engine still records or plays anything: asked of the engine itself.
struct EngineAudioState {
    bool recording = false;
    bool playing = false;
};
// The probe is itself a stop request, so anything still recording or playing is stopped by asking;
// both flags stay false when an interface cannot be queried.
EngineAudioState AskEngine(agora::rtc::IRtcEngine* engine) {
    EngineAudioState state;
    void* inter = nullptr;
    if (engine->queryInterface(agora::rtc::AGORA_IID_RTC_ENGINE_PARAMETER, &inter) == 0) {
        auto* parameters = static_cast<agora::rtc::IRtcEngineParameter*>(inter);
        // Stopping a recording that does not run is refused as "not ready".
        state.recording =
            parameters->setBool("che.audio.stop_recording", true) != -agora::rtc::ERR_NOT_READY;
        parameters->release();
    }
    if (engine->queryInterface(agora::rtc::AGORA_IID_AUDIO_DEVICE_MANAGER, &inter) == 0) {
        auto* audio = static_cast<agora::rtc::IAudioDeviceManager*>(inter);
        // Uses the same refusal rule for the playback device test: any answer other than "not
        // ready" means a test was running.
        state.playing = audio->stopPlaybackDeviceTest() != -agora::rtc::ERR_NOT_READY;
        audio->release();
    }
    return state;
}

struct WavInfo {
    bool valid = false;
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::uint32_t dataBytes = 0;
};
// Chunks follow the 12-byte RIFF/WAVE header, each with a 4-byte id and a 4-byte little-endian
// size. 44 bytes is the smallest canonical file: 12 header bytes, plus 8 + 16 for "fmt ", plus 8
// for the data header.
WavInfo ReadWavHeader(const std::string& path) {
    WavInfo info;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return info;
    }
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size;
        // The size field is copied in host byte order, which matches the little-endian WAV field
        // on little-endian hosts.
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0) {
            std::uint16_t channels, bits;
            std::uint32_t rate;
            // In the fmt body, which starts at at+8, channels sit at body+2, the sample rate at
            // body+4 and bits per sample at body+14, after the format, byte rate and block align
            // fields.
            std::memcpy(&channels, bytes.data() + at + 10, 2);
            std::memcpy(&rate, bytes.data() + at + 12, 4);
            std::memcpy(&bits, bytes.data() + at + 22, 2);
            info.channels = channels;
            info.rate = static_cast<int>(rate);
            info.bits = bits;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            info.dataBytes = size;
            // The data chunk counts as valid only if it fits in the file; for example, a data
            // header at offset 36 with size 96000 needs at least 96044 bytes. The fmt fields are
            // filled only if their chunk comes first.
            info.valid = at + 8 + size <= bytes.size();
            break;
        }
        // Skips this chunk's 8-byte header and its body to reach the next chunk id.
        at += 8 + size;
    }
    return info;
}

}  // namespace

// Scenario: the local uid is 4242; member 2001 joins at 50 ms and leaves at 1200 ms, and 2002
// joins at 80 ms.
TEST(AgoraStandIn, JoinRemotePicturesAndLeave) {
    TestFolder folder;
    RecordingRouter router;
    UseStandIn(R"({"local_uid": 4242, "delay_ms": 5, "quality": {"interval_ms": 100},
                   "members": [{"uid": 2001, "join_ms": 50, "leave_ms": 1200},
                               {"uid": 2002, "join_ms": 80}]})");
    Client client;
    ASSERT_TRUE(client.object->HasEngine());
    MainWindowHandlers handlers(router, *client.object);

    ASSERT_TRUE(client.object->JoinChannel("pelta-room-1"));
    EXPECT_EQ(client.object->GetChannelName(), "pelta-room-1");
    ASSERT_TRUE(router.WaitCount(WM_AG_JOIN_CHANNEL_SUCCESS, 1));
    AGJoinChannelRecord join;
    ASSERT_TRUE(router.FirstRecord(WM_AG_JOIN_CHANNEL_SUCCESS, join));
    EXPECT_EQ(join.reserved, 0u);
    EXPECT_EQ(join.uid, 4242u);
    EXPECT_GE(join.elapsed, 0);

    // Waiting for both members' first pictures lets one Pump apply join success, both user joins
    // and both first pictures together.
    ASSERT_TRUE(router.WaitCount(WM_AG_FIRST_REMOTE_VIDEO_DECODED, 2));
    handlers.Pump();
    EXPECT_EQ(client.object->Slots()[0].uid, 4242);
    EXPECT_TRUE(client.object->Slots()[0].local);
    // Window 0 shows the local picture; the members take the next hidden windows from the top.
    EXPECT_EQ(client.object->Slots()[1].uid, 2001);
    EXPECT_EQ(client.object->Slots()[1].window, kW1);
    EXPECT_EQ(client.object->Slots()[2].uid, 2002);
    EXPECT_EQ(client.object->Slots()[2].window, kW2);
    EXPECT_TRUE(client.windows->IsVisible(kW1));
    EXPECT_TRUE(client.windows->IsVisible(kW2));
    AGFirstRemoteVideoRecord first;
    ASSERT_TRUE(router.FirstRecord(WM_AG_FIRST_REMOTE_VIDEO_DECODED, first));
    // FirstRecord gives the earliest posted record, and 2001 joined first at 50 ms.
    EXPECT_EQ(first.uid, 2001u);
    EXPECT_EQ(first.width, 640);
    EXPECT_EQ(first.height, 480);

    ASSERT_TRUE(router.WaitCount(WM_AG_RTC_STATS, 1));
    AGRtcStatsRecord stats;
    ASSERT_TRUE(router.FirstRecord(WM_AG_RTC_STATS, stats));
    EXPECT_GE(stats.txRate, 0);
    EXPECT_LE(stats.txRate, 100);
    EXPECT_LE(stats.rxRate, 100);
    EXPECT_EQ(stats.reserved, 0);

    // The 4000 ms limit covers 2001 leaving at 1200 ms in the scenario.
    ASSERT_TRUE(router.WaitCount(WM_AG_USER_OFFLINE, 1, 4000));
    handlers.Pump();
    AGUserOfflineRecord offline;
    ASSERT_TRUE(router.FirstRecord(WM_AG_USER_OFFLINE, offline));
    EXPECT_EQ(offline.uid, 2001u);
    EXPECT_EQ(offline.reason, 0);
    // A uid of -1 and the free flag mark the emptied slot, and its window is hidden again.
    EXPECT_EQ(client.object->Slots()[1].uid, -1);
    EXPECT_TRUE(client.object->Slots()[1].free);
    EXPECT_FALSE(client.windows->IsVisible(kW1));

    // The channel is left through the engine directly, not through the object, and the leave
    // message still reaches the router.
    ASSERT_EQ(client.object->GetEngine()->leaveChannel(), 0);
    ASSERT_TRUE(router.WaitCount(WM_AG_LEAVE_CHANNEL, 1));
    agora::rtc::RtcStats leave{};
    ASSERT_TRUE(router.FirstRecord(WM_AG_LEAVE_CHANNEL, leave));
    EXPECT_GE(leave.duration, 1u);
    EXPECT_GE(leave.userCount, 1u);
}

// Answering create_engine with 1 makes engine creation fail. The object still creates a fallback
// window, JoinChannel fails, and the mute calls return -7.
TEST(AgoraStandIn, FactoryWithoutEngine) {
    TestFolder folder;
    UseStandIn(R"({"answers": {"create_engine": [1]}})");
    auto windows = std::make_unique<FakeWindows>();
    FakeWindows* w = windows.get();
    CAgoraObject object(std::move(windows));
    EXPECT_FALSE(object.HasEngine());
    EXPECT_TRUE(w->Exists(object.GetFallbackWindow()));
    EXPECT_FALSE(object.JoinChannel("room"));
    EXPECT_EQ(object.MuteLocalAudio(false), -7);
    EXPECT_EQ(object.MuteLocalVideo(false), -7);
}

TEST(AgoraStandIn, DeviceListsOfTheEngine) {
    TestFolder folder;
    UseStandIn(R"({"devices": {
        "cameras": [{"id": "PELTA\\VCAM\\0001", "name": "Pelta camera"},
                    {"id": "CAM\\2", "name": "Desk \"HD\" camera"}],
        "mics": [{"id": "mic1", "name": "Mic one"}, {"id": "mic2", "name": "Mic two"}],
        "speakers": [], "real": false}})");
    ASSERT_TRUE(WriteExecuteInfo("Camera", "CAM\\2"));
    Client client;
    EXPECT_EQ(client.object->Camera().GetDevicesJson(),
              R"({"type":"Camera","list":[{"id":"CAM\2", "name":"Desk "HD" camera"},)"
              R"({"id":"PELTA\VCAM\0001", "name":"Pelta camera"}]})");
    EXPECT_EQ(
        client.object->Mic().GetDevicesJson(),
        R"({"type":"Mic","list":[{"id":"mic1", "name":"Mic one"},{"id":"mic2", "name":"Mic two"}]})");
    EXPECT_EQ(client.object->Speaker().GetDevicesJson(), R"({"type":"Speaker","list":[]})");
    // With an empty id the camera still succeeds because a camera was saved; the microphone fails
    // because none was saved.
    EXPECT_TRUE(client.object->Camera().SelectDevice(""));
    EXPECT_FALSE(client.object->Mic().SelectDevice("")) << "no microphone saved";
    EXPECT_TRUE(client.object->Mic().SelectDevice("mic2"));
    // Play fails because the scenario lists no speakers.
    EXPECT_FALSE(client.object->Speaker().Play("./res/audio/tips.wav")) << "no speaker";
}

TEST(AgoraStandIn, MicrophoneTestRecordsAndPlaysBack) {
    TestFolder folder;
    RecordingRouter router;
    UseStandIn(R"({"delay_ms": 5, "microphone": {"tone_hz": 440, "amplitude": 0.5}})");
    Client client;
    // Each phase, recording and then playback, lasts 700 ms here.
    client.object->SetMicTestPhaseMsForTesting(700);
    // Stdout is captured so the phase messages can be checked after StopMicTest.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(client.object->StartMicTest());
    EXPECT_FALSE(client.object->StartMicTest()) << "one test at a time";
    EXPECT_TRUE(client.object->IsAudioTestRunning());

    // Recording, then playing back what was recorded.
    ASSERT_TRUE(WaitFor([&] { return client.object->Mic().IsRecording(); }));
    // The mic test uses the adapter MAC as the channel name, or the client identity when no MAC is
    // found.
    ClientIdentity identity;
    const std::string mac = GetAdapterMac(identity);
    EXPECT_EQ(client.object->GetChannelName(), mac.empty() ? identity.m_Identity : mac);
    ASSERT_TRUE(WaitFor([&] { return client.object->Speaker().IsPlaying(); }, 4000));
    EXPECT_FALSE(client.object->Mic().IsRecording());
    const WavInfo wav = ReadWavHeader(folder.Path("res/audio/test.wav"));
    EXPECT_TRUE(wav.valid);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.rate, 48000);
    EXPECT_EQ(wav.bits, 16);
    // At 48000 Hz, mono and 16 bits, one second is 96000 bytes, so 48000 bytes is half a second; a
    // full 700 ms phase would give 67200 bytes.
    EXPECT_GT(wav.dataBytes, 48000u) << "more than half a second of sound";
    // And recording again after the playback phase.
    ASSERT_TRUE(WaitFor([&] { return client.object->Mic().IsRecording(); }, 4000));

    // After StopMicTest, the object, the managers and the engine itself must all report nothing
    // running.
    client.object->StopMicTest();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Recrding audio...\n"), std::string::npos);
    EXPECT_NE(out.find("Playing audio...\n"), std::string::npos);
    EXPECT_FALSE(client.object->IsAudioTestRunning());
    EXPECT_FALSE(client.object->Mic().IsRecording());
    EXPECT_FALSE(client.object->Speaker().IsPlaying());
    const EngineAudioState state = AskEngine(client.object->GetEngine());
    EXPECT_FALSE(state.recording);
    EXPECT_FALSE(state.playing);

    // The levels of the tone reached the main window.
    int loudest = 0;
    router.ForEach(WM_AG_AUDIO_VOLUME_INDICATION, [&](const RecordingRouter::Posted& p) {
        if (auto* r = p.message.As<platform::RecordPayload<AGVolumeRecord>>()) {
            loudest = std::max(loudest, r->value.totalVolume);
            // Volume records from the local microphone carry uid 0 for the first speaker.
            if (r->value.count > 0) EXPECT_EQ(r->value.speakers[0].uid, 0u);
        }
    });
    EXPECT_GT(router.Count(WM_AG_AUDIO_VOLUME_INDICATION), 5u);
    EXPECT_GT(loudest, 60);
    // At least two join successes and one leave show that the channel was joined again for the
    // second recording phase.
    EXPECT_GE(router.Count(WM_AG_JOIN_CHANNEL_SUCCESS), 2u);
    EXPECT_GE(router.Count(WM_AG_LEAVE_CHANNEL), 1u);
}

// Thirty rounds with pauses of 0 to 260 ms against 15 ms phases make StopMicTest land in either
// phase; the fixed seed 12345 repeats the same pauses on every run.
TEST(AgoraStandIn, StoppingWhilePhasesSwitchLeavesNothingRunning) {
    TestFolder folder;
    RecordingRouter router;
    UseStandIn(R"({"delay_ms": 1})");
    Client client;
    client.object->SetMicTestPhaseMsForTesting(15);
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(0, 260);
    testing::internal::CaptureStdout();
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(client.object->StartMicTest());
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        // The page plays its sound while the test runs; both use the speaker manager.
        if (round % 4 == 0) client.object->Speaker().Play("./res/audio/test.wav");
        client.object->StopMicTest();
        EXPECT_FALSE(client.object->Mic().IsRecording());
        EXPECT_FALSE(client.object->Speaker().IsPlaying());
        const EngineAudioState state = AskEngine(client.object->GetEngine());
        EXPECT_FALSE(state.recording);
        EXPECT_FALSE(state.playing);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // The playback message shows that at least one round reached the playback phase before it was
    // stopped.
    EXPECT_NE(out.find("Playing audio...\n"), std::string::npos) << "phases did switch";
}

TEST(AgoraStandIn, CameraPicturesGetTheirVerdicts) {
    TestFolder folder;
    ASSERT_TRUE(std::filesystem::exists(agoratest::kFacePhoto))
        << "install opencv-doc (scripts/setup.sh)";
    cv::Mat face;
    // The face picture is resized to 640x480 to match the camera size given in the scenario.
    cv::resize(agoratest::FacePhoto(), face, cv::Size(640, 480));
    cv::imwrite(folder.Path("face.png"), face);
    cv::imwrite(folder.Path("black.png"), cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 0)));
    cv::imwrite(folder.Path("white.png"), cv::Mat(480, 640, CV_8UC3, cv::Scalar(255, 255, 255)));
    cv::imwrite(folder.Path("grey.png"), cv::Mat(480, 640, CV_8UC3, cv::Scalar(128, 128, 128)));
    struct Case {
        const char* image;
        int processors;
        std::intptr_t code;  // 0: no verdict at all
    };
    // With 2 processors the face picture gets no verdict at all, and frames are not observed.
    const std::vector<Case> cases = {
        {"face.png", 8, 4}, {"black.png", 8, 1}, {"white.png", 4, 2},
        {"grey.png", 8, 3}, {"face.png", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " on " + std::to_string(c.processors) + " processors");
        RecordingRouter router;
        UseStandIn(std::string(R"({"camera": {"image": ")") + folder.Path(c.image) +
                   R"(", "width": 640, "height": 480, "fps": 30}})");
        Client client;
        // The processor count is set before AttachPreview, so the frame analysis sees it from the
        // start.
        client.object->EventHandler().SetProcessorCountForTesting(c.processors);
        ASSERT_TRUE(client.object->AttachPreview(0, 0));
        ASSERT_TRUE(router.WaitCount(WM_AG_CAMERA_READY, 1));
        if (c.code != 0) {
            // Two verdicts are awaited, and both must equal the expected code for this picture.
            ASSERT_TRUE(router.WaitCount(WM_AG_DETECT_FACE, 2, 5000));
            const auto codes = router.WParams(WM_AG_DETECT_FACE);
            EXPECT_EQ(codes[0], c.code);
            EXPECT_EQ(codes[1], c.code);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // some 36 frames
            EXPECT_EQ(router.Count(WM_AG_DETECT_FACE), 0u);
            EXPECT_FALSE(client.object->EventHandler().IsObservingFrames());
        }
        // The count before stopping lets the check below require at least one more verdict from
        // StopPreview.
        const size_t before = router.Count(WM_AG_DETECT_FACE);
        client.object->StopPreview();
        ASSERT_TRUE(router.WaitCount(WM_AG_VIDEO_STOPPED, 1));
        // Stopping the analysis reports a face, so that no warning stays up.
        const auto codes = router.WParams(WM_AG_DETECT_FACE);
        if (c.code != 0) {
            ASSERT_GT(codes.size(), before);
            EXPECT_EQ(codes.back(), 4);
        } else {
            // With no analysis running, stopping the preview reports nothing either.
            EXPECT_TRUE(codes.empty());
        }
    }
}
