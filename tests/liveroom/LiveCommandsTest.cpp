// The page commands served by the live room, through the command table: what each answers in
// the sending frame, posts to the main window and changes in the live client.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "LiveTestSupport.h"
#include "client/bridge/WebCmd.h"
#include "client/shell/AppMessages.h"
#include "common/Settings.h"

namespace livetest {
namespace {

using L = LiveClient;

// A frame that keeps the scripts run in it, decoded to "name|value".
class RecordingFrame : public bridge::ScriptFrame {
public:
    // Scripts are kept raw under the lock and decoded only when read, so one that does not decode
    // still shows in Answers as "undecodable: " plus the script.
    void ExecuteJavaScript(const std::string& script) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Scripts.push_back(script);
    }
    // Reports the main page's URL whatever has been run in the frame.
    std::string GetURL() const override { return "file:///pages/main.html"; }
    // Decodes the recorded scripts in the order they ran; the copy is taken under the lock, so the
    // test thread can read while a command is still answering.
    std::vector<std::string> Answers() {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::vector<std::string> out;
        for (const std::string& s : m_Scripts) {
            auto decoded = Decode(s);
            out.push_back(decoded ? *decoded : "undecodable: " + s);
        }
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Scripts.clear();
    }

private:
    // Reads one single-quoted script literal at `at`, with its escapes.
    static std::optional<std::string> Literal(const std::string& s, size_t& at) {
        // Needs `at` on the opening quote; on success `at` is left just past the closing quote, so
        // the caller can check what follows. For example, 'a\'b' reads as a'b.
        if (at >= s.size() || s[at] != '\'') return std::nullopt;
        std::string out;
        for (++at; at < s.size(); ++at) {
            char c = s[at];
            if (c == '\'') {
                ++at;
                return out;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            // A backslash that ends the string cannot be completed.
            if (++at >= s.size()) return std::nullopt;
            c = s[at];
            switch (c) {
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    if (at + 4 >= s.size()) return std::nullopt;
                    const unsigned code = std::stoul(s.substr(at + 1, 4), nullptr, 16);
                    // Only codes below 0x80 fit in one char here.
                    if (code >= 0x80) return std::nullopt;  // not needed by these tests
                    out.push_back(static_cast<char>(code));
                    at += 4;
                    break;
                }
                // Two hex digits follow the 'x', so "\x41" gives 'A'.
                case 'x': {
                    if (at + 2 >= s.size()) return std::nullopt;
                    out.push_back(static_cast<char>(std::stoul(s.substr(at + 1, 2), nullptr, 16)));
                    at += 2;
                    break;
                }
                default:
                    out.push_back(c);
            }
        }
        // The string ended before a closing quote.
        return std::nullopt;
    }

    // Accepts only ClientMessage('name', 'value'); with exactly ", " between the literals.
    // "ClientMessage('SetSavedUser', 'ok');" becomes "SetSavedUser|ok". Text after ");" is not
    // checked.
    static std::optional<std::string> Decode(const std::string& script) {
        const std::string head = "ClientMessage(";
        // rfind at position 0 is a starts-with test.
        if (script.rfind(head, 0) != 0) return std::nullopt;
        size_t at = head.size();
        auto name = Literal(script, at);
        if (!name || script.compare(at, 2, ", ") != 0) return std::nullopt;
        at += 2;
        auto value = Literal(script, at);
        if (!value || script.compare(at, 2, ");") != 0) return std::nullopt;
        return *name + "|" + *value;
    }

    std::mutex m_Lock;
    std::vector<std::string> m_Scripts;
};

class LiveCommandsTest : public LiveFixture {
protected:
    // The main window handle is set before the commands are registered, and each test gets a new
    // empty frame; what the commands post is read from m_Router.
    void SetUp() override {
        LiveFixture::SetUp();
        SetMainWindowHandle(kMainWindow);
        MY::CWebCmd::RegisterCommands();
        m_Frame = std::make_shared<RecordingFrame>();
    }
    // The handle is cleared before the base fixture tears down.
    void TearDown() override {
        SetMainWindowHandle(0);
        LiveFixture::TearDown();
    }
    void Run(const std::string& command, const std::string& parameter = std::string()) {
        // ASSERT in a void helper leaves only the helper, not the test; the command name in the
        // message shows which call was refused.
        ASSERT_TRUE(MY::CWebCmd::Process(command, parameter, m_Frame)) << command;
    }
    // Answers arrive through the command runner, which may hand them to the main loop.
    std::vector<std::string> Answers(size_t atLeast = 0) {
        // With atLeast 0 the wait ends at once and only the short pump runs, so a test expecting
        // no answer still gives queued answers a chance to arrive and fail it.
        PumpUntil([&] { return m_Frame->Answers().size() >= atLeast; }, 2000);
        Pump(30);
        return m_Frame->Answers();
    }
    std::shared_ptr<RecordingFrame> m_Frame;
};

TEST_F(LiveCommandsTest, SdkVersionComesFromTheTencentEngine) {
    SetILiveScenario(R"({"version": "1.9.6 demo"})");
    Make();
    Run("GetSDKVersion");
    EXPECT_EQ(Answers(1), std::vector<std::string>{"SDKVersion|1.9.6 demo"});
}

// The user-type switch with wParam 3 must be posted before the float-users message, and the page
// gets no answer.
TEST_F(LiveCommandsTest, SetFloatUsersSwitchesToListenerAndPosts) {
    Make();
    Run("SetFloatUsers");
    const auto posted = m_Router.AllPosted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].id, WM_CLIENT_USER_TYPE_SWITCHED);
    EXPECT_EQ(posted[0].wParam, 3);
    EXPECT_EQ(posted[1].id, WM_CLIENT_SET_FLOAT_USERS);
    EXPECT_TRUE(Answers().empty());
}

// A parameter without '&' only switches the user type (wParam 2) and writes no login.ini; "a&b&c"
// splits at the first '&', so the password keeps the later ampersands.
TEST_F(LiveCommandsTest, SetSavedUserSwitchesStoresPrivatelyAndAnswers) {
    Make();
    const std::string folder = Documents() + "/Pelta/txlog";
    ASSERT_TRUE(std::filesystem::exists(folder));  // made by the engine's log

    Run("SetSavedUser", "student");
    ASSERT_EQ(m_Router.PostedOf(WM_CLIENT_USER_TYPE_SWITCHED).size(), 1u);
    EXPECT_EQ(m_Router.PostedOf(WM_CLIENT_USER_TYPE_SWITCHED)[0].wParam, 2);
    EXPECT_TRUE(Answers().empty());
    EXPECT_FALSE(std::filesystem::exists(folder + "/login.ini"));

    Run("SetSavedUser", "a&b&c");
    EXPECT_EQ(Answers(1), std::vector<std::string>{"SetSavedUser|ok"});
    const SavedLogin saved = ReadSavedLogin();
    EXPECT_EQ(saved.user, "a");
    EXPECT_EQ(saved.passwd, "b&c");
    // Zero-initialized so a failed stat leaves no stale mode behind.
    struct stat info {};
    ASSERT_EQ(::stat((folder + "/login.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A file that others could read is closed to them before the password goes in.
    ::chmod((folder + "/login.ini").c_str(), 0644);
    m_Frame->Clear();
    Run("SetSavedUser", "teacher_x&pw");
    EXPECT_EQ(Answers(1), std::vector<std::string>{"SetSavedUser|ok"});
    ASSERT_EQ(::stat((folder + "/login.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadSavedLogin().user, "teacher_x");

    // Nowhere to store it: no answer.
    std::filesystem::remove_all(folder);
    m_Frame->Clear();
    Run("SetSavedUser", "u&p");
    EXPECT_TRUE(Answers().empty());
}

// Before a room exists the command stays silent; the room "0x1F" is reported in decimal, as "31".
TEST_F(LiveCommandsTest, RoomInfoOnlyInARoom) {
    Make();
    Run("getttroominfo");
    EXPECT_TRUE(Answers().empty());
    TeacherInRoom("0x1F");
    Run("getttroominfo");
    EXPECT_EQ(Answers(1),
              std::vector<std::string>{R"(setttroominfo|{"roomid":"31","uid":"teacher"})"});
}

// The rect is ignored until DetectDeviceType 3 starts the camera test; then "Rect(10,20,320,240)"
// moves the engine's fallback window to 10,20 with size 320 by 240.
TEST_F(LiveCommandsTest, CameraRectOnlyDuringTheCameraTest) {
    Make();
    Live().SetDeviceTestWindowProvider([this] { return m_Windows->At(3); });
    Run("SetCameraRect", "Rect(10,20,320,240)");
    EXPECT_EQ(m_Windows->LastMove(), "");
    Run("DetectDeviceType", "3");
    Run("SetCameraRect", "Rect(10,20,320,240)");
    EXPECT_EQ(m_Windows->LastMove(),
              std::to_string(Live().Agora().GetFallbackWindow()) + ":10,20,320,240");
    // The camera test answered with its list.
    const auto answers = Answers(1);
    ASSERT_EQ(answers.size(), 1u);
    // The single answer is the camera list, and no backslash reaches the page.
    EXPECT_EQ(answers[0].rfind(R"(GetDeviceList|{"type":"Camera","list":[)", 0), 0u);
    EXPECT_EQ(answers[0].find('\\'), std::string::npos);
}

TEST_F(LiveCommandsTest, HideLocalVideoHidesWindowZero) {
    Make();
    m_Windows->Show(m_Windows->At(0));
    Run("HideLocalVideo");
    EXPECT_FALSE(m_Windows->IsVisible(m_Windows->At(0)));
}

// "4" answers Test_Network|ok; a parameter that is not a number answers nothing and leaves no
// device under test.
TEST_F(LiveCommandsTest, DetectDeviceTypeAnswersOrNot) {
    Make();
    Run("DetectDeviceType", "4");
    EXPECT_EQ(Answers(1), std::vector<std::string>{"Test_Network|ok"});
    m_Frame->Clear();
    Run("DetectDeviceType", "xyz");
    EXPECT_TRUE(Answers().empty());
    EXPECT_EQ(Live().GetDeviceUnderTest(), 0);
}

// Music plays and stops on the engine's speaker; volume is set only after entering a room.
TEST_F(LiveCommandsTest, MusicAndVolume) {
    Make();
    Run("PlayMusic", "");
    EXPECT_TRUE(Live().Agora().Speaker().IsPlaying());
    Run("StopMusic");
    EXPECT_FALSE(Live().Agora().Speaker().IsPlaying());
    TeacherInRoom("1013");
    CapturedOutput output;
    Run("SetVolume", "70");
    Run("SetVolume", "200");  // beyond 100: the engine refuses
    const std::string log = output.Finish();
    // 70 is logged once as taken and 200 once as refused by the client.
    EXPECT_EQ(CountLines(log, "[MY::CWebCmd::Web_SetVolume:N]param(70)"), 1) << log;
    EXPECT_EQ(CountLines(log, "<<[LiveClient::SetVolume:N] failed"), 1) << log;
}

TEST_F(LiveCommandsTest, RecordPathSendsTheThreeListsFirst) {
    // In JSON, "CAM\\7" is the id CAM\7, with one backslash.
    SetAgoraScenario(R"({"devices": {"cameras": [{"id": "CAM\\7", "name": "Cam"}],
        "mics": [{"id": "m1", "name": "Mic"}], "speakers": [{"id": "s1", "name": "Spk"}],
        "real": false}})");
    Make();
    // The record path is read from the Output section of recorder.ini in the work folder.
    std::ofstream(Work() + "/recorder.ini") << "[Output]\nPath=" << Work() << "/records\n";
    Run("GetRecordPath");
    // The speaker, mic and camera lists come first, in that order, with the camera's backslash
    // shown as '/'; the path follows, and the folder is created.
    EXPECT_EQ(Answers(4),
              (std::vector<std::string>{
                  R"(GetDeviceList|{"type":"Speaker","list":[{"id":"s1", "name":"Spk"}]})",
                  R"(GetDeviceList|{"type":"Mic","list":[{"id":"m1", "name":"Mic"}]})",
                  R"(GetDeviceList|{"type":"Camera","list":[{"id":"CAM/7", "name":"Cam"}]})",
                  "SelectRecordPath|" + Work() + "/records"}));
    EXPECT_TRUE(std::filesystem::is_directory(Work() + "/records"));
}

// The device type becomes the posted code, Mic 2 and Camera 3, and the saved camera id has its '/'
// turned back into '\'.
TEST_F(LiveCommandsTest, DeviceChoiceKeepsItsCode) {
    Make();
    Run("SaveChiocedDevice", "Mic:m2");
    Run("SaveChiocedDevice", "Camera:PCI/CAM");
    const auto changes = m_Router.PostedOf(WM_CLIENT_DEVICE_CHANGE);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].wParam, 2);
    EXPECT_EQ(changes[1].wParam, 3);
    EXPECT_EQ(ReadExecuteInfo("Camera"), "PCI\\CAM");
}

}  // namespace
}  // namespace livetest
