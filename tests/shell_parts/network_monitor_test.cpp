// The network monitor: only changes are posted, against a scripted probe and against a real
// local server that goes away and comes back; it ends on the quitting flag.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "client/shell/AppMessages.h"
#include "client/shell/NetworkMonitor.h"
#include "client/shell/ShellState.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "support.h"

using namespace shell_parts_test;
using namespace std::chrono_literals;

namespace {

// One message as the router received it; the tests compare the ids in posting order and check that
// target and both parameters match what the monitor was given.
struct Posted {
    platform::WindowHandle target;
    std::uint32_t id;
    std::intptr_t wParam;
    std::intptr_t lParam;
};

// Notes every posted message instead of delivering it.
class RecordingRouter : public platform::MessageRouter {
public:
    // The constructor installs this router and the destructor clears it, so each monitor must be
    // stopped before its router goes out of scope.
    RecordingRouter() { platform::SetMessageRouter(this); }
    ~RecordingRouter() override { platform::SetMessageRouter(nullptr); }

    // Called from the monitor's thread while the test thread reads, hence the mutex; returning
    // true reports the post as delivered.
    bool Post(platform::WindowHandle target, platform::Message message) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Posted.push_back({target, message.id, message.wParam, message.lParam});
        return true;
    }
    // Send and the timers are inert; the monitor tests only look at posted messages.
    std::intptr_t Send(platform::WindowHandle, platform::Message) override { return 0; }
    bool SetTimer(platform::WindowHandle, std::uint32_t, unsigned) override { return false; }
    bool KillTimer(platform::WindowHandle, std::uint32_t) override { return false; }

    // Returns a copy taken under the lock, so the caller can inspect it while the monitor keeps
    // posting.
    std::vector<Posted> Messages() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Posted;
    }
    std::vector<std::uint32_t> Ids() {
        std::vector<std::uint32_t> ids;
        for (const Posted& p : Messages()) ids.push_back(p.id);
        return ids;
    }

private:
    std::mutex m_Mutex;
    std::vector<Posted> m_Posted;
};

// Answers the scripted results one per probe, then keeps answering the last one.
class ScriptedProbe {
public:
    explicit ScriptedProbe(std::vector<bool> answers) : m_Answers(std::move(answers)) {}
    // fetch_add gives every call its own index even across threads, and the index is clamped to
    // the last answer: with {true, false}, calls 0 to 3 answer true, false, false, false.
    bool operator()() {
        const size_t i = m_Calls.fetch_add(1);
        return m_Answers[std::min(i, m_Answers.size() - 1)];
    }
    size_t Calls() const { return m_Calls.load(); }

private:
    std::vector<bool> m_Answers;
    std::atomic<size_t> m_Calls{0};
};

// Polls every 5 ms; returns true as soon as `done` holds, or false once the deadline has passed
// without it.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

constexpr std::uint32_t kUp = WM_CLIENT_NETWORK_UP;
constexpr std::uint32_t kDown = WM_CLIENT_NETWORK_DOWN;

// A TCP listener on 127.0.0.1 that accepts and drops connections, and can be closed and opened
// again on the same port.
class LocalServer {
public:
    ~LocalServer() { Close(); }
    // Port 0 lets the system pick a free port, which getsockname reads back into m_Port;
    // SO_REUSEADDR lets a later Open(Port()) bind that same port again right after Close.
    bool Open(int port) {
        m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(m_Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_Fd, 64) != 0) {
            ::close(m_Fd);
            m_Fd = -1;
            return false;
        }
        socklen_t len = sizeof addr;
        ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_Port = ntohs(addr.sin_port);
        m_Running = true;
        // The 20 ms poll timeout bounds how long the thread takes to notice m_Running is false;
        // each connection is accepted and closed at once, which is enough for a connect to
        // succeed.
        m_Acceptor = std::thread([this, fd = m_Fd] {
            while (m_Running) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0) {
                    int c = ::accept(fd, nullptr, nullptr);
                    if (c >= 0) ::close(c);
                }
            }
        });
        return true;
    }
    // The thread is joined before the descriptor is closed, so it never polls a closed fd; a
    // second Close finds nothing joinable and m_Fd at -1 and does nothing more.
    void Close() {
        m_Running = false;
        if (m_Acceptor.joinable()) m_Acceptor.join();
        if (m_Fd >= 0) ::close(m_Fd);
        m_Fd = -1;
    }
    int Port() const { return m_Port; }

private:
    int m_Fd = -1;
    int m_Port = 0;
    std::atomic<bool> m_Running{false};
    std::thread m_Acceptor;
};

}  // namespace

// Only a change from the previous state is posted, and a first answer of true posts nothing:
// "flaps" goes true, false, true, false, true, false, giving five changes and so down, up, down,
// up, down.
TEST(NetworkMonitor, PostsOnlyChangesOfTheProbeResult) {
    struct Case {
        const char* name;
        std::vector<bool> probes;
        std::vector<std::uint32_t> posted;
    };
    const Case cases[] = {
        {"starts connected and stays so", {true, true, true, true}, {}},
        {"starts without a connection", {false, false, false}, {kDown}},
        {"drops and comes back", {true, false, false, false, true, true}, {kDown, kUp}},
        {"flaps", {true, false, true, false, true, false}, {kDown, kUp, kDown, kUp, kDown}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRouter router;
        ScriptedProbe probe(c.probes);
        NetworkMonitor monitor(
            0x1234, [&probe] { return probe(); }, 2ms);
        ASSERT_TRUE(monitor.Start());
        // Run well past the script: the last answer repeated must not post again.
        ASSERT_TRUE(WaitFor([&] { return probe.Calls() >= c.probes.size() + 5; }));
        monitor.Stop();
        EXPECT_EQ(router.Ids(), c.posted);
        for (const Posted& p : router.Messages()) {
            EXPECT_EQ(p.target, 0x1234u);
            EXPECT_EQ(p.wParam, 0);
            EXPECT_EQ(p.lParam, 0);
        }
        // After the script ends the probe keeps repeating its last answer, so that answer is the
        // final state.
        EXPECT_EQ(monitor.Connected(), c.probes.back());
    }
}

// With a 50 ms period, 200 ms is enough for any probe already under way to finish; the 300 ms
// after that must see no new calls. The probe always answers true, so nothing is posted.
TEST(NetworkMonitor, EndsWhenTheQuittingFlagIsSetWithinAboutOnePeriod) {
    RecordingRouter router;
    std::atomic<bool> quitting{false};
    ScriptedProbe probe({true});
    NetworkMonitor monitor(
        1, [&probe] { return probe(); }, 50ms, &quitting);
    ASSERT_TRUE(monitor.Start());
    ASSERT_TRUE(WaitFor([&] { return probe.Calls() >= 2; }));
    quitting = true;
    // No more probes once the flag has been seen (allow the one that may be under way).
    std::this_thread::sleep_for(200ms);
    const size_t calls = probe.Calls();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(probe.Calls(), calls);
    monitor.Stop();
    EXPECT_TRUE(router.Ids().empty());
}

// The real probe of a local address: the server stopping and starting again on the same port is
// one disconnect and one reconnect.
TEST(NetworkMonitor, ReportsALocalServerGoingAwayAndComingBackOnce) {
    LocalServer server;
    ASSERT_TRUE(server.Open(0));
    const int port = server.Port();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    // The server must be reachable before the monitor starts, otherwise the first probe would post
    // a disconnect.
    ASSERT_TRUE(IsNetworkReachable(url));

    RecordingRouter router;
    std::atomic<int> probes{0};
    NetworkMonitor monitor(
        7,
        [&] {
            probes.fetch_add(1);
            return IsNetworkReachable(url);
        },
        20ms);
    ASSERT_TRUE(monitor.Start());
    ASSERT_TRUE(WaitFor([&] { return probes.load() >= 5; }));
    EXPECT_TRUE(router.Ids().empty());

    // After the first post, five more probes show that the unchanged unreachable state is not
    // posted again.
    server.Close();
    ASSERT_TRUE(WaitFor([&] { return !router.Ids().empty(); }));
    int seen = probes.load();
    ASSERT_TRUE(WaitFor([&] { return probes.load() >= seen + 5; }));
    EXPECT_EQ(router.Ids(), std::vector<std::uint32_t>{kDown});

    // Reopening on the same port relies on SO_REUSEADDR in Open.
    ASSERT_TRUE(server.Open(port));
    ASSERT_TRUE(WaitFor([&] { return router.Ids().size() >= 2; }));
    seen = probes.load();
    ASSERT_TRUE(WaitFor([&] { return probes.load() >= seen + 5; }));
    monitor.Stop();
    EXPECT_EQ(router.Ids(), (std::vector<std::uint32_t>{kDown, kUp}));
}

// The client's own monitor probes the deployment's ProbeUrl and stops with the quitting flag.
TEST(NetworkMonitor, ClientMonitorProbesTheDeploymentAddressAndStopsOnQuitting) {
    // Opening and then closing a listener gives a port on which nothing listens, so every probe of
    // ProbeUrl fails.
    LocalServer closed;
    ASSERT_TRUE(closed.Open(0));
    const int port = closed.Port();
    closed.Close();  // nothing listens there any more
    const std::string programFolder = MakeTempFolder();
    WriteFile(programFolder + "/deploy.ini",
              "[Deploy]\nProbeUrl=http://127.0.0.1:" + std::to_string(port) + "/\n");
    SetProgramFolderForTesting(programFolder);

    RecordingRouter router;
    // The quitting flag lives in shared shell state, so it is cleared before the monitor starts
    // and again after the test.
    Shell().quitting = false;
    CreateCheckNetworkThread(0x77);
    EXPECT_TRUE(WaitFor([&] { return !router.Ids().empty(); }, 15s));
    Shell().quitting = true;
    const auto before = std::chrono::steady_clock::now();
    StopNetworkMonitor();
    // Once the flag is set, stopping must return within 8 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 8s);
    Shell().quitting = false;
    SetProgramFolderForTesting("");

    const auto posted = router.Messages();
    // The address never becomes reachable, so exactly one disconnect is posted, to the handle
    // passed when the thread was created.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].id, kDown);
    EXPECT_EQ(posted[0].target, 0x77u);
}
