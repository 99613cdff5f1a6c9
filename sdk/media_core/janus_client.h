// A session with a Janus media server over its REST interface: requests are POSTs, events
// arrive by long-polling the session. Every request is bounded in time; a server that stops
// answering is reported once as lost.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct cJSON;

namespace pelta::media {

// Owned cJSON tree.
struct JsonDeleter {
    void operator()(cJSON* json) const;
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;
Json parseJson(const std::string& text);
std::string printJson(const cJSON* json);

// One message of the server: the answer of a request or an event of a handle.
struct JanusMessage {
    std::string janus;          // "success", "error", "event", "ack", "webrtcup", "hangup", ...
    std::string transaction;    // empty for events nobody asked for
    uint64_t sender = 0;        // the handle it concerns
    Json whole;                 // the whole message
    const cJSON* data() const;  // plugindata.data, or null
    const cJSON* jsep() const;  // jsep, or null
    int errorCode() const;      // server or plugin error code, 0 when none
    std::string errorText() const;
};

class JanusSession {
public:
    using EventHandler = std::function<void(const JanusMessage&)>;
    using LostHandler = std::function<void(const std::string& why)>;

    JanusSession();
    ~JanusSession();
    JanusSession(const JanusSession&) = delete;
    JanusSession& operator=(const JanusSession&) = delete;

    // Time limits of one request and of the wait for an asynchronous answer.
    void setTimeouts(int requestMs, int answerMs);

    // Opens a session on the server at `baseUrl` (".../janus") and starts polling its events.
    bool create(const std::string& baseUrl, std::string* error);
    // Attaches a handle of the plugin; 0 on failure.
    uint64_t attach(const std::string& plugin, std::string* error);
    void detach(uint64_t handle);
    // Sends a plugin message. For a synchronous request the answer is the server's reply; for
    // an asynchronous one (the server acknowledges first) it is the event that carries the
    // same transaction. False when no answer came in time, or the answer is an error.
    bool message(uint64_t handle, const cJSON* body, const cJSON* jsep, JanusMessage* answer,
                 std::string* error);
    // Events of a handle that are no answer to a request of ours.
    void setEventHandler(uint64_t handle, EventHandler handler);
    // Called once, on the polling thread, when the server stops answering.
    void setLostHandler(LostHandler handler);
    // Ends the session on the server (bounded) and stops polling. No handler runs after it.
    // Not to be called from a handler.
    void destroy();
    // Makes every request and wait under way return at once (any thread); destroy() follows.
    void cancel();
    bool lost() const { return m_lost; }
    uint64_t id() const { return m_sessionId; }

private:
    bool post(const std::string& url, const cJSON* body, std::string* reply, int timeoutMs,
              std::string* error);
    bool get(const std::string& url, std::string* reply, int timeoutMs, std::string* error);
    bool perform(const std::string& url, const std::string* body, std::string* reply, int timeoutMs,
                 std::string* error);
    std::string newTransaction();
    void pollLoop();
    void dispatch(Json message);
    void reportLost(const std::string& why);

    std::string m_base;
    std::string m_sessionUrl;
    uint64_t m_sessionId = 0;
    int m_requestMs = 4000;
    int m_answerMs = 10000;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_lost{false};
    std::thread m_poller;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<std::string, JanusMessage> m_answers;  // async answers by transaction
    std::map<std::string, bool> m_waiting;          // transactions being waited for
    std::map<uint64_t, EventHandler> m_handlers;
    LostHandler m_lostHandler;
    uint64_t m_transactionCounter = 0;
};

}  // namespace pelta::media
