// Lessons with the real client, the engines simulating the rooms by scenario.
#include "LiveEndToEndFixture.h"

namespace livetest {
namespace {

TEST_F(LiveEndToEndTest, TencentTeacherLesson) {
    Deploy(DevServer::Instance().Url("/"));
    Start(R"([['send', 'setserver', 'tencent'], ['send', 'LogIn', 'teacher&teacher123'],
        ['wait', 'LogIn', 'OK'], ['send', 'CreateRoom', '1000'], ['wait', 'CreateRoom', 'OK1013'],
        ['wait', 'setttroominfo', null], ['send', 'ShowCamera'], ['wait', 'opencamera', 'succ'],
        ['sleep', 2500], ['mark', 'E2E-INROOM'], ['sleep', 9000], ['send', 'ExitRoom'],
        ['wait', 'QuitRoom', 'OK'], ['send', 'LogOut'], ['wait', 'LogOut', 'OK'],
        ['mark', 'E2E-DONE']])",
          R"({"members": [{"id": "student2", "join_ms": 800, "video": "pattern"}]})");
    ASSERT_TRUE(Wait("E2E-INROOM")) << m_Run->LogText();
    std::vector<VideoWindowOnScreen> windows;
    const int live = LiveVideoWindows(&windows);
    Screenshot("liveroom_e2e_tencent_lesson.png");
    // The camera in window 0 and the remote member beside it, both moving.
    EXPECT_GE(windows.size(), 2u);
    EXPECT_EQ(live, 2);
    ASSERT_TRUE(Wait("E2E-DONE")) << m_Run->LogText();

    EXPECT_TRUE(HasPageEvent("LogIn OK"));
    EXPECT_TRUE(HasPageEvent("CreateRoom OK1013"));
    EXPECT_TRUE(HasPageEvent(R"(setttroominfo {"roomid":"1013","uid":"teacher"})"));
    EXPECT_TRUE(HasPageEvent("opencamera succ"));
    EXPECT_TRUE(HasPageEvent("QuitRoom OK"));
    EXPECT_TRUE(HasPageEvent("LogOut OK"));
    const std::string log = m_Run->LogText();
    EXPECT_NE(log.find("userID(student2) ShowWindow"), std::string::npos);
    EXPECT_NE(log.find("[LiveClient::sxbReportroom:"), std::string::npos);
}

TEST_F(LiveEndToEndTest, AgoraStudentLesson) {
    // With Qt Quick on OpenGL, as with a GPU: the browser's first page makes Qt recreate the
    // main window and its video windows, which the engines must follow.
    setenv("QT_QUICK_BACKEND", "rhi", 1);
    Deploy(DevServer::Instance().Url("/"));
    Start(R"([['send', 'setserver', 'agora'], ['send', 'LogIn', 'student1&student123'],
        ['wait', 'LogIn', 'OK'], ['send', 'EnterRoom', '1013'], ['wait', 'CreateRoom', 'OK1013'],
        ['send', 'ShowCamera'], ['sleep', 3000], ['mark', 'E2E-INROOM'], ['sleep', 9000],
        ['send', 'ExitRoom'], ['wait', 'QuitRoom', 'OK'], ['send', 'LogOut'],
        ['wait', 'LogOut', 'OK'], ['mark', 'E2E-DONE']])",
          R"({"members": [{"uid": 2001, "join_ms": 800, "video": "pattern"}]})");
    ASSERT_TRUE(Wait("E2E-INROOM")) << m_Run->LogText();
    std::vector<VideoWindowOnScreen> windows;
    const int live = LiveVideoWindows(&windows);
    Screenshot("liveroom_e2e_agora_lesson.png");
    EXPECT_GE(windows.size(), 2u);
    EXPECT_EQ(live, 2);
    ASSERT_TRUE(Wait("E2E-DONE")) << m_Run->LogText();
    // On Agora the join success reports like a creation.
    EXPECT_TRUE(HasPageEvent("LogIn OK"));
    EXPECT_TRUE(HasPageEvent("CreateRoom OK1013"));
    EXPECT_TRUE(HasPageEvent("QuitRoom OK"));
    EXPECT_TRUE(HasPageEvent("LogOut OK"));
    const std::string log = m_Run->LogText();
    EXPECT_NE(log.find("[MainWindow::OnVideoWindowRecreated:"), std::string::npos);
    EXPECT_NE(log.find("Switch manufacturer succ! manu(AGORE)"), std::string::npos);
    EXPECT_NE(log.find("SetupRemoteVideo(uid: 2001)"), std::string::npos);
}

TEST_F(LiveEndToEndTest, NetworkDropAndReturnReentersTheRoom) {
    // The reachability probe goes to a server of its own, which the test stops and starts again
    // on the same port; at the same time the engine loses the room.
    devserver_test::DevServerProcess probe;
    std::string error;
    ASSERT_TRUE(probe.Start({"--http-port", "0", "--quiet"}, &error)) << error;
    const int port = probe.HttpPort();
    Deploy(probe.Url("/"));
    Start(R"([['send', 'LogIn', 'teacher&teacher123'], ['wait', 'LogIn', 'OK'],
        ['send', 'CreateRoom', '1000'], ['wait', 'CreateRoom', 'OK1013'], ['send', 'ShowCamera'],
        ['mark', 'E2E-INROOM'], ['wait', 'network', 'disconnect'], ['mark', 'E2E-DROPPED'],
        ['wait', 'CreateRoom', 'OK1013'], ['wait', 'opencamera', 'succ'], ['sleep', 1500],
        ['mark', 'E2E-BACK'], ['sleep', 2000], ['send', 'ExitRoom'], ['wait', 'QuitRoom', 'OK'],
        ['send', 'LogOut'], ['wait', 'LogOut', 'OK'], ['mark', 'E2E-DONE']])",
          R"({"disconnect": {"at_ms": 4000, "code": 1001, "text": "cable pulled"}})");
    ASSERT_TRUE(Wait("E2E-INROOM")) << m_Run->LogText();
    ASSERT_TRUE(Wait("in->errorinfo(cable pulled)", 20s)) << m_Run->LogText();
    probe.Stop();
    ASSERT_TRUE(Wait("E2E-DROPPED", 20s)) << m_Run->LogText();
    // Once for the engine's disconnect, once for the probe that failed.
    ASSERT_TRUE(WaitCount("network disconnect!", 2, 20s)) << m_Run->LogText();
    devserver_test::DevServerProcess back;
    ASSERT_TRUE(back.Start({"--http-port", std::to_string(port), "--quiet"}, &error)) << error;
    ASSERT_TRUE(Wait("E2E-BACK", 30s)) << m_Run->LogText();
    EXPECT_GE(LiveVideoWindows(), 1);  // the camera is back
    ASSERT_TRUE(Wait("E2E-DONE")) << m_Run->LogText();
    EXPECT_EQ(CountPageEvent("CreateRoom OK1013"), 2);
    const std::string log = m_Run->LogText();
    EXPECT_NE(log.find("(: network connected!"), std::string::npos);
    EXPECT_NE(log.find("[LiveClient::CreateOrJoinRootByUserType:"), std::string::npos);
    back.Stop();
}

}  // namespace
}  // namespace livetest
