/*
 * Speaks the Janus HTTP API with libcurl and cJSON. create() opens a session and starts a poller
 * thread that long-polls for events, and attach() obtains plugin handles. message() posts a
 * request; when the server only acknowledges it, message() waits for the poller to deliver the
 * answer matched by transaction id. m_mutex guards the waiting set, the stored answers and the
 * handlers, and m_cv wakes waiters on an answer, loss or cancellation. Events nobody waits for go
 * to the handler of their sender handle. destroy() stops the poller and tells the server the
 * session is over.
 */
#include "janus_client.h"

#include <cjson/cJSON.h>
#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace pelta::media {

namespace {

// Longer than the server's idle answer time, so an idle poll ends with a normal empty reply rather
// than a client timeout.
constexpr int kPollMs = 40000;         // Janus answers an idle long poll after 30 s
// Checked after each poll returns; a keepalive is posted once this much time has passed since the
// last one.
constexpr int kKeepAliveMs = 20000;    // sessions time out after 60 s without a request
// 4 << 20 is 4 MiB; a reply that would grow past it aborts the transfer.
constexpr size_t kMaxReply = 4 << 20;  // no answer of the server is this large

struct Transfer {
    std::string* reply;
    const std::atomic<bool>* stop;
    bool tooLarge = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Returning fewer bytes than offered makes curl abort with a write error. tooLarge lets
    // perform report the real reason.
    if (transfer->reply->size() + bytes > kMaxReply) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->reply->append(data, bytes);
    return bytes;
}

// A non-zero return aborts the transfer. This lets cancel() or destroy() end a running long poll
// or request without waiting for its timeout.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->stop && transfer->stop->load() ? 1 : 0;
}

// The static initializer runs curl_global_init once per process, and C++ makes that first call
// thread-safe.
void ensureCurl() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

// cJSON holds numbers as double. Anything that is not a number, or is below 1, yields 0, which
// every caller treats as failure.
uint64_t readId(const cJSON* item) {
    if (!cJSON_IsNumber(item) || item->valuedouble < 1) return 0;
    return static_cast<uint64_t>(item->valuedouble);
}

}  // namespace

void JsonDeleter::operator()(cJSON* json) const {
    cJSON_Delete(json);
}

Json parseJson(const std::string& text) {
    return Json(cJSON_ParseWithLength(text.data(), text.size()));
}

std::string printJson(const cJSON* json) {
    char* text = cJSON_PrintUnformatted(json);
    std::string result = text ? text : "";
    cJSON_free(text);
    return result;
}

const cJSON* JanusMessage::data() const {
    const cJSON* plugin = cJSON_GetObjectItemCaseSensitive(whole.get(), "plugindata");
    return plugin ? cJSON_GetObjectItemCaseSensitive(plugin, "data") : nullptr;
}

const cJSON* JanusMessage::jsep() const {
    return cJSON_GetObjectItemCaseSensitive(whole.get(), "jsep");
}

// A top-level error message reports its own code, or -1 when it has none. Otherwise the plugin's
// error_code counts, and 0 means no error.
int JanusMessage::errorCode() const {
    if (janus == "error") {
        const cJSON* error = cJSON_GetObjectItemCaseSensitive(whole.get(), "error");
        const cJSON* code = cJSON_GetObjectItemCaseSensitive(error, "code");
        return cJSON_IsNumber(code) ? code->valueint : -1;
    }
    const cJSON* code = cJSON_GetObjectItemCaseSensitive(data(), "error_code");
    return cJSON_IsNumber(code) ? code->valueint : 0;
}

std::string JanusMessage::errorText() const {
    const cJSON* text = nullptr;
    if (janus == "error") {
        text = cJSON_GetObjectItemCaseSensitive(
            cJSON_GetObjectItemCaseSensitive(whole.get(), "error"), "reason");
    } else {
        text = cJSON_GetObjectItemCaseSensitive(data(), "error");
    }
    return cJSON_IsString(text) ? text->valuestring : std::string();
}

JanusSession::JanusSession() {
    ensureCurl();
}

JanusSession::~JanusSession() {
    destroy();
}

void JanusSession::setTimeouts(int requestMs, int answerMs) {
    m_requestMs = requestMs;
    m_answerMs = answerMs;
}

// Each request gets its own easy handle, so the poller and callers of message() can send requests
// at the same time. Returns false on transport failure, an oversized reply, cancellation, or a
// status outside 200..299.
bool JanusSession::perform(const std::string& url, const std::string* body, std::string* reply,
                           int timeoutMs, std::string* error) {
    CURL* curl = curl_easy_init();
    if (!curl) {
        if (error) *error = "no HTTP handle";
        return false;
    }
    Transfer transfer{reply, &m_stop};
    reply->clear();
    curl_slist* headers = nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for timeouts, which a multi-threaded program needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(timeoutMs, 3000)));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // An empty proxy string makes curl ignore proxy environment variables and connect directly.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (body) {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) {
        if (error) {
            *error = transfer.tooLarge ? "answer too large" : curl_easy_strerror(result);
        }
        return false;
    }
    if (status < 200 || status > 299) {
        if (error) *error = "HTTP status " + std::to_string(status);
        return false;
    }
    return true;
}

bool JanusSession::post(const std::string& url, const cJSON* body, std::string* reply,
                        int timeoutMs, std::string* error) {
    const std::string text = printJson(body);
    return perform(url, &text, reply, timeoutMs, error);
}

bool JanusSession::get(const std::string& url, std::string* reply, int timeoutMs,
                       std::string* error) {
    return perform(url, nullptr, reply, timeoutMs, error);
}

// Combines this session's counter with a process-wide salt seeded randomly once, so ids of
// different sessions rarely collide. The lock guards the counter, since both the poller and
// callers create ids.
std::string JanusSession::newTransaction() {
    static std::atomic<uint64_t> salt{std::random_device{}()};
    std::lock_guard<std::mutex> lock(m_mutex);
    return "p" + std::to_string(++m_transactionCounter) + "-" + std::to_string(salt++ % 1000000);
}

// Fails at once after cancel(). Trailing slashes are stripped so that the session URL is base/id.
// It must not be called while a poller runs, because assigning to a joinable std::thread calls
// std::terminate.
bool JanusSession::create(const std::string& baseUrl, std::string* error) {
    if (m_stop) {
        if (error) *error = "cancelled";
        return false;
    }
    m_base = baseUrl;
    while (!m_base.empty() && m_base.back() == '/') m_base.pop_back();
    Json request(cJSON_CreateObject());
    cJSON_AddStringToObject(request.get(), "janus", "create");
    cJSON_AddStringToObject(request.get(), "transaction", newTransaction().c_str());
    std::string reply;
    if (!post(m_base, request.get(), &reply, m_requestMs, error)) return false;
    Json answer = parseJson(reply);
    const cJSON* kind = cJSON_GetObjectItemCaseSensitive(answer.get(), "janus");
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(answer.get(), "data");
    m_sessionId = readId(cJSON_GetObjectItemCaseSensitive(data, "id"));
    // The reply must say success and carry a positive id. The error text quotes at most 200
    // characters of the reply.
    if (!cJSON_IsString(kind) || std::strcmp(kind->valuestring, "success") != 0 || !m_sessionId) {
        if (error) *error = "the media server refused a session: " + reply.substr(0, 200);
        return false;
    }
    m_sessionUrl = m_base + "/" + std::to_string(m_sessionId);
    m_lost = false;
    m_poller = std::thread([this] { pollLoop(); });
    return true;
}

uint64_t JanusSession::attach(const std::string& plugin, std::string* error) {
    if (m_lost || !m_sessionId || m_stop) {
        if (error) *error = "no session";
        return 0;
    }
    Json request(cJSON_CreateObject());
    cJSON_AddStringToObject(request.get(), "janus", "attach");
    cJSON_AddStringToObject(request.get(), "plugin", plugin.c_str());
    cJSON_AddStringToObject(request.get(), "transaction", newTransaction().c_str());
    std::string reply;
    if (!post(m_sessionUrl, request.get(), &reply, m_requestMs, error)) return 0;
    Json answer = parseJson(reply);
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(answer.get(), "data");
    const uint64_t handle = readId(cJSON_GetObjectItemCaseSensitive(data, "id"));
    if (!handle && error) *error = "the media server refused a handle: " + reply.substr(0, 200);
    return handle;
}

// The handler is removed first, so no more events reach it even when the session is lost or the
// request fails. The server's reply is ignored.
void JanusSession::detach(uint64_t handle) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handlers.erase(handle);
    }
    if (m_lost || !m_sessionId) return;
    Json request(cJSON_CreateObject());
    cJSON_AddStringToObject(request.get(), "janus", "detach");
    cJSON_AddStringToObject(request.get(), "transaction", newTransaction().c_str());
    std::string reply;
    post(m_sessionUrl + "/" + std::to_string(handle), request.get(), &reply, m_requestMs, nullptr);
}

// A reply other than ack is the whole answer. After an ack, the answer arrives as an event through
// the poller, and this call blocks up to m_answerMs waiting for it.
bool JanusSession::message(uint64_t handle, const cJSON* body, const cJSON* jsep,
                           JanusMessage* answer, std::string* error) {
    if (m_lost || !m_sessionId || m_stop) {
        if (error) *error = "the media server is not reachable";
        return false;
    }
    const std::string transaction = newTransaction();
    Json request(cJSON_CreateObject());
    cJSON_AddStringToObject(request.get(), "janus", "message");
    cJSON_AddStringToObject(request.get(), "transaction", transaction.c_str());
    cJSON_AddItemToObject(request.get(), "body", cJSON_Duplicate(body, true));
    if (jsep) cJSON_AddItemToObject(request.get(), "jsep", cJSON_Duplicate(jsep, true));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting[transaction] = true;
    }
    // Drops both the registration and any answer already stored; it runs on the early returns.
    auto forget = [&] {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting.erase(transaction);
        m_answers.erase(transaction);
    };
    std::string reply;
    if (!post(m_sessionUrl + "/" + std::to_string(handle), request.get(), &reply, m_requestMs,
              error)) {
        forget();
        return false;
    }
    JanusMessage first;
    first.whole = parseJson(reply);
    const cJSON* kind = cJSON_GetObjectItemCaseSensitive(first.whole.get(), "janus");
    first.janus = cJSON_IsString(kind) ? kind->valuestring : "";
    first.sender = handle;
    first.transaction = transaction;
    if (first.janus != "ack") {
        forget();
        const bool ok = first.janus == "success" && first.errorCode() == 0;
        if (!ok && error) {
            *error = first.errorText().empty()
                         ? "the media server answered: " + reply.substr(0, 200)
                         : first.errorText();
        }
        if (answer) *answer = std::move(first);
        return ok;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // Also wakes on loss or stop, so a dead server or cancel() does not hold the caller for the
    // full answer time.
    const bool arrived = m_cv.wait_for(lock, std::chrono::milliseconds(m_answerMs), [&] {
        return m_answers.count(transaction) || m_lost || m_stop;
    });
    // On timeout the transaction is unregistered, so a late answer goes to the handle's handler
    // instead.
    if (!arrived || !m_answers.count(transaction)) {
        m_waiting.erase(transaction);
        lock.unlock();
        if (error) {
            *error =
                m_lost ? "the media server was lost" : "the media server did not answer in time";
        }
        return false;
    }
    JanusMessage event = std::move(m_answers[transaction]);
    m_answers.erase(transaction);
    m_waiting.erase(transaction);
    lock.unlock();
    const bool ok = event.janus != "error" && event.errorCode() == 0;
    if (!ok && error) *error = event.errorText().empty() ? "request refused" : event.errorText();
    if (answer) *answer = std::move(event);
    return ok;
}

void JanusSession::setEventHandler(uint64_t handle, EventHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers[handle] = std::move(handler);
}

void JanusSession::setLostHandler(LostHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lostHandler = std::move(handler);
}

// Runs on the poller thread. keepalive and ack messages carry nothing for callers and are dropped.
void JanusSession::dispatch(Json whole) {
    if (!cJSON_IsObject(whole.get())) return;
    JanusMessage message;
    const cJSON* kind = cJSON_GetObjectItemCaseSensitive(whole.get(), "janus");
    const cJSON* transaction = cJSON_GetObjectItemCaseSensitive(whole.get(), "transaction");
    message.janus = cJSON_IsString(kind) ? kind->valuestring : "";
    message.transaction = cJSON_IsString(transaction) ? transaction->valuestring : "";
    message.sender = readId(cJSON_GetObjectItemCaseSensitive(whole.get(), "sender"));
    message.whole = std::move(whole);
    if (message.janus == "keepalive" || message.janus == "ack") return;
    EventHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A message whose transaction a message() call is waiting for is stored for that call. The
        // exceptions are webrtcup and media, which always go to the handler.
        if (!message.transaction.empty() && m_waiting.count(message.transaction) &&
            message.janus != "webrtcup" && message.janus != "media") {
            m_answers[message.transaction] = std::move(message);
            m_cv.notify_all();
            return;
        }
        auto it = m_handlers.find(message.sender);
        // The handler is copied under the lock and called after the lock is released, so it can
        // call back into the session without deadlocking. Messages from unknown senders are
        // dropped.
        if (it != m_handlers.end()) handler = it->second;
    }
    if (handler && !m_stop) handler(message);
}

void JanusSession::reportLost(const std::string& why) {
    // exchange lets only the first caller report. Waiters in message() are woken so they fail at
    // once.
    if (m_lost.exchange(true)) return;
    LostHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handler = m_lostHandler;
        m_cv.notify_all();
    }
    if (handler && !m_stop) handler(why);
}

// Runs until stop or loss, asking for up to 10 events per GET. After a failed poll it waits 200 ms
// and sends a keepalive; if that keepalive fails or its reply contains "error", the session is
// reported lost. Two failed polls in a row also count as loss.
void JanusSession::pollLoop() {
    auto lastKeepAlive = std::chrono::steady_clock::now();
    int failures = 0;
    while (!m_stop) {
        std::string reply, error;
        const bool ok = get(m_sessionUrl + "?maxev=10", &reply, kPollMs, &error);
        if (m_stop) break;
        if (!ok) {
            // One failed poll can be a hiccup; a failed request right after it means the
            // server is gone.
            if (++failures >= 2) {
                reportLost(error);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            Json ping(cJSON_CreateObject());
            cJSON_AddStringToObject(ping.get(), "janus", "keepalive");
            cJSON_AddStringToObject(ping.get(), "transaction", newTransaction().c_str());
            std::string pong;
            if (!post(m_sessionUrl, ping.get(), &pong, 2000, &error) ||
                pong.find("\"error\"") != std::string::npos) {
                if (!m_stop) reportLost(error.empty() ? "session gone" : error);
                break;
            }
            continue;
        }
        failures = 0;
        Json parsed = parseJson(reply);
        // Each detached item moves into its own Json, which then owns it.
        if (cJSON_IsArray(parsed.get())) {
            while (cJSON* item = cJSON_DetachItemFromArray(parsed.get(), 0)) dispatch(Json(item));
        } else if (cJSON_IsObject(parsed.get())) {
            const cJSON* kind = cJSON_GetObjectItemCaseSensitive(parsed.get(), "janus");
            if (cJSON_IsString(kind) && std::strcmp(kind->valuestring, "error") == 0) {
                // The session itself is unknown: the server restarted or dropped it.
                reportLost("the media server dropped the session");
                break;
            }
            dispatch(std::move(parsed));
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastKeepAlive > std::chrono::milliseconds(kKeepAliveMs)) {
            lastKeepAlive = now;
            Json ping(cJSON_CreateObject());
            cJSON_AddStringToObject(ping.get(), "janus", "keepalive");
            cJSON_AddStringToObject(ping.get(), "transaction", newTransaction().c_str());
            std::string pong;
            // The result is ignored; a dead server shows up in the next poll.
            post(m_sessionUrl, ping.get(), &pong, 2000, nullptr);
        }
    }
}

// Setting stop under the lock means a message() waiter cannot miss it between its check and its
// wait. Running transfers abort through progress().
void JanusSession::cancel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    m_cv.notify_all();
}

// Without a session it only stops and joins any poller. Otherwise handlers are cleared before the
// poller ends, so no callback runs during teardown.
void JanusSession::destroy() {
    if (!m_sessionId) {
        m_stop = true;
        if (m_poller.joinable()) m_poller.join();
        return;
    }
    const bool wasLost = m_lost;
    m_stop = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handlers.clear();
        m_lostHandler = nullptr;
        m_cv.notify_all();
    }
    if (m_poller.joinable()) {
        // Called from a handler on the poller itself, joining would never return, so the thread is
        // detached instead.
        if (m_poller.get_id() == std::this_thread::get_id()) {
            m_poller.detach();
        } else {
            m_poller.join();
        }
    }
    if (!wasLost) {
        // Told explicitly, the server tells the others at once that we left.
        m_stop = false;
        Json request(cJSON_CreateObject());
        cJSON_AddStringToObject(request.get(), "janus", "destroy");
        cJSON_AddStringToObject(request.get(), "transaction", newTransaction().c_str());
        std::string reply;
        post(m_sessionUrl, request.get(), &reply, 2000, nullptr);
        m_stop = true;
    }
    // A zeroed id sends a later destroy(), such as the destructor's, down the short path.
    m_sessionId = 0;
}

}  // namespace pelta::media
