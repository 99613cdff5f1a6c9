/*
 * Runs a PeltaClient binary inside a throwaway directory tree for tests, and serves pages to it on
 * loopback. The ClientRun constructor builds the tree: a program copy with its pages, a Documents
 * folder and a home folder. Start forks the client into that tree with a fixed environment and its
 * output appended to stdout.txt. Stop and Ended end the process and reap it, while LogText,
 * WaitForLog and CountInLog reread the log files the client writes under Documents. TestWebServer
 * runs a plain and a TLS httplib server on their own listener threads; both use one handler that
 * counts request paths and answers from a page map under a single mutex.
 */
#include "client_run.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// mkdtemp fills in the trailing XXXXXX of the writable buffer, so each run gets a fresh directory.
// The program, documents and home folders all live under it, so the destructor can drop everything
// in one removal.
ClientRun::ClientRun(const std::string& pagesOverlay) {
    char tmpl[] = "/tmp/pelta-client-XXXXXX";
    m_Root = mkdtemp(tmpl);
    m_Program = m_Root / "prog";
    m_Documents = m_Root / "docs";
    m_Home = m_Root / "home";
    // Creating prog/pages also creates prog, which copy_file below needs as the parent of its
    // destination.
    fs::create_directories(m_Program / "pages");
    fs::create_directories(m_Documents);
    fs::create_directories(m_Home);
    fs::copy_file(PELTA_CLIENT_PROGRAM, m_Program / "PeltaClient");
    // The real pages are copied first and the overlay second with overwrite_existing. An overlay
    // file at the same relative path therefore replaces the real one, while the other real pages
    // stay.
    fs::copy(PELTA_REAL_PAGES, m_Program / "pages", fs::copy_options::recursive);
    if (!pagesOverlay.empty()) {
        fs::copy(pagesOverlay, m_Program / "pages",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
}

ClientRun::~ClientRun() {
    std::error_code ec;
    // Setting PELTA_KEEP_TEST_FILES to any value keeps the tree for inspection. The error_code
    // overload stops a failed removal from throwing out of the destructor.
    if (!std::getenv("PELTA_KEEP_TEST_FILES")) fs::remove_all(m_Root, ec);
}

// This only affects clients started afterwards, because Start applies m_Env in the child at fork
// time. A repeated name keeps its last value.
void ClientRun::SetEnv(const std::string& name, const std::string& value) {
    m_Env[name] = value;
}

pid_t ClientRun::Start() {
    const std::string out = (m_Root / "stdout.txt").string();
    // Rooms are simulated by the engines (an empty scenario) unless the test names a scenario,
    // or sets PELTA_SDK_SCENARIO empty for real rooms on the media server.
    const std::string emptyScenario = (m_Root / "scenario.json").string();
    // The empty scenario file is written only when neither the test's environment nor m_Env names
    // PELTA_SDK_SCENARIO. In the child, setenv with overwrite 0 leaves an inherited value alone,
    // even an empty one. The m_Env loop runs afterwards and overrides both.
    if (!std::getenv("PELTA_SDK_SCENARIO") && !m_Env.count("PELTA_SDK_SCENARIO")) {
        std::ofstream(emptyScenario) << "{}";
    }
    // The child changes only its own directory, environment and descriptors before exec. The
    // parent gets the child's pid, or -1 if fork failed.
    pid_t pid = fork();
    if (pid == 0) {
        // Exit codes 126 (chdir failed) and 127 (exec failed) come from this child code, not from
        // the client.
        if (chdir(m_Program.c_str()) != 0) _exit(126);
        setenv("HOME", m_Home.c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", m_Documents.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_Home / ".config").c_str(), 1);
        setenv("PELTA_UNATTENDED", "1", 1);
        setenv("PELTA_DISABLE_GPU", "1", 1);
        setenv("PELTA_SDK_SCENARIO", emptyScenario.c_str(), 0);
        for (const auto& [name, value] : m_Env) setenv(name.c_str(), value.c_str(), 1);
        // Appending lets every client started from this ClientRun write into the one stdout.txt
        // that Output reads back. If open fails, the child keeps the inherited streams.
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        const std::string program = (m_Program / "PeltaClient").string();
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

bool ClientRun::Ended(pid_t pid, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    do {
        int status = 0;
        // Polls with WNOHANG every 20 ms, and the do-while checks at least once even with a zero
        // wait. A true result means the child was reaped, so its pid must not be waited on again.
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool ClientRun::Stop(pid_t pid, std::chrono::milliseconds grace) {
    // A pid of 0 or less, such as the -1 of a failed fork, counts as already ended. The result is
    // false only when SIGTERM failed within grace and SIGKILL plus a blocking waitpid were needed.
    if (pid <= 0) return true;
    kill(pid, SIGTERM);
    if (Ended(pid, grace)) return true;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

std::string ClientRun::LogText() const {
    std::string all;
    const fs::path logs = m_Documents / "Pelta" / "Log";
    std::error_code ec;
    std::vector<fs::path> files;
    // A missing log folder or an iteration error stops the loop, so the result is an empty string
    // rather than an exception.
    for (auto it = fs::recursive_directory_iterator(logs, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_regular_file()) files.push_back(it->path());
    }
    // Sorting the paths gives the same concatenation order on every call, whatever order the
    // directory lists them in.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        std::ifstream in(f);
        std::stringstream s;
        s << in.rdbuf();
        all += s.str();
    }
    return all;
}

bool ClientRun::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Rereads every log file every 100 ms, so each poll costs more as the logs grow. A zero
    // timeout returns false without looking.
    while (std::chrono::steady_clock::now() < deadline) {
        if (LogText().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::string ClientRun::Output() const {
    std::ifstream in(m_Root / "stdout.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int ClientRun::CountInLog(const std::string& text) const {
    const std::string all = LogText();
    int n = 0;
    // Resuming at at + 1 counts overlapping matches: "aa" in "aaa" counts 2.
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
}

TestWebServer::TestWebServer()
    : m_Http(std::make_unique<httplib::Server>()),
      m_Https(std::make_unique<httplib::SSLServer>(PELTA_STAGE_DIR "/devserver/server.pem",
                                                   PELTA_STAGE_DIR "/devserver/server-key.pem")) {
    Serve(*m_Http);
    Serve(*m_Https);
    // A failed bind gives a non-positive port, and that server's listener thread is then never
    // started. The HTTPS server only binds if its certificate and key loaded.
    m_HttpPort = m_Http->bind_to_any_port("127.0.0.1");
    m_HttpsPort = m_Https->is_valid() ? m_Https->bind_to_any_port("127.0.0.1") : -1;
    if (m_HttpPort > 0) m_HttpThread = std::thread([this] { m_Http->listen_after_bind(); });
    if (m_HttpsPort > 0) m_HttpsThread = std::thread([this] { m_Https->listen_after_bind(); });
    // Bound sockets take connections already; wait (bounded) until both loops run.
    for (int i = 0; i < 200; ++i) {
        if ((m_HttpPort <= 0 || m_Http->is_running()) &&
            (m_HttpsPort <= 0 || m_Https->is_running()))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TestWebServer::~TestWebServer() {
    // stop() makes listen_after_bind return in each thread before the joins. A thread that was
    // never started is not joinable and is skipped.
    m_Http->stop();
    m_Https->stop();
    if (m_HttpThread.joinable()) m_HttpThread.join();
    if (m_HttpsThread.joinable()) m_HttpsThread.join();
}

void TestWebServer::Serve(httplib::Server& server) {
    // Both servers share this handler and the maps behind m_Mutex, so a path's count adds up over
    // HTTP and HTTPS. A path without a page is still counted before it gets 404.
    server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Requests[request.path];
        auto it = m_Pages.find(request.path);
        if (it == m_Pages.end()) {
            response.status = 404;
            return;
        }
        response.set_content(it->second, "text/html; charset=utf-8");
    });
}

void TestWebServer::SetPage(const std::string& path, const std::string& html) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Pages[path] = html;
}

int TestWebServer::Requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Requests.find(path);
    return it == m_Requests.end() ? 0 : it->second;
}

std::string PercentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Every byte outside the unreserved set becomes % plus two uppercase hex digits, high nibble
    // first. A space (0x20) gives %20, and each byte of a multi-byte UTF-8 character is encoded on
    // its own.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}
