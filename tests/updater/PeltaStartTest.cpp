// PeltaStart as users run it: from a program folder whose client and installer are small
// stand-ins that record their starts, against a dev server as the update service, under the
// test display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <regex>
#include <thread>

#include "DevServerHarness.h"
#include "ProgramRun.h"
#include "platform/gui/X11.h"
#include "updater/core/InstallerDownload.h"

using namespace std::chrono_literals;
using devserver_test::DevServerProcess;
using testrun::ProgramFolder;
namespace fs = std::filesystem;

namespace {

// Texts the tests look for in the updater's log and the exact title of its dialog. WaitForLog
// matches by substring and WaitForWindow by whole title, so each must equal the updater's string
// byte for byte.
constexpr char kFailedText[] = "版本更新失败！";
constexpr char kInstallerFailedText[] = "启动更新程序失败！将启动客户端";
constexpr char kDialogTitle[] = "升级检查";
// This name is used three ways: the file the server offers, the file kept in the update folder,
// and the marker name recorded when that file (a copy of the marker program) starts.
constexpr char kInstaller[] = "PeltaSetup.run";

constexpr long long kDayMs = 24LL * 3600 * 1000;

// Returns milliseconds since local midnight, the same form as a log line's hh:mm:ss.mmm. For
// example, 13:05:07.250 gives ((13*60+5)*60+7)*1000+250 = 47107250.
long long LocalMsOfDay(long long epochMs) {
    const time_t seconds = static_cast<time_t>(epochMs / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    return ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 1000 + epochMs % 1000;
}

// Waits until process `pid` runs the program file `name` (its exec has happened).
bool WaitForExec(pid_t pid, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
        std::error_code ec;
        // Just after fork the child still shows the test binary, so only a matching file name
        // proves execv has happened. A read error (process not visible yet, or gone) counts as
        // "not yet", and the loop retries every 20 ms until the 10 s deadline.
        const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (!ec && exe.filename() == name) return true;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Each test gets a fresh program folder and server from SetUp. Members are destroyed in reverse
// order, so m_Folder's destructor runs last; it kills children still running and removes the
// temporary root.
class PeltaStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Client = testrun::UniqueName("PeltaClient");
        m_Folder.AddProgram(PELTASTART_PROGRAM, "PeltaStart");
        m_Folder.AddProgram(MARKER_PROGRAM, m_Client);
        SetExecuteName(m_Client);
        m_Folder.Write("version.ini", "[Version]\nVersion=1.0.0.1\n");

        fs::create_directories(m_Folder.Root() / "served");
        m_Served = m_Folder.Root() / "served" / kInstaller;
        // The served installer is a copy of the marker program, so running the downloaded file
        // records a start named kInstaller.
        fs::copy_file(MARKER_PROGRAM, m_Served);

        std::string error;
        ASSERT_TRUE(m_Server.Start({"--http-port", "0", "--quiet", "--update-version", "1.0.0",
                                    "--installer", m_Served.string()},
                                   &error))
            << error;
        // This file is written only after Start, because it embeds the server's address read back
        // from m_Server. The 2 s query and stall timeouts keep the refusal and failure cases well
        // inside their 15 s and 20 s waits.
        m_Folder.Write("deploy.ini", "[Deploy]\nUpdateService=" + m_Server.Url("") +
                                         "\nUpdateQueryTimeout=2\nDownloadStallTimeout=2\n");
    }

    // ExecuteName names the program that PeltaStart starts. Tests overwrite it to try refused
    // names or the teacher client.
    void SetExecuteName(const std::string& name) {
        m_Folder.Write("conf/config.ini", "[ExecuteInfo]\nExecuteName=" + name + "\n");
    }

    // Sets the version the server offers and, optionally, the file it serves; for example,
    // Offer("1.0.1") posts {"version":"1.0.1"}. Both values are pasted in unescaped, so they must
    // need no JSON escaping.
    void Offer(const std::string& version, const fs::path& installer = {}) {
        std::string body = R"({"version":")" + version + "\"";
        if (!installer.empty()) body += R"(,"installer":")" + installer.string() + "\"";
        auto a = devserver_test::PostJson(m_Server.Url("/_control/update"), body + "}");
        ASSERT_EQ(a.status, 200) << a.body;
    }

    // Scripts the answers of one route ("clientupdate" or "download"). The answers are pasted in
    // as raw JSON, so callers pass a ready array such as [{"drop":true}].
    void Script(const std::string& route, const std::string& answers) {
        auto a =
            devserver_test::PostJson(m_Server.Url("/_control/script"),
                                     R"({"route":")" + route + R"(","answers":)" + answers + "}");
        ASSERT_EQ(a.status, 200) << a.body;
    }

    // Runs PeltaStart to its end (it must end by itself within `timeout`).
    void RunToEnd(std::chrono::milliseconds timeout = 30s) {
        m_Folder.ClearOutput();
        const pid_t pid = m_Folder.Start("PeltaStart");
        int status = -1;
        // On timeout WaitExit has already killed the process. Even a refused or failed update must
        // end with exit status 0.
        ASSERT_TRUE(m_Folder.WaitExit(pid, timeout, &status)) << m_Folder.Output();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << m_Folder.Output();
    }

    // The version queries the server received.
    std::vector<std::string> UpdateQueries() {
        std::vector<std::string> targets;
        auto answer = devserver_test::Get(m_Server.Url("/_control/requests"));
        auto json = devserver_test::Json(answer.body);
        // Only entries routed to "clientupdate" count, so download requests are left out. A run
        // that never queried yields an empty list.
        const cJSON* list = cJSON_GetObjectItem(json.get(), "requests");
        const cJSON* entry = nullptr;
        cJSON_ArrayForEach(entry, list) {
            const cJSON* route = cJSON_GetObjectItem(entry, "route");
            if (cJSON_IsString(route) && std::string(route->valuestring) == "clientupdate")
                targets.push_back(cJSON_GetObjectItem(entry, "target")->valuestring);
        }
        return targets;
    }

    // The installer is downloaded into and started from this folder. The failure cases expect it
    // to stay empty.
    fs::path UpdateFolder() const { return m_Folder.Documents() / "Pelta" / "update"; }
    // This file is kept when there is no update or the download fails. It is gone once a
    // downloaded installer has been started or tried.
    fs::path VersionFile() const { return m_Folder.Program() / "version.ini"; }

    // Nothing started within a short while after the updater ended.
    void ExpectNothingStarted() {
        // Any start would follow the updater's exit, so the markers are read only after a 700 ms
        // grace.
        std::this_thread::sleep_for(700ms);
        EXPECT_TRUE(m_Folder.Markers().empty()) << m_Folder.Output();
    }

    ProgramFolder m_Folder;
    DevServerProcess m_Server;
    std::string m_Client;
    fs::path m_Served;
};

}  // namespace

// The server's default 1.0.0 is not above 1.0.0.1. So exactly one query is sent and the client
// starts once, with the program folder as its working directory.
TEST_F(PeltaStartTest, NoNewerVersionStartsTheClientOnceFromTheProgramFolder) {
    RunToEnd();
    ASSERT_TRUE(m_Folder.WaitForMarker(m_Client, 10s)) << m_Folder.Output();
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(m_Folder.Markers().size(), 1u);
    EXPECT_EQ(m_Folder.Markers()[0].workingDir, m_Folder.Program().string());

    // The query carries the client's own version from its version note.
    EXPECT_EQ(UpdateQueries(),
              std::vector<std::string>{"/clientupdate.php?device=pc&version=1.0.0.1"});
    const std::string out = m_Folder.Output();
    EXPECT_NE(out.find("[WinMain:"), std::string::npos);
    EXPECT_NE(out.find("Client path(" + (m_Folder.Program() / "PeltaStart").string() + ")!"),
              std::string::npos);
    EXPECT_NE(
        out.find("executeName(" + m_Client + "), current version(1.0.0.1)! server version(1.0.0)"),
        std::string::npos);
    EXPECT_NE(out.find("not new version!"), std::string::npos);
    EXPECT_TRUE(fs::exists(VersionFile()));
    EXPECT_TRUE(fs::is_directory(UpdateFolder()));
    // The updater writes its own day log under Documents.
    bool logged = false;
    // Any regular file in a folder named PeltaStart under Documents/Pelta/Log counts. The iterator
    // throws if Log was never created.
    for (auto& e : fs::recursive_directory_iterator(m_Folder.Documents() / "Pelta" / "Log"))
        logged |= e.path().parent_path().filename() == "PeltaStart" && e.is_regular_file();
    EXPECT_TRUE(logged);
}

TEST_F(PeltaStartTest, NewerVersionRunsTheInstallerAndNotTheClient) {
    Offer("1.0.1");
    RunToEnd();
    ASSERT_TRUE(m_Folder.WaitForMarker(kInstaller, 10s)) << m_Folder.Output();
    std::this_thread::sleep_for(700ms);
    ASSERT_EQ(m_Folder.Markers().size(), 1u) << m_Folder.Output();
    EXPECT_EQ(m_Folder.Markers()[0].workingDir, UpdateFolder().string());

    const fs::path downloaded = UpdateFolder() / kInstaller;
    EXPECT_EQ(ProgramFolder::ReadFile(downloaded), ProgramFolder::ReadFile(m_Served));
    struct stat st {};
    ASSERT_EQ(stat(downloaded.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << "made executable";
    EXPECT_FALSE(fs::exists(VersionFile()));
    EXPECT_NE(m_Folder.Output().find("new version!"), std::string::npos);
}

// The scripted answer carries the served file's real SHA-256, so the digest check passes and only
// the installer starts.
TEST_F(PeltaStartTest, InstallerWithMatchingDigestRuns) {
    Offer("1.0.1");
    Script("clientupdate", R"([{"replace":{"data":{"lastest":"1.0.1","url":")" +
                               m_Server.Url(std::string("/download/") + kInstaller) +
                               R"(","sha256":")" + updater::FileSha256(m_Served.string()) +
                               R"("}}}])");
    RunToEnd();
    ASSERT_TRUE(m_Folder.WaitForMarker(kInstaller, 10s)) << m_Folder.Output();
    EXPECT_EQ(m_Folder.CountMarkers(m_Client), 0);
}

// Every case keeps the 1.0.1 offer and breaks one step. The updater must log the failure text and
// the cause, hold its dialog until it is closed, then exit 0 with nothing started, the update
// folder empty and the version note kept.
TEST_F(PeltaStartTest, FailedDownloadShowsTheFailureAndStartsNothing) {
    Offer("1.0.1");
    const std::string url = m_Server.Url(std::string("/download/") + kInstaller);
    // The causes are libcurl codes: 52 is an empty reply, 22 an HTTP error status and 28 a
    // timeout, here a 20 s delay against DownloadStallTimeout=2. The digest case sends 64 hex
    // digits that cannot match the file.
    struct Case {
        const char* what;
        std::string route;
        std::string answers;
        const char* logged;  // why the download failed, as the log says
    } cases[] = {
        {"dropped connection", "download", R"([{"drop":true}])", "transfer failed (curl 52"},
        {"HTTP error", "download", R"([{"status":404,"body":"gone"}])", "transfer failed (curl 22"},
        {"stalled transfer", "download", R"([{"delayMs":20000}])", "transfer failed (curl 28"},
        {"digest differs", "clientupdate",
         R"([{"replace":{"data":{"lastest":"1.0.1","url":")" + url + R"(","sha256":")" +
             std::string(64, 'a') + R"("}}}])",
         "SHA-256 differs"},
        // The file name after the last "/" is empty: the target would be the folder itself.
        {"address naming no file", "clientupdate",
         R"([{"replace":{"data":{"lastest":"1.0.1","url":")" + url + R"(?from=/"}}}])",
         "cannot write the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case scripts its own answer and clears output and log, so WaitForLog and the cause
        // check see only this run.
        Script(c.route, c.answers);
        m_Folder.ClearOutput();
        m_Folder.ClearLog();
        const pid_t pid = m_Folder.Start("PeltaStart");
        ASSERT_TRUE(m_Folder.WaitForLog(kFailedText, 20s)) << m_Folder.LogText();
        EXPECT_NE(m_Folder.LogText().find(c.logged), std::string::npos) << m_Folder.LogText();
        const platform::WindowHandle dialog = testrun::WaitForWindow(pid, kDialogTitle, 10s);
        ASSERT_NE(dialog, 0u);
        // The dialog stays until the user closes it.
        std::this_thread::sleep_for(500ms);
        // waitpid with WNOHANG returns 0 while the child still runs.
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
        ASSERT_TRUE(platform::x11::PostRemote(dialog, platform::WM_CLOSE, 0, 0));
        int status = -1;
        ASSERT_TRUE(m_Folder.WaitExit(pid, 10s, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ExpectNothingStarted();
        EXPECT_TRUE(fs::is_empty(UpdateFolder())) << "no partial or untrusted file kept";
        EXPECT_TRUE(fs::exists(VersionFile()));
    }
}

// A downloaded installer that the system cannot run is never handed to a shell in its place:
// the updater says so, and three seconds later starts the client.
TEST_F(PeltaStartTest, InstallerThatCannotStartShowsItsTextAndStartsTheClientLater) {
    // This file appears only if a shell executes the Commands.run case.
    const fs::path ranByShell = m_Folder.Root() / "ran-by-a-shell";
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"BrokenSetup.run", "#!/nonexistent/interpreter\nexit 0\n"},
        // An error page served with status 200.
        {"ErrorPage.run", "<!DOCTYPE html>\n<html><body>502 Bad Gateway</body></html>\n"},
        {"PeltaSetup.exe", std::string("MZ\x90\0\x03\0\0\0\x04\0\0\0\xff\xff\0\0", 16) +
                               "This program cannot be run in DOS mode.\r\n"},
        {"pelta_1.0.1_amd64.deb",
         "!<arch>\ndebian-binary   1700000000  0     0     100644  4  "
         "     `\n2.0\n"},
        // Shell commands without "#!": a shell would run them, the system does not.
        {"Commands.run", "touch '" + ranByShell.string() + "'\nexit 0\n"},
    };
    size_t clients = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path served = m_Folder.Root() / "served" / c.name;
        ProgramFolder::WriteFile(served, c.content);
        Offer("1.0.1", served);
        m_Folder.Write("version.ini", "[Version]\nVersion=1.0.0.1\n");
        // Cleared so that WaitForLog and the time regex find this run's line, not an earlier one.
        m_Folder.ClearLog();

        m_Folder.ClearOutput();
        const pid_t pid = m_Folder.Start("PeltaStart");
        ASSERT_TRUE(m_Folder.WaitForLog(kInstallerFailedText, 20s)) << m_Folder.LogText();
        const auto clientStarted = [&] { return m_Folder.CountMarkers(m_Client) > int(clients); };
        // Polls for up to 150 × 100 ms = 15 s for the client start that follows the failure text.
        for (int i = 0; i < 150 && !clientStarted(); ++i) std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(clientStarted()) << m_Folder.LogText();
        ++clients;
        // The client follows the text after the dialog's three seconds: compare the time of the
        // log line with the client's start, both as local time of day.
        const std::string log = m_Folder.LogText();
        std::smatch when;
        // Captures hour, minute, second and milliseconds from a line like "]T[12]09:30:05.125 …"
        // followed by the failure text.
        ASSERT_TRUE(
            std::regex_search(log, when,
                              std::regex(R"(\]T\[\d+\](\d\d):(\d\d):(\d\d)\.(\d{3}) [^\n]*)" +
                                         std::string(kInstallerFailedText))));
        const long long shownMs =
            ((std::stoll(when[1]) * 60 + std::stoll(when[2])) * 60 + std::stoll(when[3])) * 1000 +
            std::stoll(when[4]);
        // Taken modulo a day so a run across midnight still works. Shown at 23:59:58.500
        // (86398500) and started at 00:00:01.600 (1600) gives (1600 − 86398500 + 86400000) %
        // 86400000 = 3100. Markers().back() is this case's client, since only clients start here.
        const long long delay =
            (LocalMsOfDay(m_Folder.Markers().back().startedMs) - shownMs + kDayMs) % kDayMs;
        EXPECT_GE(delay, 2900);
        EXPECT_LT(delay, 10000);
        int status = -1;
        ASSERT_TRUE(m_Folder.WaitExit(pid, 10s, &status));
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(m_Folder.Markers().size(), clients) << "only the client started";
        EXPECT_FALSE(fs::exists(VersionFile()));
        EXPECT_TRUE(fs::exists(UpdateFolder() / c.name)) << "the download itself succeeded";
    }
    EXPECT_FALSE(fs::exists(ranByShell)) << "the installer was run by a shell";
}

// With 9.0.0 offered, any accepted answer would mean an update. Each answer here is refused, so
// every run starts the client and never the installer.
TEST_F(PeltaStartTest, RefusedAnswersMeanNoUpdate) {
    Offer("9.0.0");
    const std::string url = m_Server.Url(std::string("/download/") + kInstaller);
    const std::pair<const char*, std::string> cases[] = {
        {"errorCode 1", R"([{"errorCode":1}])"},
        {"errorCode as a string", R"([{"errorCode":"0"}])"},
        {"no data", R"([{"omit":["data"]}])"},
        {"no lastest", R"([{"replace":{"data":{"url":")" + url + R"("}}}])"},
        {"address without a scheme", R"([{"replace":{"data":{"lastest":"9.0.0","url":")" +
                                         std::string(kInstaller) + R"("}}}])"},
        {"service never answers", R"([{"delayMs":20000}])"},
    };
    int starts = 0;
    for (const auto& [what, answers] : cases) {
        SCOPED_TRACE(what);
        Script("clientupdate", answers);
        const auto begin = std::chrono::steady_clock::now();
        RunToEnd();
        // The never-answering case delays 20 s. With UpdateQueryTimeout=2 the whole run must still
        // end within 15 s.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 15s);
        ++starts;
        // The marker count accumulates over the cases, so each case waits for it to reach
        // `starts`.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (m_Folder.CountMarkers(m_Client) < starts &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(m_Folder.CountMarkers(m_Client), starts) << m_Folder.Output();
        EXPECT_EQ(m_Folder.CountMarkers(kInstaller), 0);
        EXPECT_NE(m_Folder.Output().find("not new version!"), std::string::npos);
    }
    EXPECT_TRUE(fs::is_empty(UpdateFolder()));
    EXPECT_TRUE(fs::exists(VersionFile()));
}

TEST_F(PeltaStartTest, ComparesTheOfferWithTheClientsVersion) {
    m_Folder.AddProgram(MARKER_1297_PROGRAM, m_Client);  // a client at 1.2.9.7
    Offer("1.2.9");
    RunToEnd();
    ASSERT_TRUE(m_Folder.WaitForMarker(m_Client, 10s)) << m_Folder.Output();
    EXPECT_EQ(m_Folder.CountMarkers(kInstaller), 0);

    Offer("1.2.10");
    RunToEnd();
    ASSERT_TRUE(m_Folder.WaitForMarker(kInstaller, 10s)) << m_Folder.Output();
    std::this_thread::sleep_for(500ms);
    // Still only the first run's client start, because the second run started the installer
    // instead.
    EXPECT_EQ(m_Folder.CountMarkers(m_Client), 1);
    EXPECT_EQ(UpdateQueries(),
              std::vector<std::string>(2, "/clientupdate.php?device=pc&version=1.2.9.7"));
}

// Three programs run with --stay: the client's exact name, the same name in upper case, and the
// name with a suffix. Only the exact name is ended, by a signal, before the client starts anew.
TEST_F(PeltaStartTest, RunningCopiesOfTheClientAreEnded) {
    std::string upper = m_Client;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string other = m_Client + "_other";
    m_Folder.AddProgram(MARKER_PROGRAM, upper);
    m_Folder.AddProgram(MARKER_PROGRAM, other);
    const pid_t running = m_Folder.Start(m_Client, {}, {"--stay"});
    const pid_t same = m_Folder.Start(upper, {}, {"--stay"});
    const pid_t notSame = m_Folder.Start(other, {}, {"--stay"});
    // Waiting for each exec makes /proc show the final program name before PeltaStart looks for
    // running copies.
    ASSERT_TRUE(WaitForExec(running, m_Client));
    ASSERT_TRUE(WaitForExec(same, upper));
    ASSERT_TRUE(WaitForExec(notSame, other));

    RunToEnd();
    int status = 0;
    ASSERT_TRUE(m_Folder.WaitExit(running, 5s, &status)) << "the running client was not ended";
    EXPECT_TRUE(WIFSIGNALED(status));
    // The name is compared exactly.
    EXPECT_EQ(waitpid(same, nullptr, WNOHANG), 0);
    EXPECT_EQ(waitpid(notSame, nullptr, WNOHANG), 0);
    kill(same, SIGKILL);
    kill(notSame, SIGKILL);
    // Then the new copy starts.
    EXPECT_TRUE(m_Folder.WaitForMarker(m_Client, 10s));
}

TEST_F(PeltaStartTest, ExecuteNameThatIsAPathIsNotStarted) {
    // A real executable copy lies outside the program folder, so "../" plus the name, and the
    // absolute path, would reach a program if followed.
    fs::copy_file(MARKER_PROGRAM, m_Folder.Root() / m_Client, fs::copy_options::overwrite_existing);
    fs::permissions(m_Folder.Root() / m_Client, fs::perms::owner_all);
    for (const std::string& name :
         {"../" + m_Client, (m_Folder.Root() / m_Client).string(), std::string("..")}) {
        SCOPED_TRACE(name);
        SetExecuteName(name);
        RunToEnd();
        EXPECT_NE(m_Folder.Output().find("ExecuteName(" + name + ") refused"), std::string::npos);
        ExpectNothingStarted();
    }
}

// The teacher client starts without any query, so even the offered 9.0.0 cannot lead to the
// installer.
TEST_F(PeltaStartTest, TeacherClientIsStartedWithoutAQuery) {
    m_Folder.AddProgram(MARKER_PROGRAM, "OstraTeacher");
    SetExecuteName("OstraTeacher");
    Offer("9.0.0");
    RunToEnd();
    ASSERT_TRUE(m_Folder.WaitForMarker("OstraTeacher", 10s)) << m_Folder.Output();
    EXPECT_TRUE(UpdateQueries().empty());
    EXPECT_EQ(m_Folder.CountMarkers(kInstaller), 0);
}
