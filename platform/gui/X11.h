// Windows of other processes: finding them by title and class, and our private messages to
// them as X11 client messages. Plain Xlib: usable from any thread and from programs without Qt.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Messages.h"

namespace platform::x11 {

// The first top-level window whose title (and, when `className` is not empty, whose WM_CLASS
// class or instance name) matches exactly; 0 when there is none or no display.
WindowHandle FindWindow(const std::string& className, const std::string& title);

// The window's title, empty when it has none or does not exist.
std::string WindowTitle(WindowHandle window);
// Whether the window exists and is mapped.
bool IsWindowMapped(WindowHandle window);

// Posts a message to a window of another process; false when it could not be sent.
bool PostRemote(WindowHandle target, std::uint32_t id, std::intptr_t wParam, std::intptr_t lParam);

// Sends a message and waits for the receiver's acknowledgement for at most `timeout`. Returns
// the receiver's result, or nothing when the window is gone or did not answer in time.
std::optional<std::intptr_t> SendRemote(
    WindowHandle target, std::uint32_t id, std::intptr_t wParam, std::intptr_t lParam,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// WM_COPYDATA with a data word and bytes, sent synchronously like SendRemote.
std::optional<std::intptr_t> SendCopyData(
    WindowHandle target, std::uintptr_t dwData, const std::string& bytes,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// Sets WM_CLASS on a window of ours.
bool SetClassHint(WindowHandle window, const std::string& className);

// Receiving side, used by the Qt router: decodes one of our client messages. `event` is an
// xcb_generic_event_t. Returns the message and the reply address when it is ours.
struct IncomingMessage {
    WindowHandle target = 0;
    Message message;
    WindowHandle replyTo = 0;
    std::uint32_t serial = 0;  // 0: no acknowledgement wanted
};
std::optional<IncomingMessage> DecodeClientMessage(const void* xcbEvent);
void Acknowledge(const IncomingMessage& incoming, std::intptr_t result);

}  // namespace platform::x11
