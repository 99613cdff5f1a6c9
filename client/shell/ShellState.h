// Process-wide state of the shell: the browsers the other components address and the flags
// that the start-up and teardown order manage. Touched on the main thread only, except the
// quitting flag.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "platform/Messages.h"

class ClientHandler;

struct ShellState {
    // The main window's browser (the shell runner's target).
    std::shared_ptr<ClientHandler> mainHandler;
    // The device-test window's browser, null until it is opened.
    std::shared_ptr<ClientHandler> deviceTestHandler;
    // Page windows and the browsers in them, by window handle.
    std::map<platform::WindowHandle, std::shared_ptr<ClientHandler>> clientMap;
    // The document address the download dialog takes (at most 1023 characters).
    std::string downloadUrl;
    // Set when the message loop has ended; the network monitor stops on it.
    std::atomic<bool> quitting{false};
};

ShellState& Shell();

// The program folder followed by "/pages/<name>", e.g. PagePath("main.html").
std::string PagePath(const std::string& name);
