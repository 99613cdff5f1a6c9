/*
 * Runs posted callbacks on one worker thread in due-time order, and lets an owner shut off client
 * callbacks during teardown. post, cancelTag and stop change a multimap under one mutex and wake
 * the worker through a condition variable. run takes the earliest entry, waits until it is due,
 * and calls it with the mutex released. CallbackGate counts the calls under way, and close waits
 * for them to finish; a thread-local list lets a callback close its own gate.
 */
#include "scheduler.h"

#include <algorithm>
#include <vector>

namespace pelta::media {

Scheduler::Scheduler(std::string name) : m_name(std::move(name)) {
    m_thread = std::thread([this] { run(); });
    m_threadId = m_thread.get_id();
}

Scheduler::~Scheduler() {
    stop();
}

void Scheduler::post(std::function<void()> task, int delayMs, uint64_t tag) {
    const auto due =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, delayMs));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) return;
        // The key pairs the due time with a rising sequence number, so tasks with equal due times
        // stay distinct and run in posting order.
        m_tasks.emplace(std::make_pair(due, m_sequence++), Task{tag, std::move(task)});
    }
    m_cv.notify_all();
}

void Scheduler::cancelTag(uint64_t tag) {
    std::vector<Task> dropped;  // destroyed outside the lock
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
        if (it->second.tag == tag) {
            dropped.push_back(std::move(it->second));
            it = m_tasks.erase(it);
        } else {
            ++it;
        }
    }
}

void Scheduler::stop() {
    decltype(m_tasks) dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_tasks);
    }
    m_cv.notify_all();
    if (m_thread.joinable()) {
        if (onWorkerThread()) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }
}

void Scheduler::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (m_tasks.empty()) {
            m_cv.wait(lock);
            continue;
        }
        auto first = m_tasks.begin();
        // A copy: the task may be cancelled (and its node freed) while we wait.
        const auto due = first->first.first;
        // Every post wakes the worker, which then re-reads the earliest entry, so a task posted
        // ahead of the current head shortens this wait.
        if (due > std::chrono::steady_clock::now()) {
            m_cv.wait_until(lock, due);
            continue;
        }
        Task task = std::move(first->second);
        m_tasks.erase(first);
        // The mutex is released while the task runs, so the task can post, cancel or stop; stop
        // called from inside a task detaches the thread instead of joining it.
        lock.unlock();
        task.fn();
        task.fn = nullptr;
        lock.lock();
    }
}

namespace {
// Gates the current thread is inside, so that closing from a callback does not wait for
// itself.
thread_local std::vector<const CallbackGate*> t_insideGates;
}  // namespace

bool CallbackGate::run(const std::function<void()>& fn) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed) return false;
        ++m_inFlight;
    }
    t_insideGates.push_back(this);
    fn();
    t_insideGates.pop_back();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_inFlight;
    }
    m_cv.notify_all();
    return true;
}

void CallbackGate::close() {
    // Counts this gate's entries on the current thread. It is 1 when close runs inside a callback
    // passed to run, so the wait ends once only that call remains.
    const int own = static_cast<int>(std::count(t_insideGates.begin(), t_insideGates.end(), this));
    std::unique_lock<std::mutex> lock(m_mutex);
    m_closed = true;
    m_cv.wait(lock, [&] { return m_inFlight <= own; });
}

void CallbackGate::open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = false;
}

bool CallbackGate::isOpen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_closed;
}

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace pelta::media
