/*
 * Runs the dev server program as a child process and talks to it from tests. Start forks and execs
 * it with its standard output on a pipe and reads until the first line names the HTTP port, and
 * optionally the HTTPS port. Stop sends SIGTERM and falls back to SIGKILL, and the destructor
 * kills any child still alive. Perform drives one libcurl request from an HttpCall, which Get,
 * PostJson, Delete and RoomRequest fill in, while RawExchange writes raw bytes on a plain socket.
 * Every wait is measured against a steady-clock deadline through MsLeft.
 */
#include "DevServerHarness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

namespace devserver_test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamps the remaining time at 0, so poll gets 0 and returns at once after the deadline. A
// negative timeout would make poll wait forever.
int MsLeft(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// libcurl write callback: appends the chunk to the std::string given as WRITEDATA and returns the
// full byte count. Any other return value would make libcurl abort the transfer.
size_t CollectBody(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

}  // namespace

// SIGKILL followed by a blocking waitpid reaps the child, so it cannot linger as a zombie. Stop
// sets pid_ to -1, so a server that was already stopped is not signalled again.
DevServerProcess::~DevServerProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stdoutFd_ >= 0) close(stdoutFd_);
}

// Appends to output_ until the deadline, end of file or a read error. End of file closes the pipe
// and sets stdoutFd_ to -1, which ends all later reads. While the port is still unknown it returns
// as soon as a full line is buffered, so Start can parse it. Once the port is set it keeps reading
// until timeout or end of file, which is what Stop needs to drain the last output.
void DevServerProcess::ReadOutput(int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    while (stdoutFd_ >= 0) {
        pollfd p{stdoutFd_, POLLIN, 0};
        // A timeout (0) or an error (-1) ends the read but leaves the pipe open for a later call.
        if (poll(&p, 1, MsLeft(deadline)) <= 0) return;
        ssize_t n = read(stdoutFd_, buf, sizeof buf);
        if (n <= 0) {
            close(stdoutFd_);
            stdoutFd_ = -1;
            return;
        }
        output_.append(buf, static_cast<size_t>(n));
        if (output_.find('\n') != std::string::npos && httpPort_ < 0) return;
    }
}

bool DevServerProcess::Start(const std::vector<std::string>& args, std::string* error) {
    int out[2];
    if (pipe(out) != 0) {
        *error = "pipe failed";
        return false;
    }
    std::vector<std::string> all = {DEVSERVER_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    // Taken before fork so the child can tell whether the process that started it is still its
    // parent.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // A test that dies or forgets its server must not leave it running: the server holds
        // the test's standard error, and ctest waits for that pipe to close.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // PR_SET_PDEATHSIG only covers a parent death that happens after the prctl call. If the
        // parent died between fork and prctl, the child has already been reparented, getppid no
        // longer matches, and the child exits.
        if (getppid() != parent) _exit(127);
        // Only standard output goes to the pipe. Standard error stays the one inherited from the
        // test.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        // execv needs non-const char pointers. The strings in `all` stay alive until execv
        // replaces the process image.
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. The parent then sees the pipe close with no listening
        // line and reports the failure.
        _exit(127);
    }
    // The parent must close its write end; otherwise read would never see end of file when the
    // child exits.
    close(out[1]);
    stdoutFd_ = out[0];
    auto deadline = Clock::now() + std::chrono::seconds(10);
    static const std::regex http("listening http://127\\.0\\.0\\.1:([0-9]+)");
    static const std::regex https("https://127\\.0\\.0\\.1:([0-9]+)");
    while (MsLeft(deadline) > 0 && stdoutFd_ >= 0) {
        ReadOutput(MsLeft(deadline));
        size_t eol = output_.find('\n');
        // No complete line yet, so the loop reads again until the deadline or end of file.
        if (eol == std::string::npos) continue;
        std::string line = output_.substr(0, eol);
        std::smatch m;
        if (std::regex_search(line, m, http)) {
            httpPort_ = std::stoi(m[1]);
            if (std::regex_search(line, m, https)) httpsPort_ = std::stoi(m[1]);
            return true;
        }
        // Only the first line is checked. Any other first line counts as a failed start.
        break;
    }
    *error = "no listening line; output: " + output_;
    // The error text is built before Stop, so output that Stop drains afterwards appears in
    // Output() but not in the error.
    Stop(2000);
    return false;
}

// A child that has not exited within timeoutMs is killed and -1 is returned. After a normal exit,
// the remaining output is read for up to 1 s so that Output() holds the last lines.
int DevServerProcess::Stop(int timeoutMs) {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    pid_t done = 0;
    // Polls with WNOHANG every 10 ms. waitpid returns 0 while the child is still running.
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && MsLeft(deadline) > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
    }
    pid_ = -1;
    ReadOutput(1000);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Uses httpPort_, which is still -1 until Start has succeeded.
std::string DevServerProcess::Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(httpPort_) + target;
}

std::string DevServerProcess::HttpsUrl(const std::string& target) const {
    return "https://127.0.0.1:" + std::to_string(httpsPort_) + target;
}

// Each call uses its own handle. `sent` must outlive curl_easy_perform, because CURLOPT_POSTFIELDS
// keeps only the pointer. The explicit size makes libcurl send embedded zero bytes, where a strlen
// would stop at the first one.
HttpAnswer Perform(const HttpCall& call) {
    HttpAnswer answer;
    CURL* curl = curl_easy_init();
    if (!curl) {
        answer.code = CURLE_FAILED_INIT;
        return answer;
    }
    // For example, body "{}" with 3 zero bytes gives 5 bytes on the wire.
    std::string sent = call.body + std::string(call.zeroBytesAfterBody, '\0');
    curl_slist* headers = nullptr;
    for (const auto& h : call.headers) headers = curl_slist_append(headers, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    if (call.hasBody) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sent.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
    }
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, call.timeoutMs);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (!call.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, call.caFile.c_str());
    auto start = Clock::now();
    answer.code = curl_easy_perform(curl);
    answer.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Read even when the transfer failed; status stays 0 when no response arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

HttpAnswer Get(const std::string& url) {
    HttpCall call;
    call.url = url;
    return Perform(call);
}

HttpAnswer PostJson(const std::string& url, const std::string& json) {
    HttpCall call;
    call.method = "POST";
    call.url = url;
    call.hasBody = true;
    call.body = json;
    call.headers = {"Content-Type: application/json"};
    return Perform(call);
}

HttpAnswer Delete(const std::string& url) {
    HttpCall call;
    call.method = "DELETE";
    call.url = url;
    return Perform(call);
}

// Content-Length counts only the JSON, so with zeroBytes above 0 more bytes go out than the header
// announces. For example, 10 bytes of JSON with 4 zero bytes sends 14 bytes under "Content-Length:
// 10".
HttpAnswer RoomRequest(const DevServerProcess& server, const std::string& query,
                       const std::string& json, size_t zeroBytes) {
    HttpCall call;
    call.method = "POST";
    call.url = server.Url("/newtencentversion.php" + query);
    call.hasBody = true;
    call.body = json;
    call.zeroBytesAfterBody = zeroBytes;
    call.headers = {"Accept: application/gzip, deflate", "Content-Type: application/octet-stream",
                    "charset: utf-8", "Content-Length: " + std::to_string(json.size())};
    return Perform(call);
}

// Returns an empty string when the socket cannot be created or the connect fails. send may write
// only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an error instead of
// SIGPIPE. The read deadline starts only after sending.
std::string RawExchange(int port, const std::string& bytes, int timeoutMs) {
    std::string reply;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return reply;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        char buf[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, MsLeft(deadline)) <= 0) break;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            reply.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return reply;
}

devserver::JsonPtr Json(const std::string& text) {
    return devserver::ParseJson(text);
}

std::string MakeTempDir() {
    std::string pattern = "/tmp/pelta-devserver-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place and creates the directory. On failure the result is an
    // empty string.
    char* made = mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // Binary mode writes the bytes unchanged. A failure to open or write is not reported.
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace devserver_test

namespace devserver_test {

// Standard output and standard error share one pipe, so their text interleaves in arrival order
// and is appended to *output. The child gets no parent-death signal here, unlike in Start.
int RunProgram(const std::vector<std::string>& args, int timeoutMs, std::string* output) {
    int out[2];
    if (pipe(out) != 0) return -1;
    std::vector<std::string> all = {DEVSERVER_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Closing the write end lets read see end of file once the child closes its copies.
    close(out[1]);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, MsLeft(deadline)) <= 0) break;
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        output->append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    pid_t done;
    // The wait for exit uses only the time left after reading. If the child is still running at
    // the deadline, it is killed and -1 is returned.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && MsLeft(deadline) > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace devserver_test
