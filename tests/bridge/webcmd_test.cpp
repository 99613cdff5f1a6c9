// The dispatcher: the command table and the lookup.
#include "client/bridge/WebCmd.h"

#include <gtest/gtest.h>

#include <set>

#include "BridgeFixture.h"
#include "client/shell/AppMessages.h"

using namespace bridgetest;

namespace {

// Each test here gets the fixture's recording frame and the posted-message and log helpers that
// Run, Posts and NewLog read from.
class DispatcherTest : public BridgeTest {};

// The expected names form a set, so order does not matter. Any command added, dropped or respelled
// in the table fails the comparison at the end.
TEST_F(DispatcherTest, TableHoldsThe48CommandsOfThePages) {
    const std::set<std::string> expected = {
        "SetTitleMsg",
        "StartRec",
        "StopRec",
        "UploadFile",
        "SetLeftTitleMsg",
        "GetSDKVersion",
        "GetClientVersion",
        "ShowCamera",
        "HideCamera",
        "ShowFloatCamera",
        "HideFloatCamera",
        "SetButtons",
        "LogIn",
        "LogOut",
        "CreateRoom",
        "EnterRoom",
        "ExitRoom",
        "SetFloatUsers",
        "SetOtherUsers",
        "SetRole",
        "MoveTopmost",
        "GetSavedUser",
        "SetSavedUser",
        "OpenMic",
        "CloseMic",
        "getttroominfo",
        "WriteLog",
        "RunSystemCmd",
        "writingPad",
        "setpadcanvas",
        "ReloadUrl",
        "GetMac",
        "setserver",
        "SetCameraRect",
        "HideLocalVideo",
        "DetectDeviceType",
        "SetDetectionResult",
        "PlayMusic",
        "StopMusic",
        "GetRecordPath",
        "SelectRecordPath",
        "SaveRecordPath",
        "QuitApp",
        "CreateWindow",
        "CloseWindow",
        "SaveChiocedDevice",
        "SetVolume",
        "IsFirstRun",
    };
    // A name written twice in the list would fold into one set entry and quietly lower the count.
    // This check catches that.
    ASSERT_EQ(expected.size(), 48u);
    std::set<std::string> registered;
    for (const auto& [name, handler] : MY::CWebCmd::Table()) {
        // EntryWithoutHandlerIsLoggedAndNotRun registers this name with no handler. It may still
        // be in the table if that test ran earlier, so it is skipped here.
        if (name == "NullEntryForTest") continue;  // added by the test below
        registered.insert(name);
        // Every registered name must carry a callable handler, not just a name.
        EXPECT_TRUE(static_cast<bool>(handler)) << name;
    }
    EXPECT_EQ(registered, expected);

    // Registering again changes nothing: the first handler of a name stays.
    MY::CWebCmd::RegisterCommands();
    // Register returns false for a name that is already taken. Running LogOut must still give
    // exactly one post, which shows the original handler ran and not the empty lambda.
    EXPECT_FALSE(MY::CWebCmd::Register("LogOut", [](bridge::FrameRef, const std::string&) {}));
    ASSERT_TRUE(Run("LogOut", ""));
    EXPECT_EQ(Posts().size(), 1u);
}

TEST_F(DispatcherTest, LookupIsExactAndUnknownCommandsAreLogged) {
    // NewLog is called first so that the next NewLog holds only the lines written by this Run.
    NewLog();
    EXPECT_TRUE(Run("LogOut", ""));
    auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].target, kMainWindow);
    EXPECT_EQ(posts[0].message.id, WM_CLIENT_LOGOUT);
    std::string log = NewLog();
    EXPECT_NE(log.find("[MY::CWebCmd::Process:"), std::string::npos) << log;
    EXPECT_NE(log.find("]cmd[LogOut], param[]\n"), std::string::npos) << log;

    // None of these names match: case variants, names with a blank around them, "SetServer"
    // against the registered "setserver", and the empty name. So the lookup neither folds case nor
    // trims. Each miss is still logged with its cmd and param before the "Can't find" line, and it
    // posts nothing and sends no script.
    for (const std::string name : {"logout", "LOGOUT", " LogOut", "LogOut ", "SetServer", ""}) {
        SCOPED_TRACE("[" + name + "]");
        EXPECT_FALSE(Run(name, "x"));
        log = NewLog();
        EXPECT_NE(log.find("]cmd[" + name + "], param[x]\n"), std::string::npos) << log;
        EXPECT_NE(log.find("]): Can't find cmd(" + name + ")\n"), std::string::npos) << log;
        EXPECT_TRUE(Posts().empty());
        EXPECT_TRUE(frame->Scripts().empty());
    }
}

TEST_F(DispatcherTest, EntryWithoutHandlerIsLoggedAndNotRun) {
    // A null handler is accepted into the table. The lookup then finds the name, logs "response is
    // null" instead of "Can't find", and reports failure.
    MY::CWebCmd::Register("NullEntryForTest", nullptr);
    NewLog();
    EXPECT_FALSE(Run("NullEntryForTest", ""));
    const std::string log = NewLog();
    EXPECT_NE(log.find("]): cmd's(NullEntryForTest) response is null\n"), std::string::npos) << log;
}

TEST_F(DispatcherTest, HandlerHoldsTheFrameOnlyForTheCall) {
    // The answer goes to the sending frame; no reference stays behind in the bridge.
    ASSERT_TRUE(Run("QuitApp", ""));
    // QuitApp answers with one script to the sending frame. Once the test's own pointer is reset,
    // the weak pointer expires, which shows the dispatcher kept no copy of the frame.
    std::weak_ptr<RecordingFrame> weak = frame;
    EXPECT_EQ(frame->Scripts().size(), 1u);
    frame.reset();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
