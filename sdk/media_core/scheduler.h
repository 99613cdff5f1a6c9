// A worker thread that runs posted tasks in time order, and a gate that lets an owner stop
// calling back into client code and wait until calls already under way have returned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace pelta::media {

class Scheduler {
public:
    explicit Scheduler(std::string name);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Runs `task` on the worker thread after `delayMs`. Tasks with the same due time run in
    // the order they were posted. `tag` groups tasks for cancelTag (0: no group).
    void post(std::function<void()> task, int delayMs = 0, uint64_t tag = 0);
    // Drops every pending task of the group; a task already running finishes.
    void cancelTag(uint64_t tag);
    // Drops every pending task and ends the worker (joins it unless called from it).
    void stop();
    bool onWorkerThread() const { return std::this_thread::get_id() == m_threadId; }

private:
    struct Task {
        uint64_t tag;
        std::function<void()> fn;
    };
    void run();

    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::multimap<std::pair<std::chrono::steady_clock::time_point, uint64_t>, Task> m_tasks;
    uint64_t m_sequence = 0;
    bool m_stopping = false;
    std::thread m_thread;
    std::thread::id m_threadId;
};

class CallbackGate {
public:
    // Runs `fn` unless the gate is closed; returns whether it ran.
    bool run(const std::function<void()>& fn);
    // Closes the gate and waits until every call under way on other threads has returned.
    // A call made from inside a callback does not wait for itself.
    void close();
    void open();
    bool isOpen();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_inFlight = 0;
    bool m_closed = false;
};

// Milliseconds of a steady clock, for elapsed times reported to clients.
int64_t steadyMs();

}  // namespace pelta::media
