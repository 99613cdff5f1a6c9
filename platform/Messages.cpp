/*
 * Forwards posts, sends and timers to one process-wide router held in an atomic pointer, so a
 * router installed or removed on another thread is seen by later calls. Every call first checks
 * for a router and a non-zero target. When either is missing the message is dropped, and any
 * payload is freed when its unique_ptr is destroyed on return.
 */
#include "Messages.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<MessageRouter*> g_router{nullptr};
}

void SetMessageRouter(MessageRouter* router) {
    g_router.store(router);
}
MessageRouter* GetMessageRouter() {
    return g_router.load();
}

bool PostMessage(WindowHandle target, std::uint32_t id, std::intptr_t wParam, std::intptr_t lParam,
                 std::unique_ptr<Payload> payload) {
    MessageRouter* router = g_router.load();
    if (!router || target == 0) return false;
    Message m;
    m.id = id;
    m.wParam = wParam;
    m.lParam = lParam;
    m.payload = std::move(payload);
    return router->Post(target, std::move(m));
}

// The text travels as a TextPayload with lParam 0; the receiver reads it back through
// Message::Text.
bool PostText(WindowHandle target, std::uint32_t id, std::intptr_t wParam, std::string text) {
    return PostMessage(target, id, wParam, 0, std::make_unique<TextPayload>(std::move(text)));
}

std::intptr_t SendMessage(WindowHandle target, std::uint32_t id, std::intptr_t wParam,
                          std::intptr_t lParam, std::unique_ptr<Payload> payload) {
    MessageRouter* router = g_router.load();
    if (!router || target == 0) return 0;
    Message m;
    m.id = id;
    m.wParam = wParam;
    m.lParam = lParam;
    m.payload = std::move(payload);
    return router->Send(target, std::move(m));
}

bool SetTimer(WindowHandle target, std::uint32_t id, unsigned periodMs) {
    MessageRouter* router = g_router.load();
    return router && target != 0 && router->SetTimer(target, id, periodMs);
}

bool KillTimer(WindowHandle target, std::uint32_t id) {
    MessageRouter* router = g_router.load();
    return router && target != 0 && router->KillTimer(target, id);
}

}  // namespace platform
