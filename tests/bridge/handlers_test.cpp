// The command handlers: what each posts to the main window, what it answers, what it stores.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "BridgeFixture.h"
#include "TitledWindow.h"
#include "client/bridge/WebCmd.h"
#include "client/shell/AppMessages.h"
#include "common/Ini.h"
#include "common/Settings.h"

using namespace bridgetest;
namespace fs = std::filesystem;

namespace {

// Adds two readers on top of BridgeTest: the single post a command made, and a value from the
// ExecuteInfo section of the settings file in this test's work folder.
class HandlerTest : public BridgeTest {
protected:
    // The one message the last command posted; fails the test when there is not exactly one.
    std::optional<RecordingRouter::Posted> OnePost() {
        // Posts() drains the router, so the next call starts from an empty queue.
        auto posts = Posts();
        EXPECT_EQ(posts.size(), 1u);
        if (posts.size() != 1) return std::nullopt;
        EXPECT_EQ(posts[0].target, kMainWindow);
        return std::move(posts[0]);
    }

    // "<missing>" is a default no handler stores, so an absent key is told apart from an empty
    // value.
    std::string ConfigValue(const std::string& key) {
        return IniRead((work / "conf/config.ini").string(), "ExecuteInfo", key, "<missing>", 1024);
    }
};

// One expected post: message id, both words and, when text is set, the string payload it must
// carry; when text is empty, the message must carry no payload at all.
struct PostCase {
    std::string command;
    std::string parameter;
    std::uint32_t id;
    std::intptr_t wParam;
    std::intptr_t lParam;
    std::optional<std::string> text;  // the heap text handed over, if any
};

// Camera commands send wParam 1 for ShowCamera and HideCamera and 0 for the floating variants,
// with lParam 1 to show and 0 to hide; roles, servers and MoveTopmost become small codes in
// wParam, and StopRec ignores its parameter.
TEST_F(HandlerTest, CommandsPostTheirMessageWithExactWordsAndText) {
    // SetButtons reads a leading binary number after blanks and an optional sign, so "101" gives
    // 5, "  -11x1" reads -11 in base 2, that is -3, and "2" has no binary digit and gives 0.
    // CreateRoom adds 13 to the leading decimal number, 0 when there is none, so "1000" sends
    // "1013" and "-20" sends "-7"; an overflowing number is clamped to 9223372036854775807 first.
    // setserver sends 1 only for exactly "agora", 2 for anything else.
    const PostCase cases[] = {
        {"SetTitleMsg", "Pelta网校", WM_CLIENT_SET_TITLE, 0, 0, "Pelta网校"},
        {"SetTitleMsg", "", WM_CLIENT_SET_TITLE, 0, 0, ""},
        {"SetLeftTitleMsg", "第一课 'a'", WM_CLIENT_SET_LEFT_TITLE, 0, 0, "第一课 'a'"},
        {"StartRec", "{\"room\":1}", WM_CLIENT_CLOUD_RECORD, 1, 0, "{\"room\":1}"},
        {"StopRec", "ignored", WM_CLIENT_CLOUD_RECORD, 2, 0, std::nullopt},
        {"ShowCamera", "", WM_CLIENT_SHOW_CAMERA, 1, 1, std::nullopt},
        {"HideCamera", "", WM_CLIENT_SHOW_CAMERA, 1, 0, std::nullopt},
        {"ShowFloatCamera", "", WM_CLIENT_SHOW_CAMERA, 0, 1, std::nullopt},
        {"HideFloatCamera", "", WM_CLIENT_SHOW_CAMERA, 0, 0, std::nullopt},
        {"SetButtons", "101", WM_CLIENT_SET_BUTTONS, 0, 5, std::nullopt},
        {"SetButtons", "1111", WM_CLIENT_SET_BUTTONS, 0, 15, std::nullopt},
        {"SetButtons", "2", WM_CLIENT_SET_BUTTONS, 0, 0, std::nullopt},
        {"SetButtons", "  -11x1", WM_CLIENT_SET_BUTTONS, 0, -3, std::nullopt},
        {"SetButtons", "", WM_CLIENT_SET_BUTTONS, 0, 0, std::nullopt},
        {"LogIn", "teacher_bob&pa&ss", WM_CLIENT_LOGIN, 0, 0, "teacher_bob&pa&ss"},
        {"LogOut", "", WM_CLIENT_LOGOUT, 0, 0, std::nullopt},
        {"CreateRoom", "1000", WM_CLIENT_CREATE_ROOM, 0, 0, "1013"},
        {"CreateRoom", "", WM_CLIENT_CREATE_ROOM, 0, 0, "13"},
        {"CreateRoom", "abc", WM_CLIENT_CREATE_ROOM, 0, 0, "13"},
        {"CreateRoom", " 42rooms", WM_CLIENT_CREATE_ROOM, 0, 0, "55"},
        {"CreateRoom", "-20", WM_CLIENT_CREATE_ROOM, 0, 0, "-7"},
        // No wrap into a negative room at the top of the range.
        {"CreateRoom", "2147483647", WM_CLIENT_CREATE_ROOM, 0, 0, "2147483660"},
        {"CreateRoom", "99999999999999999999", WM_CLIENT_CREATE_ROOM, 0, 0, "9223372036854775807"},
        {"EnterRoom", "1013", WM_CLIENT_ENTER_ROOM, 0, 0, "1013"},
        {"ExitRoom", "", WM_CLIENT_EXIT_ROOM, 0, 0, std::nullopt},
        {"OpenMic", "", WM_CLIENT_OPEN_MIC, 0, 0, std::nullopt},
        {"CloseMic", "", WM_CLIENT_CLOSE_MIC, 0, 0, std::nullopt},
        {"ReloadUrl", "", WM_CLIENT_RELOAD_URL, 0, 0, std::nullopt},
        {"SetRole", "student", WM_CLIENT_SWITCH_USER_TYPE, 1, 0, std::nullopt},
        {"SetRole", "student_novideo", WM_CLIENT_SWITCH_USER_TYPE, 2, 0, std::nullopt},
        {"SetRole", "audience", WM_CLIENT_SWITCH_USER_TYPE, 3, 0, std::nullopt},
        {"MoveTopmost", "true", WM_CLIENT_MOVE_TOPMOST, 1, 0, std::nullopt},
        {"MoveTopmost", "false", WM_CLIENT_MOVE_TOPMOST, 0, 0, std::nullopt},
        {"setserver", "agora", WM_CLIENT_SET_SERVER, 1, 0, std::nullopt},
        {"setserver", "tencent", WM_CLIENT_SET_SERVER, 2, 0, std::nullopt},
        {"setserver", "", WM_CLIENT_SET_SERVER, 2, 0, std::nullopt},
        {"setserver", "Agora", WM_CLIENT_SET_SERVER, 2, 0, std::nullopt},
        {"CreateWindow", "PAGE_TEST", WM_CLIENT_OPEN_TEST_PAGE, 0, 0, std::nullopt},
        {"CloseWindow", "PAGE_TEST", WM_CLIENT_CLOSE_TEST_PAGE, 0, 0, std::nullopt},
        {"CloseWindow", "PAGE_DEVICE", WM_CLIENT_CLOSE_TEST_PAGE, 0, 0, std::nullopt},
    };
    // ASSERT stops at the first command that is rejected or posts nothing, since the checks below
    // would read an empty optional.
    for (const PostCase& c : cases) {
        SCOPED_TRACE(c.command + "?" + c.parameter);
        ASSERT_TRUE(Run(c.command, c.parameter));
        auto post = OnePost();
        ASSERT_TRUE(post.has_value());
        EXPECT_EQ(post->message.id, c.id);
        EXPECT_EQ(post->message.wParam, c.wParam);
        EXPECT_EQ(post->message.lParam, c.lParam);
        // Text() gives the string payload, or null when the message carries none.
        const std::string* text = post->message.Text();
        if (c.text) {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(*text, *c.text);
        } else {
            EXPECT_EQ(post->message.payload, nullptr);
        }
        // Each Run makes a new frame, so this checks only the current command's scripts.
        EXPECT_TRUE(frame->Scripts().empty()) << "these commands never answer";
    }
}

// Every command here is accepted yet leaves no trace: parameters that match no rule (an unknown
// role, upper-case TRUE, a window size with a zero or negative side, a title without Size, a
// device without a colon) and commands that need a live room.
TEST_F(HandlerTest, CommandsWithoutEffectPostNothingAndAnswerNothing) {
    const std::pair<std::string, std::string> cases[] = {
        {"SetRole", "teacher"},
        {"SetRole", ""},
        {"MoveTopmost", "TRUE"},
        {"MoveTopmost", "1"},
        {"SetOtherUsers", "a&b&c"},
        {"SetOtherUsers", ""},
        {"writingPad", "x"},
        {"setpadcanvas", "x"},
        {"GetMac", ""},
        {"CreateWindow", "TitleSize(0,300)http://example.com/"},
        {"CreateWindow", "TitleSize(300,-1)http://example.com/"},
        {"CreateWindow", "Title without size http://example.com/"},
        {"SaveChiocedDevice", "Speaker-without-colon"},
        {"WriteLog", "page text"},
        {"RunSystemCmd", "true"},
        // Served by the live room, which does not exist here.
        {"GetSDKVersion", ""},
        {"SetFloatUsers", ""},
        {"SetSavedUser", "teacher_bob&secret"},
        {"SetSavedUser", "student"},
        {"getttroominfo", ""},
        {"SetCameraRect", "Rect(1,2,3,4)"},
        {"HideLocalVideo", ""},
        {"DetectDeviceType", "1"},
        {"PlayMusic", ""},
        {"StopMusic", ""},
        {"SetVolume", "50"},
    };
    // Run returning true only says the command was accepted; the two checks after it show it had
    // no effect.
    for (const auto& [command, parameter] : cases) {
        SCOPED_TRACE(command + "?" + parameter);
        EXPECT_TRUE(Run(command, parameter));
        EXPECT_TRUE(Posts().empty());
        EXPECT_TRUE(frame->Scripts().empty());
    }
    // Nothing stored either: no saved login, no settings file.
    EXPECT_FALSE(fs::exists(documents / "Pelta/txlog/login.ini"));
    EXPECT_FALSE(fs::exists(work / "conf/config.ini"));
}

// A hider set through SetLocalVideoHider runs once per HideLocalVideo; after it is reset to
// nullptr the command is still accepted and runs nothing, so the count stays at 1.
TEST_F(HandlerTest, HideLocalVideoHidesWindowZeroWithoutTheLiveRoom) {
    int hidden = 0;
    // The hider captures the local counter by reference, which is why it is reset before the test
    // ends.
    MY::CWebCmd::SetLocalVideoHider([&hidden] { ++hidden; });
    EXPECT_TRUE(Run("HideLocalVideo", ""));
    MY::CWebCmd::SetLocalVideoHider(nullptr);
    EXPECT_TRUE(Run("HideLocalVideo", ""));
    EXPECT_EQ(hidden, 1);
    EXPECT_TRUE(Posts().empty());
}

// A parameter of the form <title>Size(<w>,<h>)<url> becomes a PageWindowRequest record: the title
// before "Size(", the two numbers, and the rest as the URL with its query and ampersands intact.
TEST_F(HandlerTest, CreateWindowPostsPageWindowRecord) {
    ASSERT_TRUE(Run("CreateWindow", "课堂资料Size(800,600)https://docs.example/a?b=1&c=2"));
    auto post = OnePost();
    ASSERT_TRUE(post.has_value());
    EXPECT_EQ(post->message.id, WM_CLIENT_PAGE_WINDOW);
    EXPECT_EQ(post->message.wParam, 0);
    EXPECT_EQ(post->message.lParam, 0);
    // As<> returns null unless the payload holds that record type, so the ASSERT guards the reads
    // below.
    auto* record = post->message.As<platform::RecordPayload<PageWindowRequest>>();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->value.width, 800);
    EXPECT_EQ(record->value.height, 600);
    EXPECT_EQ(record->value.url, "https://docs.example/a?b=1&c=2");
    EXPECT_EQ(record->value.title, "课堂资料");

    // Closing names the address only: size 0 by 0 and no title.
    ASSERT_TRUE(Run("CloseWindow", "课堂资料Size(800,600)http://docs.example/a"));
    post = OnePost();
    ASSERT_TRUE(post.has_value());
    EXPECT_EQ(post->message.id, WM_CLIENT_PAGE_WINDOW);
    record = post->message.As<platform::RecordPayload<PageWindowRequest>>();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->value.width, 0);
    EXPECT_EQ(record->value.height, 0);
    EXPECT_EQ(record->value.url, "http://docs.example/a");
    EXPECT_EQ(record->value.title, "");
}

// PAGE_DEVICE opens the device test page only while IsFirstLoadTest is absent or exactly "true",
// and the first opening stores "false"; PAGE_TEST posts whatever the flag says.
TEST_F(HandlerTest, DeviceTestPageIsOfferedOnlyOnce) {
    ASSERT_TRUE(Run("CreateWindow", "PAGE_DEVICE"));
    auto post = OnePost();
    ASSERT_TRUE(post.has_value());
    EXPECT_EQ(post->message.id, WM_CLIENT_OPEN_TEST_PAGE);
    EXPECT_EQ(ConfigValue("IsFirstLoadTest"), "false");

    // The flag now reads "false", so this call posts nothing.
    ASSERT_TRUE(Run("CreateWindow", "PAGE_DEVICE"));
    EXPECT_TRUE(Posts().empty());
    // PAGE_TEST opens it whatever the flag says.
    ASSERT_TRUE(Run("CreateWindow", "PAGE_TEST"));
    EXPECT_EQ(Posts().size(), 1u);

    // "TRUE" in capitals counts as false.
    ASSERT_TRUE(
        IniWrite((work / "conf/config.ini").string(), "ExecuteInfo", "IsFirstLoadTest", "TRUE"));
    ASSERT_TRUE(Run("CreateWindow", "PAGE_DEVICE"));
    EXPECT_TRUE(Posts().empty());
    ASSERT_TRUE(
        IniWrite((work / "conf/config.ini").string(), "ExecuteInfo", "IsFirstLoadTest", "true"));
    // Only the exact lower-case text reopens the page.
    ASSERT_TRUE(Run("CreateWindow", "PAGE_DEVICE"));
    EXPECT_EQ(Posts().size(), 1u);
}

// QuitApp answers the page with a fixed "ok", checked both decoded and as the raw script the page
// receives.
TEST_F(HandlerTest, AnsweringCommands) {
    ASSERT_TRUE(Run("QuitApp", ""));
    EXPECT_EQ(Answers(), (std::vector<std::pair<std::string, std::string>>{{"QuitApp", "ok"}}));
    EXPECT_EQ(frame->Scripts()[0], "ClientMessage('QuitApp', 'ok');");

    // The test program carries the project's version note like every program of ours.
    ASSERT_TRUE(Run("GetClientVersion", ""));
    // The expected text is "v" followed by the compile-time PELTA_PROJECT_VERSION string, joined
    // by literal concatenation.
    EXPECT_EQ(Answers(), (std::vector<std::pair<std::string, std::string>>{
                             {"GetClientVersion", "v" PELTA_PROJECT_VERSION}}));
    EXPECT_TRUE(Posts().empty());
}

// IsFirstRun answers with whatever is stored, "true" when nothing is, then stores "false"; its
// parameter plays no part in the answer.
TEST_F(HandlerTest, IsFirstRunAnswersTrueThenFalse) {
    // This call moves the log offset past earlier lines, so the next NewLog holds only this
    // command's output.
    NewLog();
    ASSERT_TRUE(Run("IsFirstRun", "p1"));
    EXPECT_EQ(Answers(),
              (std::vector<std::pair<std::string, std::string>>{{"IsFirstRun", "true"}}));
    EXPECT_EQ(ConfigValue("IsFirstRun"), "false");
    // Handler log lines carry a bracketed qualified-name prefix; finding it shows the handler
    // logged.
    EXPECT_NE(NewLog().find("[MY::CWebCmd::Web_IsFirstRun:"), std::string::npos);

    ASSERT_TRUE(Run("IsFirstRun", ""));
    EXPECT_EQ(Answers(),
              (std::vector<std::pair<std::string, std::string>>{{"IsFirstRun", "false"}}));

    // Any stored text is passed on as it is, then replaced by "false".
    ASSERT_TRUE(
        IniWrite((work / "conf/config.ini").string(), "ExecuteInfo", "IsFirstRun", "maybe"));
    ASSERT_TRUE(Run("IsFirstRun", ""));
    EXPECT_EQ(Answers(),
              (std::vector<std::pair<std::string, std::string>>{{"IsFirstRun", "maybe"}}));
    EXPECT_EQ(ConfigValue("IsFirstRun"), "false");
}

// Even when the flag cannot be saved the answer is still "true", and the failure is logged.
TEST_F(HandlerTest, IsFirstRunStillAnswersWhenTheFlagCannotBeStored) {
    // A plain file occupies the conf path, so ./conf/config.ini cannot be created.
    WriteFile(work / "conf", "a file where the folder should be");
    NewLog();
    ASSERT_TRUE(Run("IsFirstRun", "x"));
    EXPECT_EQ(Answers(),
              (std::vector<std::pair<std::string, std::string>>{{"IsFirstRun", "true"}}));
    const std::string log = NewLog();
    // Each log message ends with a newline after the bracketed prefix: first the parameter echoed
    // as param(x), then the failure line.
    EXPECT_NE(log.find("]param(x)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("->[MY::CWebCmd::Web_IsFirstRun:"), std::string::npos) << log;
    EXPECT_NE(log.find("]save IsFirstRun of key is failed!\n"), std::string::npos) << log;
}

// The answer is named SavedUser and joins user and password with "_"; with no saved login both are
// empty, leaving just "_".
TEST_F(HandlerTest, GetSavedUserJoinsUserAndPassword) {
    ASSERT_TRUE(Run("GetSavedUser", ""));
    EXPECT_EQ(Answers(), (std::vector<std::pair<std::string, std::string>>{{"SavedUser", "_"}}));

    fs::create_directories(documents / "Pelta/txlog");
    // The password holds a quote, double quotes and a backslash, so the answer checks that the
    // escaping survives the round trip through ParseEventScript.
    ASSERT_TRUE(WriteSavedLogin("teacher_bob", "it's_a \"pass\\word\""));
    ASSERT_TRUE(Run("GetSavedUser", ""));
    // The page receives the texts exactly, quotes and backslash included.
    EXPECT_EQ(Answers(), (std::vector<std::pair<std::string, std::string>>{
                             {"SavedUser", "teacher_bob_it's_a \"pass\\word\""}}));
}

// Reads Output/Path from recorder.ini in the program folder, answers it as SelectRecordPath and
// creates that folder; a leading "$HOME\" is replaced by the test's Documents folder.
TEST_F(HandlerTest, GetRecordPathAnswersTheFolderAndCreatesIt) {
    // Not set: the text "NULL", created as a folder of that name in the working directory.
    ASSERT_TRUE(Run("GetRecordPath", ""));
    EXPECT_EQ(Answers(),
              (std::vector<std::pair<std::string, std::string>>{{"SelectRecordPath", "NULL"}}));
    EXPECT_TRUE(fs::is_directory(work / "NULL"));

    // The program folder was set per test in BridgeTest::SetUp, so this is the file the settings
    // read.
    const std::string ini = (program / "recorder.ini").string();
    ASSERT_TRUE(IniWrite(ini, "Output", "Path", "$HOME\\课堂录像"));
    ASSERT_TRUE(Run("GetRecordPath", ""));
    EXPECT_EQ(Answers(), (std::vector<std::pair<std::string, std::string>>{
                             {"SelectRecordPath", (documents / "课堂录像").string()}}));
    EXPECT_TRUE(fs::is_directory(documents / "课堂录像"));

    // Backslashes reach the page single: the script carries them escaped once.
    const std::string withBackslash = (root / "rec\\2024").string();
    ASSERT_TRUE(IniWrite(ini, "Output", "Path", withBackslash));
    ASSERT_TRUE(Run("GetRecordPath", ""));
    EXPECT_EQ(
        Answers(),
        (std::vector<std::pair<std::string, std::string>>{{"SelectRecordPath", withBackslash}}));
    // In the script text each backslash appears twice and the literal closes right after the name;
    // the next check rules out a second round of escaping, which would show four.
    EXPECT_NE(frame->Scripts()[0].find("rec\\\\2024'"), std::string::npos) << frame->Scripts()[0];
    EXPECT_EQ(frame->Scripts()[0].find("rec\\\\\\\\2024"), std::string::npos);
    EXPECT_TRUE(Posts().empty());
}

// With unattended mode on, PELTA_FOLDER_ANSWER plays the folder the user picks; it is answered
// unchanged, quote and backslash included.
TEST_F(HandlerTest, SelectRecordPathAnswersTheChosenFolderOnly) {
    setenv("PELTA_FOLDER_ANSWER", "/srv/les'sons\\2024", 1);
    ASSERT_TRUE(Run("SelectRecordPath", "/srv"));
    EXPECT_EQ(Answers(), (std::vector<std::pair<std::string, std::string>>{
                             {"SelectRecordPath", "/srv/les'sons\\2024"}}));

    unsetenv("PELTA_FOLDER_ANSWER");  // the user cancels
    // With no answer set the pick counts as cancelled and the page gets no answer at all.
    ASSERT_TRUE(Run("SelectRecordPath", "/srv"));
    EXPECT_TRUE(frame->Scripts().empty());
}

// A valid folder is created if needed and stored as Output/Path in recorder.ini; IniRead's "NULL"
// default would show if nothing were stored.
TEST_F(HandlerTest, SaveRecordPathStoresExistingFoldersOnly) {
    const std::string ini = (program / "recorder.ini").string();
    const std::string folder = (root / "recordings/2024 spring").string();
    NewLog();
    ASSERT_TRUE(Run("SaveRecordPath", folder));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(IniRead(ini, "Output", "Path", "NULL", 260), folder);
    std::string log = NewLog();
    EXPECT_NE(log.find("[MY::CWebCmd::Web_SaveRecordPath:"), std::string::npos) << log;
    EXPECT_NE(log.find("]" + folder + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("was failed"), std::string::npos) << log;

    // A folder that cannot be made (a file is in the way), an empty text, and a folder the
    // 260-byte setting could not hold whole: not stored, logged.
    WriteFile(root / "blocker", "file");
    // Appending "/abcdefghij", 11 characters at a time, until the length reaches 300 gives a path
    // longer than the setting holds.
    std::string longFolder = root.string();
    while (longFolder.size() < 300) longFolder += "/abcdefghij";
    // Each bad input must leave the previously stored folder in place and log its own failure line
    // with the text in parentheses; the empty text logs "Save path() was failed!".
    for (const std::string& bad : {(root / "blocker/sub").string(), std::string(), longFolder}) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(Run("SaveRecordPath", bad));
        EXPECT_EQ(IniRead(ini, "Output", "Path", "NULL", 260), folder);
        log = NewLog();
        EXPECT_NE(log.find("]Save path(" + bad + ") was failed!\n"), std::string::npos) << log;
    }
    EXPECT_TRUE(Posts().empty());
    EXPECT_TRUE(frame->Scripts().empty());
}

// The parameter is split at its first colon into a type and a value; the value is stored under
// that type in ExecuteInfo and WM_CLIENT_DEVICE_CHANGE is posted with a code per type: Begin 0,
// Speaker 1, Mic 2, Camera 3, Touchpad 4, Network 5, End 6, any other -1.
TEST_F(HandlerTest, SaveChiocedDeviceStoresChangesAndPostsThem) {
    struct Case {
        std::string parameter;
        std::string key;
        std::string stored;
        std::intptr_t code;
    };
    // "Mic:mic:2" shows that only the first colon splits; the Camera case stores "/" turned back
    // into "\", and each doubled backslash in these C++ literals is one real backslash.
    const Case cases[] = {
        {"Speaker:spk-1", "Speaker", "spk-1", 1},
        {"Mic:mic:2", "Mic", "mic:2", 2},
        // Cameras come back from the page with "/" in place of "\".
        {"Camera:\\\\?/usb#vid_046d/0", "Camera", "\\\\?\\usb#vid_046d\\0", 3},
        {"Begin:b", "Begin", "b", 0},
        {"Touchpad:t", "Touchpad", "t", 4},
        {"Network:n", "Network", "n", 5},
        {"End:e", "End", "e", 6},
        {"Printer:p", "Printer", "p", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        ASSERT_TRUE(Run("SaveChiocedDevice", c.parameter));
        auto post = OnePost();
        ASSERT_TRUE(post.has_value());
        EXPECT_EQ(post->message.id, WM_CLIENT_DEVICE_CHANGE);
        EXPECT_EQ(post->message.wParam, c.code);
        EXPECT_EQ(post->message.lParam, 0);
        EXPECT_EQ(ConfigValue(c.key), c.stored);
    }

    // The same device again: logged, not posted.
    NewLog();
    ASSERT_TRUE(Run("SaveChiocedDevice", "Camera:\\\\?/usb#vid_046d/0"));
    EXPECT_TRUE(Posts().empty());
    std::string log = NewLog();
    // The log repeats the raw parameter but reports the value after the slash conversion.
    EXPECT_NE(log.find("[MY::CWebCmd::Web_SaveChiocedDevice:"), std::string::npos) << log;
    EXPECT_NE(log.find("]param(Camera:\\\\?/usb#vid_046d/0)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("]): same device(Camera, \\\\?\\usb#vid_046d\\0)!\n"), std::string::npos)
        << log;

    // A type name the settings file cannot take as a key: the write fails, nothing is posted.
    ASSERT_TRUE(Run("SaveChiocedDevice", "Bad=Key:x"));
    EXPECT_TRUE(Posts().empty());
    log = NewLog();
    EXPECT_NE(log.find("]): SaveDevice(Bad=Key, x) failed!\n"), std::string::npos) << log;
    // Nothing is stored under the part before "=", so reading Bad still gives the default.
    EXPECT_EQ(ConfigValue("Bad"), "<missing>");
    EXPECT_TRUE(frame->Scripts().empty());
}

TEST_F(HandlerTest, SetDetectionResultStoresOkOrFail) {
    // Written to the settings file as it stands: before start-up has made "./conf/" the write
    // fails and is logged.
    NewLog();
    ASSERT_TRUE(Run("SetDetectionResult", "ok"));
    // This handler's log prefix is a bare [SetDetectionResult: without the class name the others
    // carry.
    EXPECT_NE(NewLog().find("[SetDetectionResult:"), std::string::npos);
    EXPECT_EQ(ConfigValue("DeviceDetection"), "<missing>");

    // With ./conf/ in place the settings file can now be written.
    fs::create_directories(work / "conf");
    // Only the exact text "ok" is stored as ok; "OK", an empty parameter and "ok " with a trailing
    // blank all store fail.
    const std::pair<std::string, std::string> cases[] = {
        {"ok", "ok"}, {"OK", "fail"}, {"", "fail"}, {"ok ", "fail"}};
    for (const auto& [parameter, stored] : cases) {
        SCOPED_TRACE(parameter);
        ASSERT_TRUE(Run("SetDetectionResult", parameter));
        EXPECT_EQ(ConfigValue("DeviceDetection"), stored);
    }
    EXPECT_TRUE(Posts().empty());
}

// WriteLog wraps the page text in weblog(...) and SetVolume logs its parameter as param(...); the
// quotes and the % sign must come out literally.
TEST_F(HandlerTest, WriteLogAndSetVolumeWriteTheirLines) {
    NewLog();
    ASSERT_TRUE(Run("WriteLog", "page says 'hi' 100%"));
    ASSERT_TRUE(Run("SetVolume", "70"));
    const std::string log = NewLog();
    EXPECT_NE(log.find("[MY::CWebCmd::Web_WriteLog:"), std::string::npos) << log;
    EXPECT_NE(log.find("]weblog(page says 'hi' 100%)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[MY::CWebCmd::Web_SetVolume:"), std::string::npos) << log;
    EXPECT_NE(log.find("]param(70)\n"), std::string::npos) << log;
}

// The parameter runs in a shell, so redirection, && and $(( )) arithmetic work, and Run returns
// only after it ends; out.txt is relative to the work folder, the current directory.
TEST_F(HandlerTest, RunSystemCmdRunsThroughTheShellAndWaits) {
    ASSERT_TRUE(Run("RunSystemCmd",
                    "echo 'first line' > out.txt && sleep 0.3 && echo \"$((6*7))\" >> out.txt"));
    // Back only after the command line finished.
    EXPECT_EQ(ReadFile(work / "out.txt"), "first line\n42\n");
    // A failing command is of no interest to the page.
    ASSERT_TRUE(Run("RunSystemCmd", "exit 3"));
    // A nonzero exit status brings no answer and no post.
    EXPECT_TRUE(frame->Scripts().empty());
    EXPECT_TRUE(Posts().empty());
}

// ---- UploadFile ---------------------------------------------------------------------------------

class UploadTest : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        output = root / "uploader-args.txt";
        setenv("PELTA_FAKE_UPLOAD_OUT", output.c_str(), 1);
    }
    void TearDown() override {
        // Unset before the base TearDown so no later test inherits this output file.
        unsetenv("PELTA_FAKE_UPLOAD_OUT");
        HandlerTest::TearDown();
    }
    // Waits (bounded) for the stand-in uploader to write its arguments.
    std::string UploaderArguments() {
        // At most 100 waits of 50 ms, about 5 seconds; if the file never appears, ReadFile returns
        // an empty string and the caller's comparison fails.
        for (int i = 0; i < 100 && !fs::exists(output); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return ReadFile(output);
    }
    fs::path output;
};

// UploadFile takes a file name and hands the uploader one argument, "-local=" followed by the
// recording's path in the record folder under Documents; the blank in the name stays inside that
// argument, which the log shows in double quotes.
TEST_F(UploadTest, StartsTheUploaderWithTheRecordingBesideTheProgram) {
    NewLog();
    ASSERT_TRUE(Run("UploadFile", "rec_20240301 101010.mp4"));
    const std::string local = (documents / "Pelta/record/rec_20240301 101010.mp4").string();
    // One argument, blanks included.
    EXPECT_EQ(UploaderArguments(), "-local=" + local + "\n");
    const std::string log = NewLog();
    EXPECT_NE(log.find("[MY::CWebCmd::Web_UploadFile:"), std::string::npos) << log;
    EXPECT_NE(log.find("] upload[  \"-local=" + local + "\" ]\n"), std::string::npos) << log;
    EXPECT_TRUE(Posts().empty());
    EXPECT_TRUE(frame->Scripts().empty());
}

TEST_F(UploadTest, NothingHappensWhileTheRecorderRunsVideoOnly) {
    {
        // While a window with the recorder's video-only title exists, UploadFile logs no upload
        // line and starts no uploader.
        TitledWindow recorder("CalyxRecorder_pelta");
        if (!recorder.ok()) GTEST_SKIP() << "no X display";
        NewLog();
        ASSERT_TRUE(Run("UploadFile", "rec.mp4"));
        EXPECT_EQ(NewLog().find("upload["), std::string::npos);
        // Had the uploader been started it would have written by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(fs::exists(output));
    }
    // The recorder in its ordinary mode does not block uploads.
    TitledWindow recorder("CalyxRecorder");
    // No ok() check is needed here, since without a display the test was already skipped above.
    ASSERT_TRUE(Run("UploadFile", "rec.mp4"));
    EXPECT_EQ(UploaderArguments(),
              "-local=" + (documents / "Pelta/record/rec.mp4").string() + "\n");
}

}  // namespace
