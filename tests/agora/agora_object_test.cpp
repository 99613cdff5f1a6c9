// CAgoraObject without a display: the video slots and the window pool, the join branches, the
// mute helpers, the preview and the face tip, checked against windows and an engine that write
// down what is done to them; and the object without any engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "AgoraLibrary.h"
#include "AgoraObject.h"
#include "AgoraTestSupport.h"
#include "FakeAgoraEngine.h"
#include "common/Settings.h"

using agoratest::FakeAgoraEngine;
using agoratest::FakeWindows;
using agoratest::TestFolder;
using Handle = platform::WindowHandle;

namespace {

// The main window's four video windows, top to bottom.
constexpr Handle kW0 = 101, kW1 = 102, kW2 = 103, kW3 = 104;

// Builds a CAgoraObject over fake windows and the fake engine. Four video windows are registered
// at tops 28, 212, 396 and 580. The calls and window actions made during construction are cleared,
// so each case sees only its own.
struct Fixture {
    TestFolder folder;
    FakeAgoraEngine engine;
    FakeWindows* windows = nullptr;  // owned by the object
    std::unique_ptr<CAgoraObject> object;

    // configure runs before the object is built, so engine settings such as the camera list are in
    // place during construction.
    explicit Fixture(const std::function<void(FakeAgoraEngine&)>& configure = nullptr) {
        if (configure) configure(engine);
        auto w = std::make_unique<FakeWindows>();
        windows = w.get();
        windows->AddWindow(kW0, 28);
        windows->AddWindow(kW1, 212);
        windows->AddWindow(kW2, 396);
        windows->AddWindow(kW3, 580);
        // The factory hands out whatever engine is set here, so it must be set before the object
        // is constructed.
        agoratest::SetFakeEngine(&engine);
        object = std::make_unique<CAgoraObject>(std::move(w), &agoratest::CreateFakeEngine);
        // Slots follow this order: slot 0 gets kW0, slot 1 gets kW1 and so on, as SlotWindows
        // shows right after a setup.
        object->SetVideoWindows({kW0, kW1, kW2, kW3});
        engine.ClearCalls();
        windows->actions.clear();
    }
    // The object is destroyed first so its teardown calls still reach the engine; only then is the
    // factory's engine cleared.
    ~Fixture() {
        object.reset();
        agoratest::SetFakeEngine(nullptr);
    }
    // Each slot's uid in slot order, so whole slot tables compare in one expectation.
    std::vector<int> Uids() const {
        std::vector<int> out;
        for (const auto& s : object->Slots()) out.push_back(s.uid);
        return out;
    }
    std::vector<Handle> SlotWindows() const {
        std::vector<Handle> out;
        for (const auto& s : object->Slots()) out.push_back(s.window);
        return out;
    }
};

// Whether `calls` holds `expected` in this order (other calls may come between).
bool InOrder(const std::vector<std::string>& calls, const std::vector<std::string>& expected) {
    // Greedy subsequence match: each call advances at most one expected entry. With calls a, x, b,
    // the list a, b matches but b, a does not.
    size_t at = 0;
    for (const std::string& c : calls) {
        if (at < expected.size() && c == expected[at]) ++at;
    }
    return at == expected.size();
}

// Joins calls one per line for failure messages.
std::string Join(const std::vector<std::string>& calls) {
    std::string out;
    for (const std::string& c : calls) out += c + "\n";
    return out;
}

}  // namespace

// ---- slots -----------------------------------------------------------------------------------

TEST(AgoraSlots, AssignSlotTable) {
    // Slots hold uid 0 after SetVideoWindows and -1 after ResetVideoSlots. Remote uids are placed
    // from slot 1 onward in index order. A uid already held keeps its slot. With no free slot
    // left, a fifth slot is appended.
    struct Case {
        const char* name;
        std::function<void(CAgoraObject&)> steps;
        std::vector<int> uids;  // slot uids afterwards
    };
    const std::vector<Case> cases = {
        {"a remote uid never takes the first slot",
         [](CAgoraObject& o) { o.AssignSlot(7); },
         {0, 7, 0, 0}},
        {"the same uid keeps its slot",
         [](CAgoraObject& o) {
             o.AssignSlot(7);
             o.AssignSlot(8);
             o.AssignSlot(7);
         },
         {0, 7, 8, 0}},
        {"the first slot holding the uid is given back to it",
         [](CAgoraObject& o) {
             o.SetupLocalVideo(5);
             o.AssignSlot(5);
         },
         {5, 0, 0, 0}},
        {"a free first slot stays out of reach after a reset",
         [](CAgoraObject& o) {
             o.ResetVideoSlots();
             o.AssignSlot(9);
         },
         {-1, 9, -1, -1}},
        {"no free slot appends one without a window",
         [](CAgoraObject& o) {
             o.AssignSlot(1);
             o.AssignSlot(2);
             o.AssignSlot(3);
             o.AssignSlot(4);
         },
         {0, 1, 2, 3, 4}},
        {"a removed uid frees its slot for the next one",
         [](CAgoraObject& o) {
             o.AssignSlot(1);
             o.AssignSlot(2);
             o.RemoveRemoteVideo(1);
             o.AssignSlot(3);
         },
         {0, 3, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.steps(*f.object);
        EXPECT_EQ(f.Uids(), c.uids);
        const auto& slots = f.object->Slots();
        // In every case, slot 0 is never both free and holding a positive uid.
        EXPECT_FALSE(slots[0].free && slots[0].uid > 0);
        // An appended slot has no window and is neither free nor local.
        if (slots.size() > 4) {
            EXPECT_EQ(slots[4].window, 0u);
            EXPECT_FALSE(slots[4].free);
            EXPECT_FALSE(slots[4].local);
        }
    }
}

// A remote uid gets a window from the pool of hidden windows: the one with the smallest top, or
// the earlier registered on a tie. A negative top compares as a huge number, so with -50 and 700
// hidden, kW2 at 700 wins. When every window is visible, no window is chosen.
TEST(AgoraSlots, PoolChoiceTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, bool>> windows;  // top, visible for kW0..kW3
        Handle chosen;
    };
    const std::vector<Case> cases = {
        {"the hidden window highest on the screen",
         {{28, true}, {212, false}, {396, false}, {580, false}},
         kW1},
        {"the order of registration does not matter, the top does",
         {{28, true}, {600, false}, {396, false}, {100, false}},
         kW3},
        {"the first of two at the same height",
         {{28, true}, {300, false}, {300, false}, {500, false}},
         kW1},
        {"a window above the screen compares as a huge number",
         {{28, true}, {-50, false}, {700, false}, {800, true}},
         kW2},
        {"a hidden first window is in the pool too",
         {{28, false}, {212, false}, {396, false}, {580, false}},
         kW0},
        {"every window visible: no window", {{28, true}, {212, true}, {396, true}, {580, true}}, 0},
    };
    const Handle handles[] = {kW0, kW1, kW2, kW3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        for (int i = 0; i < 4; ++i) {
            f.windows->windows[handles[i]].top = c.windows[i].first;
            f.windows->windows[handles[i]].visible = c.windows[i].second;
        }
        // SetupRemoteVideo succeeds even when no window is free. The expected engine call carries
        // the chosen handle, which is 0 in that case.
        EXPECT_TRUE(f.object->SetupRemoteVideo(2001));
        const int index = 1;  // the first slot a remote uid can take
        EXPECT_EQ(f.object->Slots()[index].uid, 2001);
        EXPECT_EQ(f.object->Slots()[index].window, c.chosen);
        const std::string canvas = "setupRemoteVideo(" + std::to_string(c.chosen) + ",2,2001)";
        EXPECT_TRUE(f.engine.Called(canvas)) << Join(f.engine.Calls());
        // A chosen window is shown.
        if (c.chosen) EXPECT_TRUE(f.windows->IsVisible(c.chosen));
    }
}

// With kW0 visible, the first setup puts kW1, the highest hidden window, into slot 1 and shows it.
// Moving kW3 to top 100 then makes it the highest hidden window for the second setup, since kW1 is
// now visible.
TEST(AgoraSlots, UidSetUpTwiceKeepsOneSlotAndChoosesAgain) {
    Fixture f;
    f.windows->windows[kW0].visible = true;  // the local picture
    ASSERT_TRUE(f.object->SetupRemoteVideo(2001));
    EXPECT_EQ(f.SlotWindows(), (std::vector<Handle>{kW0, kW1, kW2, kW3}));
    // The main window rearranged its column: kW3 moved to the top of the hidden ones.
    f.windows->windows[kW3].top = 100;
    f.engine.ClearCalls();
    // Setting up the same uid again keeps a single slot but picks a window anew.
    ASSERT_TRUE(f.object->SetupRemoteVideo(2001));

    int holding = 0;
    for (const auto& s : f.object->Slots()) holding += s.uid == 2001;
    EXPECT_EQ(holding, 1);
    EXPECT_EQ(f.object->Slots()[1].uid, 2001);
    EXPECT_EQ(f.object->Slots()[1].window, kW3);
    EXPECT_FALSE(f.windows->IsVisible(kW1)) << "the old window is hidden";
    EXPECT_TRUE(f.windows->IsVisible(kW3));
    // The old canvas was detached before the new one was set.
    EXPECT_EQ(f.engine.Calls(), (std::vector<std::string>{"setupRemoteVideo(0,1,2001)",
                                                          "setupRemoteVideo(104,2,2001)"}));
    // kW3 was also the window of the fourth slot: that slot lets go of it.
    EXPECT_EQ(f.object->Slots()[3].window, 0u);
}

// SetupLocalVideo puts the uid into slot 0 as local, shows kW0 and updates it once.
// CloseLocalVideo undoes that with a detaching setupLocalVideo(0,2,0) and leaves remote slots
// alone.
TEST(AgoraSlots, LocalVideoAndReset) {
    Fixture f;
    EXPECT_TRUE(f.object->SetupLocalVideo(42));
    EXPECT_EQ(f.object->Slots()[0].uid, 42);
    EXPECT_TRUE(f.object->Slots()[0].local);
    EXPECT_FALSE(f.object->Slots()[0].free);
    EXPECT_EQ(f.object->CurrentLocal().uid, 42);
    EXPECT_EQ(f.object->CurrentLocal().window, kW0);
    EXPECT_TRUE(f.windows->IsVisible(kW0));
    EXPECT_EQ(f.windows->windows[kW0].updates, 1);

    f.object->SetupRemoteVideo(7);
    f.object->CloseLocalVideo();
    EXPECT_FALSE(f.windows->IsVisible(kW0));
    // A closed local slot holds -1 and is free, like a reset slot.
    EXPECT_EQ(f.object->Slots()[0].uid, -1);
    EXPECT_TRUE(f.object->Slots()[0].free);
    EXPECT_EQ(f.object->CurrentLocal().uid, -1);
    EXPECT_TRUE(f.engine.Called("setupLocalVideo(0,2,0)"));
    EXPECT_EQ(f.object->Slots()[1].uid, 7) << "remote pictures stay";

    // Closing again finds no local picture and does nothing, even though free slots hold -1.
    f.engine.ClearCalls();
    f.windows->actions.clear();
    // Finding no local slot, the second close makes no engine call and no window action.
    f.object->CloseLocalVideo();
    EXPECT_TRUE(f.engine.Calls().empty());
    EXPECT_TRUE(f.windows->actions.empty());

    // A reset leaves all four slots free with uid -1 and every window hidden.
    f.object->ResetVideoSlots();
    EXPECT_EQ(f.Uids(), (std::vector<int>{-1, -1, -1, -1}));
    for (const auto& s : f.object->Slots()) {
        EXPECT_TRUE(s.free);
        EXPECT_FALSE(f.windows->IsVisible(s.window));
    }
}

// ---- without an engine -------------------------------------------------------------------------

TEST(AgoraNoEngine, NothingNeedingTheEngineWorks) {
    // There are two ways to be without an engine: point the library folder at an empty test folder
    // so no library is found, or use a factory whose engine is null. Either way the object still
    // builds and answers each call below without an engine.
    struct Source {
        const char* name;
        bool missingLibrary;  // else: the factory answers null
    };
    for (const Source& source : {Source{"no library", true}, Source{"null factory", false}}) {
        SCOPED_TRACE(source.name);
        TestFolder folder;
        auto w = std::make_unique<FakeWindows>();
        FakeWindows* windows = w.get();
        windows->AddWindow(kW0, 28);
        std::unique_ptr<CAgoraObject> object;
        if (source.missingLibrary) {
            // The library folder override is only needed during construction, so it is cleared
            // straight after.
            agora_client::SetAgoraLibraryFolderForTesting(folder.Root());
            object = std::make_unique<CAgoraObject>(std::move(w));
            agora_client::SetAgoraLibraryFolderForTesting("");
        } else {
            agoratest::SetFakeEngine(nullptr);
            object = std::make_unique<CAgoraObject>(std::move(w), &agoratest::CreateFakeEngine);
        }
        object->AddVideoWindow(kW0);
        EXPECT_FALSE(object->HasEngine());
        EXPECT_NE(object->GetFallbackWindow(), 0u) << "the fallback window is made anyway";
        EXPECT_TRUE(windows->Exists(object->GetFallbackWindow()));
        // Actions from construction are cleared so the join below can be shown to touch no window.
        windows->actions.clear();

        EXPECT_FALSE(object->JoinChannel("1234"));
        EXPECT_TRUE(windows->actions.empty()) << "no window is touched";
        // -7 is the same value the mute helpers return when the engine offers no parameter
        // interface.
        EXPECT_EQ(object->MuteLocalAudio(true), -7);
        EXPECT_EQ(object->MuteLocalVideo(true), -7);
        EXPECT_FALSE(object->IsAudioMuted());
        EXPECT_FALSE(object->OpenLocalVideo());
        EXPECT_FALSE(object->SetLogFile(""));
        EXPECT_FALSE(object->AttachPreview(0, 0));
        EXPECT_FALSE(object->ReselectCamera());
        EXPECT_TRUE(object->GetChannelName().empty());
        // The camera list is still a JSON object, with an empty list.
        EXPECT_EQ(object->Camera().GetDevicesJson(), R"({"type":"Camera","list":[]})");
        EXPECT_FALSE(object->Speaker().Play("./res/audio/tips.wav"));
        EXPECT_FALSE(object->Mic().StartRecord("./res/audio/test.wav"));
    }
}

// ---- engine calls ------------------------------------------------------------------------------

TEST(AgoraEngineCalls, ConstructionAndTeardown) {
    // Construction hands the object's own event handler to the engine. It then initializes the
    // engine, points its log at AgoraSDK.log, sets the recording volume to 230 and enables video,
    // in that order. The /converted/ prefix is the fake engine's path conversion.
    TestFolder folder;
    FakeAgoraEngine engine;
    engine.cameras = {{"CAM1", "Camera one"}};
    agoratest::SetFakeEngine(&engine);
    auto object = std::make_unique<CAgoraObject>(std::make_unique<FakeWindows>(),
                                                 &agoratest::CreateFakeEngine);
    EXPECT_TRUE(object->HasEngine());
    EXPECT_EQ(engine.handler, &object->EventHandler());
    const auto start = engine.Calls();
    EXPECT_TRUE(InOrder(start, {"initialize(5b1e0c7d93a24f6e8d0b4c2a71f9e836)",
                                "setString(rtc.log_file,/converted/./AgoraSDK.log)",
                                "setRecordingDeviceVolume(230)", "enableVideo"}))
        << Join(start);

    // A preview is started so teardown has one to stop; StopPreview makes no engine call when no
    // preview runs.
    object->AttachPreview(0, 0);
    object.reset();
    const auto calls = engine.Calls();
    // Teardown stops the preview, leaves the channel, releases the camera and video managers, and
    // finally releases the engine with false, which must be the very last call.
    EXPECT_TRUE(InOrder(calls, {"stopPreview", "leaveChannel", "cameras.release",
                                "videoManager.release", "release(false)"}))
        << Join(calls);
    EXPECT_EQ(calls.back(), "release(false)");
    EXPECT_TRUE(engine.released);
    agoratest::SetFakeEngine(nullptr);
}

// The log file is the given folder plus AgoraSDK.log. An empty folder means
// Documents/Pelta/Log/Agora/ under the test folder, which gets created.
TEST(AgoraEngineCalls, SetLogFile) {
    Fixture f;
    EXPECT_TRUE(f.object->SetLogFile("/var/tmp/x/"));
    EXPECT_TRUE(f.engine.Called("setString(rtc.log_file,/converted//var/tmp/x/AgoraSDK.log)"));

    EXPECT_TRUE(f.object->SetLogFile(""));
    const std::string folder = f.folder.Path("Documents/Pelta/Log/Agora/");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(f.engine.Called("setString(rtc.log_file,/converted/" + folder + "AgoraSDK.log)"))
        << Join(f.engine.Calls());

    // When path conversion fails, the unconverted path is used and SetLogFile still succeeds.
    f.engine.failConvertPath = true;
    EXPECT_TRUE(f.object->SetLogFile("./logs/"));
    EXPECT_TRUE(f.engine.Called("setString(rtc.log_file,./logs/AgoraSDK.log)"));
}

// Each expected list is the full call sequence of one join. A speaker enables and publishes video,
// unmutes both, shows its picture in kW0 and previews before joining. A listener mutes both and
// joins. The audio test mutes both, then unmutes only the sound.
TEST(AgoraEngineCalls, JoinChannelBranches) {
    const std::string unmuteAudio =
        R"(setParameters({"rtc.audio.mute_me":false,"che.audio.mute_me":false}))";
    const std::string muteAudio =
        R"(setParameters({"rtc.audio.mute_me":true,"che.audio.mute_me":true}))";
    const std::string unmuteVideo =
        R"(setParameters({"rtc.video.mute_me":false,"che.video.local.send":true}))";
    const std::string muteVideo =
        R"(setParameters({"rtc.video.mute_me":true,"che.video.local.send":false}))";
    struct Case {
        const char* name;
        int userType;
        bool audioTest;
        std::vector<std::string> calls;
        bool audioMuted, videoMuted, firstWindowShown;
    };
    const std::vector<Case> cases = {
        {"a speaker sends picture and sound",
         1,
         false,
         {"setVideoProfile(20,false)", "enableVideo", "publishLocalVideo", unmuteAudio, unmuteVideo,
          "enableVideo", "setupLocalVideo(101,1,0)", "startPreview", "joinChannel(room-7,0)"},
         false,
         false,
         true},
        {"a listener only receives",
         3,
         false,
         {"setVideoProfile(20,false)", muteAudio, muteVideo, "joinChannel(room-7,0)"},
         true,
         true,
         false},
        {"the audio test sends sound without picture",
         0,
         true,
         {"setVideoProfile(20,false)", muteAudio, muteVideo, unmuteAudio, "joinChannel(room-7,0)"},
         false,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The listener type is set before ClearCalls, so its own calls are not part of the list.
        if (c.userType == 3) f.object->SetUserType(3);
        // kW0 starts visible, so each case shows whether the join leaves the first window shown.
        f.windows->windows[kW0].visible = true;
        f.engine.ClearCalls();
        if (c.audioTest) {
            // The microphone test joins its own channel at once; its next phase is far away.
            f.object->SetMicTestPhaseMsForTesting(1 << 30);
            ASSERT_TRUE(f.object->StartMicTest());
            // The mic test joins on its own schedule, so the test waits until a joinChannel call
            // appears.
            ASSERT_TRUE(
                agoratest::WaitFor([&] { return !f.engine.CallsStarting("joinChannel").empty(); }));
            f.object->StopMicTest();
            // The mic test's join itself is not compared: calls up to the first joinChannel are
            // checked against the expected list minus its last entry.
            std::vector<std::string> beforeJoin;
            for (const auto& call : f.engine.Calls()) {
                if (call.rfind("joinChannel", 0) == 0) break;
                beforeJoin.push_back(call);
            }
            EXPECT_EQ(beforeJoin, std::vector<std::string>(c.calls.begin(), c.calls.end() - 1));
            // The audio test leaves the first window hidden.
            EXPECT_FALSE(f.windows->IsVisible(kW0));
            continue;
        }
        ASSERT_TRUE(f.object->JoinChannel("room-7"));
        EXPECT_EQ(f.engine.Calls(), c.calls);
        EXPECT_EQ(f.object->GetChannelName(), "room-7");
        EXPECT_EQ(f.object->IsAudioMuted(), c.audioMuted);
        EXPECT_EQ(f.object->IsVideoMuted(), c.videoMuted);
        EXPECT_EQ(f.windows->IsVisible(kW0), c.firstWindowShown);
    }
}

// A rejected join returns false and leaves the channel name empty.
TEST(AgoraEngineCalls, FailedJoinKeepsNoChannel) {
    Fixture f;
    f.engine.joinResult = -agora::rtc::ERR_JOIN_CHANNEL_REJECTED;
    EXPECT_FALSE(f.object->JoinChannel("room-8"));
    EXPECT_TRUE(f.object->GetChannelName().empty());
}

// SetUserType applies its settings at once, and every type first sets video profile 20. Type 3
// detaches the local picture and mutes both. Type 2 goes through the speaker steps up to the
// preview. Type 0 only sets the profile.
TEST(AgoraEngineCalls, SetUserTypeTable) {
    struct Case {
        int type;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {3,
         {"setVideoProfile(20,false)", "setupLocalVideo(0,2,0)",
          R"(setParameters({"rtc.audio.mute_me":true,"che.audio.mute_me":true}))",
          R"(setParameters({"rtc.video.mute_me":true,"che.video.local.send":false}))"}},
        {2,
         {"setVideoProfile(20,false)", "enableVideo", "publishLocalVideo",
          R"(setParameters({"rtc.audio.mute_me":false,"che.audio.mute_me":false}))",
          R"(setParameters({"rtc.video.mute_me":false,"che.video.local.send":true}))",
          "enableVideo", "setupLocalVideo(101,1,0)", "startPreview"}},
        {0, {"setVideoProfile(20,false)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Fixture f;
        f.object->SetUserType(c.type);
        EXPECT_EQ(f.object->GetUserType(), c.type);
        EXPECT_EQ(f.engine.Calls(), c.calls);
    }
}

// For the default type, OpenLocalVideo unmutes video with one parameter call. For a listener it
// returns true but calls nothing.
TEST(AgoraEngineCalls, OpenLocalVideo) {
    Fixture f;
    EXPECT_TRUE(f.object->OpenLocalVideo());
    EXPECT_EQ(f.engine.Calls(),
              (std::vector<std::string>{
                  R"(setParameters({"rtc.video.mute_me":false,"che.video.local.send":true}))"}));
    f.object->SetUserType(3);
    f.engine.ClearCalls();
    EXPECT_TRUE(f.object->OpenLocalVideo());
    EXPECT_TRUE(f.engine.Calls().empty()) << "a listener has no picture to open";
}

TEST(AgoraEngineCalls, MuteHelpersWithoutParameterInterface) {
    Fixture f;
    // Without a parameter interface, both mute helpers fail with -7 and the muted state stays
    // false. Once the interface is back, the audio mute returns 0 and the state sticks.
    f.engine.noParameters = true;
    EXPECT_EQ(f.object->MuteLocalAudio(true), -7);
    EXPECT_EQ(f.object->MuteLocalVideo(true), -7);
    EXPECT_FALSE(f.object->IsAudioMuted());
    EXPECT_FALSE(f.object->IsVideoMuted());
    f.engine.noParameters = false;
    EXPECT_EQ(f.object->MuteLocalAudio(true), 0);
    EXPECT_TRUE(f.object->IsAudioMuted());
}

// ---- preview and face tip ---------------------------------------------------------------------

TEST(AgoraPreview, FallbackWindowIntoParentAndBack) {
    // AttachPreview with window 0 uses the fallback window. It places that window inside the given
    // parent and shows it before the engine previews into it.
    Fixture f;
    const Handle fallback = f.object->GetFallbackWindow();
    const Handle testPage = 555;
    f.windows->AddWindow(testPage, 0, true);
    EXPECT_TRUE(f.object->AttachPreview(0, testPage));
    EXPECT_EQ(f.object->GetPreviewTarget(), fallback);
    EXPECT_EQ(f.windows->windows[fallback].parent, testPage);
    EXPECT_TRUE(f.windows->IsVisible(fallback));
    EXPECT_EQ(f.engine.Calls(),
              (std::vector<std::string>{"enableVideo",
                                        "setupLocalVideo(" + std::to_string(fallback) + ",1,0)",
                                        "startPreview"}));
    EXPECT_TRUE(f.object->Camera().IsPreviewing());

    // A face tip is made here so StopPreview can be shown to destroy it.
    f.object->ShowFaceTip("人脸检测正常");
    const Handle tip = f.object->GetFaceTipWindow();
    ASSERT_NE(tip, 0u);
    f.engine.ClearCalls();
    testing::internal::CaptureStdout();
    // StopPreview stops the engine preview, hides the fallback window, detaches it from the
    // parent, destroys the tip and prints one line.
    f.object->StopPreview();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "(: stopPreview is succ!\n");
    EXPECT_EQ(f.engine.Calls(), (std::vector<std::string>{"stopPreview"}));
    EXPECT_FALSE(f.windows->IsVisible(fallback));
    EXPECT_EQ(f.windows->windows[fallback].parent, 0u);
    EXPECT_FALSE(f.windows->Exists(tip)) << "the tip is destroyed";
    EXPECT_EQ(f.object->GetFaceTipWindow(), 0u);
    EXPECT_FALSE(f.object->Camera().IsPreviewing());

    // A second stop has no preview to stop.
    f.engine.ClearCalls();
    testing::internal::CaptureStdout();
    // With no preview running, nothing is printed or called.
    f.object->StopPreview();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(f.engine.Calls().empty());
}

// If the fallback window is gone, AttachPreview fails, raises one message box (recorded by the
// fake windows as one string) and never starts a preview.
TEST(AgoraPreview, FallbackWindowGoneGivesMessageBox) {
    Fixture f;
    f.windows->Destroy(f.object->GetFallbackWindow());
    f.engine.ClearCalls();
    EXPECT_FALSE(f.object->AttachPreview(0, 0));
    EXPECT_EQ(f.windows->boxes, (std::vector<std::string>{"错误！|）：视频窗口无效！"}));
    EXPECT_TRUE(f.engine.CallsStarting("startPreview").empty());
}

// The camera stored by WriteExecuteInfo is applied. Video is disabled, the device set, video
// enabled and the device set again, then the preview is reattached to kW2 (handle 103).
TEST(AgoraPreview, ReselectCamera) {
    Fixture f([](FakeAgoraEngine& e) { e.cameras = {{"CAM1", "one"}, {"CAM2", "two"}}; });
    f.object->AttachPreview(kW2, 0);
    ASSERT_TRUE(WriteExecuteInfo("Camera", "CAM2"));
    f.engine.ClearCalls();
    EXPECT_TRUE(f.object->ReselectCamera());
    EXPECT_EQ(f.engine.Calls(),
              (std::vector<std::string>{"disableVideo", "cameras.setDevice(CAM2)", "enableVideo",
                                        "cameras.setDevice(CAM2)", "setupLocalVideo(103,1,0)",
                                        "startPreview"}));
}

// The tip becomes a child of the preview target, kW1 here, and is shown with the given text.
TEST(AgoraFaceTip, ShownOverThePreviewHiddenForListeners) {
    Fixture f;
    f.object->AttachPreview(kW1, 0);
    EXPECT_TRUE(f.object->ShowFaceTip("光线过暗，请检查"));
    const Handle tip = f.object->GetFaceTipWindow();
    ASSERT_NE(tip, 0u);
    EXPECT_EQ(f.windows->windows[tip].parent, kW1);
    EXPECT_EQ(f.windows->windows[tip].text, "光线过暗，请检查");
    EXPECT_TRUE(f.windows->IsVisible(tip));

    // Attaching the preview again places the tip over the new target, hidden.
    f.object->AttachPreview(kW2, 0);
    // Reattaching the preview moves the tip to the new target and hides it; the next ShowFaceTip
    // reuses the same window.
    EXPECT_EQ(f.windows->windows[tip].parent, kW2);
    EXPECT_FALSE(f.windows->IsVisible(tip));
    EXPECT_TRUE(f.object->ShowFaceTip("人脸检测正常"));
    EXPECT_EQ(f.object->GetFaceTipWindow(), tip) << "one tip";
    EXPECT_TRUE(f.windows->IsVisible(tip));

    // For a listener, ShowFaceTip returns false, hides the tip and leaves its text unchanged.
    f.object->SetUserType(3);
    EXPECT_FALSE(f.object->ShowFaceTip("未检测到人脸"));
    EXPECT_FALSE(f.windows->IsVisible(tip));
    EXPECT_EQ(f.windows->windows[tip].text, "人脸检测正常");
}

TEST(AgoraFaceTip, WithoutPreviewAndWhenCreationFails) {
    Fixture f;
    // With no preview target, the tip is a top-level window.
    EXPECT_TRUE(f.object->ShowFaceTip("未检测到人脸"));
    EXPECT_EQ(f.windows->windows[f.object->GetFaceTipWindow()].parent, 0u) << "top-level";

    Fixture g;
    // failTip makes tip creation fail: ShowFaceTip returns false and raises one warning box.
    g.windows->failTip = true;
    EXPECT_FALSE(g.object->ShowFaceTip("未检测到人脸"));
    EXPECT_EQ(g.windows->boxes, (std::vector<std::string>{"警告|):创建提示窗口失败!"}));
}

TEST(AgoraFaceTip, TextOfEachCode) {
    const std::vector<std::pair<int, std::string>> table = {
        {0, ""},
        {1, "光线过暗，请检查"},
        {2, "光线过亮，请检查"},
        {3, "未检测到人脸"},
        {4, "人脸检测正常"},
        {5, "人脸未居中"},
        {6, ""},
    };
    // Codes 1 to 5 each have their own text; 0 and the out-of-range 6 give an empty string.
    for (const auto& [code, text] : table) EXPECT_EQ(CAgoraObject::FaceTipText(code), text);
}
