/*
 * Serves HTTP and HTTPS on the loopback address with one detached thread per connection, and
 * drives httplib's request parser through ConnectionStream instead of httplib's own sockets. Run
 * polls the listeners and the stop event, and hands each accepted socket to ServeConnection, which
 * loops over the requests of one connection. The parser's reads and writes come back into
 * ReadForParser and WriteForParser. These enforce the header and body budgets, capture each
 * request's raw bytes, and call OnResponseStart at the first answer bytes so the request is
 * recorded. The thread-local tCurrent gives handlers the connection's RequestState. RequestStop
 * makes an eventfd readable that every wait also polls, so blocked threads wake and give up.
 */
#include "http_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

namespace devserver {

// Everything one connection knows; lives on the stack of the thread that serves it.
struct Connection {
    // Owned by the connection and closed only in Close, or directly when the handshake fails.
    int fd = -1;
    SSL* ssl = nullptr;
    std::string scheme;
    std::string remoteAddr, localAddr;
    int remotePort = 0, localPort = 0;

    // Bytes received but not yet handed to the parser.
    std::string in;
    // Bytes of in before inPos are consumed. Fill clears in only once everything has been
    // consumed, so unread pipelined bytes survive across requests.
    size_t inPos = 0;

    // The request under way.
    std::string raw;            // its bytes as received (up to the capture limit)
    bool rawTruncated = false;  // more bytes came than the capture keeps
    size_t rawTotal = 0;        // all bytes of it the parser took
    bool inBody = false;        // headers are parsed, the parser now reads the body
    size_t bodyStart = 0;       // rawTotal when the body began
    enum class BodyMode { kNone, kLength, kChunked } bodyMode = BodyMode::kNone;
    uint64_t bodyLeft = 0;      // for kLength: announced bytes not yet taken
    bool bodyTooLarge = false;  // announced more than the limit; answered with 413 unread
    // Set at the first bytes of a final, non-interim answer, so OnResponseStart runs at most once
    // per request.
    bool responseStarted = false;
    bool closeAfter = false;  // the connection cannot carry another request
    RequestState state;

    // Id of the last recorded request, so late bytes after its answer can be appended to its body.
    uint64_t lastRecordId = 0;

    // Resets the per-request fields only. in, inPos and closeAfter carry over, because pipelined
    // bytes belong to the next request and a decision to close must hold.
    void BeginRequest() {
        raw.clear();
        rawTruncated = false;
        rawTotal = 0;
        inBody = false;
        bodyStart = 0;
        bodyMode = BodyMode::kNone;
        bodyLeft = 0;
        bodyTooLarge = false;
        responseStarted = false;
        state = RequestState();
    }
};

namespace {

// Set for the whole life of a connection by ServeConnection. One thread serves each connection, so
// a thread-local pointer identifies the connection a handler runs for.
thread_local Connection* tCurrent = nullptr;

// Room past maxBody for chunk-size lines, chunk ends and trailers of a chunked body.
constexpr size_t kChunkFramingSlack = 64 * 1024;
// Before closing a connection whose client may still be sending, at most one second and 16 MiB of
// its data are read and thrown away.
constexpr int kLingerMs = 1000;
constexpr size_t kLingerBytes = 16 << 20;

using Clock = std::chrono::steady_clock;

// Milliseconds until `deadline`, rounded up so that a wait never ends early.
int MsLeft(Clock::time_point deadline) {
    // With 0.3 ms left this gives 1, not 0, so poll waits instead of returning at once before the
    // deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::string UtcNow() {
    auto now = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // The millisecond part within the current second, added to the second-resolution time from
    // gmtime_r.
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char text[64];
    // UTC with milliseconds, in the ISO 8601 layout.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return text;
}

// True when `s` is, or may grow into, the start of a request line ("POST /...").
bool LooksLikeRequestStart(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] >= 'A' && s[i] <= 'Z') ++i;
    return i > 0 && (i == s.size() || s[i] == ' ');
}

// For any other address family, the address becomes empty and the port is left unchanged.
void AddressOf(const sockaddr_storage& sa, std::string* addr, int* port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (sa.ss_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&sa);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        *port = ntohs(in->sin_port);
    } else if (sa.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(&sa);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        *port = ntohs(in6->sin6_port);
    }
    *addr = text;
}

std::string TlsErrorText() {
    char text[256] = "";
    // Takes the earliest queued OpenSSL error. The text is empty when there is none.
    unsigned long e = ERR_get_error();
    if (e) ERR_error_string_n(e, text, sizeof text);
    return text;
}

// httplib's view of one connection.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(HttpFront& front, Connection& c) : front_(front), c_(c) {}

    bool is_readable() const override {
        // Bytes already buffered, here or inside OpenSSL, count as readable without polling.
        // Otherwise the wait lasts up to the read timeout, and a timeout or stop reads as not
        // readable.
        if (c_.inPos < c_.in.size() || (c_.ssl && SSL_pending(c_.ssl) > 0)) return true;
        return front_.WaitIo(c_, POLLIN, front_.Options().readTimeoutMs) == 1;
    }
    bool is_writable() const override {
        return front_.WaitIo(c_, POLLOUT, front_.Options().writeTimeoutMs) == 1;
    }
    ssize_t read(char* ptr, size_t size) override { return front_.ReadForParser(c_, ptr, size); }
    ssize_t write(const char* ptr, size_t size) override {
        return front_.WriteForParser(c_, ptr, size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.remoteAddr;
        port = c_.remotePort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.localAddr;
        port = c_.localPort;
    }
    socket_t socket() const override { return c_.fd; }

private:
    HttpFront& front_;
    Connection& c_;
};

}  // namespace

HttpFront::HttpFront(RoutedServer& routes, RequestRecord& record)
    : routes_(routes), record_(record) {
    // Failure here leaves stopEvent_ negative, and Start reports it.
    stopEvent_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HttpFront::~HttpFront() {
    routes_.SetListening(INVALID_SOCKET);
    if (httpListen_ >= 0) close(httpListen_);
    if (httpsListen_ >= 0) close(httpsListen_);
    if (stopEvent_ >= 0) close(stopEvent_);
    if (tls_) SSL_CTX_free(tls_);
}

RequestState* HttpFront::CurrentRequest() {
    return tCurrent ? &tCurrent->state : nullptr;
}

// The most bytes kept per request. With maxBody of 1 MiB, that is 1 MiB plus maxHeader plus 64
// KiB.
size_t HttpFront::CaptureLimit() const {
    return options_.maxHeader + options_.maxBody + kChunkFramingSlack;
}

// Always binds to loopback only. Port 0 lets the kernel pick a port, and boundPort receives the
// real one from getsockname. SO_REUSEADDR allows rebinding a port that still has connections in
// TIME_WAIT.
int HttpFront::Listen(int port, int* boundPort, std::string* error) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0) {
        *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *boundPort = ntohs(addr.sin_port);
    return fd;
}

bool HttpFront::Start(const FrontOptions& options, std::string* error) {
    // options_ is stored even when Start fails. A listener that is already open stays in its
    // member for the destructor to close.
    options_ = options;
    if (stopEvent_ < 0) {
        *error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    if (options_.httpsPort >= 0) {
        OPENSSL_init_ssl(0, nullptr);
        tls_ = SSL_CTX_new(TLS_server_method());
        if (!tls_) {
            *error = "cannot create the TLS context: " + TlsErrorText();
            return false;
        }
        // Clients offering only protocols older than TLS 1.2 fail the handshake.
        SSL_CTX_set_min_proto_version(tls_, TLS1_2_VERSION);
        // Lets a retried SSL_write pass its buffer at a different address than the call that
        // failed.
        SSL_CTX_set_mode(tls_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        if (SSL_CTX_use_certificate_chain_file(tls_, options_.certFile.c_str()) != 1) {
            *error = "cannot load the certificate " + options_.certFile + ": " + TlsErrorText();
            return false;
        }
        if (SSL_CTX_use_PrivateKey_file(tls_, options_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(tls_) != 1) {
            *error = "cannot load the private key " + options_.keyFile + ": " + TlsErrorText();
            return false;
        }
    }
    httpListen_ = Listen(options_.httpPort, &httpPort_, error);
    if (httpListen_ < 0) return false;
    if (tls_) {
        httpsListen_ = Listen(options_.httpsPort, &httpsPort_, error);
        if (httpsListen_ < 0) return false;
    }
    routes_.SetListening(httpListen_);
    return true;
}

void HttpFront::RequestStop() {
    // The flag is set before the event is written, so a thread woken by the event sees Stopping()
    // as true.
    stopping_ = true;
    uint64_t one = 1;
    // The event stays readable from now on, so every poll that includes it returns at once.
    ssize_t ignored = write(stopEvent_, &one, sizeof one);
    (void)ignored;
}

// Returns true once the whole delay has passed. It returns false as soon as the server is
// stopping, including when stopping had already begun. The loop re-checks, because poll can return
// early.
bool HttpFront::SleepUnlessStopping(int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!Stopping()) {
        int left = MsLeft(deadline);
        if (left <= 0) return true;
        pollfd p{stopEvent_, POLLIN, 0};
        poll(&p, 1, left);
    }
    return false;
}

// fds[0] is always the stop event and fds[1] the HTTP listener. The HTTPS listener and stopFd are
// added only when present, and their indices are remembered.
bool HttpFront::Run(int stopFd) {
    while (!Stopping()) {
        pollfd fds[4];
        int n = 0;
        fds[n++] = {stopEvent_, POLLIN, 0};
        fds[n++] = {httpListen_, POLLIN, 0};
        int httpsIndex = -1, stopFdIndex = -1;
        if (httpsListen_ >= 0) {
            httpsIndex = n;
            fds[n++] = {httpsListen_, POLLIN, 0};
        }
        if (stopFd >= 0) {
            stopFdIndex = n;
            fds[n++] = {stopFd, POLLIN, 0};
        }
        // Any poll failure other than EINTR ends serving, as a stop would.
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event on the stop event or on stopFd, including an error or hang-up, ends the loop
        // before more connections are accepted.
        if (fds[0].revents || (stopFdIndex >= 0 && fds[stopFdIndex].revents)) break;
        for (int i = 1; i < n; ++i) {
            if (i == stopFdIndex || !(fds[i].revents & POLLIN)) continue;
            const bool tls = i == httpsIndex;
            int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) continue;
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Beyond maxConnections, a plain HTTP client gets a canned 503, sent without
                // blocking. A TLS client is only closed, because plain text before a handshake
                // would not be understood.
                if (active_ >= options_.maxConnections) {
                    if (!tls) {
                        static const char busy[] =
                            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                            "Connection: close\r\n\r\n";
                        ssize_t ignored =
                            send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                        (void)ignored;
                    }
                    close(fd);
                    continue;
                }
                // Counted under the lock before the thread starts, so the final wait in Run also
                // waits for this connection.
                ++active_;
            }
            try {
                // Detached. The thread that brings the count to zero wakes Run's final wait.
                std::thread([this, fd, tls] {
                    ServeConnection(fd, tls);
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (--active_ == 0) idle_.notify_all();
                }).detach();
            } catch (const std::system_error&) {
                // No thread to be had right now: turn this client away, keep serving others.
                close(fd);
                std::lock_guard<std::mutex> lock(mutex_);
                if (--active_ == 0) idle_.notify_all();
            }
        }
    }
    // Makes every connection thread's waits return at once, so threads blocked on slow clients end
    // soon.
    RequestStop();
    routes_.SetListening(INVALID_SOCKET);
    close(httpListen_);
    httpListen_ = -1;
    if (httpsListen_ >= 0) {
        close(httpsListen_);
        httpsListen_ = -1;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits at most 10 seconds for all connection threads, and returns whether they all ended.
    return idle_.wait_for(lock, std::chrono::seconds(10), [this] { return active_ == 0; });
}

// Returns 1 when the socket is ready, 0 on timeout, and -1 on stop or poll failure. EINTR retries
// with only the time still left.
int HttpFront::WaitIo(Connection& c, short events, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd fds[2] = {{c.fd, events, 0}, {stopEvent_, POLLIN, 0}};
        int r = poll(fds, 2, MsLeft(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || fds[1].revents) return -1;
        if (r == 0) return 0;
        return 1;  // ready, or an error/hang-up the next read or write reports
    }
}

// Appends one read's worth of bytes to c.in. With wait false, it returns kNothing when nothing is
// ready at once. With wait true, it waits up to timeoutMs, and a timeout or stop counts as kError.
HttpFront::FillResult HttpFront::Fill(Connection& c, int timeoutMs, bool wait) {
    if (c.inPos >= c.in.size()) {
        c.in.clear();
        c.inPos = 0;
    }
    char buf[16384];
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Stopping()) return FillResult::kError;
        short waitFor = POLLIN;
        if (c.ssl) {
            ERR_clear_error();
            int r = SSL_read(c.ssl, buf, sizeof buf);
            if (r > 0) {
                c.in.append(buf, static_cast<size_t>(r));
                return FillResult::kData;
            }
            int err = SSL_get_error(c.ssl, r);
            if (err == SSL_ERROR_ZERO_RETURN) return FillResult::kEof;
            // A TCP close without close_notify (SYSCALL with an empty error queue) counts as end
            // of input, not as an error.
            if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return FillResult::kEof;
            // TLS may need to write before it can read. The wait below then polls for writability.
            if (err == SSL_ERROR_WANT_WRITE) {
                waitFor = POLLOUT;
            } else if (err != SSL_ERROR_WANT_READ) {
                return FillResult::kError;
            }
        } else {
            ssize_t r = recv(c.fd, buf, sizeof buf, 0);
            if (r > 0) {
                c.in.append(buf, static_cast<size_t>(r));
                return FillResult::kData;
            }
            if (r == 0) return FillResult::kEof;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return FillResult::kError;
        }
        if (!wait) return FillResult::kNothing;
        int left = MsLeft(deadline);
        if (left <= 0 || WaitIo(c, waitFor, left) != 1) return FillResult::kError;
    }
}

// rawTotal counts every byte, while raw keeps at most CaptureLimit bytes. For example, with a
// limit of 100, raw at 90 and 30 new bytes: 10 are appended, rawTruncated is set, and rawTotal
// grows by 30.
void HttpFront::Capture(Connection& c, std::string_view bytes) {
    c.rawTotal += bytes.size();
    size_t limit = CaptureLimit();
    size_t room = c.raw.size() < limit ? limit - c.raw.size() : 0;
    c.raw.append(bytes.substr(0, room));
    if (bytes.size() > room) c.rawTruncated = true;
}

// Headers may use maxHeader bytes in all, and the body maxBody plus chunk slack counted from
// bodyStart. Hitting the budget fails the read and marks the connection to close. A known-length
// body is never read past its end, so the next pipelined request stays in c.in.
ssize_t HttpFront::ReadForParser(Connection& c, char* ptr, size_t size) {
    if (size == 0) return 0;
    size_t budget;
    if (c.inBody) {
        // A return of 0 is end of input to the parser, which then sees an empty body.
        if (c.bodyMode == Connection::BodyMode::kNone) return 0;  // no body: end of content
        if (c.bodyMode == Connection::BodyMode::kLength) {
            if (c.bodyLeft == 0) return 0;
            size = static_cast<size_t>(std::min<uint64_t>(size, c.bodyLeft));
        }
        budget = c.bodyStart + options_.maxBody + kChunkFramingSlack;
    } else {
        budget = options_.maxHeader;
    }
    if (c.rawTotal >= budget) {
        c.closeAfter = true;
        return -1;
    }
    // For example, with a maxHeader of 8192, rawTotal at 8000 and 4096 asked for, at most 192
    // bytes are handed over.
    size = std::min(size, budget - c.rawTotal);
    if (c.inPos >= c.in.size()) {
        switch (Fill(c, options_.readTimeoutMs, true)) {
            case FillResult::kData:
                break;
            case FillResult::kEof:
                return 0;
            default:
                return -1;
        }
    }
    size_t n = std::min(size, c.in.size() - c.inPos);
    std::memcpy(ptr, c.in.data() + c.inPos, n);
    Capture(c, std::string_view(c.in.data() + c.inPos, n));
    c.inPos += n;
    if (c.inBody && c.bodyMode == Connection::BodyMode::kLength) c.bodyLeft -= n;
    return static_cast<ssize_t>(n);
}

// Called by process_request once the headers are parsed, before the body is read. From here on,
// reads count against the body budget.
void HttpFront::OnHeadersParsed(Connection& c, const httplib::Request& req) {
    c.inBody = true;
    c.bodyStart = c.rawTotal;
    std::string te = req.get_header_value("Transfer-Encoding");
    // A Transfer-Encoding mentioning chunked, in any letter case, wins over Content-Length.
    if (strcasestr(te.c_str(), "chunked")) {
        c.bodyMode = Connection::BodyMode::kChunked;
    } else if (req.has_header("Content-Length")) {
        const std::string text = req.get_header_value("Content-Length");
        char* end = nullptr;
        errno = 0;
        unsigned long long n = std::strtoull(text.c_str(), &end, 10);
        // A length that is empty, has trailing text, overflows or starts with a minus sign is
        // treated as no body at all. The minus check is needed because strtoull accepts and
        // negates such text.
        if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-') {
            c.bodyMode = Connection::BodyMode::kNone;
        } else if (n > options_.maxBody) {
            // Not read at all: the parser sees an empty body and answers 413.
            c.bodyMode = Connection::BodyMode::kNone;
            c.bodyTooLarge = true;
            c.closeAfter = true;
        } else {
            c.bodyMode = Connection::BodyMode::kLength;
            c.bodyLeft = n;
        }
    } else {
        // Neither length nor chunks: the request has no body.
        c.bodyMode = Connection::BodyMode::kNone;
    }
}

// Reads without waiting until at least limit unconsumed bytes are buffered, or until nothing more
// is ready.
void HttpFront::DrainAvailable(Connection& c, size_t limit) {
    while (c.in.size() - c.inPos < limit && Fill(c, 0, false) == FillResult::kData) {
    }
}

void HttpFront::OnResponseStart(Connection& c, std::string_view head) {
    int status = 0;
    // The answer starts "HTTP/1.1 " followed by the status, so characters 9 to 11 hold it.
    // "HTTP/1.1 413 Payload Too Large" gives 413.
    if (head.size() > 9) status = std::atoi(std::string(head.substr(9, 3)).c_str());
    // What the client sent that the parser did not take belongs to this request: the rest of
    // a body nobody read (the answer came before it), and bytes past the announced length,
    // such as a terminating zero byte. Take what has arrived by now.
    DrainAvailable(c, 64 * 1024);
    // If part of a known-length body has not arrived yet, its later bytes could not be told apart
    // from a next request, so the connection closes after this answer.
    if (c.inBody && c.bodyMode == Connection::BodyMode::kLength && c.bodyLeft > 0) {
        size_t take = static_cast<size_t>(std::min<uint64_t>(c.bodyLeft, c.in.size() - c.inPos));
        Capture(c, std::string_view(c.in.data() + c.inPos, take));
        c.inPos += take;
        c.bodyLeft -= take;
        if (c.bodyLeft > 0) c.closeAfter = true;
    }
    std::string_view rest(c.in.data() + c.inPos, c.in.size() - c.inPos);
    // Bytes that look like the start of a new request are left for the next round of
    // ServeConnection.
    if (!rest.empty() && !LooksLikeRequestStart(rest)) {
        Capture(c, rest);
        c.inPos = c.in.size();
        c.closeAfter = true;  // whatever follows cannot be told apart from this request
    }
    // These statuses mean the parser stopped inside this request, so where it ends in the byte
    // stream is unknown.
    if (status == 400 || status == 413 || status == 414 || status == 431) c.closeAfter = true;
    Record(c, status);
}

// Builds the entry from the captured raw bytes rather than httplib's Request, so the record shows
// what actually arrived, including bytes the parser never read. Control requests are skipped, so
// the record holds only the clients' traffic.
void HttpFront::Record(Connection& c, int status) {
    RecordedRequest e;
    ParseRawRequest(c.raw, &e);
    if (e.target.rfind("/_control/", 0) == 0) return;  // the control interface's own traffic
    e.time = UtcNow();
    e.scheme = c.scheme;
    e.remote = c.remoteAddr + ":" + std::to_string(c.remotePort);
    e.bodyTruncated = c.rawTruncated;
    e.route = c.state.route;
    e.scripted = c.state.scripted;
    // A dropped request is recorded with status 0, whatever status the answer carried.
    e.status = c.state.drop ? 0 : status;
    e.dropped = c.state.drop;
    if (options_.logRequests) {
        std::fprintf(stderr, "devserver: %s %s %s -> %s (%zu body bytes)\n", c.scheme.c_str(),
                     e.method.c_str(), e.target.c_str(),
                     e.dropped ? "dropped" : std::to_string(status).c_str(), e.body.size());
    }
    c.lastRecordId = record_.Add(std::move(e));
}

// Returns true only once all bytes are sent. The write timeout covers the whole call, not each
// piece.
bool HttpFront::SendAll(Connection& c, const char* data, size_t size) {
    auto deadline = Clock::now() + std::chrono::milliseconds(options_.writeTimeoutMs);
    while (size > 0) {
        short waitFor = POLLOUT;
        if (c.ssl) {
            ERR_clear_error();
            // SSL_write takes an int length, so each piece is at most 1 MiB.
            int r = SSL_write(c.ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 20)));
            if (r > 0) {
                data += r;
                size -= static_cast<size_t>(r);
                continue;
            }
            int err = SSL_get_error(c.ssl, r);
            if (err == SSL_ERROR_WANT_READ) {
                waitFor = POLLIN;
            } else if (err != SSL_ERROR_WANT_WRITE) {
                return false;
            }
        } else {
            // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE.
            ssize_t r = send(c.fd, data, size, MSG_NOSIGNAL);
            if (r > 0) {
                data += r;
                size -= static_cast<size_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        }
        int left = MsLeft(deadline);
        if (left <= 0 || WaitIo(c, waitFor, left) != 1) return false;
    }
    return true;
}

// An interim 100 Continue is sent without counting as the answer, so the request is recorded when
// its real answer starts. With drop set, the request is still recorded first, and then every write
// fails, so the client receives nothing.
ssize_t HttpFront::WriteForParser(Connection& c, const char* ptr, size_t size) {
    std::string_view data(ptr, size);
    if (!c.responseStarted) {
        const bool interim = data.substr(0, 10) == "HTTP/1.1 1";  // 100 Continue
        if (!interim) {
            c.responseStarted = true;
            OnResponseStart(c, data);
        }
    }
    if (c.state.drop) return -1;
    return SendAll(c, ptr, size) ? static_cast<ssize_t>(size) : -1;
}

// The whole handshake is bounded by one read timeout. A stop also ends it.
bool HttpFront::Handshake(Connection& c) {
    c.ssl = SSL_new(tls_);
    if (!c.ssl) return false;
    SSL_set_fd(c.ssl, c.fd);
    auto deadline = Clock::now() + std::chrono::milliseconds(options_.readTimeoutMs);
    for (;;) {
        ERR_clear_error();
        int r = SSL_accept(c.ssl);
        if (r == 1) return true;
        int err = SSL_get_error(c.ssl, r);
        short waitFor;
        if (err == SSL_ERROR_WANT_READ) {
            waitFor = POLLIN;
        } else if (err == SSL_ERROR_WANT_WRITE) {
            waitFor = POLLOUT;
        } else {
            return false;
        }
        int left = MsLeft(deadline);
        if (left <= 0 || WaitIo(c, waitFor, left) != 1) return false;
    }
}

void HttpFront::Close(Connection& c, bool linger) {
    if (c.ssl) {
        // A dropped request, or a server that is stopping, ends the TLS session without a
        // close_notify.
        if (!c.state.drop && !Stopping()) {
            ERR_clear_error();
            SSL_shutdown(c.ssl);  // one close_notify, not waiting for the peer's
        }
        SSL_free(c.ssl);
        c.ssl = nullptr;
    }
    if (linger && !Stopping()) {
        // The client may still be sending what we did not read; closing now would reset the
        // connection and could destroy the answer before it is read. Stop sending, and take
        // (and discard) the rest for a short while.
        shutdown(c.fd, SHUT_WR);
        auto deadline = Clock::now() + std::chrono::milliseconds(kLingerMs);
        size_t drained = 0;
        char buf[16384];
        while (drained < kLingerBytes) {
            int left = MsLeft(deadline);
            if (left <= 0 || WaitIo(c, POLLIN, left) != 1) break;
            ssize_t r = recv(c.fd, buf, sizeof buf, 0);
            // The socket is non-blocking, so EAGAIN after a readiness report is simply retried.
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (r <= 0) break;
            drained += static_cast<size_t>(r);
        }
    }
    close(c.fd);
    c.fd = -1;
}

// Serves one connection from the first request to close, on the thread Run started for it.
void HttpFront::ServeConnection(int fd, bool tls) {
    Connection c;
    c.fd = fd;
    c.scheme = tls ? "https" : "http";
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
        AddressOf(sa, &c.remoteAddr, &c.remotePort);
    }
    len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
        AddressOf(sa, &c.localAddr, &c.localPort);
    }
    // Set before the handshake, so CurrentRequest resolves for every request this thread handles.
    tCurrent = &c;
    // A failed handshake ends the connection without recording anything.
    if (tls && !Handshake(c)) {
        if (c.ssl) SSL_free(c.ssl);
        c.ssl = nullptr;
        close(fd);
        tCurrent = nullptr;
        return;
    }
    ConnectionStream stream(*this, c);
    bool linger = false;
    for (int n = 0; n < options_.maxRequestsPerConnection && !Stopping(); ++n) {
        if (n > 0) {
            // Later requests wait up to keepAliveMs for their first bytes. A timeout, stop or end
            // of input ends the connection quietly.
            if (c.inPos >= c.in.size() &&
                Fill(c, options_.keepAliveMs, true) != FillResult::kData) {
                break;
            }
            std::string_view pending(c.in.data() + c.inPos, c.in.size() - c.inPos);
            // Late bytes go to the previous record, and the connection then closes with lingering.
            if (!LooksLikeRequestStart(pending)) {
                // Late bytes after an answered request, for example its terminating zero byte
                // arriving after the answer went out: they still belong to that request.
                record_.AppendToBody(c.lastRecordId, pending, CaptureLimit());
                c.inPos = c.in.size();
                linger = true;
                break;
            }
        }
        c.BeginRequest();
        bool connectionClosed = false;
        // last tells the parser that this is the final request, so the answer closes the
        // connection.
        const bool last = n + 1 == options_.maxRequestsPerConnection || Stopping();
        bool ok =
            routes_.process_request(stream, last, connectionClosed,
                                    [this, &c](httplib::Request& req) { OnHeadersParsed(c, req); });
        // A request that was cut off before any answer, such as one whose client closed
        // mid-request, is recorded with status 0. A connection that sent nothing is not recorded.
        if (!c.responseStarted && c.rawTotal > 0) Record(c, 0);  // no answer was sent
        if (c.state.drop) {
            // Buffers up to 1 MiB that has already arrived, then closes without lingering and, for
            // TLS, without a close_notify.
            DrainAvailable(c, 1 << 20);
            break;
        }
        if (!ok || connectionClosed || c.closeAfter) {
            // Only a close decided by the front end lingers. A parser failure or a client that
            // closed ends at once.
            linger = c.closeAfter;
            break;
        }
    }
    Close(c, linger);
    tCurrent = nullptr;
}

}  // namespace devserver
