// Window messages between components: a message number, two integer words and, where the
// sender hands over heap data, an owned payload that travels with the message and is freed
// with it whether or not anybody handles it.
//
// Logic code only sees this header. The windowed programs install a router that delivers on
// the window's own thread (platform/gui); tests install their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Native window id (the X11 window of a widget). 0 is no window.
using WindowHandle = std::uintptr_t;

// Standard message numbers kept from the desktop message set our programs speak.
enum : std::uint32_t {
    WM_DESTROY = 0x0002,
    WM_CLOSE = 0x0010,
    WM_COPYDATA = 0x004A,
    WM_COMMAND = 0x0111,
    WM_TIMER = 0x0113,
    WM_USER = 0x0400,
};

struct Payload {
    virtual ~Payload() = default;
};

// A heap text handed to the receiver.
struct TextPayload : Payload {
    explicit TextPayload(std::string t) : text(std::move(t)) {}
    std::string text;
};

// A heap record handed to the receiver.
template <class T>
struct RecordPayload : Payload {
    explicit RecordPayload(T v) : value(std::move(v)) {}
    T value;
};

// The copy-data record of WM_COPYDATA: a data word and a block of bytes.
struct CopyDataPayload : Payload {
    std::uintptr_t dwData = 0;
    std::string bytes;
};

struct Message {
    std::uint32_t id = 0;
    std::intptr_t wParam = 0;
    std::intptr_t lParam = 0;
    std::unique_ptr<Payload> payload;

    // The payload as the given type, or null when there is none or it is of another type.
    template <class T>
    T* As() const {
        return dynamic_cast<T*>(payload.get());
    }
    // The heap text, or null.
    const std::string* Text() const {
        auto* t = As<TextPayload>();
        return t ? &t->text : nullptr;
    }
};

// What a window does with the messages it receives.
class MessageHandler {
public:
    virtual ~MessageHandler() = default;
    virtual std::intptr_t OnMessage(Message& message) = 0;
};

// Delivery of messages and timers. The installed router decides how (Qt events in the programs,
// a queue in tests).
class MessageRouter {
public:
    virtual ~MessageRouter() = default;
    virtual bool Post(WindowHandle target, Message message) = 0;
    virtual std::intptr_t Send(WindowHandle target, Message message) = 0;
    virtual bool SetTimer(WindowHandle target, std::uint32_t id, unsigned periodMs) = 0;
    virtual bool KillTimer(WindowHandle target, std::uint32_t id) = 0;
};

// Installs the process-wide router (null removes it). The router must outlive its use.
void SetMessageRouter(MessageRouter* router);
MessageRouter* GetMessageRouter();

// Callable from any thread; delivers on the receiving window's thread. False when there is no
// router or no such window (the payload is freed either way).
bool PostMessage(WindowHandle target, std::uint32_t id, std::intptr_t wParam = 0,
                 std::intptr_t lParam = 0, std::unique_ptr<Payload> payload = nullptr);
bool PostText(WindowHandle target, std::uint32_t id, std::intptr_t wParam, std::string text);

// Synchronous: returns the handler's result, 0 when nothing handled it.
std::intptr_t SendMessage(WindowHandle target, std::uint32_t id, std::intptr_t wParam = 0,
                          std::intptr_t lParam = 0, std::unique_ptr<Payload> payload = nullptr);

// Repeating timer with a per-window numeric id, delivered as WM_TIMER with wParam = id. Setting
// an id again restarts it with the new period.
bool SetTimer(WindowHandle target, std::uint32_t id, unsigned periodMs);
bool KillTimer(WindowHandle target, std::uint32_t id);

}  // namespace platform
