/*
 * Carries messages between our programs as X11 client messages and answers window lookups through
 * Xlib. The short calls (find, title, mapped state, class hint, decoding, acknowledging) share one
 * lazily opened connection under a mutex. Each outgoing message instead opens its own connection
 * with a 1×1 reply window whose id travels in the message. The receiver decodes five 32-bit fields
 * and reads WM_COPYDATA bytes from a property on that reply window. It answers with an
 * acknowledgement carrying the serial and result, which the sender waits for until its timeout. X
 * errors are recorded per thread rather than aborting, and callers clear and check t_lastError
 * around requests that may fail.
 */
#include "X11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform::x11 {

namespace {

constexpr const char* kMessageAtom = "_PELTA_MESSAGE";
constexpr const char* kAckAtom = "_PELTA_MESSAGE_ACK";
constexpr const char* kCopyDataAtom = "_PELTA_COPYDATA";

// Each thread clears this value, makes its request, syncs so that any error reply has been
// handled, and then reads it.
thread_local int t_lastError = 0;

// Replaces Xlib's default handler, which exits the program, with one that only records the error
// code.
int IgnoreXError(Display*, XErrorEvent* e) {
    t_lastError = e->error_code;
    return 0;
}

// XInitThreads must precede other Xlib calls for connections used from several threads. call_once
// lets any entry point be the first call.
void InitXlib() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(IgnoreXError);
    });
}

// One connection shared by the short calls of this process.
struct SharedDisplay {
    std::mutex mutex;
    Display* display = nullptr;
    // Set after the first open attempt, so a missing display is not retried on every call.
    bool tried = false;
};
SharedDisplay& Shared() {
    static SharedDisplay s;
    return s;
}

// Runs `fn` with the shared connection locked; false when there is no display.
template <class Fn>
bool WithDisplay(Fn&& fn) {
    InitXlib();
    SharedDisplay& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.display && !s.tried) {
        s.tried = true;
        s.display = XOpenDisplay(nullptr);
    }
    if (!s.display) return false;
    // fn runs under the non-recursive mutex, so it must not call WithDisplay itself.
    fn(s.display);
    return true;
}

// Passing False creates the atom if no client has made it yet.
Atom InternAtom(Display* d, const char* name) {
    return XInternAtom(d, name, False);
}

// Prefers _NET_WM_NAME in UTF-8, read up to 4096 32-bit units (16384 bytes). It falls back to
// WM_NAME when that property is absent, of another type, or empty.
std::string ReadTitle(Display* d, Window w) {
    Atom utf8 = InternAtom(d, "UTF8_STRING");
    Atom netName = InternAtom(d, "_NET_WM_NAME");
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, netName, 0, 4096, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (type == utf8 && format == 8) title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        if (!title.empty()) return title;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// An empty class matches any window. Otherwise either half of WM_CLASS may equal it, and a window
// without WM_CLASS never matches.
bool ClassMatches(Display* d, Window w, const std::string& className) {
    if (className.empty()) return true;
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) return false;
    bool match = (hint.res_class && className == hint.res_class) ||
                 (hint.res_name && className == hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (hint.res_name) XFree(hint.res_name);
    return match;
}

// Direct children only, in XQueryTree stacking order; a failed query gives an empty list.
std::vector<Window> Children(Display* d, Window w) {
    Window root = 0, parent = 0;
    Window* kids = nullptr;
    unsigned int n = 0;
    std::vector<Window> out;
    if (XQueryTree(d, w, &root, &parent, &kids, &n) && kids) {
        out.assign(kids, kids + n);
        XFree(kids);
    }
    return out;
}

// Mixes the pid into the high bits so that concurrent senders rarely share a serial. Serial 0
// means no acknowledgement wanted, so it becomes 1. Example: pid 1000 and counter 5 give (1000 <<
// 12) ^ 5 = 4096005.
std::uint32_t NextSerial() {
    static std::atomic<std::uint32_t> counter{1};
    std::uint32_t s = (static_cast<std::uint32_t>(getpid()) << 12) ^ counter.fetch_add(1);
    return s ? s : 1;
}

bool WindowExists(Display* d, Window w) {
    XWindowAttributes attrs;
    t_lastError = 0;
    Status ok = XGetWindowAttributes(d, w, &attrs);
    // The round trip makes a BadWindow for a missing id reach the handler before t_lastError is
    // read.
    XSync(d, False);
    return ok && t_lastError == 0;
}

// Sends one of our client messages from a private connection and, when a serial is given,
// waits for the acknowledgement.
std::optional<std::intptr_t> Deliver(WindowHandle target, std::uint32_t id, std::intptr_t wParam,
                                     std::intptr_t lParam, const std::string* copyData, bool wait,
                                     std::chrono::milliseconds timeout) {
    InitXlib();
    if (target == 0) return std::nullopt;
    // A private connection lets this thread read acknowledgements without competing for events on
    // the shared connection.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return std::nullopt;
    std::optional<std::intptr_t> result;
    const Window to = static_cast<Window>(target);
    if (!WindowExists(d, to)) {
        XCloseDisplay(d);
        return std::nullopt;
    }
    // Never mapped: it only has to exist so the receiver can read its property and address the
    // acknowledgement to it. It is destroyed before returning, which also ends the copy data.
    Window reply = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    // The bytes are stored before the message is sent, so they are in place when the receiver
    // reads them.
    if (copyData) {
        XChangeProperty(d, reply, InternAtom(d, kCopyDataAtom), XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(copyData->data()),
                        static_cast<int>(copyData->size()));
    }
    // A post carries serial 0, which tells the receiver not to acknowledge.
    const std::uint32_t serial = wait ? NextSerial() : 0;
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = to;
    ev.xclient.message_type = InternAtom(d, kMessageAtom);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(id);
    // Client message fields are 32 bits, so each number is cut and sign-extended: a wParam of
    // 4294967297 arrives as 1.
    ev.xclient.data.l[1] = static_cast<long>(static_cast<std::int32_t>(wParam));
    ev.xclient.data.l[2] = static_cast<long>(static_cast<std::int32_t>(lParam));
    ev.xclient.data.l[3] = static_cast<long>(reply);
    ev.xclient.data.l[4] = static_cast<long>(serial);
    t_lastError = 0;
    // With an empty event mask the event goes to the client that created the target window.
    XSendEvent(d, to, False, NoEventMask, &ev);
    XSync(d, False);
    if (t_lastError != 0) {
        XDestroyWindow(d, reply);
        XCloseDisplay(d);
        return std::nullopt;
    }
    // A post counts as done once the send has synced without error, and its result is 0.
    if (!wait) {
        result = 0;
    } else {
        const Atom ack = InternAtom(d, kAckAtom);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Drains queued events, then polls the socket for at most 100 ms at a time until the
        // matching acknowledgement or the deadline. Other events read here are discarded.
        while (!result) {
            while (XPending(d) > 0) {
                XEvent in;
                XNextEvent(d, &in);
                if (in.type == ClientMessage && in.xclient.window == reply &&
                    in.xclient.message_type == ack &&
                    static_cast<std::uint32_t>(in.xclient.data.l[0]) == serial) {
                    result =
                        static_cast<std::intptr_t>(static_cast<std::int32_t>(in.xclient.data.l[1]));
                    break;
                }
            }
            if (result) break;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // With a zero timeout, only events already queued are checked, and the result is
            // nullopt.
            if (left.count() <= 0) break;
            pollfd pfd{ConnectionNumber(d), POLLIN, 0};
            poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        }
    }
    XDestroyWindow(d, reply);
    XCloseDisplay(d);
    return result;
}

}  // namespace

// Checks top-level windows and their direct children for an exact title and a matching class; an
// empty title matches only untitled windows. The first hit in stacking order wins, and 0 means no
// match or no display.
WindowHandle FindWindow(const std::string& className, const std::string& title) {
    WindowHandle found = 0;
    WithDisplay([&](Display* d) {
        auto matches = [&](Window w) {
            return ReadTitle(d, w) == title && ClassMatches(d, w, className);
        };
        for (Window top : Children(d, DefaultRootWindow(d))) {
            if (matches(top)) {
                found = top;
                return;
            }
            // Under a window manager our windows sit one level down, inside its frames.
            for (Window inner : Children(d, top)) {
                if (matches(inner)) {
                    found = inner;
                    return;
                }
            }
        }
    });
    return found;
}

std::string WindowTitle(WindowHandle window) {
    std::string title;
    WithDisplay([&](Display* d) {
        // The existence check keeps a stale handle from reading properties; the result then stays
        // empty.
        if (WindowExists(d, static_cast<Window>(window))) {
            title = ReadTitle(d, static_cast<Window>(window));
        }
    });
    return title;
}

bool IsWindowMapped(WindowHandle window) {
    bool mapped = false;
    WithDisplay([&](Display* d) {
        XWindowAttributes attrs;
        t_lastError = 0;
        if (XGetWindowAttributes(d, static_cast<Window>(window), &attrs) && t_lastError == 0) {
            // Only IsViewable counts: a mapped window under an unmapped parent is IsUnviewable and
            // gives false.
            mapped = attrs.map_state == IsViewable;
        }
    });
    return mapped;
}

bool PostRemote(WindowHandle target, std::uint32_t id, std::intptr_t wParam, std::intptr_t lParam) {
    return Deliver(target, id, wParam, lParam, nullptr, false, std::chrono::milliseconds(0))
        .has_value();
}

std::optional<std::intptr_t> SendRemote(WindowHandle target, std::uint32_t id, std::intptr_t wParam,
                                        std::intptr_t lParam, std::chrono::milliseconds timeout) {
    return Deliver(target, id, wParam, lParam, nullptr, true, timeout);
}

std::optional<std::intptr_t> SendCopyData(WindowHandle target, std::uintptr_t dwData,
                                          const std::string& bytes,
                                          std::chrono::milliseconds timeout) {
    // wParam carries dwData and lParam the byte count, which the receiver uses to size its
    // property read.
    return Deliver(target, WM_COPYDATA, static_cast<std::intptr_t>(dwData),
                   static_cast<std::intptr_t>(bytes.size()), &bytes, true, timeout);
}

bool SetClassHint(WindowHandle window, const std::string& className) {
    bool ok = false;
    WithDisplay([&](Display* d) {
        // XSetClassHint needs a NUL-terminated, non-const buffer. Both halves get the same text,
        // so ClassMatches finds the window by either half.
        std::vector<char> name(className.begin(), className.end());
        name.push_back('\0');
        XClassHint hint;
        hint.res_name = name.data();
        hint.res_class = name.data();
        t_lastError = 0;
        XSetClassHint(d, static_cast<Window>(window), &hint);
        XSync(d, False);
        ok = t_lastError == 0;
    });
    return ok;
}

std::optional<IncomingMessage> DecodeClientMessage(const void* xcbEvent) {
    auto* ge = static_cast<const xcb_generic_event_t*>(xcbEvent);
    // The high bit of response_type marks events sent by another client; masking it lets
    // XSendEvent messages through.
    if ((ge->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return std::nullopt;
    auto* cm = static_cast<const xcb_client_message_event_t*>(xcbEvent);
    if (cm->format != 32) return std::nullopt;
    // Looked up once and cached. They stay 0 while no display can be opened, and then nothing is
    // decoded.
    static Atom messageAtom = 0;
    static Atom copyDataAtom = 0;
    if (!messageAtom) {
        WithDisplay([&](Display* d) {
            messageAtom = InternAtom(d, kMessageAtom);
            copyDataAtom = InternAtom(d, kCopyDataAtom);
        });
    }
    if (!messageAtom || cm->type != messageAtom) return std::nullopt;
    IncomingMessage in;
    in.target = cm->window;
    in.message.id = cm->data.data32[0];
    in.message.wParam = static_cast<std::int32_t>(cm->data.data32[1]);
    in.message.lParam = static_cast<std::int32_t>(cm->data.data32[2]);
    in.replyTo = cm->data.data32[3];
    in.serial = cm->data.data32[4];
    // For WM_COPYDATA the sender put dwData in the wParam field and the byte count in the lParam
    // field.
    if (in.message.id == WM_COPYDATA) {
        auto copy = std::make_unique<CopyDataPayload>();
        copy->dwData = static_cast<std::uint32_t>(cm->data.data32[1]);
        // Asks for (length + 3) / 4 32-bit units. Example: 10 bytes ask for 3 units (12 bytes),
        // and the copy is trimmed back to 10.
        const long length = static_cast<std::int32_t>(cm->data.data32[2]);
        // With no bytes, no reply window, a property that is not 8-bit, or a reply window already
        // gone, the payload arrives empty.
        if (length > 0 && in.replyTo) {
            WithDisplay([&](Display* d) {
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                t_lastError = 0;
                if (XGetWindowProperty(d, static_cast<Window>(in.replyTo), copyDataAtom, 0,
                                       (length + 3) / 4, False, AnyPropertyType, &type, &format,
                                       &count, &after, &data) == Success &&
                    data && t_lastError == 0 && format == 8) {
                    copy->bytes.assign(reinterpret_cast<char*>(data),
                                       std::min<unsigned long>(count, length));
                }
                if (data) XFree(data);
            });
        }
        // The receiver sees the sender's reply window in wParam, as the record's owner.
        in.message.wParam = static_cast<std::intptr_t>(in.replyTo);
        in.message.lParam = 0;
        in.message.payload = std::move(copy);
    }
    return in;
}

void Acknowledge(const IncomingMessage& incoming, std::intptr_t result) {
    // Posts (serial 0) and messages without a reply window get no acknowledgement.
    if (incoming.serial == 0 || incoming.replyTo == 0) return;
    WithDisplay([&](Display* d) {
        XEvent ev;
        std::memset(&ev, 0, sizeof ev);
        ev.xclient.type = ClientMessage;
        ev.xclient.window = static_cast<Window>(incoming.replyTo);
        ev.xclient.message_type = InternAtom(d, kAckAtom);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(incoming.serial);
        ev.xclient.data.l[1] = static_cast<long>(static_cast<std::int32_t>(result));
        XSendEvent(d, static_cast<Window>(incoming.replyTo), False, NoEventMask, &ev);
        // Flushes without a round trip; the sender matches the acknowledgement by serial on its
        // reply window.
        XFlush(d);
    });
}

}  // namespace platform::x11
