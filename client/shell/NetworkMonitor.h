// The thread that probes connectivity once a second and tells the main window when the
// connection goes (WM_CLIENT_NETWORK_DOWN) and when it comes back (WM_CLIENT_NETWORK_UP).
// Only changes are posted: a client that starts connected posts nothing until the connection
// drops; one that starts without a connection posts the first failure at once.
//
// How the client uses it: start-up calls CreateCheckNetworkThread(main window handle) once the
// main browser exists; teardown sets Shell().quitting after the message loop and calls
// StopNetworkMonitor(), which joins the thread (it ends within one probe and one period). The
// main window handles the two messages (App_OnDisconnect, App_OnConnected).
//
// The probe is the deployment's ProbeUrl through IsNetworkReachable(); tests build their own
// NetworkMonitor with a probe function and a short period.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Messages.h"

class NetworkMonitor {
public:
    using Probe = std::function<bool()>;

    // Posts to `target`; runs until Stop() or until `*quitting` (when given) is set.
    NetworkMonitor(platform::WindowHandle target, Probe probe,
                   std::chrono::milliseconds period = std::chrono::milliseconds(1000),
                   const std::atomic<bool>* quitting = nullptr);
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;

    // Starts the thread; false when it could not be started (or already runs).
    bool Start();
    // Asks the thread to end and waits for it.
    void Stop();

    // The last known state (true at start).
    bool Connected() const { return m_Connected.load(); }

private:
    void Run();
    bool ShouldEnd() const;

    platform::WindowHandle m_Target;
    Probe m_Probe;
    std::chrono::milliseconds m_Period;
    const std::atomic<bool>* m_Quitting;
    std::atomic<bool> m_Connected{true};
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_StopRequested = false;
    std::thread m_Thread;
};

// Starts the process-wide monitor on the deployment's probe address, posting to `mainWindow`;
// ends when Shell().quitting is set. Logs its outcome.
void CreateCheckNetworkThread(platform::WindowHandle mainWindow);
// Waits for the process-wide monitor to end (and asks it to).
void StopNetworkMonitor();
