// Lessons between the real client and a second person: a media server (Janus) and a
// command-line member (pelta-peer) in the same room. The test runs in a network namespace of
// its own (tests/media/in-netns.sh), so the media never leaves it.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "LiveEndToEndFixture.h"
#include "frame.h"
#include "stamp.h"

namespace livetest {
namespace {

// A program of the test, its output in a file; killed with the test at the latest.
class Child {
public:
    // Forks a child that gets SIGKILL if the test process dies, so no server or peer outlives the
    // test. The child writes its stdout and stderr to a freshly truncated output file and runs
    // argv[0] through a PATH lookup. A failed exec exits with 127. In the parent, the return value
    // only tells whether fork succeeded, not whether the program started.
    bool Start(const std::vector<std::string>& argv, const std::string& output) {
        m_Output = output;
        m_Pid = fork();
        if (m_Pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char*> args;
            // execvp takes char* pointers, hence the const_cast. The strings stay valid because
            // the child either replaces itself or exits before argv goes away.
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        return m_Pid > 0;
    }
    // Rereads the whole file on each call, so it returns everything the child has written so far,
    // or an empty string if the file cannot be opened.
    std::string Output() const {
        std::ifstream in(m_Output);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Polls the full output every 100 ms until the text appears anywhere in it or the timeout
    // passes.
    bool WaitFor(const std::string& text, std::chrono::milliseconds timeout) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (Output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // Sends SIGTERM and waits up to 50 × 100 ms = 5 s for the child to exit. It then sends SIGKILL
    // and reaps the child. Resetting m_Pid turns later calls, such as the destructor's after
    // TearDown, into no-ops.
    void Stop() {
        if (m_Pid <= 0) return;
        kill(m_Pid, SIGTERM);
        for (int i = 0; i < 50 && waitpid(m_Pid, nullptr, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(100ms);
        }
        kill(m_Pid, SIGKILL);
        waitpid(m_Pid, nullptr, 0);
        m_Pid = -1;
    }
    ~Child() { Stop(); }

private:
    // -1 means not started, fork failed or already stopped.
    pid_t m_Pid = -1;
    std::string m_Output;
};

// The last report a member printed about `uid`, as key=value pairs.
std::map<std::string, std::string> LastReport(const std::string& output, const std::string& uid) {
    std::map<std::string, std::string> fields;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        // Only lines starting with "uid=<uid> " count, and each match clears the map, so only the
        // last such line survives. For example, "uid=7 frames=20 picture_uid=9" gives frames "20"
        // and picture_uid "9". Words without '=' are skipped. With no match the map is empty, so
        // callers read "" and atoi gives 0.
        if (line.rfind("uid=" + uid + " ", 0) != 0) continue;
        fields.clear();
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            const size_t eq = word.find('=');
            if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
        }
    }
    return fields;
}

// The member whose pictures the peer receives (there is one: the client).
std::string OnlySender(const std::string& output) {
    // Keeps the uid of the last report line, or an empty string if the peer printed none.
    static const std::regex report(R"(^uid=(\S+) frames=)");
    std::istringstream in(output);
    std::string line;
    std::smatch m;
    std::string uid;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, report)) uid = m[1].str();
    }
    return uid;
}

// Reads the mark of the picture a video window shows: who sent it.
bool SenderShownIn(const VideoWindowOnScreen& w, const std::string& folder, uint32_t* sender) {
    const std::string png = folder + "/shown.png", gray = folder + "/shown.gray";
    // Crops 240x180 pixels from the root window at the window's top-left corner with ImageMagick
    // and converts them to raw 8-bit gray. If either command fails, the result is false.
    const std::string crop = "240x180+" + std::to_string(w.x) + "+" + std::to_string(w.y);
    if (std::system(("import -window root -crop " + crop + " " + png + " 2>/dev/null && convert " +
                     png + " -colorspace gray -depth 8 gray:" + gray + " 2>/dev/null")
                        .c_str()) != 0) {
        return false;
    }
    std::ifstream in(gray, std::ios::binary);
    std::vector<char> pixels((std::istreambuf_iterator<char>(in)), {});
    // Raw gray has one byte per pixel, so a complete capture is exactly 43200 bytes.
    if (pixels.size() != 240u * 180u) return false;
    pelta::media::I420Frame frame;
    frame.allocate(240, 180);
    // Only the luma plane is filled, and the stamp is read from it. The time it carries is read
    // but not used.
    std::copy(pixels.begin(), pixels.end(), frame.y());
    uint32_t time = 0;
    return pelta::media::readStamp(frame, sender, &time);
}

class LiveMediaServerTest : public LiveEndToEndTest {
protected:
    // If the base SetUp skipped the test, no server starts. Otherwise the server must print its
    // ready line with the URL that the peer and the deployed settings use within 20 s.
    void SetUp() override {
        LiveEndToEndTest::SetUp();
        if (IsSkipped()) return;
        m_Folder = m_Run->ProgramFolder().string();
        ASSERT_TRUE(m_Server.Start(
            {"bash", std::string(PELTA_SOURCE_DIR) + "/scripts/media-server.sh", "--http-port",
             "18088", "--ice-interface", "pelta0", "--log", m_Folder + "/janus.log"},
            m_Folder + "/media-server.out"));
        ASSERT_TRUE(m_Server.WaitFor("media server http://127.0.0.1:18088/janus", 20s))
            << m_Server.Output();
    }
    // The peer stops before the client's teardown and the media server only after it, so the
    // server stays up while both members finish.
    void TearDown() override {
        m_Peer.Stop();
        LiveEndToEndTest::TearDown();
        m_Server.Stop();
    }

    // The peer joins the given room under the given uid through the same server URL. It must print
    // "joined engine=<engine>" within 20 s or the test stops.
    void StartPeer(const std::string& engine, const std::string& room, const std::string& uid) {
        ASSERT_TRUE(m_Peer.Start(
            {std::string(PELTA_BINARY_DIR) + "/tools/pelta-peer", "--engine", engine, "--room",
             room, "--uid", uid, "--tone", "660", "--media-server", "http://127.0.0.1:18088/janus"},
            m_Folder + "/peer.out"));
        ASSERT_TRUE(m_Peer.WaitFor("joined engine=" + engine, 20s)) << m_Peer.Output();
    }

    // The client shows the peer: a video window whose picture carries the peer's number, and
    // the peer receives the client's camera. Leaving ends both streams.
    void CheckLesson(uint32_t peerLabel) {
        ASSERT_TRUE(Wait("E2E-INROOM")) << m_Run->LogText();
        bool shown = false;
        std::vector<VideoWindowOnScreen> windows;
        // Up to 40 rounds 250 ms apart, about 10 s. Each round rereads the window list and checks
        // every window's stamp against the peer's label.
        for (int attempt = 0; attempt < 40 && !shown; ++attempt) {
            windows = VideoWindowsOnScreen(m_Pid);
            for (const auto& w : windows) {
                uint32_t sender = 0;
                if (SenderShownIn(w, m_Folder, &sender) && sender == peerLabel) shown = true;
            }
            if (!shown) std::this_thread::sleep_for(250ms);
        }
        Screenshot("liveroom_media_server_" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                   ".png");
        EXPECT_TRUE(shown) << "no video window shows the peer's picture (" << windows.size()
                           << " windows)\n"
                           << m_Peer.Output();
        EXPECT_GE(LiveVideoWindows(), 2) << "the camera and the peer, both moving";

        // The peer receives the client's camera, marked with the client's number.
        ASSERT_TRUE(m_Peer.WaitFor(" picture_uid=", 20s)) << m_Peer.Output();
        // The peer receives only the client, so the uid in its last report line is the client's.
        const std::string client = OnlySender(m_Peer.Output());
        std::map<std::string, std::string> report = LastReport(m_Peer.Output(), client);
        // Rereads the report every 200 ms, up to 50 times (10 s), until it shows at least 15
        // frames.
        for (int i = 0; i < 50 && std::atoi(report["frames"].c_str()) < 15; ++i) {
            std::this_thread::sleep_for(200ms);
            report = LastReport(m_Peer.Output(), client);
        }
        EXPECT_GE(std::atoi(report["frames"].c_str()), 15) << m_Peer.Output();
        EXPECT_EQ(report["picture_uid"], std::to_string(ExpectedClientLabel(client)))
            << m_Peer.Output();

        // Leaving ends both streams: the peer hears that the client left, and gets no picture.
        ASSERT_TRUE(Wait("E2E-LEFT", 60s)) << m_Run->LogText();
        EXPECT_TRUE(m_Peer.WaitFor("member_left uid=" + client, 10s)) << m_Peer.Output();
        // Gives frames already under way 1.5 s to arrive, takes the count, and expects the same
        // count 2 s later.
        std::this_thread::sleep_for(1500ms);
        const std::string after = LastReport(m_Peer.Output(), client)["frames"];
        std::this_thread::sleep_for(2000ms);
        EXPECT_EQ(LastReport(m_Peer.Output(), client)["frames"], after)
            << "pictures still arrive after the client left";
        EXPECT_EQ(LiveVideoWindows(), 0) << "a video window still moves after leaving";
        ASSERT_TRUE(Wait("E2E-DONE")) << m_Run->LogText();
    }

    // Maps the client's uid to the number stamped into its pictures. The Tencent case uses
    // labelOf. The Agora case parses the uid itself, so "42" gives 42, and std::stoul throws on a
    // uid that is not numeric.
    virtual uint32_t ExpectedClientLabel(const std::string& clientUid) = 0;

    Child m_Server;
    Child m_Peer;
    std::string m_Folder;
};

class TencentTeacher : public LiveMediaServerTest {
    uint32_t ExpectedClientLabel(const std::string& uid) override {
        return pelta::media::labelOf(uid);
    }
};

class AgoraStudent : public LiveMediaServerTest {
    uint32_t ExpectedClientLabel(const std::string& uid) override {
        return static_cast<uint32_t>(std::stoul(uid));
    }
};

TEST_F(TencentTeacher, SeesAndIsSeenByAPeerThroughTheMediaServer) {
    // The settings line sends the client to the same media server as the peer.
    Deploy(DevServer::Instance().Url("/"), "MediaServer=http://127.0.0.1:18088/janus\n");
    Start(R"([['send', 'setserver', 'tencent'], ['send', 'LogIn', 'teacher&teacher123'],
        ['wait', 'LogIn', 'OK'], ['send', 'CreateRoom', '1000'], ['wait', 'CreateRoom', 'OK1013'],
        ['send', 'ShowCamera'], ['wait', 'opencamera', 'succ'], ['mark', 'E2E-INROOM'],
        ['sleep', 14000], ['send', 'ExitRoom'], ['wait', 'QuitRoom', 'OK'], ['mark', 'E2E-LEFT'],
        ['sleep', 5000], ['send', 'LogOut'], ['wait', 'LogOut', 'OK'], ['mark', 'E2E-DONE']])",
          std::nullopt);
    // The peer starts only after the client has created room 1013, so it joins a room that already
    // exists.
    ASSERT_TRUE(Wait("CreateRoom OK1013")) << m_Run->LogText();
    StartPeer("ilive", "1013", "3001");
    CheckLesson(3001);
    // The client's log must show it opened a window for the peer's uid.
    EXPECT_NE(m_Run->LogText().find("userID(3001) ShowWindow"), std::string::npos);
}

TEST_F(AgoraStudent, SeesAndIsSeenByAPeerThroughTheMediaServer) {
    Deploy(DevServer::Instance().Url("/"), "MediaServer=http://127.0.0.1:18088/janus\n");
    // The student enters the room instead of creating it. A fixed 1.5 s sleep stands in for
    // waiting on the camera.
    Start(R"([['send', 'setserver', 'agora'], ['send', 'LogIn', 'student1&student123'],
        ['wait', 'LogIn', 'OK'], ['send', 'EnterRoom', '1013'], ['wait', 'CreateRoom', 'OK1013'],
        ['send', 'ShowCamera'], ['sleep', 1500], ['mark', 'E2E-INROOM'], ['sleep', 14000],
        ['send', 'ExitRoom'], ['wait', 'QuitRoom', 'OK'], ['mark', 'E2E-LEFT'], ['sleep', 5000],
        ['send', 'LogOut'], ['wait', 'LogOut', 'OK'], ['mark', 'E2E-DONE']])",
          std::nullopt);
    ASSERT_TRUE(Wait("CreateRoom OK1013")) << m_Run->LogText();
    StartPeer("agora", "1013", "2001");
    CheckLesson(2001);
    // The Agora client must have set up remote video for the peer's uid.
    EXPECT_NE(m_Run->LogText().find("SetupRemoteVideo(uid: 2001)"), std::string::npos);
}

}  // namespace
}  // namespace livetest
