// The device managers against an engine that writes down its calls: lists and their JSON text,
// selection of the saved device, recording and playback with their parameters.
#include <gtest/gtest.h>

#include "AgoraTestSupport.h"
#include "DeviceManagers.h"
#include "FakeAgoraEngine.h"
#include "common/Settings.h"

using agoratest::FakeAgoraEngine;
using agoratest::FakeDevice;
using agoratest::TestFolder;

// Table of camera lists and their JSON: collection order, the saved camera moved to the front, a
// saved id with no device, text passed through unchanged, and devices with an empty id or name
// dropped.
TEST(AgoraDevices, ListsAndJsonTable) {
    struct Case {
        const char* name;
        std::vector<FakeDevice> cameras;
        std::string saved;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"two cameras in collection order",
         {{"A", "N1"}, {"B", "N2"}},
         "",
         R"({"type":"Camera","list":[{"id":"A", "name":"N1"},{"id":"B", "name":"N2"}]})"},
        {"no camera", {}, "", R"({"type":"Camera","list":[]})"},
        {"the saved camera first although listed last",
         {{"A", "N1"}, {"B", "N2"}, {"C", "N3"}},
         "C",
         R"({"type":"Camera","list":[{"id":"C", "name":"N3"},{"id":"A", "name":"N1"},{"id":"B", "name":"N2"}]})"},
        {"a saved id that no device has changes nothing",
         {{"A", "N1"}, {"B", "N2"}},
         "Z",
         R"({"type":"Camera","list":[{"id":"A", "name":"N1"},{"id":"B", "name":"N2"}]})"},
        {"names and ids go in unchanged, quotes and backslashes too",
         {{R"(USB\VID_046D&PID_0825\5&1)", R"(Logi "C270" HD)"}},
         "",
         R"({"type":"Camera","list":[{"id":"USB\VID_046D&PID_0825\5&1", "name":"Logi "C270" HD"}]})"},
        {"a device without id or name is left out",
         {{"", "No id"}, {"X", ""}, {"Y", "Kept"}},
         "",
         R"({"type":"Camera","list":[{"id":"Y", "name":"Kept"}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, before any saved choice is written, so each case starts from
        // its own folder.
        TestFolder folder;
        // Only cases with a saved id write one; the rest run with nothing saved.
        if (!c.saved.empty()) ASSERT_TRUE(WriteExecuteInfo("Camera", c.saved));
        FakeAgoraEngine engine;
        engine.cameras = c.cameras;
        CCameraManager camera;
        EXPECT_TRUE(camera.Init(&engine));
        EXPECT_EQ(camera.GetDevicesJson(), c.json);
    }
}

// Three managers on one engine each list only their own kind, and the saved mic and speaker
// choices reorder only their own lists.
TEST(AgoraDevices, EachManagerListsItsOwnKind) {
    TestFolder folder;
    ASSERT_TRUE(WriteExecuteInfo("Mic", "m2"));
    ASSERT_TRUE(WriteExecuteInfo("Speaker", "s1"));
    FakeAgoraEngine engine;
    engine.cameras = {{"c1", "Cam"}};
    engine.mics = {{"m1", "Mic one"}, {"m2", "Mic two"}};
    engine.speakers = {{"s1", "Speaker one"}};
    CCameraManager camera;
    CMicManager mic;
    CSpeakerManager speaker;
    camera.Init(&engine);
    mic.Init(&engine);
    speaker.Init(&engine);
    EXPECT_EQ(camera.GetDevicesJson(), R"({"type":"Camera","list":[{"id":"c1", "name":"Cam"}]})");
    // m2 is saved, so it comes first although the engine lists m1 first.
    EXPECT_EQ(
        mic.GetDevicesJson(),
        R"({"type":"Mic","list":[{"id":"m2", "name":"Mic two"},{"id":"m1", "name":"Mic one"}]})");
    EXPECT_EQ(speaker.GetDevicesJson(),
              R"({"type":"Speaker","list":[{"id":"s1", "name":"Speaker one"}]})");

    // Without an audio device manager the audio lists are empty.
    FakeAgoraEngine bare;
    // queryInterface now refuses the audio device manager, so Init fails and every later audio
    // call must fail too.
    bare.noAudioManager = true;
    CMicManager noMic;
    EXPECT_FALSE(noMic.Init(&bare));
    EXPECT_EQ(noMic.GetDevicesJson(), R"({"type":"Mic","list":[]})");
    EXPECT_FALSE(noMic.SelectDevice("m1"));
    EXPECT_FALSE(noMic.StartRecord("./res/audio/test.wav"));
}

// How SelectDevice weighs the requested id against the saved one, checked by the exact calls that
// reach the engine.
TEST(AgoraDevices, SelectDeviceTable) {
    struct Case {
        const char* name;
        std::string saved;
        std::string requested;
        bool result;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"nothing asked for and nothing saved selects nothing", "", "", false, {}},
        {"an empty id means the saved one", "s2", "", true, {"speakers.setDevice(s2)"}},
        {"an id given wins over the saved one", "s2", "s1", true, {"speakers.setDevice(s1)"}},
        {"an unknown id changes nothing", "", "s9", false, {}},
        {"a saved device that is gone changes nothing", "s9", "", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        if (!c.saved.empty()) ASSERT_TRUE(WriteExecuteInfo("Speaker", c.saved));
        FakeAgoraEngine engine;
        engine.speakers = {{"s1", "One"}, {"s2", "Two"}};
        CSpeakerManager speaker;
        speaker.Init(&engine);
        // Init records calls of its own; clearing here leaves only those made by SelectDevice.
        engine.ClearCalls();
        EXPECT_EQ(speaker.SelectDevice(c.requested), c.result);
        // An empty expected list also shows that a failed selection never reached the collection's
        // setDevice, which records even unknown ids.
        EXPECT_EQ(engine.Calls(), c.calls);
    }
}

// Recording as the engine sees it: volume, the volume indication switched on and off, and the
// start and stop parameters with the converted path.
TEST(AgoraDevices, RecordWithItsParameters) {
    TestFolder folder;
    FakeAgoraEngine engine;
    engine.mics = {{"m1", "Mic"}};
    CMicManager mic;
    mic.Init(&engine);
    // Init already sets the recording volume; StartRecord sets it again, as the list below shows.
    EXPECT_TRUE(engine.Called("setRecordingDeviceVolume(230)"));
    engine.ClearCalls();

    EXPECT_TRUE(mic.StartRecord("./res/audio/test.wav"));
    EXPECT_TRUE(mic.IsRecording());
    // The file path reaches start_recording only after convertPath, hence the "/converted/" prefix
    // that the fake adds.
    EXPECT_EQ(
        engine.Calls(),
        (std::vector<std::string>{
            "setRecordingDeviceVolume(230)",
            R"(setObject(che.audio.volume_indication,{"interval":30,"smooth":0}))",
            R"(setObject(che.audio.start_recording,{"filePath":"/converted/./res/audio/test.wav","quality":2}))"}));

    // A second start finishes the first recording before it begins.
    engine.ClearCalls();
    // The C++ escape puts a bare quote in this file name; the expected JSON below holds it escaped
    // as \" inside filePath.
    EXPECT_TRUE(mic.StartRecord("./res/audio/b\"c.wav"));
    const auto calls = engine.Calls();
    // Only the first and last calls are pinned; what comes between is not checked.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "setBool(che.audio.stop_recording,true)");
    EXPECT_EQ(
        calls.back(),
        R"(setObject(che.audio.start_recording,{"filePath":"/converted/./res/audio/b\"c.wav","quality":2}))");

    engine.ClearCalls();
    mic.StopRecord();
    EXPECT_FALSE(mic.IsRecording());
    EXPECT_EQ(engine.Calls(),
              (std::vector<std::string>{
                  "setBool(che.audio.stop_recording,true)",
                  R"(setObject(che.audio.volume_indication,{"interval":0,"smooth":0}))"}));
    engine.ClearCalls();
    // A second stop, with nothing recording, must send nothing.
    mic.StopRecord();
    EXPECT_TRUE(engine.Calls().empty()) << "nothing records";

    // With path conversion failing, StartRecord fails before any start_recording object is sent.
    engine.failConvertPath = true;
    EXPECT_FALSE(mic.StartRecord("./res/audio/test.wav"));
    EXPECT_FALSE(mic.IsRecording());
    EXPECT_TRUE(engine.CallsStarting("setObject(che.audio.start_recording").empty());
}

// Playback test as the engine sees it: the volume is set before starting and the volume indication
// is switched on after; Stop undoes both in reverse and then sets another playback volume.
TEST(AgoraDevices, PlayAndStopWithTheirVolumes) {
    TestFolder folder;
    FakeAgoraEngine engine;
    engine.speakers = {{"s1", "Speaker"}};
    CSpeakerManager speaker;
    speaker.Init(&engine);
    engine.ClearCalls();

    // Stopping a test that does not play sends nothing to the engine.
    speaker.Stop();
    // Nothing is playing yet, so Stop must not call the engine at all.
    EXPECT_TRUE(engine.Calls().empty());

    EXPECT_TRUE(speaker.Play("./res/audio/tips.wav"));
    EXPECT_TRUE(speaker.IsPlaying());
    EXPECT_EQ(engine.Calls(),
              (std::vector<std::string>{
                  "setPlaybackDeviceVolume(230)", "startPlaybackDeviceTest(./res/audio/tips.wav)",
                  R"(setObject(che.audio.volume_indication,{"interval":20,"smooth":0}))"}));

    engine.ClearCalls();
    speaker.Stop();
    EXPECT_FALSE(speaker.IsPlaying());
    EXPECT_EQ(engine.Calls(),
              (std::vector<std::string>{
                  "stopPlaybackDeviceTest",
                  R"(setObject(che.audio.volume_indication,{"interval":0,"smooth":0}))",
                  "setPlaybackDeviceVolume(153)"}));
}

// A failing Play still stops the running test first and reports on stdout; afterwards nothing
// counts as playing, so Stop sends nothing.
TEST(AgoraDevices, PlayStopsARunningTestEvenWhenTheNewOneFails) {
    TestFolder folder;
    FakeAgoraEngine engine;
    CSpeakerManager speaker;
    speaker.Init(&engine);
    ASSERT_TRUE(speaker.Play("a.wav"));
    engine.ClearCalls();
    // From here startPlaybackDeviceTest answers an error.
    engine.playbackResult = -agora::rtc::ERR_INVALID_ARGUMENT;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(speaker.Play("missing.wav"));
    const std::string out = testing::internal::GetCapturedStdout();
    // Only the start and end of the message are checked; the text between them is left free.
    EXPECT_NE(out.find("[CSpeakerManager::Play:"), std::string::npos) << out;
    EXPECT_NE(out.find("]): failed!\n"), std::string::npos) << out;
    const auto calls = engine.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "stopPlaybackDeviceTest") << "the old test is not left playing";
    EXPECT_FALSE(speaker.IsPlaying());
    engine.ClearCalls();
    speaker.Stop();
    EXPECT_TRUE(engine.Calls().empty());
}

// StartPreview selects the saved camera, sets up the local canvas and starts; a failed start
// leaves nothing previewing; Close stops a running preview, then releases the collection and then
// the manager.
TEST(AgoraDevices, CameraPreview) {
    TestFolder folder;
    ASSERT_TRUE(WriteExecuteInfo("Camera", "c2"));
    FakeAgoraEngine engine;
    engine.cameras = {{"c1", "One"}, {"c2", "Two"}};
    CCameraManager camera;
    camera.Init(&engine);
    engine.ClearCalls();
    EXPECT_TRUE(camera.StartPreview(77));
    EXPECT_EQ(engine.Calls(),
              (std::vector<std::string>{"cameras.setDevice(c2)", "setupLocalVideo(77,1,0)",
                                        "startPreview"}));
    EXPECT_TRUE(camera.IsPreviewing());

    // startPreview now fails, and StartPreview must pass the failure on.
    engine.startPreviewResult = -agora::rtc::ERR_NO_DEVICE;
    EXPECT_FALSE(camera.StartPreview(78));
    EXPECT_FALSE(camera.IsPreviewing());

    // Teardown: a running preview is stopped, then the interfaces are released.
    engine.startPreviewResult = 0;
    camera.StartPreview(79);
    engine.ClearCalls();
    testing::internal::CaptureStdout();
    camera.Close();
    // Close prints exactly this line when stopPreview succeeds.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "(: stopPreview is succ!\n");
    EXPECT_EQ(engine.Calls(),
              (std::vector<std::string>{"stopPreview", "cameras.release", "videoManager.release"}));
    // After Close the manager holds no devices, so its list is empty.
    EXPECT_EQ(camera.GetDevicesJson(), R"({"type":"Camera","list":[]})");
}
