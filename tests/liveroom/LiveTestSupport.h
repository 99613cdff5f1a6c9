// Helpers of the live client tests: a dev server for the room service and the group call, both
// engine stand-ins of the program folder driven by scenarios, video windows (real X windows
// when a display is there, so the Tencent render views accept them), a message router that
// records what the live client posts and plays the main window's part, and the output capture
// that collects the log lines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DevServerHarness.h"
#include "client/liveroom/LiveClient.h"
#include "platform/Messages.h"

namespace livetest {

using Handle = platform::WindowHandle;

// The main window handle the tests pretend to have.
inline constexpr Handle kMainWindow = 0x5e17a;

// ---- Qt main loop --------------------------------------------------------------------------

// The engine stand-in delivers its answers on the Qt main loop of this thread.
void EnsureCoreApplication();

// ---- Output ----------------------------------------------------------------------------------

// Log lines (and console lines) go to standard output; this collects them in order.
class CapturedOutput {
public:
    CapturedOutput();
    ~CapturedOutput();
    std::string Finish();

private:
    bool m_Done = false;
};

// The message of every log line of `output` (prefix removed, trace line numbers as "N").
std::vector<std::string> LogLines(const std::string& output);
// The items, each followed by a line break (for failure messages).
std::string Join(const std::vector<std::string>& items);
// The lines that contain `what`.
std::vector<std::string> LinesWith(const std::string& output, const std::string& what);
int CountLines(const std::string& output, const std::string& what);

// ---- Video windows ---------------------------------------------------------------------------

// Four video windows with their visibility and top edges as the live client sees them, and
// where the Agora object's preview was moved. With a display the handles are real (unmapped)
// X windows, so render views can bind them. Thread-safe.
class VideoWindows : public live::ILiveWindows {
public:
    VideoWindows();
    ~VideoWindows() override;

    bool RealWindows() const { return m_Real; }
    const std::vector<Handle>& Handles() const { return m_Handles; }
    Handle At(size_t i) const { return m_Handles.at(i); }

    bool IsVisible(Handle window) override;
    void Show(Handle window) override;
    void Hide(Handle window) override;
    int ScreenTop(Handle window) override;
    bool ClientSize(Handle window, int* width, int* height) override;

    void SetVisible(Handle window, bool visible);
    std::vector<std::string> Actions();

    // The IAgoraWindows the Agora object uses: the same windows, a fallback window, no tip.
    std::unique_ptr<IAgoraWindows> AgoraWindows();
    // Last Move of any window: "x,y,w,h" with its handle.
    std::string LastMove();

private:
    friend class AgoraWindowsAdapter;
    struct State {
        bool visible = false;
        int top = 0;
    };
    std::mutex m_Lock;
    bool m_Real = false;
    void* m_Display = nullptr;
    std::vector<Handle> m_Handles;
    std::map<Handle, State> m_States;
    std::vector<std::string> m_Actions;
    std::string m_LastMove;
    Handle m_NextOwn = 0x7000;
};

// ---- Messages --------------------------------------------------------------------------------

// Records every posted message and timer request, and hands the posted messages to the test's
// main window in Pump().
class Router : public platform::MessageRouter {
public:
    struct Posted {
        std::uint32_t id = 0;
        std::intptr_t wParam = 0;
        std::intptr_t lParam = 0;
        std::string text;  // heap text, when there was one
        bool hasText = false;
        std::shared_ptr<platform::Message> message;
    };
    struct TimerCall {
        std::uint32_t id = 0;
        unsigned periodMs = 0;  // 0: KillTimer
    };

    Router();
    ~Router() override;

    bool Post(Handle target, platform::Message message) override;
    std::intptr_t Send(Handle target, platform::Message message) override;
    bool SetTimer(Handle target, std::uint32_t id, unsigned periodMs) override;
    bool KillTimer(Handle target, std::uint32_t id) override;

    // Everything posted so far (also what was already dispatched).
    std::vector<Posted> AllPosted();
    std::vector<Posted> PostedOf(std::uint32_t id);
    std::vector<TimerCall> TimerCalls();
    bool TimerRunning(std::uint32_t id);
    void Clear();

    // Takes the messages not dispatched yet, and the timers that are due (as WM_TIMER).
    std::vector<std::shared_ptr<platform::Message>> TakeDue();

private:
    struct Timer {
        unsigned periodMs = 0;
        std::chrono::steady_clock::time_point due;
    };
    std::mutex m_Lock;
    std::vector<Posted> m_All;
    std::vector<std::shared_ptr<platform::Message>> m_Queue;
    std::vector<TimerCall> m_TimerCalls;
    std::map<std::uint32_t, Timer> m_Timers;
};

// ---- The dev server -------------------------------------------------------------------------

struct Recorded {
    std::string method;
    std::string scheme;
    std::string target;
    std::string route;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // every byte, also past Content-Length
    long long contentLength = -1;
    long long trailingBytes = -1;
};

class DevServer {
public:
    // One server (HTTP, HTTPS with its own certificates, the demo accounts) for the process.
    static DevServer& Instance();
    bool Ok() const { return m_Server != nullptr; }
    const std::string& Error() const { return m_Error; }

    std::string Url(const std::string& target) const;
    std::string HttpsUrl(const std::string& target) const;
    std::string CaFile() const { return m_Certs + "/ca.pem"; }
    RoomServiceConfig Config() const;
    void Reset();  // empties the record and the scripted answers
    void Script(const std::string& route, const std::string& answersJson);
    void AddGroup(const std::string& id);
    bool GroupExists(const std::string& id);
    std::vector<Recorded> Requests();
    // The request record once `count` requests of `route` are in it (bounded wait).
    std::vector<Recorded> WaitForRequests(const std::string& route, size_t count);
    int HttpPort() const;

private:
    DevServer();
    std::unique_ptr<devserver_test::DevServerProcess> m_Server;
    std::string m_Dir;
    std::string m_Certs;
    std::string m_Error;
};

// ---- The fixture -----------------------------------------------------------------------------

// One live client per test on a fresh working folder and Documents folder, with both engine
// stand-ins (scenarios set per test), the dev server and the test's own main window: Pump()
// delivers what the client posted the way the main window does.
class LiveFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Scenario JSON of each engine stand-in; call before Make() (or any time for later
    // requests).
    void SetILiveScenario(const std::string& json);
    void SetAgoraScenario(const std::string& json);
    // Makes the client: Init, main window, video windows, event sink.
    LiveClient& Make();
    LiveClient& Live() { return *m_Live; }
    void DestroyLive();

    // Runs the Qt loop and the main window's part for `ms`.
    void Pump(int ms);
    // Pumps until `done` (at most `timeoutMs`); returns its last value.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);
    // Pumps until the event (name, value) arrived; value empty matches any value.
    bool WaitEvent(const std::string& name, const std::string& value = std::string(),
                   int timeoutMs = 5000);

    // Events in order, as "name|value".
    std::vector<std::string> Events();
    bool HasEvent(const std::string& name, const std::string& value);
    void ClearEvents();

    // Logs in through the main window's login message and waits for LogIn OK.
    void LogIn(const std::string& id, const std::string& password);
    // Logs in, creates room `room` (command text) and waits for CreateRoom OK.
    void TeacherInRoom(const std::string& room = "1013");
    // Logs in as student1 and joins `room`, waiting for JoinRoom OK.
    void StudentInRoom(const std::string& room = "1013");

    // What the test's main window did with the messages it handled.
    std::vector<std::string> MainWindowLog();

    std::string Work() const { return m_Work; }
    std::string Documents() const { return m_Work + "/Documents"; }
    void WriteConfig(const std::string& key, const std::string& value);

    ilive::iLive* ILive();
    // Ends whatever the Tencent engine (one for the whole process) still has of an earlier
    // client: recording, room, login, devices; then lets its stale answers pass and ends the
    // device reopen timers it asked for.
    void ResetTencentEngine();

    Router m_Router;
    std::shared_ptr<VideoWindows> m_Windows;
    std::unique_ptr<LiveClient> m_Live;
    std::string m_Work;
    std::string m_OldCwd;
    std::string m_OldDocuments;
    bool m_HadDocuments = false;

    // The main window's part for one message the client posted.
    void Dispatch(platform::Message& message);

private:
    std::mutex m_EventLock;
    std::vector<std::string> m_Events;
    std::vector<std::string> m_MainLog;
};

}  // namespace livetest
