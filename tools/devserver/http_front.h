// Sockets, TLS and connections of the dev server. httplib parses, routes and answers each
// request, but through a stream of ours: that is what lets the server record every byte a
// client sent (also bytes past the announced Content-Length), drop a connection on purpose,
// and bound every wait so that nothing wedges and SIGTERM ends the server promptly.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "request_record.h"
#include "scripts.h"

namespace devserver {

// httplib's server with its per-request entry point opened to us.
class RoutedServer : public httplib::Server {
public:
    using httplib::Server::process_request;
    // httplib aborts long answers (content providers) when this is not a listening socket.
    void SetListening(int fd) { svr_sock_ = fd; }
};

struct FrontOptions {
    int httpPort = 18080;          // 0 picks a free port
    int httpsPort = -1;            // -1: no HTTPS; 0 picks a free port
    std::string certFile;          // PEM certificate chain for HTTPS
    std::string keyFile;           // PEM private key for HTTPS
    size_t maxBody = 1 << 20;      // larger request bodies get 413
    size_t maxHeader = 64 * 1024;  // request line and headers together
    int readTimeoutMs = 5000;
    int writeTimeoutMs = 5000;
    int keepAliveMs = 5000;
    int maxConnections = 128;
    int maxRequestsPerConnection = 100;
    bool logRequests = true;  // one line per request on stderr
};

// What the route handlers and the connection share about the request under way.
struct RequestState {
    std::string route;                        // scriptable route name, empty for others
    std::string scripted;                     // the scripted answer used, as queued
    bool drop = false;                        // close the connection instead of answering
    std::optional<ScriptedAnswer> transform;  // applied to the route's own JSON answer
};

struct Connection;

class HttpFront {
public:
    HttpFront(RoutedServer& routes, RequestRecord& record);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Binds 127.0.0.1 on the configured ports and loads the certificate. False with a message.
    bool Start(const FrontOptions& options, std::string* error);
    int HttpPort() const { return httpPort_; }
    int HttpsPort() const { return httpsPort_; }

    // Accepts and serves until RequestStop(), or until `stopFd` (for example a signalfd; -1 for
    // none) becomes readable. Returns false when connections did not finish in time.
    bool Run(int stopFd);
    // Safe from any thread. Every wait of every connection ends at once.
    void RequestStop();
    bool Stopping() const { return stopping_.load(); }
    // Waits `ms` milliseconds; false when the server began stopping meanwhile.
    bool SleepUnlessStopping(int ms);

    // The request under way on the calling thread's connection, or nullptr.
    static RequestState* CurrentRequest();

    // Used by the connection stream.
    enum class FillResult { kData, kEof, kNothing, kError };
    FillResult Fill(Connection& c, int timeoutMs, bool wait);
    ssize_t ReadForParser(Connection& c, char* ptr, size_t size);
    ssize_t WriteForParser(Connection& c, const char* ptr, size_t size);
    int WaitIo(Connection& c, short events, int timeoutMs);
    const FrontOptions& Options() const { return options_; }

private:
    int Listen(int port, int* boundPort, std::string* error);
    void ServeConnection(int fd, bool tls);
    bool Handshake(Connection& c);
    void OnHeadersParsed(Connection& c, const httplib::Request& req);
    void OnResponseStart(Connection& c, std::string_view head);
    void Capture(Connection& c, std::string_view bytes);
    void DrainAvailable(Connection& c, size_t limit);
    void Record(Connection& c, int status);
    bool SendAll(Connection& c, const char* data, size_t size);
    void Close(Connection& c, bool linger);
    size_t CaptureLimit() const;

    RoutedServer& routes_;
    RequestRecord& record_;
    FrontOptions options_;
    SSL_CTX* tls_ = nullptr;
    int httpListen_ = -1;
    int httpsListen_ = -1;
    int httpPort_ = -1;
    int httpsPort_ = -1;
    int stopEvent_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable idle_;
    int active_ = 0;
};

}  // namespace devserver
