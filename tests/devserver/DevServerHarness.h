// Test helpers: the dev server as a child process, HTTP calls through libcurl, raw socket
// exchanges. Every wait here is bounded.
#pragma once

#include <curl/curl.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "json_util.h"

namespace devserver_test {

class DevServerProcess {
public:
    DevServerProcess() = default;
    ~DevServerProcess();
    DevServerProcess(const DevServerProcess&) = delete;
    DevServerProcess& operator=(const DevServerProcess&) = delete;

    // Starts the program with `args` and waits (at most 10 s) for its "listening" line.
    bool Start(const std::vector<std::string>& args, std::string* error);
    // SIGTERM, then waits at most `timeoutMs`. Returns the exit code, or -1 when the program
    // had to be killed or did not exit normally.
    int Stop(int timeoutMs = 10000);
    bool Running() const { return pid_ > 0; }

    std::string Url(const std::string& target) const;
    std::string HttpsUrl(const std::string& target) const;
    int HttpPort() const { return httpPort_; }
    int HttpsPort() const { return httpsPort_; }
    const std::string& Output() const { return output_; }

private:
    void ReadOutput(int timeoutMs);

    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    int httpPort_ = -1;
    int httpsPort_ = -1;
    std::string output_;
};

struct HttpCall {
    std::string method = "GET";
    std::string url;
    bool hasBody = false;
    std::string body;
    size_t zeroBytesAfterBody = 0;  // sent past the body, not counted by Content-Length
    std::vector<std::string> headers;
    std::string caFile;  // trust this CA for HTTPS
    long timeoutMs = 10000;
};

struct HttpAnswer {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    double seconds = 0;
};

HttpAnswer Perform(const HttpCall& call);
HttpAnswer Get(const std::string& url);
HttpAnswer PostJson(const std::string& url, const std::string& json);
HttpAnswer Delete(const std::string& url);

// A room-service request the way the client sends it: POST, its four headers in order with
// Content-Length giving the JSON text's length, and `zeroBytes` zero bytes after the JSON.
HttpAnswer RoomRequest(const DevServerProcess& server, const std::string& query,
                       const std::string& json, size_t zeroBytes = 0);

// Sends `bytes` on a fresh connection to 127.0.0.1:`port`, then reads until the server closes
// or `timeoutMs` passes. Returns what came back.
std::string RawExchange(int port, const std::string& bytes, int timeoutMs = 5000);

devserver::JsonPtr Json(const std::string& text);
std::string MakeTempDir();
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace devserver_test

namespace devserver_test {
// Runs the program with `args` to its end (killed after `timeoutMs`); returns its exit code
// (-1 when killed) and its standard output and error in `output`.
int RunProgram(const std::vector<std::string>& args, int timeoutMs, std::string* output);
}  // namespace devserver_test
