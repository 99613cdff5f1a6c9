#include "NetworkMonitor.h"

#include <chrono>
#include <thread>

#include "ShellState.h"

namespace {
std::thread g_monitor;
}

void StartNetworkMonitor() {
    if (g_monitor.joinable()) return;
    g_monitor = std::thread([] {
        while (!Shell().quitting.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
}

void StopNetworkMonitor() {
    if (g_monitor.joinable()) g_monitor.join();
}
