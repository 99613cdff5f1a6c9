// The live client's media parts against the engine stand-ins: remote users and the three remote
// views, device changes and the reopen timers, the player volume, room quality, disconnects,
// the camera retry, cloud recording and the device and network tests.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "LiveTestSupport.h"
#include "client/shell/AppMessages.h"
#include "client/shell/RoomQuality.h"
#include "common/Settings.h"

namespace livetest {
namespace {

using L = LiveClient;

class LiveMediaTest : public LiveFixture {
protected:
    // Replies of the device tests, as "name|value".
    LiveClient::Reply Recorder() {
        return [this](const std::string& name, const std::string& value) {
            m_Replies.push_back(name + "|" + value);
        };
    }
    std::vector<std::string> m_Replies;
};

// ---- Remote users
// --------------------------------------------------------------------------------

TEST_F(LiveMediaTest, FourthRemoteUserTakesOverTheViewAtTheRoundRobinIndex) {
    if (!m_Windows->RealWindows()) GTEST_SKIP() << "render views need an X display";
    // No camera: the local window stays hidden, so all four windows are free for remote users.
    SetILiveScenario(R"({"devices": {"cameras": [], "real": false},
        "members": [{"id": "ann", "join_ms": 0}, {"id": "bob", "join_ms": 300},
                    {"id": "cat", "join_ms": 600}, {"id": "dan", "join_ms": 900}]})");
    Make();
    CapturedOutput output;
    TeacherInRoom("1013");
    // The opening found no camera, said so, and would try again every 3 s; the retry closes the
    // camera, hiding window 0, so this test's main window does without it.
    ASSERT_TRUE(WaitEvent("opencamera", "failed"));
    ASSERT_TRUE(m_Router.TimerRunning(TIMER_CAMERA_RETRY));
    platform::KillTimer(kMainWindow, TIMER_CAMERA_RETRY);
    ASSERT_TRUE(PumpUntil([&] { return Live().RemoteWindowMap().count("dan") == 1; }, 8000));
    Pump(300);  // the users' next frames
    const std::string log = output.Finish();

    const auto map = Live().RemoteWindowMap();
    // In order of arrival, each takes the first hidden window with the smallest top.
    EXPECT_EQ(map.at("ann"), m_Windows->At(0));
    EXPECT_EQ(map.at("bob"), m_Windows->At(1));
    EXPECT_EQ(map.at("cat"), m_Windows->At(2));
    EXPECT_EQ(map.at("dan"), m_Windows->At(3));
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(m_Windows->IsVisible(m_Windows->At(i)));
    EXPECT_EQ(CountLines(log, "[LiveClient::SetRemoteVideo:N]userID(dan) ShowWindow"), 1) << log;
    // Dan took the view that showed Ann; the index moved on to Bob's view. Ann, back for a view,
    // finds no hidden window any more and stays without a picture; the index stays.
    EXPECT_EQ(Live().RoundRobinIndex(), 1);
    EXPECT_GE(CountLines(log, "userID(ann) init view is failed! or wnd(0) is null"), 1) << log;
    EXPECT_EQ(CountLines(log, "userID(ann) ShowWindow"), 1);
    EXPECT_EQ(CountLines(log, "[LiveClient::OpenCamera_Tencent:N]): 未能获取到摄像头！"), 1);
}

TEST_F(LiveMediaTest, RemoteUserLeavingLosesItsWindow) {
    if (!m_Windows->RealWindows()) GTEST_SKIP() << "render views need an X display";
    SetILiveScenario(R"({"devices": {"cameras": [], "real": false},
        "members": [{"id": "ann", "join_ms": 0, "leave_ms": 800}]})");
    Make();
    TeacherInRoom("1013");
    ASSERT_TRUE(PumpUntil([&] { return Live().RemoteWindowMap().count("ann") == 1; }, 5000));
    EXPECT_TRUE(m_Windows->IsVisible(m_Windows->At(0)));
    ASSERT_TRUE(PumpUntil([&] { return Live().RemoteWindowMap().empty(); }, 5000));
    EXPECT_FALSE(m_Windows->IsVisible(m_Windows->At(0)));
}

// ---- Devices
// -------------------------------------------------------------------------------------

TEST_F(LiveMediaTest, MicrophoneChangeReopensTheStoredChoice300msLater) {
    SetILiveScenario(R"({"devices": {"mics": [{"id": "mic1", "name": "First"},
                                               {"id": "mic2", "name": "Second"}], "real": false}})");
    Make();
    StudentInRoom("1013");
    ASSERT_TRUE(PumpUntil([&] { return ILive()->isOpenMic(); }));
    WriteConfig("Mic", "mic2");
    CapturedOutput output;
    // What the main window does for the device change message.
    EXPECT_TRUE(Live().SwitchMic());
    EXPECT_FALSE(ILive()->isOpenMic());
    EXPECT_TRUE(Live().IsReopenPending(2));
    const auto started = m_Router.PostedOf(WM_CLIENT_START_TIMER);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].wParam, 2);
    ASSERT_TRUE(PumpUntil([&] { return ILive()->isOpenMic(); }, 3000));
    const std::string log = output.Finish();
    EXPECT_FALSE(Live().IsReopenPending(2));
    bool timerSet = false;
    for (const auto& call : m_Router.TimerCalls()) {
        if (call.id == TIMER_TENCENT_MIC && call.periodMs == 300) timerSet = true;
    }
    EXPECT_TRUE(timerSet);
    EXPECT_FALSE(m_Router.TimerRunning(TIMER_TENCENT_MIC));
    EXPECT_EQ(CountLines(log, "[LiveClient::OpenMic_Tencent:N]localID(mic2)"), 2) << log;
    EXPECT_EQ(CountLines(log, "<<[LiveClient::OpenMic_Tencent:N]set(id:mic2"), 1) << log;
}

// A reopen timer that fires after its client is gone stops all the same, as in the main window;
// one that kept running would open the device of the next client.
TEST_F(LiveMediaTest, ReopenTimerFiringWithoutAClientStops) {
    struct Case {
        int device;  // the start-timer message's parameter
        std::uint32_t timer;
    };
    for (const Case c : {Case{1, TIMER_TENCENT_SPEAKER}, Case{2, TIMER_TENCENT_MIC},
                         Case{3, TIMER_TENCENT_CAMERA}}) {
        SCOPED_TRACE(c.device);
        Make();
        DestroyLive();
        ASSERT_TRUE(platform::PostMessage(kMainWindow, WM_CLIENT_START_TIMER, c.device));
        const std::string fired = "timer " + std::to_string(c.timer);
        ASSERT_TRUE(PumpUntil([&] {
            const auto log = MainWindowLog();
            return std::find(log.begin(), log.end(), fired) != log.end();
        }));
        EXPECT_FALSE(m_Router.TimerRunning(c.timer));
        Pump(700);  // two more periods: it does not fire again
        const auto log = MainWindowLog();
        EXPECT_EQ(std::count(log.begin(), log.end(), fired), 1) << Join(log);
    }
}

TEST_F(LiveMediaTest, CameraChangeReopensWhenTheEngineReportsTheCameraClosed) {
    SetILiveScenario(R"({"devices": {"cameras": [{"id": "CAM\\1", "name": "One"},
                                                  {"id": "CAM\\2", "name": "Two"}], "real": false}})");
    Make();
    TeacherInRoom("1013");
    ASSERT_TRUE(ILive()->isOpenCamera());
    WriteConfig("Camera", "CAM\\2");
    CapturedOutput output;
    EXPECT_TRUE(Live().SwitchCamera());
    EXPECT_TRUE(Live().IsReopenPending(3));
    ASSERT_TRUE(
        PumpUntil([&] { return !Live().IsReopenPending(3) && ILive()->isOpenCamera(); }, 3000));
    const std::string log = output.Finish();
    EXPECT_EQ(m_Router.PostedOf(WM_CLIENT_START_TIMER).back().wParam, 3);
    EXPECT_EQ(CountLines(log, "<<[LiveClient::OpenCamera_Tencent:N]set(id:CAM\\2"), 1) << log;
}

TEST_F(LiveMediaTest, CameraRetryUntilACameraIsThere) {
    SetILiveScenario(R"({"devices": {"cameras": [], "real": false}})");
    Make();
    TeacherInRoom("1013");
    ASSERT_TRUE(WaitEvent("opencamera", "failed"));
    bool retry = false;
    for (const auto& call : m_Router.TimerCalls()) {
        if (call.id == TIMER_CAMERA_RETRY && call.periodMs == 3000) retry = true;
    }
    EXPECT_TRUE(retry);
    // A camera appears; the next retry opens it and the timer stops.
    SetILiveScenario(
        R"({"devices": {"cameras": [{"id": "CAM\\9", "name": "Late"}], "real": false}})");
    ClearEvents();
    ASSERT_TRUE(WaitEvent("opencamera", "succ", 6000));
    EXPECT_FALSE(m_Router.TimerRunning(TIMER_CAMERA_RETRY));
    EXPECT_TRUE(ILive()->isOpenCamera());
}

TEST_F(LiveMediaTest, FirstFrameAfterOpeningTheSpeakerSetsTheVolumeOnce) {
    Make();
    CapturedOutput output;
    TeacherInRoom("1013");
    ASSERT_TRUE(ILive()->isOpenCamera());
    Pump(600);  // local frames at 15 per second
    Live().OpenSpeaker();
    Pump(1200);
    const std::string log = output.Finish();
    // Once at start (the flag starts set) and once after the second opening, not per frame.
    EXPECT_EQ(CountLines(log, "setPlayerVolume[60]"), 2) << log;
}

TEST_F(LiveMediaTest, SpeakerThatCannotBeOpenedIsReported) {
    SetILiveScenario(R"({"devices": {"speakers": [], "real": false}})");
    Make();
    TeacherInRoom("1013");
    ASSERT_TRUE(WaitEvent("getPlayerList", "Failed"));
}

// ---- Room quality and disconnect
// -----------------------------------------------------------------

TEST_F(LiveMediaTest, QualityReportsAndTheSlowNetworkLine) {
    struct Case {
        int send;
        int receive;
        int counterA;
        int counterB;
        bool slow;
        int upload;
        int download;
        int ratio;
    };
    const Case cases[] = {
        {60, 600, 3, 100, true, 20, 100, 3},  // 20 %: slow
        {63, 600, 3, 100, false, 21, 100, 3},
        {300, 60, 5, 0, true, 100, 20, 0},  // no second counter: ratio 0
        {0, 0, 9, 3, false, 0, 0, 100},     // nothing sent is not slow; ratio capped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.send);
        SetILiveScenario(R"({"quality": {"interval_ms": 100, "send_kbps": )" +
                         std::to_string(c.send) + R"(, "recv_kbps": )" + std::to_string(c.receive) +
                         R"(, "counters": [)" + std::to_string(c.counterA) + ", " +
                         std::to_string(c.counterB) + "]}}");
        Make();
        CapturedOutput output;
        TeacherInRoom("1013");
        ASSERT_TRUE(PumpUntil([&] { return !m_Router.PostedOf(WM_CLIENT_ROOM_QUALITY).empty(); }));
        const std::string log = output.Finish();
        const auto reports = m_Router.PostedOf(WM_CLIENT_ROOM_QUALITY);
        auto* record = reports[0].message->As<platform::RecordPayload<RoomQuality>>();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->value.upload, c.upload);
        EXPECT_EQ(record->value.download, c.download);
        EXPECT_EQ(record->value.cpu, c.ratio);
        const auto slow = LinesWith(log, "network speed is not good!");
        EXPECT_EQ(!slow.empty(), c.slow) << log;
        if (c.slow && c.send == 60) {
            EXPECT_NE(slow[0].find("send(60.00 kbps), recv(300.00 kbps)"), std::string::npos)
                << slow[0];
        }
        DestroyLive();
        m_Router.Clear();
        ClearEvents();
        ResetTencentEngine();
    }
}

TEST_F(LiveMediaTest, RoomDisconnectTellsTheMainWindow) {
    SetILiveScenario(R"({"disconnect": {"at_ms": 200, "code": 1001, "text": "cable"}})");
    Make();
    CapturedOutput output;
    TeacherInRoom("1013");
    ASSERT_TRUE(PumpUntil([&] { return !m_Router.PostedOf(WM_CLIENT_NETWORK_DOWN).empty(); }));
    const std::string log = output.Finish();
    EXPECT_EQ(CountLines(log, "[LiveClient::OnRoomDisconnect:N] in->errorinfo(cable)"), 1);
    // The main window closes camera and microphone.
    EXPECT_FALSE(ILive()->isOpenCamera());
    EXPECT_FALSE(ILive()->isOpenMic());
}

// ---- Cloud recording
// -----------------------------------------------------------------------------

TEST_F(LiveMediaTest, CloudRecordingEvents) {
    SetILiveScenario(R"({"answers": {"start_record": [{"urls": ["http://rec/a/b.mp4",
        "http://rec/c/d.mp4"]}, {"urls": ["plainname.mp4"]}]}})");
    Make();
    TeacherInRoom("1013");
    ClearEvents();
    CapturedOutput output;
    Live().sxbStartRecord("page text");
    ASSERT_TRUE(WaitEvent("StartRec"));
    Live().sxbStopRecord();
    ASSERT_TRUE(WaitEvent("StopRec"));
    Live().sxbStartRecord("");
    Live().sxbStartRecord("");  // the second while the first runs
    Live().sxbStopRecord();
    Live().sxbStopRecord();  // none runs any more
    ASSERT_TRUE(PumpUntil([&] { return Events().size() >= 6; }));
    const std::string log = output.Finish();
    EXPECT_EQ(Events(), (std::vector<std::string>{"StartRec|d.mp4", "StopRec|success",
                                                  "StartRec|plainname.mp4", "StartRec|",
                                                  "StopRec|success", "StopRec|"}));
    EXPECT_EQ(CountLines(log, "[LiveClient::OnStartRecordSuc:N]url(http://rec/a/b.mp4)"), 1);
    EXPECT_EQ(CountLines(log, "[LiveClient::OnStartRecordSuc:N]url(http://rec/c/d.mp4)"), 1);
}

TEST_F(LiveMediaTest, CloudRecordingGoesToTheTencentEngineOnAgoraToo) {
    Make();
    Live().SetManufacturer(L::E_ManuAgora);
    TeacherInRoom("1013");
    EXPECT_EQ(Live().GetManufacturer(), L::E_ManuAgora);
    ClearEvents();
    Live().sxbStartRecord("");
    // The Tencent engine has no room, so it refuses.
    ASSERT_TRUE(WaitEvent("StartRec"));
    EXPECT_EQ(Events(), std::vector<std::string>{"StartRec|"});
    std::ifstream in(Documents() + "/Pelta/txlog/iLiveSDK.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().rfind("startRecordVideo: 1004"), std::string::npos) << text.str();
}

// ---- Device and network tests
// --------------------------------------------------------------------

TEST_F(LiveMediaTest, DeviceTestsAnswerWithTheirLists) {
    SetAgoraScenario(R"({"devices": {
        "cameras": [{"id": "PCI\\VEN_1&DEV_2", "name": "Desk camera"}],
        "mics": [{"id": "mic2", "name": "Quiet mic"}],
        "speakers": [{"id": "spk2", "name": "Room \"speaker\""}], "real": false}})");
    Make();
    struct Case {
        const char* code;
        std::vector<std::string> replies;
        int underTest;
    };
    const Case cases[] = {
        {"1",
         {R"(GetDeviceList|{"type":"Speaker","list":[{"id":"spk2", "name":"Room "speaker""}]})"},
         1},
        {"2", {R"(GetDeviceList|{"type":"Mic","list":[{"id":"mic2", "name":"Quiet mic"}]})"}, 2},
        {"3",
         {R"(GetDeviceList|{"type":"Camera","list":[{"id":"PCI/VEN_1&DEV_2", "name":"Desk camera"}]})"},
         3},
        {"4", {"Test_Network|ok"}, 4},
        {"5", {"Test_Network|ok"}, 5},
        {"6", {}, 6},
        {"0", {}, 0},
        {"abc", {}, 0},
        {"9", {}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        m_Replies.clear();
        CapturedOutput output;
        LiveClient::DetectDevice(c.code, Recorder());
        const std::string log = output.Finish();
        EXPECT_EQ(m_Replies, c.replies);
        EXPECT_EQ(Live().GetDeviceUnderTest(), c.underTest);
        const bool unknown = c.replies.empty() && c.underTest != 6;
        EXPECT_EQ(CountLines(log, "[LiveClient::DetectDevice:N]): unknown device!"),
                  unknown ? 1 : 0)
            << log;
        if (std::string(c.code) == "2") {
            EXPECT_EQ(CountLines(log, "(: TestMic is succ!"), 1) << log;
            EXPECT_TRUE(Live().Agora().IsAudioTestRunning());
        } else {
            // Every command ends the microphone test first.
            EXPECT_FALSE(Live().Agora().IsAudioTestRunning());
        }
    }
}

TEST_F(LiveMediaTest, NetworkTestFailsWithoutTheProbeSite) {
    LiveClient::Setup setup;
    setup.agoraWindows = m_Windows->AgoraWindows();
    setup.windows = m_Windows;
    RoomServiceConfig config = DevServer::Instance().Config();
    config.probeUrl = "http://127.0.0.1:1/";
    setup.roomService = config;
    LiveClient live(std::move(setup));
    gpLiveClient = &live;
    LiveClient::DetectDevice("4", Recorder());
    gpLiveClient = nullptr;
    EXPECT_EQ(m_Replies, std::vector<std::string>{"Test_Network|failed"});
}

TEST_F(LiveMediaTest, NoLiveClientNoDeviceTest) {
    CapturedOutput output;
    LiveClient::DetectDevice("1", Recorder());
    const std::string log = output.Finish();
    EXPECT_TRUE(m_Replies.empty());
    EXPECT_EQ(CountLines(log, "[LiveClient::DetectDevice:N]): gpLiveClient is NULL!"), 1);
    EXPECT_EQ(CountLines(log, ">>[LiveClient::DetectDevice:N]device(Speaker)"), 1);
}

TEST_F(LiveMediaTest, CameraTestPlacesItsPreviewInTheDeviceTestWindow) {
    Make();
    const Handle testWindow = m_Windows->At(3);
    Live().SetDeviceTestWindowProvider([testWindow] { return testWindow; });
    LiveClient::DetectDevice("3", Recorder());
    // The preview goes into the fallback window, placed in the device-test window.
    EXPECT_EQ(Live().Agora().GetPreviewTarget(), Live().Agora().GetFallbackWindow());
    Live().MoveCameraWindow(10, 20, 300, 200);
    EXPECT_EQ(m_Windows->LastMove(),
              std::to_string(Live().Agora().GetFallbackWindow()) + ":10,20,300,200");
    Live().StopDeviceTests();
    EXPECT_EQ(Live().GetDeviceUnderTest(), 6);
}

TEST_F(LiveMediaTest, TestSoundAndVolume) {
    Make();
    EXPECT_TRUE(Live().PlayTestSound(""));
    EXPECT_TRUE(Live().Agora().Speaker().IsPlaying());
    Live().StopTestSound();
    EXPECT_FALSE(Live().Agora().Speaker().IsPlaying());
    CapturedOutput output;
    EXPECT_FALSE(Live().PlayTestSound("missing.wav"));
    // Tencent without an open player.
    EXPECT_FALSE(Live().SetVolume(50));
    const std::string log = output.Finish();
    EXPECT_EQ(CountLines(log, "): PlayAudio(missing.wav) was failed!"), 1) << log;
    EXPECT_EQ(CountLines(log, "<<[LiveClient::SetVolume:N] failed"), 1) << log;
    TeacherInRoom("1013");
    EXPECT_TRUE(Live().SetVolume(50));
    // Agora: the playback volume of the audio device manager.
    Live().SetManufacturer(L::E_ManuAgora);
    Live().SetSwitchManufacturerSucc();
    EXPECT_TRUE(Live().SetVolume(80));
}

}  // namespace
}  // namespace livetest
