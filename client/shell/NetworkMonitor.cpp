/*
 * Runs a background thread that calls a probe function, then waits one period on a condition
 * variable, and posts a network-up or network-down message to a window only when the probe result
 * differs from the last known state, which starts as connected. Start clears the stop flag and
 * spawns the thread; Stop sets the flag under the mutex, wakes the thread and joins it; the
 * destructor calls Stop. The thread also ends once the external quitting flag is seen between
 * periods. One process-wide instance is managed by CreateCheckNetworkThread and
 * StopNetworkMonitor.
 */
#include "NetworkMonitor.h"

#include <memory>
#include <system_error>

#include "AppMessages.h"
#include "ShellState.h"
#include "common/Log.h"
#include "common/Utils.h"

NetworkMonitor::NetworkMonitor(platform::WindowHandle target, Probe probe,
                               std::chrono::milliseconds period, const std::atomic<bool>* quitting)
    : m_Target(target), m_Probe(std::move(probe)), m_Period(period), m_Quitting(quitting) {}

NetworkMonitor::~NetworkMonitor() {
    Stop();
}

bool NetworkMonitor::Start() {
    // Refuses a second start while the thread runs, and refuses an empty probe, which could not be
    // called.
    if (m_Thread.joinable() || !m_Probe) return false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Cleared so that a monitor stopped earlier can run again; a leftover true would end Run
        // at once.
        m_StopRequested = false;
    }
    try {
        // Thread creation can throw std::system_error; that becomes a false return.
        m_Thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void NetworkMonitor::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Set under the mutex so the thread cannot miss the notification between testing its
        // predicate and starting to wait.
        m_StopRequested = true;
    }
    m_Wake.notify_all();
    // Join only when running; this makes a second Stop, such as the destructor's after
    // StopNetworkMonitor, do nothing.
    if (m_Thread.joinable()) m_Thread.join();
}

bool NetworkMonitor::ShouldEnd() const {
    return m_StopRequested || (m_Quitting != nullptr && m_Quitting->load());
}

void NetworkMonitor::Run() {
    LogPrint(0, "[%s:%d] in\n", "CheckNetwork_THD", __LINE__);
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!ShouldEnd()) {
        // The lock is released during the probe so that Stop can set its flag without waiting for
        // a slow probe.
        lock.unlock();
        const bool reachable = m_Probe();
        if (reachable && !m_Connected.load()) {
            m_Connected = true;
            platform::PostMessage(m_Target, WM_CLIENT_NETWORK_UP, 0, 0);
        } else if (!reachable && m_Connected.load()) {
            m_Connected = false;
            platform::PostMessage(m_Target, WM_CLIENT_NETWORK_DOWN, 0, 0);
        }
        lock.lock();
        // The quitting flag is not signalled, so it is looked at again after every period.
        m_Wake.wait_for(lock, m_Period, [this] { return m_StopRequested; });
    }
    lock.unlock();
    LogPrint(0, "[%s:%d] in\n", "CheckNetwork_THD", __LINE__);
}

namespace {
std::unique_ptr<NetworkMonitor> g_monitor;
}

void CreateCheckNetworkThread(platform::WindowHandle mainWindow) {
    LogPrint(0, "[%s:%d] in\n", "CreateCheckNetworkThread", __LINE__);
    // The old monitor is stopped first; replacing it also destroys it, and that Stop then finds
    // nothing to join.
    if (g_monitor) g_monitor->Stop();
    g_monitor = std::make_unique<NetworkMonitor>(
        mainWindow, [] { return IsNetworkReachable(); }, std::chrono::milliseconds(1000),
        &Shell().quitting);
    if (g_monitor->Start()) {
        LogPrint(0, "[%s:%d](: succ\n", "CreateCheckNetworkThread", __LINE__);
    } else {
        LogPrint(0, "[%s:%d]): failed!\n", "CreateCheckNetworkThread", __LINE__);
        // Dropped on failure so that StopNetworkMonitor finds nothing to stop.
        g_monitor.reset();
    }
}

void StopNetworkMonitor() {
    if (g_monitor) {
        g_monitor->Stop();
        g_monitor.reset();
    }
}
