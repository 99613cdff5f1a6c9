// The live client's state machines against the dev server and both engine stand-ins: login,
// room entry as teacher and as member, leaving, logging out from a room, the manufacturer
// switch, user types, listener mode, room identifiers and the requests the server received.
#include <filesystem>
#include <fstream>

#include "LiveTestSupport.h"
#include "client/shell/AppMessages.h"

namespace livetest {
namespace {

using L = LiveClient;

// Keeps only the recorded requests for one route, in the order they arrived; an empty result means
// the route was never hit.
std::vector<Recorded> OfRoute(const std::vector<Recorded>& all, const std::string& route) {
    std::vector<Recorded> picked;
    for (const Recorded& r : all) {
        if (r.route == route) picked.push_back(r);
    }
    return picked;
}

// All tests share LiveFixture's helpers, such as Make, Live, the event list and m_Router; this
// subclass adds nothing of its own.
class LiveClientTest : public LiveFixture {};

// ---- Login
// ---------------------------------------------------------------------------------------

TEST_F(LiveClientTest, LoginOutcomes) {
    // Each case logs in once and expects exactly one LogIn event and a matching final login state.
    // Missing data, a non-string userSig and a service error code all end as ErrorServer with no
    // login. Engine code 8024 still counts as OK, while another engine error gives iLiveError.
    struct Case {
        const char* name;
        const char* serverAnswers;  // scripted answers of account/login, or null
        const char* scenario;       // the Tencent engine's scenario
        const char* event;          // the LogIn value
        int state;
    };
    const Case cases[] = {
        {"success", nullptr, "", "OK", L::E_LoginDone},
        {"no data", R"([{"omit": ["data"]}])", "", "ErrorServer", L::E_LoginNone},
        {"number as userSig", R"([{"replace": {"data": {"userSig": 5, "token": "t"}}}])", "",
         "ErrorServer", L::E_LoginNone},
        {"service error code", R"([{"errorCode": 10004}])", "", "ErrorServer", L::E_LoginNone},
        {"engine says already logged in", nullptr, R"({"answers": {"login": [8024]}})", "OK",
         L::E_LoginDone},
        {"engine error", nullptr,
         R"({"answers": {"login": [{"code": 6014, "text": "signature expired"}]}})", "iLiveError",
         L::E_LoginNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset before each case so that scripted answers and recorded requests from the previous
        // case cannot leak in. The end of the loop tears down the client and the engine for the
        // same reason.
        DevServer::Instance().Reset();
        if (c.serverAnswers) DevServer::Instance().Script("account/login", c.serverAnswers);
        SetILiveScenario(c.scenario);
        Make();
        CapturedOutput output;
        Live().sxbLogin("teacher", "teacher123");
        ASSERT_TRUE(WaitEvent("LogIn")) << c.name;
        // The pause gives any late callback time to add a second event, which the exact comparison
        // below would then catch.
        Pump(100);  // nothing else arrives
        const std::string log = output.Finish();
        EXPECT_EQ(Events(), std::vector<std::string>{std::string("LogIn|") + c.event});
        EXPECT_EQ(Live().GetLoginState(), c.state);
        // Every change of the login state is logged; reaching the login says so.
        EXPECT_EQ(
            CountLines(log, "[LiveClient::switchLoginState:N] state = " + std::to_string(c.state)),
            1)
            << log;
        // The separate "Login" line appears only when the login succeeds.
        EXPECT_EQ(CountLines(log, "[LiveClient::switchLoginState:N]Login"),
                  c.state == L::E_LoginDone ? 1 : 0);
        DestroyLive();
        ClearEvents();
        ResetTencentEngine();
    }
}

// The second call comes while the login is still pending, and the third comes after OK. Neither
// one sends another account/login request. The pending call emits no event but logs one line, and
// the third call reports AlreadyIn.
TEST_F(LiveClientTest, LoginWhileLoggedInOrUnderWaySendsNothing) {
    Make();
    CapturedOutput output;
    Live().sxbLogin("teacher", "teacher123");
    // The room service answered; the engine's answer is still to come.
    EXPECT_EQ(Live().GetLoginState(), L::E_LoginPending);
    Live().sxbLogin("teacher", "teacher123");
    ASSERT_TRUE(WaitEvent("LogIn", "OK"));
    Live().sxbLogin("teacher", "teacher123");
    Pump(100);
    const std::string log = output.Finish();
    EXPECT_EQ(Events(), (std::vector<std::string>{"LogIn|OK", "LogIn|AlreadyIn"}));
    EXPECT_EQ(CountLines(log, "<<[LiveClient::sxbLogin:N]Loinging!"), 1) << log;
    EXPECT_EQ(OfRoute(DevServer::Instance().Requests(), "account/login").size(), 1u);
}

TEST_F(LiveClientTest, LoginPassesTheSavedUserTypeOn) {
    // A saved login.ini under Documents() with this User value makes the login post one
    // WM_CLIENT_USER_TYPE_SWITCHED with wParam 2.
    std::filesystem::create_directories(Documents() + "/Pelta/txlog");
    std::ofstream(Documents() + "/Pelta/txlog/login.ini") << "[Login]\nUser=student_bob\n";
    Make();
    LogIn("student1", "student123");
    // With the Tencent engine the role change runs on the main window's thread.
    const auto switched = m_Router.PostedOf(WM_CLIENT_USER_TYPE_SWITCHED);
    ASSERT_EQ(switched.size(), 1u);
    EXPECT_EQ(switched[0].wParam, 2);
}

// ---- Teacher entry
// -------------------------------------------------------------------------------

TEST_F(LiveClientTest, CreateRoomChecksLoginAndRoom) {
    // Creating a room before login fails with NotLogin and leaves no room. A second create while
    // already in room 1013 reports AlreadyIn and keeps 1013.
    Make();
    Live().sxbCreateRoom("1013");
    EXPECT_EQ(Events(), std::vector<std::string>{"CreateRoom|NotLogin"});
    EXPECT_EQ(Live().GetRoomState(), L::E_RoomNone);
    ClearEvents();
    TeacherInRoom("1013");
    ClearEvents();
    Live().sxbCreateRoom("1014");
    EXPECT_EQ(Events(), std::vector<std::string>{"CreateRoom|AlreadyIn"});
    EXPECT_EQ(Live().GetRoomNumber(), 1013);
}

// A successful create reports in a fixed order: CreateRoom with the number, then the room info
// JSON, then the camera opening. Camera, microphone and player all end up open.
TEST_F(LiveClientTest, TencentCreateSucceedsWithDevicesAndReportsTheRoom) {
    Make();
    LogIn("teacher", "teacher123");
    ClearEvents();
    Live().sxbCreateRoom("1013");
    // Entered before any answer.
    EXPECT_EQ(Live().GetRoomState(), L::E_RoomCreated);
    EXPECT_EQ(Live().GetUserType(), L::E_UserTeacher);
    ASSERT_TRUE(WaitEvent("opencamera"));
    const std::vector<std::string> events = Events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "CreateRoom|OK1013");
    EXPECT_EQ(events[1], R"(setttroominfo|{"roomid":"1013","uid":"teacher"})");
    EXPECT_EQ(events[2], "opencamera|succ");
    EXPECT_EQ(Live().GetRoomInfo(), "teacher");
    EXPECT_TRUE(ILive()->isOpenCamera());
    EXPECT_TRUE(ILive()->isOpenMic());
    EXPECT_TRUE(ILive()->isOpenPlayer());
    // Waits until reportmemid has arrived at least once and returns everything recorded up to
    // then. Both routes are checked from that one snapshot, and the member report must carry role
    // 1 and operate 0.
    const auto requests = DevServer::Instance().WaitForRequests("live/reportmemid", 1);
    const auto reports = OfRoute(requests, "live/reportroom");
    const auto members = OfRoute(requests, "live/reportmemid");
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_NE(members[0].body.find(R"("roomnum":1013,"role":1,"operate":0)"), std::string::npos)
        << members[0].body;
}

TEST_F(LiveClientTest, GroupLeftOverIsDestroyedAndTheCreateTriedAgain) {
    // The dev server already holds group 1013, and the engine answers create_room with 10021. The
    // client then destroys the group over https and tries the create again, which succeeds without
    // an error event; the main window logs the create once.
    DevServer::Instance().AddGroup("1013");
    SetILiveScenario(R"({"answers": {"create_room": [{"code": 10021, "text": "group exists"}]}})");
    Make();
    LogIn("teacher", "teacher123");
    ClearEvents();
    Live().sxbCreateRoom("1013");
    ASSERT_TRUE(WaitEvent("CreateRoom", "OK1013")) << Join(Events());
    // The group went before the room was reported again (which makes a new one).
    const auto requests = DevServer::Instance().WaitForRequests("live/reportroom", 1);
    // requests[0] is the login. Index 1 must be the destroy and index 2 the report, which fixes
    // their order.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1].route, "destroy_group");
    EXPECT_EQ(requests[1].scheme, "https");
    EXPECT_EQ(requests[1].body, R"({"GroupId": "1013"})");
    EXPECT_EQ(requests[2].route, "live/reportroom");
    EXPECT_EQ(OfRoute(requests, "destroy_group").size(), 1u);
    EXPECT_EQ(MainWindowLog(), std::vector<std::string>{"create-room 1013"});
    EXPECT_FALSE(HasEvent("CreateRoom", "iLiveError"));
}

TEST_F(LiveClientTest, GroupThatCannotBeDestroyedEndsTheCreate) {
    // A failure whose text happens to contain "OK" is still a failure.
    DevServer::Instance().Script(
        "destroy_group",
        R"([{"body": "{\"ActionStatus\":\"FAIL\",\"ErrorInfo\":\"TOKEN expired\",\"ErrorCode\":70001}"}])");
    SetILiveScenario(R"({"answers": {"create_room": [10021]}})");
    Make();
    LogIn("teacher", "teacher123");
    ClearEvents();
    Live().sxbCreateRoom("1013");
    ASSERT_TRUE(WaitEvent("CreateRoom", "iLiveError"));
    Pump(150);
    EXPECT_EQ(Events(), std::vector<std::string>{"CreateRoom|iLiveError"});
    EXPECT_EQ(Live().GetRoomState(), L::E_RoomNone);
    EXPECT_EQ(Live().GetUserType(), L::E_UserNone);
    EXPECT_TRUE(MainWindowLog().empty());
}

TEST_F(LiveClientTest, ExistingRoomIsEnteredAsMember) {
    // Engine code 8024 on create_room turns the teacher's create into a member entry. The client
    // enters the room and reports role 2. The room ends as E_RoomJoined with E_UserStudent, and
    // there is neither an AlreadyIn nor an error event.
    SetILiveScenario(R"({"answers": {"create_room": [8024]}})");
    Make();
    LogIn("teacher", "teacher123");
    ClearEvents();
    Live().sxbCreateRoom("1013");
    ASSERT_TRUE(WaitEvent("JoinRoom", "OK")) << Join(Events());
    // The devices opened before the entry open again after it (microphone and speaker through
    // their reopen timers).
    const std::vector<std::string> mainLog = MainWindowLog();
    ASSERT_FALSE(mainLog.empty());
    EXPECT_EQ(mainLog[0], "enter-room 1013");
    EXPECT_EQ(Live().GetRoomState(), L::E_RoomJoined);
    EXPECT_EQ(Live().GetUserType(), L::E_UserStudent);
    EXPECT_FALSE(HasEvent("EnterRoom", "AlreadyIn"));
    EXPECT_FALSE(HasEvent("CreateRoom", "iLiveError"));
    const auto members = OfRoute(DevServer::Instance().Requests(), "live/reportmemid");
    ASSERT_EQ(members.size(), 1u);
    EXPECT_NE(members[0].body.find(R"("role":2,"operate":0)"), std::string::npos);
}

TEST_F(LiveClientTest, OtherCreateErrorIsReportedOnce) {
    // Any other create error yields one iLiveError and one log line with the code and text. The
    // user type is cleared, but the room state stays E_RoomCreated, which was set before the
    // engine answered.
    SetILiveScenario(R"({"answers": {"create_room": [{"code": 1001, "text": "bad"}]}})");
    Make();
    LogIn("teacher", "teacher123");
    ClearEvents();
    CapturedOutput output;
    Live().sxbCreateRoom("1013");
    ASSERT_TRUE(WaitEvent("CreateRoom"));
    Pump(150);
    const std::string log = output.Finish();
    EXPECT_EQ(Events(), std::vector<std::string>{"CreateRoom|iLiveError"});
    EXPECT_EQ(Live().GetUserType(), L::E_UserNone);
    EXPECT_EQ(Live().GetRoomState(), L::E_RoomCreated);
    EXPECT_EQ(CountLines(log, "[LiveClient::OniLiveCreateRoomErr:N]code(1001), desc(bad)"), 1)
        << log;
}

TEST_F(LiveClientTest, AgoraCreateReportsThroughTheJoinSuccessMessage) {
    Make();
    LogIn("teacher", "teacher123");
    // No room is open: the switch waits for the next entry.
    Live().SetManufacturer(L::E_ManuAgora);
    EXPECT_TRUE(Live().IsSwitchingManufacturer());
    EXPECT_EQ(Live().GetManufacturer(), L::E_ManuTencent);
    EXPECT_EQ(Live().EffectiveManufacturer(), L::E_ManuAgora);
    ClearEvents();
    Live().sxbCreateRoom("1013");
    ASSERT_TRUE(WaitEvent("CreateRoom", "OK1013")) << Join(Events());
    EXPECT_TRUE(HasEvent("setttroominfo", R"({"roomid":"1013","uid":"teacher"})"));
    EXPECT_EQ(Live().GetManufacturer(), L::E_ManuAgora);
    EXPECT_FALSE(Live().IsSwitchingManufacturer());
    EXPECT_EQ(Live().Agora().GetChannelName(), "1013");
    EXPECT_EQ(m_Router.PostedOf(WM_AG_JOIN_CHANNEL_SUCCESS).size(), 1u);
}

// ---- Member entry
// --------------------------------------------------------------------------------

TEST_F(LiveClientTest, JoinChecksLoginRoomAndService) {
    // A join is refused without login. With reportmemid scripted to fail once, the join gives
    // ErrorServer and no room. The next try succeeds, and a further join reports EnterRoom
    // AlreadyIn.
    Make();
    Live().sxbWatcherJoinRoom("1013");
    EXPECT_EQ(Events(), std::vector<std::string>{"JoinRoom|NotLogin"});
    ClearEvents();
    LogIn("student1", "student123");
    ClearEvents();
    DevServer::Instance().Script("live/reportmemid", R"([{"errorCode": 10005}])");
    Live().sxbWatcherJoinRoom("1013");
    EXPECT_EQ(Events(), std::vector<std::string>{"JoinRoom|ErrorServer"});
    EXPECT_EQ(Live().GetRoomState(), L::E_RoomNone);
    ClearEvents();
    Live().sxbWatcherJoinRoom("1013");
    ASSERT_TRUE(WaitEvent("JoinRoom", "OK"));
    ClearEvents();
    Live().sxbWatcherJoinRoom("1013");
    EXPECT_EQ(Events(), std::vector<std::string>{"EnterRoom|AlreadyIn"});
}

TEST_F(LiveClientTest, JoinAnswers) {
    struct Case {
        const char* name;
        const char* scenario;
        bool entered;       // handled as success: devices and cloud recording
        const char* event;  // the JoinRoom value, or null for none
        bool relogin;
    };
    // For each engine answer to join_room, the room state becomes E_RoomJoined at once and stays
    // there. Success and 8024 open the devices and reach StartRec. 6014 logs in again through the
    // main window, with LogIn OK as the only event. Any other code gives one iLiveError.
    const Case cases[] = {
        {"success", "", true, "OK", false},
        {"already in the room", R"({"answers": {"join_room": [8024]}})", true, "OK", false},
        {"login expired", R"({"answers": {"join_room": [6014]}})", false, nullptr, true},
        {"other error", R"({"answers": {"join_room": [{"code": 1003, "text": "x"}]}})", false,
         "iLiveError", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DevServer::Instance().Reset();
        // The login runs with the empty scenario, so only the join meets the case's scripted
        // answer.
        SetILiveScenario("");
        Make();
        LogIn("student1", "student123");
        SetILiveScenario(c.scenario);
        ClearEvents();
        CapturedOutput output;
        Live().sxbWatcherJoinRoom("1013");
        EXPECT_EQ(Live().GetRoomState(), L::E_RoomJoined);
        EXPECT_EQ(Live().GetUserType(), L::E_UserStudent);
        if (c.entered) {
            ASSERT_TRUE(WaitEvent("StartRec")) << Join(Events());
            const std::vector<std::string> events = Events();
            ASSERT_GE(events.size(), 3u);
            EXPECT_EQ(events[0], "JoinRoom|OK");
            EXPECT_EQ(events[1], "opencamera|succ");
            EXPECT_TRUE(ILive()->isOpenCamera());
            EXPECT_TRUE(ILive()->isOpenMic());
            EXPECT_TRUE(ILive()->isOpenPlayer());
        } else if (c.relogin) {
            // Logged in again through the main window, without an error event.
            ASSERT_TRUE(WaitEvent("LogIn", "OK")) << Join(Events());
            Pump(100);
            EXPECT_EQ(Events(), std::vector<std::string>{"LogIn|OK"});
            ASSERT_FALSE(MainWindowLog().empty());
            EXPECT_EQ(MainWindowLog()[0], "login student1&student123");
        } else {
            ASSERT_TRUE(WaitEvent("JoinRoom"));
            Pump(100);
            EXPECT_EQ(Events(), std::vector<std::string>{std::string("JoinRoom|") + c.event});
        }
        const std::string log = output.Finish();
        if (c.relogin) {
            // The relogin path writes its log line exactly once.
            EXPECT_EQ(CountLines(log, ">>[LiveClient::OniLiveJoinRoomErr:N]login again!"), 1);
        }
        // A failed join keeps the room state; the page has to leave.
        EXPECT_EQ(Live().GetRoomState(), L::E_RoomJoined);
        DestroyLive();
        ClearEvents();
        ResetTencentEngine();
        // Clearing the router means the next case counts only the messages it posts itself.
        m_Router.Clear();
    }
}

TEST_F(LiveClientTest, ListenerJoiningBecomesStudentUntilTheAnswer) {
    Make();
    LogIn("audience", "audience123");
    Pump(50);
    // Code 3 asks for listener; the join must still turn the user into a student as it starts, and
    // the OK answer keeps the student.
    Live().SwitchUserType(3);
    Pump(50);  // the Tencent role change runs from the posted message
    ASSERT_EQ(Live().GetUserType(), L::E_UserListener);
    Live().sxbWatcherJoinRoom("1013");
    EXPECT_EQ(Live().GetUserType(), L::E_UserStudent);
    ASSERT_TRUE(WaitEvent("JoinRoom", "OK"));
    EXPECT_EQ(Live().GetUserType(), L::E_UserStudent);
}

// ---- Leaving and logging out
// ---------------------------------------------------------------------

TEST_F(LiveClientTest, TeacherQuitsAndTheSecondQuitFinds) {
    // After the first quit completes, the second quit finds E_RoomNone and only logs that. The
    // creator-quit start and end lines each appear once, which shows the second call did not quit
    // again.
    Make();
    TeacherInRoom("1013");
    ClearEvents();
    CapturedOutput output;
    Live().LiveQuitRoom();
    ASSERT_TRUE(WaitEvent("QuitRoom", "OK"));
    Live().LiveQuitRoom();
    const std::string log = output.Finish();
    EXPECT_EQ(Live().GetRoomState(), L::E_RoomNone);
    EXPECT_EQ(Live().GetUserType(), L::E_UserNone);
    EXPECT_TRUE(Live().GetRoomInfo().empty());
    EXPECT_FALSE(ILive()->isOpenCamera());
    EXPECT_FALSE(ILive()->isOpenMic());
    EXPECT_EQ(CountLines(log, "[LiveClient::sxbCreatorQuitRoom:N]start: quitRoom"), 1);
    EXPECT_EQ(CountLines(log, "[LiveClient::sxbCreatorQuitRoom:N]end: quitRoom"), 1);
    EXPECT_EQ(CountLines(log, "[LiveClient::LiveQuitRoom:N]): m_RoomState equal E_RoomNone"), 1);
}

// A failed quit_room still ends the room. There is one QuitRoom Failed event, the state becomes
// E_RoomNone, and one destroy_group request is sent.
TEST_F(LiveClientTest, QuitFailureDestroysTheGroupAndEndsTheRoom) {
    Make();
    TeacherInRoom("1013");
    SetILiveScenario(R"({"answers": {"quit_room": [{"code": 1004, "text": "gone"}]}})");
    ClearEvents();
    Live().LiveQuitRoom();
    ASSERT_TRUE(WaitEvent("QuitRoom"));
    EXPECT_EQ(Events(), std::vector<std::string>{"QuitRoom|Failed"});
    EXPECT_EQ(Live().GetRoomState(), L::E_RoomNone);
    EXPECT_EQ(OfRoute(DevServer::Instance().Requests(), "destroy_group").size(), 1u);
}

// With reportmemid scripted to fail once, the member's leave reports ExitRoom ErrorServer and
// keeps the room. The retry succeeds, and its report carries role 2 and operate 1.
TEST_F(LiveClientTest, MemberLeaveIsReportedOrRefused) {
    Make();
    StudentInRoom("1013");
    DevServer::Instance().Script("live/reportmemid", R"([{"errorCode": 10005}])");
    ClearEvents();
    Live().LiveQuitRoom();
    Pump(100);
    EXPECT_EQ(Events(), std::vector<std::string>{"ExitRoom|ErrorServer"});
    EXPECT_EQ(Live().GetRoomState(), L::E_RoomJoined);
    ClearEvents();
    Live().LiveQuitRoom();
    ASSERT_TRUE(WaitEvent("QuitRoom", "OK"));
    const auto members = OfRoute(DevServer::Instance().Requests(), "live/reportmemid");
    // There are at least three member reports: the entry, the refused leave and the successful
    // leave.
    ASSERT_GE(members.size(), 3u);
    EXPECT_NE(members.back().body.find(R"("roomnum":1013,"role":2,"operate":1)"), std::string::npos)
        << members.back().body;
}

TEST_F(LiveClientTest, LogoutInARoomQuitsFirst) {
    Make();
    TeacherInRoom("1013");
    ClearEvents();
    // Resetting after the entry clears its requests, so the route counts below cover only the
    // logout.
    DevServer::Instance().Reset();
    // A logout from inside a room quits first. The account/logout request and the change to
    // E_LoginNone come only after the quit, so the events arrive as QuitRoom then LogOut. A second
    // logout reports NotIn.
    Live().sxbLogout();
    // Nothing goes to the service before the quit completed.
    EXPECT_TRUE(OfRoute(DevServer::Instance().Requests(), "account/logout").empty());
    EXPECT_EQ(Live().GetLoginState(), L::E_LoginDone);
    ASSERT_TRUE(WaitEvent("LogOut", "OK")) << Join(Events());
    EXPECT_EQ(Events(), (std::vector<std::string>{"QuitRoom|OK", "LogOut|OK"}));
    EXPECT_EQ(Live().GetLoginState(), L::E_LoginNone);
    EXPECT_EQ(OfRoute(DevServer::Instance().Requests(), "account/logout").size(), 1u);
    ClearEvents();
    Live().sxbLogout();
    EXPECT_EQ(Events(), std::vector<std::string>{"LogOut|NotIn"});
}

TEST_F(LiveClientTest, LogoutFailures) {
    Make();
    LogIn("teacher", "teacher123");
    // An HTTP 503 from account/logout reports ErrorServer and still clears the login state.
    DevServer::Instance().Script("account/logout", R"([{"status": 503}])");
    ClearEvents();
    Live().sxbLogout();
    EXPECT_EQ(Events(), std::vector<std::string>{"Logout|ErrorServer"});
    EXPECT_EQ(Live().GetLoginState(), L::E_LoginNone);

    LogIn("teacher", "teacher123");
    // Engine answer 6012 on logout emits no event and leaves the state at E_LoginInvalid.
    SetILiveScenario(R"({"answers": {"logout": [6012]}})");
    ClearEvents();
    Live().sxbLogout();
    Pump(200);
    EXPECT_TRUE(Events().empty()) << Join(Events());
    EXPECT_EQ(Live().GetLoginState(), L::E_LoginInvalid);
}

TEST_F(LiveClientTest, LogoutWithQuitFlagEndsTheProgram) {
    Make();
    LogIn("teacher", "teacher123");
    // With this flag set, a successful logout posts exactly one WM_DESTROY.
    Live().SetQuitAfterLogout(true);
    Live().sxbLogout();
    ASSERT_TRUE(WaitEvent("LogOut", "OK"));
    Pump(30);
    EXPECT_EQ(m_Router.PostedOf(platform::WM_DESTROY).size(), 1u);
}

// ---- Manufacturer switch
// -------------------------------------------------------------------------

TEST_F(LiveClientTest, SwitchInARoomReentersTheSameRoomByUserType) {
    struct Case {
        const char* name;
        bool teacher;
    };
    // For both roles, switching to E_ManuAgora inside room 1013 quits the old engine without a
    // QuitRoom OK event and enters the same room on the new engine. The room state stays the one
    // that fits the role. The log records the switch and its success once each.
    for (const Case c : {Case{"teacher creates", true}, Case{"student joins", false}}) {
        SCOPED_TRACE(c.name);
        Make();
        if (c.teacher) {
            TeacherInRoom("1013");
        } else {
            StudentInRoom("1013");
        }
        ClearEvents();
        CapturedOutput output;
        Live().SetManufacturer(L::E_ManuAgora);
        // The Tencent quit keeps the room state for the re-entry.
        EXPECT_NE(Live().GetRoomState(), L::E_RoomNone);
        ASSERT_TRUE(WaitEvent("CreateRoom", "OK1013")) << Join(Events());
        const std::string log = output.Finish();
        EXPECT_EQ(Live().GetManufacturer(), L::E_ManuAgora);
        EXPECT_FALSE(Live().IsSwitchingManufacturer());
        EXPECT_EQ(Live().Agora().GetChannelName(), "1013");
        EXPECT_EQ(Live().GetRoomState(), c.teacher ? L::E_RoomCreated : L::E_RoomJoined);
        EXPECT_FALSE(HasEvent("QuitRoom", "OK"));
        EXPECT_EQ(CountLines(log, "manu(TENCENT) -> manu(AGORE)"), 1) << log;
        EXPECT_EQ(CountLines(log, "(: Switch manufacturer succ! manu(AGORE)"), 1) << log;
        // The device reopen timers of the Tencent room may tick in between on a busy machine.
        std::vector<std::string> mainLog;
        for (const std::string& entry : MainWindowLog()) {
            // rfind(prefix, 0) == 0 is a starts-with test. Dropping the timer entries leaves only
            // network-up and then an ag-join entry for the order check.
            if (entry.rfind("timer ", 0) != 0) mainLog.push_back(entry);
        }
        ASSERT_GE(mainLog.size(), 2u);
        EXPECT_EQ(mainLog[0], "network-up");
        EXPECT_EQ(mainLog[1].rfind("ag-join ", 0), 0u);

        // And back: the Agora leave completes the switch and Tencent enters the room again.
        ClearEvents();
        // Switching back enters again through CreateRoom for the teacher and through JoinRoom for
        // the student.
        Live().SetManufacturer(L::E_ManuTencent);
        ASSERT_TRUE(WaitEvent(c.teacher ? "CreateRoom" : "JoinRoom", c.teacher ? "OK1013" : "OK"))
            << Join(Events());
        EXPECT_EQ(Live().GetManufacturer(), L::E_ManuTencent);
        EXPECT_FALSE(HasEvent("QuitRoom", "OK"));
        DestroyLive();
        ClearEvents();
        ResetTencentEngine();
    }
}

TEST_F(LiveClientTest, SwitchToTheSameManufacturerOrWhilePendingChangesNothing) {
    Make();
    // Choosing the current engine starts no switch. While a switch is pending, further requests
    // are ignored, and SetSwitchManufacturerSucc applies the first requested engine; a second
    // success call changes nothing. ManufacturerName returns an empty string for an unknown code.
    Live().SetManufacturer(L::E_ManuTencent);
    EXPECT_FALSE(Live().IsSwitchingManufacturer());
    Live().SetManufacturer(L::E_ManuAgora);
    EXPECT_TRUE(Live().IsSwitchingManufacturer());
    Live().SetManufacturer(L::E_ManuTencent);
    EXPECT_TRUE(Live().IsSwitchingManufacturer());
    EXPECT_EQ(Live().GetManufacturer(), L::E_ManuTencent);
    Live().SetSwitchManufacturerSucc();
    EXPECT_EQ(Live().GetManufacturer(), L::E_ManuAgora);
    Live().SetSwitchManufacturerSucc();
    EXPECT_EQ(Live().GetManufacturer(), L::E_ManuAgora);
    EXPECT_STREQ(L::ManufacturerName(1), "AGORE");
    EXPECT_STREQ(L::ManufacturerName(2), "TENCENT");
    EXPECT_STREQ(L::ManufacturerName(-1), "");
}

// The leave confirmation forgets the room but keeps the engine: the page's next choice of
// engine, either one, is the engine the next room uses. (Without a valid engine code a request
// for Tencent would switch to Agora, and the user type could not be set at all.)
TEST_F(LiveClientTest, AfterTheLeaveConfirmationTheNextEngineIsThePagesChoice) {
    for (int next : {L::E_ManuTencent, L::E_ManuAgora}) {
        SCOPED_TRACE(next);
        Make();
        Live().SetManufacturer(L::E_ManuAgora);
        Live().SetSwitchManufacturerSucc();  // as the first Agora join success does
        TeacherInRoom("1013");
        EXPECT_EQ(Live().GetManufacturer(), L::E_ManuAgora);
        Live().LiveQuitRoom();
        // ForgetRoomRecord clears the room number and the identifier text but leaves the
        // manufacturer. The next SetManufacturer shows at once in EffectiveManufacturer and
        // reaches GetManufacturer on success, whether or not it changes the engine.
        Live().ForgetRoomRecord();
        EXPECT_EQ(Live().GetRoomNumber(), 0);
        EXPECT_EQ(Live().GetRoomIdText(), "");
        EXPECT_EQ(Live().GetManufacturer(), L::E_ManuAgora);

        Live().SetManufacturer(next);
        EXPECT_EQ(Live().EffectiveManufacturer(), next);
        Live().SetSwitchManufacturerSucc();
        EXPECT_EQ(Live().GetManufacturer(), next);
        EXPECT_FALSE(Live().IsSwitchingManufacturer());
    }
}

TEST_F(LiveClientTest, AgoraTeacherLeavesAndLogsOutAfterTheLeave) {
    Make();
    // With E_ManuAgora requested before entry, a logout from the room still produces QuitRoom then
    // LogOut and ends with no room.
    Live().SetManufacturer(L::E_ManuAgora);
    TeacherInRoom("1013");
    ClearEvents();
    Live().sxbLogout();
    ASSERT_TRUE(WaitEvent("LogOut", "OK")) << Join(Events());
    EXPECT_EQ(Events(), (std::vector<std::string>{"QuitRoom|OK", "LogOut|OK"}));
    EXPECT_EQ(Live().GetRoomState(), L::E_RoomNone);
}

// ---- User types and listener mode
// ----------------------------------------------------------------

TEST_F(LiveClientTest, UserTypeRequestsOnTencent) {
    Make();
    StudentInRoom("1013");
    ASSERT_TRUE(WaitEvent("opencamera", "succ"));
    CapturedOutput output;
    // Code 3 makes a listener and closes the camera and microphone. Code 1 afterwards makes a
    // student, not a teacher, and reopens the devices. Each change logs one role-success line and
    // posts WM_CLIENT_USER_TYPE_SWITCHED carrying the requested code.
    Live().SwitchUserType(3);
    // Posted; it acts when the main window handles it.
    EXPECT_EQ(Live().GetUserType(), L::E_UserStudent);
    ASSERT_TRUE(PumpUntil([&] { return Live().GetUserType() == L::E_UserListener; }));
    EXPECT_FALSE(ILive()->isOpenCamera());
    EXPECT_FALSE(ILive()->isOpenMic());
    ClearEvents();
    Live().SwitchUserType(1);
    ASSERT_TRUE(WaitEvent("opencamera", "succ"));
    EXPECT_EQ(Live().GetUserType(), L::E_UserStudent);
    EXPECT_TRUE(ILive()->isOpenMic());
    Pump(100);
    const std::string log = output.Finish();
    EXPECT_EQ(CountLines(log, "[LiveClient::OnChangeRoleSuc:N](: succ"), 2) << log;
    const auto switched = m_Router.PostedOf(WM_CLIENT_USER_TYPE_SWITCHED);
    ASSERT_GE(switched.size(), 2u);
    EXPECT_EQ(switched[switched.size() - 2].wParam, 3);
    EXPECT_EQ(switched.back().wParam, 1);
}

TEST_F(LiveClientTest, UserTypeRequestsOnAgora) {
    Make();
    Live().SetManufacturer(L::E_ManuAgora);
    Live().SetSwitchManufacturerSucc();
    // Once the switch to E_ManuAgora has succeeded, SwitchUserType acts at once. Code 3 gives
    // listener and posts WM_CLIENT_SHOW_CAMERA with 1 and 1, code 2 gives student, and code 1
    // gives teacher. Code 7 changes nothing, and no WM_CLIENT_USER_TYPE_SWITCHED is posted on this
    // engine.
    Live().SwitchUserType(3);
    EXPECT_EQ(Live().GetUserType(), L::E_UserListener);
    EXPECT_EQ(Live().Agora().GetUserType(), 3);
    const auto shown = m_Router.PostedOf(WM_CLIENT_SHOW_CAMERA);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].wParam, 1);
    EXPECT_EQ(shown[0].lParam, 1);
    Live().SwitchUserType(2);
    EXPECT_EQ(Live().GetUserType(), L::E_UserStudent);
    EXPECT_EQ(Live().Agora().GetUserType(), 2);
    Live().SwitchUserType(1);
    EXPECT_EQ(Live().GetUserType(), L::E_UserTeacher);
    Live().SwitchUserType(7);
    EXPECT_EQ(Live().GetUserType(), L::E_UserTeacher);
    EXPECT_TRUE(m_Router.PostedOf(WM_CLIENT_USER_TYPE_SWITCHED).empty());
}

TEST_F(LiveClientTest, ListenerModeClosesCameraAndMicrophone) {
    Make();
    StudentInRoom("1013");
    ASSERT_TRUE(WaitEvent("opencamera", "succ"));
    ASSERT_TRUE(ILive()->isOpenCamera());
    m_Router.Clear();
    // A student in listener mode keeps the user type and sends nothing.
    Live().SetFloatUsers();
    // SetFloatUsers sets the listener marker to "local" and closes the camera and microphone.
    EXPECT_EQ(Live().ListenerMarker(), "local");
    EXPECT_EQ(Live().GetUserType(), L::E_UserStudent);
    EXPECT_FALSE(ILive()->isOpenCamera());
    EXPECT_FALSE(ILive()->isOpenMic());
    EXPECT_TRUE(m_Router.PostedOf(WM_CLIENT_SHOW_CAMERA).empty());

    // A listener also gets the camera column back.
    Live().SwitchUserType(3);
    ASSERT_TRUE(PumpUntil([&] { return Live().GetUserType() == L::E_UserListener; }));
    // For a listener, SetFloatUsers also posts WM_CLIENT_SHOW_CAMERA once, with 1 and 1.
    Live().SetFloatUsers();
    const auto shown = m_Router.PostedOf(WM_CLIENT_SHOW_CAMERA);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].wParam, 1);
    EXPECT_EQ(shown[0].lParam, 1);
    // A listener opens nothing.
    ClearEvents();
    // OpenCamera and OpenMic do nothing in listener mode: no event is raised and both devices stay
    // closed.
    Live().OpenCamera();
    Live().OpenMic();
    EXPECT_TRUE(Events().empty());
    EXPECT_FALSE(ILive()->isOpenCamera());
    EXPECT_FALSE(ILive()->isOpenMic());
    // Every room entry leaves listener mode.
    Live().LiveQuitRoom();
    ASSERT_TRUE(WaitEvent("QuitRoom", "OK"));
    Live().sxbWatcherJoinRoom("1013");
    // The marker is cleared as soon as the join starts, before any answer arrives.
    EXPECT_EQ(Live().ListenerMarker(), "");
}

// ---- Room identifiers
// ----------------------------------------------------------------------------

TEST_F(LiveClientTest, RoomIdentifiersWithBasePrefixesAndTheEmptyCreate) {
    Make();
    // Identifiers are parsed with base prefixes, so "0x1F" gives room 31 and "010" gives 8, while
    // the text form keeps what was passed. The report uses the text as appid and the number for
    // groupid, roomnum and title.
    TeacherInRoom("0x1F");
    EXPECT_EQ(Live().GetRoomId(), 31);
    EXPECT_EQ(Live().GetRoomIdText(), "0x1F");
    const auto reports =
        OfRoute(DevServer::Instance().WaitForRequests("live/reportroom", 1), "live/reportroom");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(
        reports[0].body.find(
            R"("room":{"appid":"0x1F","cover":"","device":2,"groupid":"31","roomnum":31,"title":"31","type":"live","videotype":0}})"),
        std::string::npos)
        << reports[0].body;

    Live().LiveQuitRoom();
    ASSERT_TRUE(WaitEvent("QuitRoom", "OK"));
    ClearEvents();
    // An empty identifier enters the previous room again.
    Live().sxbCreateRoom("");
    ASSERT_TRUE(WaitEvent("CreateRoom", "OK31")) << Join(Events());
    Live().LiveQuitRoom();
    ASSERT_TRUE(WaitEvent("QuitRoom", "OK"));
    ClearEvents();
    Live().sxbCreateRoom("010");
    // The leading zero makes "010" octal, so the create reports OK8.
    ASSERT_TRUE(WaitEvent("CreateRoom", "OK8")) << Join(Events());
}

// ---- What the server received
// --------------------------------------------------------------------

TEST_F(LiveClientTest, RequestBodiesAndHeaders) {
    Make();
    TeacherInRoom("1013");
    Live().LiveQuitRoom();
    ASSERT_TRUE(WaitEvent("QuitRoom", "OK"));
    Live().sxbLogout();
    ASSERT_TRUE(WaitEvent("LogOut", "OK"));
    // One full cycle of login, create, quit and logout must send exactly these four requests, in
    // order. All of them are POST with the same five headers in the same order.
    const auto all = DevServer::Instance().WaitForRequests("live/reportmemid", 1);

    std::vector<std::string> routes;
    for (const Recorded& r : all) routes.push_back(r.route);
    EXPECT_EQ(routes, (std::vector<std::string>{"account/login", "live/reportroom",
                                                "live/reportmemid", "account/logout"}));
    for (const Recorded& r : all) {
        SCOPED_TRACE(r.route);
        EXPECT_EQ(r.method, "POST");
        // Report-room and the entry report send the text's zero byte after the JSON.
        const bool zero = r.route == "live/reportroom" || r.route == "live/reportmemid";
        // For the two report routes the body ends in a zero byte beyond Content-Length. The JSON
        // is therefore the body without its last byte, and trailingBytes is 1. Content-Length
        // always matches the JSON size alone.
        const std::string json = zero ? r.body.substr(0, r.body.size() - 1) : r.body;
        EXPECT_EQ(r.trailingBytes, zero ? 1 : 0);
        if (zero) EXPECT_EQ(r.body.back(), '\0');
        EXPECT_EQ(r.contentLength, static_cast<long long>(json.size()));
        ASSERT_EQ(r.headers.size(), 5u);
        EXPECT_EQ(r.headers[1],
                  std::make_pair(std::string("Accept"), std::string("application/gzip, deflate")));
        EXPECT_EQ(r.headers[2], std::make_pair(std::string("Content-Type"),
                                               std::string("application/octet-stream")));
        EXPECT_EQ(r.headers[3], std::make_pair(std::string("charset"), std::string("utf-8")));
        EXPECT_EQ(r.headers[4],
                  std::make_pair(std::string("Content-Length"), std::to_string(json.size())));
    }
    // Only the login target carries the extra video parameter. The bodies sent after login start
    // with the token.
    EXPECT_EQ(all[0].target, "/newtencentversion.php?svc=account&cmd=login&video=tencent2");
    EXPECT_EQ(all[0].body, R"({"appid":"1455502718","id":"teacher","pwd":"teacher123"})");
    EXPECT_EQ(all[1].target, "/newtencentversion.php?svc=live&cmd=reportroom");
    EXPECT_EQ(all[1].body.rfind(R"({"token":")", 0), 0u);
    EXPECT_EQ(all[2].target, "/newtencentversion.php?svc=live&cmd=reportmemid");
    EXPECT_NE(all[2].body.find(R"(","id":"teacher","roomnum":1013,"role":1,"operate":0})"),
              std::string::npos);
    EXPECT_EQ(all[3].target, "/newtencentversion.php?svc=account&cmd=logout");
    EXPECT_EQ(all[3].body.rfind(R"({"token":")", 0), 0u);
}

}  // namespace
}  // namespace livetest
