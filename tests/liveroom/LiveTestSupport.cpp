/*
 * Test support for the live client: a process-wide Qt application, capture and parsing of standard
 * output, four video windows (real unmapped X windows when a display exists) with an adapter for
 * the Agora window interface, a Router that replaces the platform's message delivery and timers, a
 * single dev server process, and the LiveFixture that ties them together. The Router installs
 * itself on construction and queues every message posted to kMainWindow. LiveFixture::SetUp must
 * run before Make(). Pump() drains Qt events, then takes the Router's queued messages and due
 * timers and passes each to Dispatch, which plays the main window. Messages that Dispatch posts
 * are delivered on a later round.
 */
#include "LiveTestSupport.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "client/agora/AgoraLibrary.h"
#include "client/shell/AppMessages.h"
#include "common/Settings.h"
#include "platform/Dialogs.h"

// Last: its macros (Bool, Status, None) clash with the headers above.
#include <X11/Xlib.h>

namespace livetest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devserver::JsonPtr;
using devserver::StringItem;

// ---- Qt main loop ------------------------------------------------------------------------------

void EnsureCoreApplication() {
    // QCoreApplication allows one instance per process, so an existing one is reused and never
    // replaced.
    if (QCoreApplication::instance()) return;
    // argc and argv are static because QCoreApplication keeps referring to them. The application
    // is never deleted, so it outlives every test.
    static int argc = 1;
    static char name[] = "liveroom_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

// ---- Output ------------------------------------------------------------------------------------

CapturedOutput::CapturedOutput() {
    // Flushing first keeps output buffered before the capture out of it.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
}

// Ends a capture that Finish never ended, for example when a fatal assertion returned early. The
// text is then dropped unless a failure was recorded.
CapturedOutput::~CapturedOutput() {
    if (!m_Done) Finish();
}

std::string CapturedOutput::Finish() {
    std::fflush(stdout);
    // Marking done before reading means the destructor never reads the capture a second time.
    m_Done = true;
    std::string text = testing::internal::GetCapturedStdout();
    // Failures reported meanwhile went into the capture too: they must not get lost.
    if (::testing::Test::HasFailure()) std::fputs(text.c_str(), stdout);
    return text;
}

std::vector<std::string> LogLines(const std::string& output) {
    // A log line is "P[digits]T[digits]", an optional "YYYY-MM-DD " date, a time with optional
    // milliseconds, and a space; group 1 is the message. Example: "P[12]T[34]10:20:30.456
    // [Foo::Bar:88] hi" gives "[Foo::Bar:88] hi", and lineNumber then turns it into "[Foo::Bar:N]
    // hi".
    static const std::regex logLine(
        R"(^P\[\d+\]T\[\d+\](?:\d{4}-\d\d-\d\d )?\d\d:\d\d:\d\d(?:\.\d{3})? (.*)$)");
    // The bracketed name stays in $1 and only the digits after its last colon become N, so
    // expected texts do not depend on source line numbers.
    static const std::regex lineNumber(R"((\[[A-Za-z_:~<>]+):\d+\])");
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        // Lines not in log format, such as console output, are kept unchanged.
        if (std::regex_match(line, m, logLine)) {
            line = std::regex_replace(m[1].str(), lineNumber, "$1:N]");
        }
        lines.push_back(line);
    }
    return lines;
}

// Every item gets its own trailing line break: {"a","b"} gives "a\nb\n", and an empty list gives
// "".
std::string Join(const std::vector<std::string>& items) {
    std::string all;
    for (const std::string& s : items) all += s + "\n";
    return all;
}

// Matching runs on LogLines' messages, so `what` is never found in the stripped process, thread or
// time prefix.
std::vector<std::string> LinesWith(const std::string& output, const std::string& what) {
    std::vector<std::string> picked;
    for (const auto& line : LogLines(output)) {
        if (line.find(what) != std::string::npos) picked.push_back(line);
    }
    return picked;
}

int CountLines(const std::string& output, const std::string& what) {
    return static_cast<int>(LinesWith(output, what).size());
}

// ---- Video windows -----------------------------------------------------------------------------

VideoWindows::VideoWindows() {
    // A display is opened only when DISPLAY is set and non-empty; XOpenDisplay(nullptr) then reads
    // DISPLAY itself.
    const char* display = std::getenv("DISPLAY");
    Display* x = display && *display ? XOpenDisplay(nullptr) : nullptr;
    if (x) {
        m_Display = x;
        m_Real = true;
        const Window root = DefaultRootWindow(x);
        for (int i = 0; i < 4; ++i) {
            // Windows are 240x180 at x=1000, stacked 184 pixels apart starting at y=28; window 2's
            // top is 28+368=396. They are never mapped, so nothing appears on screen.
            const Window w = XCreateSimpleWindow(x, root, 1000, 28 + 184 * i, 240, 180, 0, 0, 0);
            m_Handles.push_back(static_cast<Handle>(w));
        }
        // XSync makes the X server create the windows before their handles go to a render view.
        XSync(x, False);
    } else {
        // Without a display the handles are plain numbers that exist only in m_States.
        for (int i = 0; i < 4; ++i) m_Handles.push_back(0x4000 + static_cast<Handle>(i));
    }
    // Both branches get the same tops as the X windows' y positions, and every window starts
    // hidden.
    for (size_t i = 0; i < m_Handles.size(); ++i) {
        m_States[m_Handles[i]] = State{false, 28 + 184 * static_cast<int>(i)};
    }
}

// Only a real display has windows to destroy; the numeric handles need no cleanup.
VideoWindows::~VideoWindows() {
    if (auto* x = static_cast<Display*>(m_Display)) {
        for (Handle h : m_Handles) XDestroyWindow(x, static_cast<Window>(h));
        XCloseDisplay(x);
    }
}

bool VideoWindows::IsVisible(Handle window) {
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_States.find(window);
    return it != m_States.end() && it->second.visible;
}

void VideoWindows::Show(Handle window) {
    SetVisible(window, true);
}

void VideoWindows::Hide(Handle window) {
    SetVisible(window, false);
}

// An unknown or destroyed window reports top 0.
int VideoWindows::ScreenTop(Handle window) {
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_States.find(window);
    return it == m_States.end() ? 0 : it->second.top;
}

// The size is fixed to the created windows' 240x180. An unknown window returns false and leaves
// both outputs untouched.
bool VideoWindows::ClientSize(Handle window, int* width, int* height) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_States.count(window)) return false;
    *width = 240;
    *height = 180;
    return true;
}

// Only the recorded state changes; no X call is made, so real windows stay unmapped.
void VideoWindows::SetVisible(Handle window, bool visible) {
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_States.find(window);
    // Unknown handles are ignored and leave no action.
    if (it == m_States.end()) return;
    it->second.visible = visible;
    // Actions use the window's index, so hiding At(1) adds "hide 1". Handles made by the adapter
    // are not in m_Handles, so they change state without leaving an action.
    for (size_t i = 0; i < m_Handles.size(); ++i) {
        if (m_Handles[i] == window)
            m_Actions.push_back((visible ? "show " : "hide ") + std::to_string(i));
    }
}

std::vector<std::string> VideoWindows::Actions() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Actions;
}

std::string VideoWindows::LastMove() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_LastMove;
}

// Serves the Agora object with the same windows and state, locking VideoWindows' mutex through
// friend access. Update, Invalidate, SetParent, PlaceFaceTip and ShowFaceTip do nothing.
class AgoraWindowsAdapter : public IAgoraWindows {
public:
    explicit AgoraWindowsAdapter(VideoWindows* windows) : m_Windows(windows) {}

    bool Exists(Handle w) override {
        std::lock_guard<std::mutex> lock(m_Windows->m_Lock);
        // Handle 0 never exists, and neither does a destroyed handle.
        return w && m_Windows->m_States.count(w);
    }
    bool IsVisible(Handle w) override { return m_Windows->IsVisible(w); }
    void Show(Handle w) override { m_Windows->Show(w); }
    void Hide(Handle w) override { m_Windows->Hide(w); }
    void Update(Handle) override {}
    void Invalidate(Handle) override {}
    int ScreenTop(Handle w) override { return m_Windows->ScreenTop(w); }
    Handle CreateFallbackWindow() override { return Own(); }
    void SetParent(Handle, Handle) override {}
    // Destroy only forgets the state. Destroying one of the four windows makes it absent for
    // IsVisible and Exists, but it stays in Handles().
    void Destroy(Handle w) override {
        std::lock_guard<std::mutex> lock(m_Windows->m_Lock);
        m_Windows->m_States.erase(w);
    }
    Handle CreateFaceTip(Handle) override { return Own(); }
    void PlaceFaceTip(Handle, Handle) override {}
    void ShowFaceTip(Handle, const std::string&) override {}
    void DestroyFaceTip(Handle w) override { Destroy(w); }
    // Each Move overwrites the last one as "handle:x,y,width,height", with the handle printed as a
    // decimal number.
    void Move(Handle w, int x, int y, int width, int height) override {
        std::lock_guard<std::mutex> lock(m_Windows->m_Lock);
        std::ostringstream text;
        text << w << ":" << x << "," << y << "," << width << "," << height;
        m_Windows->m_LastMove = text.str();
    }
    // No box is shown; every question is answered with IDOK.
    int MessageBox(const std::string&, const std::string&, unsigned) override {
        return platform::IDOK;
    }

private:
    // Fallback and face-tip windows get new hidden handles with top 0, counting up from m_NextOwn.
    // Handles are never reused.
    Handle Own() {
        std::lock_guard<std::mutex> lock(m_Windows->m_Lock);
        const Handle h = m_Windows->m_NextOwn++;
        m_Windows->m_States[h] = VideoWindows::State{false, 0};
        return h;
    }
    VideoWindows* m_Windows;
};

// The adapter keeps a raw pointer, so this VideoWindows must outlive it.
std::unique_ptr<IAgoraWindows> VideoWindows::AgoraWindows() {
    return std::make_unique<AgoraWindowsAdapter>(this);
}

// ---- Messages ----------------------------------------------------------------------------------

Router::Router() {
    // The router is process-wide, so messages posted from anywhere reach this object while it
    // lives.
    platform::SetMessageRouter(this);
}

Router::~Router() {
    // This resets delivery to none even if another router was installed after this one.
    platform::SetMessageRouter(nullptr);
}

bool Router::Post(Handle target, platform::Message message) {
    // Only the main window is served; posts to any other handle fail with false and are not
    // recorded.
    if (target != kMainWindow) return false;
    // The message moves into one shared object, so the record and the dispatch queue see the same
    // payload. Its plain fields are also copied for inspection.
    auto shared = std::make_shared<platform::Message>(std::move(message));
    Posted posted;
    posted.id = shared->id;
    posted.wParam = shared->wParam;
    posted.lParam = shared->lParam;
    if (const std::string* text = shared->Text()) {
        posted.text = *text;
        // hasText tells empty text apart from no text.
        posted.hasText = true;
    }
    posted.message = shared;
    // The lock covers only the two lists. The message is built before it, so posting can come from
    // any thread.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_All.push_back(posted);
    m_Queue.push_back(shared);
    return true;
}

std::intptr_t Router::Send(Handle, platform::Message) {
    // Sent messages are neither recorded nor delivered; the result is always 0.
    return 0;
}

bool Router::SetTimer(Handle target, std::uint32_t id, unsigned periodMs) {
    if (target != kMainWindow) return false;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_TimerCalls.push_back(TimerCall{id, periodMs});
    // Setting an existing id restarts it: the first tick comes one full period after the latest
    // call.
    m_Timers[id] =
        Timer{periodMs, std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs)};
    return true;
}

bool Router::KillTimer(Handle target, std::uint32_t id) {
    if (target != kMainWindow) return false;
    std::lock_guard<std::mutex> lock(m_Lock);
    // A kill is recorded with period 0, even when no such timer ran; the result tells whether one
    // did.
    m_TimerCalls.push_back(TimerCall{id, 0});
    return m_Timers.erase(id) > 0;
}

std::vector<Router::Posted> Router::AllPosted() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_All;
}

std::vector<Router::Posted> Router::PostedOf(std::uint32_t id) {
    std::vector<Posted> out;
    for (const Posted& p : AllPosted()) {
        if (p.id == id) out.push_back(p);
    }
    return out;
}

std::vector<Router::TimerCall> Router::TimerCalls() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_TimerCalls;
}

bool Router::TimerRunning(std::uint32_t id) {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Timers.count(id) > 0;
}

// Only the records are emptied. Queued messages and running timers stay, so they are still
// dispatched.
void Router::Clear() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_All.clear();
    m_TimerCalls.clear();
}

std::vector<std::shared_ptr<platform::Message>> Router::TakeDue() {
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<std::shared_ptr<platform::Message>> due;
    // Swapping takes every queued message at once and leaves the queue empty for posts made during
    // dispatch.
    due.swap(m_Queue);
    const auto now = std::chrono::steady_clock::now();
    // Due timers follow the posted messages, in increasing id order.
    for (auto& [id, timer] : m_Timers) {
        if (timer.due > now) continue;
        // The next due time counts from now, not from the missed one, so a late timer ticks once
        // per call and missed periods do not pile up.
        timer.due = now + std::chrono::milliseconds(timer.periodMs);
        auto tick = std::make_shared<platform::Message>();
        tick->id = platform::WM_TIMER;
        tick->wParam = id;
        due.push_back(tick);
    }
    return due;
}

// ---- The dev server ----------------------------------------------------------------------------

namespace {

// Two hex digits make one byte, so "4142" gives "AB". An odd last digit is ignored, and empty
// input gives empty output.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace

// Built on the first call and shared by every test in the process.
DevServer& DevServer::Instance() {
    // Destroyed at exit, which stops the server process.
    static DevServer server;
    return server;
}

DevServer::DevServer() {
    m_Dir = devserver_test::MakeTempDir();
    m_Certs = m_Dir + "/certs";
    const std::string command = "bash " DEVSERVER_MAKE_CERTS " '" + m_Certs + "' > /dev/null 2>&1";
    // When certificate generation or the server start fails, m_Server stays null. Ok() is then
    // false, and every fixture's SetUp fails with m_Error.
    if (std::system(command.c_str()) != 0) {
        m_Error = "make-certs.sh failed";
        return;
    }
    auto server = std::make_unique<devserver_test::DevServerProcess>();
    // Port 0 for both servers lets the system choose free ports; the URLs and ports are read back
    // from the process.
    if (!server->Start({"--http-port", "0", "--https-port", "0", "--cert", m_Certs + "/server.pem",
                        "--key", m_Certs + "/server-key.pem", "--demo", "--quiet"},
                       &m_Error)) {
        return;
    }
    m_Server = std::move(server);
}

// Url, HttpsUrl and HttpPort dereference m_Server, so they may only be used when Ok() is true.
std::string DevServer::Url(const std::string& target) const {
    return m_Server->Url(target);
}

std::string DevServer::HttpsUrl(const std::string& target) const {
    return m_Server->HttpsUrl(target);
}

int DevServer::HttpPort() const {
    return m_Server->HttpPort();
}

RoomServiceConfig DevServer::Config() const {
    // The room service and the probe use plain HTTP. The group service uses HTTPS and trusts the
    // CA made by the certificate script.
    RoomServiceConfig config;
    config.roomService = Url("");
    config.groupService = m_Server->HttpsUrl("");
    config.groupServiceCA = m_Certs + "/ca.pem";
    config.groupAdminSig = "devserver-admin-sig";
    config.groupAdminAccount = "admin";
    config.probeUrl = Url("/");
    return config;
}

void DevServer::Reset() {
    // The request record and the scripted answers are emptied, so every test starts from a clean
    // server.
    devserver_test::Delete(Url("/_control/requests"));
    devserver_test::Delete(Url("/_control/script"));
}

void DevServer::Script(const std::string& route, const std::string& answersJson) {
    // The body is built by concatenation: `route` is placed inside quotes unescaped, and
    // `answersJson` must already be valid JSON. The ASSERT returns only from this helper, so the
    // caller continues after a failure.
    auto a = devserver_test::PostJson(
        Url("/_control/script"),
        R"({"route": ")" + route + R"(", "answers": )" + answersJson + "}");
    ASSERT_EQ(a.status, 200) << a.body;
}

void DevServer::AddGroup(const std::string& id) {
    auto a = devserver_test::PostJson(Url("/_control/groups"), R"({"GroupId": ")" + id + R"("})");
    ASSERT_EQ(a.status, 200) << a.body;
}

bool DevServer::GroupExists(const std::string& id) {
    JsonPtr state = devserver_test::Json(devserver_test::Get(Url("/_control/state")).body);
    const cJSON* group = nullptr;
    // "groups" may hold plain strings or objects with a GroupId; either form matches. A missing
    // array gives false.
    cJSON_ArrayForEach(group, cJSON_GetObjectItemCaseSensitive(state.get(), "groups")) {
        const char* text =
            cJSON_IsString(group) ? group->valuestring : StringItem(group, "GroupId");
        if (text && id == text) return true;
    }
    return false;
}

std::vector<Recorded> DevServer::Requests() {
    std::vector<Recorded> list;
    JsonPtr json = devserver_test::Json(devserver_test::Get(Url("/_control/requests")).body);
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(json.get(), "requests")) {
        Recorded r;
        // Fields absent from an entry keep their defaults; the counts stay -1 when they are not
        // numbers.
        r.scheme = StringItem(entry, "scheme");
        r.method = StringItem(entry, "method");
        r.target = StringItem(entry, "target");
        r.route = StringItem(entry, "route");
        r.body = FromHex(StringItem(entry, "bodyHex"));
        const cJSON* length = cJSON_GetObjectItemCaseSensitive(entry, "contentLength");
        if (cJSON_IsNumber(length)) r.contentLength = static_cast<long long>(length->valuedouble);
        const cJSON* trailing = cJSON_GetObjectItemCaseSensitive(entry, "trailingBytes");
        if (cJSON_IsNumber(trailing))
            r.trailingBytes = static_cast<long long>(trailing->valuedouble);
        const cJSON* header = nullptr;
        cJSON_ArrayForEach(header, cJSON_GetObjectItemCaseSensitive(entry, "headers")) {
            r.headers.emplace_back(cJSON_GetArrayItem(header, 0)->valuestring,
                                   cJSON_GetArrayItem(header, 1)->valuestring);
        }
        list.push_back(r);
    }
    return list;
}

// Polls up to 150 times, 20 ms apart. It returns the last list even if the condition was never
// met, so callers must check the count themselves.
std::vector<Recorded> DevServer::WaitForRequests(const std::string& route, size_t count) {
    std::vector<Recorded> list;
    for (int i = 0; i < 150; ++i) {
        list = Requests();
        size_t n = 0;
        bool trailingDone = true;
        for (const Recorded& r : list) {
            if (r.route == route) ++n;
            // The zero byte sent after an entry report's body may reach the record just after
            // the answer.
            const bool zeroExpected =
                r.route == "live/reportroom" || (r.route == "live/reportmemid" &&
                                                 r.body.find("\"operate\":0") != std::string::npos);
            if (zeroExpected && r.trailingBytes < 1) trailingDone = false;
        }
        if (n >= count && trailingDone) break;
        std::this_thread::sleep_for(20ms);
    }
    return list;
}

// ---- The fixture -------------------------------------------------------------------------------

void LiveFixture::SetUp() {
    EnsureCoreApplication();
    // The platform is switched to unattended mode before anything else can prompt.
    platform::SetUnattended(true);
    DevServer& server = DevServer::Instance();
    // A fatal failure here makes gtest skip the test body; Reset then empties the previous test's
    // requests and scripts.
    ASSERT_TRUE(server.Ok()) << server.Error();
    server.Reset();

    char pattern[] = "/tmp/pelta-live-test-XXXXXX";
    // mkdtemp fills in the XXXXXX of the local pattern, and m_Work copies the result.
    m_Work = mkdtemp(pattern);
    m_OldCwd = fs::current_path().string();
    // Relative paths then resolve in the work folder until TearDown restores the old directory.
    fs::current_path(m_Work);
    fs::create_directories(m_Work + "/Documents");
    fs::create_directories(m_Work + "/res/audio");
    // Copy errors are ignored, so a missing staged file leaves the test running without it.
    std::error_code ec;
    fs::copy_file(fs::path(PELTA_STAGE_DIR) / "res/audio/tips.wav", m_Work + "/res/audio/tips.wav",
                  ec);
    fs::create_directories(m_Work + "/res/haarcascades");
    fs::copy_file(fs::path(PELTA_STAGE_DIR) / "res/haarcascades/haarcascade_frontalface_alt.xml",
                  m_Work + "/res/haarcascades/haarcascade_frontalface_alt.xml", ec);
    const char* oldDocuments = std::getenv("XDG_DOCUMENTS_DIR");
    // Both the value and whether it existed are kept, so TearDown can restore the exact earlier
    // state.
    m_HadDocuments = oldDocuments != nullptr;
    if (oldDocuments) m_OldDocuments = oldDocuments;
    setenv("XDG_DOCUMENTS_DIR", Documents().c_str(), 1);
    SetProgramFolderForTesting(m_Work);
    live::SetILiveLibraryFolderForTesting(PELTA_STAGE_DIR);
    agora_client::SetAgoraLibraryFolderForTesting(PELTA_STAGE_DIR);

    // The Tencent engine is one object for the whole process: whatever an earlier test left of
    // its login, room, devices and recording goes first.
    SetILiveScenario("");
    SetAgoraScenario("");
    ResetTencentEngine();
    // Each test gets fresh windows; the old ones go once no client holds them.
    m_Windows = std::make_shared<VideoWindows>();
    // Only the records are cleared; messages or timers left over are still delivered by later
    // pumps.
    m_Router.Clear();
}

void LiveFixture::TearDown() {
    // The client goes first, so messages still queued when it is destroyed are handled with no
    // client while pumping.
    DestroyLive();
    Pump(50);
    std::error_code ec;
    fs::current_path(m_OldCwd, ec);
    if (m_HadDocuments) {
        setenv("XDG_DOCUMENTS_DIR", m_OldDocuments.c_str(), 1);
    } else {
        unsetenv("XDG_DOCUMENTS_DIR");
    }
    SetProgramFolderForTesting("");
    // Setting PELTA_KEEP_TEST_FILES keeps the work folder for inspection.
    if (!std::getenv("PELTA_KEEP_TEST_FILES")) fs::remove_all(m_Work, ec);
}

void LiveFixture::ResetTencentEngine() {
    // The calls are made only when the library loads.
    if (ilive::iLive* sdk = ILive()) {
        sdk->stopRecordVideo(0, 0, 0, nullptr, nullptr, nullptr);
        sdk->quitRoom(nullptr, nullptr, nullptr);
        sdk->logout(nullptr, nullptr, nullptr);
        sdk->closeCamera();
        sdk->closeMic();
        sdk->closePlayer();
    }
    // Pumping lets the answers to those calls, and queued messages, be dispatched before the
    // timers are killed.
    Pump(80);
    // The device reopen timers the earlier client asked for (also from messages it posted that
    // were only handled just now) would open its devices on the next client.
    for (std::uint32_t timer : {TIMER_TENCENT_CAMERA, TIMER_TENCENT_MIC, TIMER_TENCENT_SPEAKER})
        platform::KillTimer(kMainWindow, timer);
}

// Loads the library entries on every call and gives null when they are not loaded.
ilive::iLive* LiveFixture::ILive() {
    live::ILiveEntries entries = live::LoadILiveLibrary();
    return entries.Loaded() ? entries.getILive() : nullptr;
}

// The live room's tests hold simulated rooms: an empty text sets an empty scenario, which
// still is one (without any, the engines hold real rooms on the media server).
void LiveFixture::SetILiveScenario(const std::string& json) {
    live::ILiveEntries entries = live::LoadILiveLibrary();
    ASSERT_NE(entries.setScenario, nullptr);
    ASSERT_EQ(entries.setScenario(json.empty() ? "{}" : json.c_str()), 0) << json;
}

void LiveFixture::SetAgoraScenario(const std::string& json) {
    auto set = agora_client::LoadAgoraScenarioEntry();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set(json.empty() ? "{}" : json.c_str()), 0) << json;
}

// Must follow SetUp. A second call builds the new client before the old one is destroyed.
LiveClient& LiveFixture::Make() {
    LiveClient::Setup setup;
    setup.agoraWindows = m_Windows->AgoraWindows();
    setup.windows = m_Windows;
    setup.roomService = DevServer::Instance().Config();
    m_Live = std::make_unique<LiveClient>(std::move(setup));
    // The global points to the new client before Init runs.
    gpLiveClient = m_Live.get();
    m_Live->Init();
    m_Live->SetMainWindow(kMainWindow);
    m_Live->Agora().SetMainWindow(kMainWindow);
    m_Live->SetVideoWindows(m_Windows->Handles());
    m_Live->Agora().SetVideoWindows(m_Windows->Handles());
    // Events arrive under m_EventLock, the same lock Events() reads under.
    m_Live->SetEventSink([this](const std::string& name, const std::string& value) {
        std::lock_guard<std::mutex> lock(m_EventLock);
        m_Events.push_back(name + "|" + value);
    });
    return *m_Live;
}

void LiveFixture::DestroyLive() {
    // The global is cleared only while it still points to this fixture's client.
    if (gpLiveClient == m_Live.get()) gpLiveClient = nullptr;
    m_Live.reset();
}

// The do-while runs at least one round, even for ms <= 0. Each round handles Qt events for up to 5
// ms, dispatches due messages, then sleeps 2 ms.
void LiveFixture::Pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (auto& message : m_Router.TakeDue()) Dispatch(*message);
        std::this_thread::sleep_for(2ms);
    } while (std::chrono::steady_clock::now() < end);
}

bool LiveFixture::PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        // done() is checked before each 5 ms pump and once more after the deadline; a timeout of 0
        // only checks it once.
        if (done()) return true;
        Pump(5);
    }
    return done();
}

bool LiveFixture::WaitEvent(const std::string& name, const std::string& value, int timeoutMs) {
    return PumpUntil(
        [&] {
            for (const std::string& e : Events()) {
                // An empty value matches by the prefix "name|", so "StartRec" matches "StartRec|x"
                // but not "StartRecX|x". Events are not cleared, so an earlier matching event ends
                // the wait at once.
                if (value.empty() ? e.rfind(name + "|", 0) == 0 : e == name + "|" + value)
                    return true;
            }
            return false;
        },
        timeoutMs);
}

std::vector<std::string> LiveFixture::Events() {
    std::lock_guard<std::mutex> lock(m_EventLock);
    return m_Events;
}

// Unlike WaitEvent, an empty value here only matches an event whose value is empty.
bool LiveFixture::HasEvent(const std::string& name, const std::string& value) {
    for (const std::string& e : Events()) {
        if (e == name + "|" + value) return true;
    }
    return false;
}

void LiveFixture::ClearEvents() {
    std::lock_guard<std::mutex> lock(m_EventLock);
    m_Events.clear();
}

std::vector<std::string> LiveFixture::MainWindowLog() {
    std::lock_guard<std::mutex> lock(m_EventLock);
    return m_MainLog;
}

void LiveFixture::WriteConfig(const std::string& key, const std::string& value) {
    ASSERT_TRUE(WriteExecuteInfo(key, value));
}

void LiveFixture::LogIn(const std::string& id, const std::string& password) {
    // The client's login is called directly, so Make() must have run. The main window's log is
    // emptied only after LogIn OK arrives.
    Live().sxbLogin(id, password);
    ASSERT_TRUE(WaitEvent("LogIn", "OK")) << ::testing::PrintToString(Events());
    // The saved user type was passed on; what the main window did with it is of no interest.
    std::lock_guard<std::mutex> lock(m_EventLock);
    m_MainLog.clear();
}

void LiveFixture::TeacherInRoom(const std::string& room) {
    LogIn("teacher", "teacher123");
    Live().sxbCreateRoom(room);
    // The expected value is "OK" followed by ParseRoomNumber(room).
    ASSERT_TRUE(WaitEvent("CreateRoom", "OK" + std::to_string(ParseRoomNumber(room))))
        << ::testing::PrintToString(Events());
}

void LiveFixture::StudentInRoom(const std::string& room) {
    LogIn("student1", "student123");
    Live().sxbWatcherJoinRoom(room);
    ASSERT_TRUE(WaitEvent("JoinRoom", "OK")) << ::testing::PrintToString(Events());
    // A student's entry ends with the cloud recording's answer.
    ASSERT_TRUE(WaitEvent("StartRec")) << ::testing::PrintToString(Events());
}

// The main window's part, as its handlers do it.
void LiveFixture::Dispatch(platform::Message& m) {
    // Main-window notes share m_EventLock with the events.
    auto note = [this](const std::string& text) {
        std::lock_guard<std::mutex> lock(m_EventLock);
        m_MainLog.push_back(text);
    };
    // The client may already be destroyed; each case still writes its note and skips the client
    // calls.
    LiveClient* live = m_Live.get();
    const std::string text = m.Text() ? *m.Text() : std::string();
    switch (m.id) {
        case WM_CLIENT_LOGIN: {
            note("login " + text);
            // The text is "id&password", split at the first '&'; "teacher&teacher123" gives
            // "teacher" and "teacher123". Text with no '&' or a leading '&' is only noted.
            const size_t amp = text.find('&');
            if (live && amp != std::string::npos && amp != 0)
                live->sxbLogin(text.substr(0, amp), text.substr(amp + 1));
            break;
        }
        case WM_CLIENT_CREATE_ROOM:
            note("create-room " + text);
            if (live) live->sxbCreateRoom(text);
            break;
        case WM_CLIENT_ENTER_ROOM:
            note("enter-room " + text);
            if (live) live->sxbWatcherJoinRoom(text);
            break;
        case WM_CLIENT_NETWORK_UP:
            note("network-up");
            // The client rejoins only once it is logged in and still has a room state.
            if (live && live->GetLoginState() == LiveClient::E_LoginDone &&
                live->GetRoomState() != LiveClient::E_RoomNone)
                live->CreateOrJoinRootByUserType();
            break;
        case WM_CLIENT_NETWORK_DOWN:
            note("network-down");
            if (live) {
                live->CloseCamera();
                live->CloseMic();
            }
            break;
        case WM_CLIENT_USER_TYPE_SWITCHED:
            note("user-type-switched " + std::to_string(m.wParam));
            if (live) live->SwitchUserType_Tencent(static_cast<int>(m.wParam));
            break;
        case WM_CLIENT_START_TIMER: {
            note("start-timer " + std::to_string(m.wParam));
            // wParam 1, 2 and 3 start the speaker, mic and camera timer, each at 300 ms. Index 0
            // and other values are only noted.
            const std::uint32_t timers[4] = {0, TIMER_TENCENT_SPEAKER, TIMER_TENCENT_MIC,
                                             TIMER_TENCENT_CAMERA};
            if (m.wParam >= 1 && m.wParam <= 3)
                platform::SetTimer(kMainWindow, timers[m.wParam], 300);
            break;
        }
        case platform::WM_TIMER: {
            note("timer " + std::to_string(m.wParam));
            // The Tencent reopen timers fire once: like the main window, kill them before
            // looking for a client, so that one ticking without a client stops all the same.
            const bool tencentReopen =
                m.wParam >= TIMER_TENCENT_CAMERA && m.wParam <= TIMER_TENCENT_SPEAKER;
            if (tencentReopen)
                platform::KillTimer(kMainWindow, static_cast<std::uint32_t>(m.wParam));
            if (!live) break;
            // The camera retry timer is not killed here; it keeps ticking until the client kills
            // it.
            if (m.wParam == TIMER_CAMERA_RETRY) {
                live->CloseCamera();
                live->OpenCamera();
            } else if (tencentReopen) {
                if (m.wParam == TIMER_TENCENT_CAMERA) {
                    live->OpenCamera_Tencent(std::string());
                    // The numbers passed to ClearReopenPending (3 camera, 2 mic, 1 speaker) match
                    // the indices of the start-timer message.
                    live->ClearReopenPending(3);
                } else if (m.wParam == TIMER_TENCENT_MIC) {
                    live->OpenMic_Tencent(std::string());
                    live->ClearReopenPending(2);
                } else {
                    live->OpenSpeaker_Tencent(std::string());
                    live->ClearReopenPending(1);
                }
            }
            break;
        }
        case WM_AG_JOIN_CHANNEL_SUCCESS:
            // Only a join record payload is handled; its uid is passed as text.
            if (auto* r = m.As<platform::RecordPayload<AGJoinChannelRecord>>()) {
                note("ag-join " + std::to_string(r->value.uid));
                if (live) {
                    live->SetSwitchManufacturerSucc();
                    live->SetupLocalVideo(std::to_string(r->value.uid));
                }
            }
            break;
        case WM_AG_LEAVE_CHANNEL:
            note("ag-leave");
            if (live && m.As<platform::RecordPayload<AGLeaveChannelRecord>>()) {
                live->ResetRoom();
                live->SetSwitchManufacturerSucc();
                // Posting network-up to itself makes a later pump take the rejoin path of the
                // network-up case.
                platform::PostMessage(kMainWindow, WM_CLIENT_NETWORK_UP);
            }
            break;
        case platform::WM_DESTROY:
            note("destroy");
            break;
        default:
            break;
    }
}

}  // namespace livetest
