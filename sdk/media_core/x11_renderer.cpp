#include "x11_renderer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "scheduler.h"

namespace pelta::media {

namespace {

// Error capture. Xlib has one error handler per process; ours records errors of our own
// connection and hands every other connection's errors to the handler it replaced.
Display* g_ourDisplay = nullptr;
int g_lastError = 0;
XErrorHandler g_previousHandler = nullptr;

int onXError(Display* display, XErrorEvent* event) {
    if (display == g_ourDisplay) {
        g_lastError = event->error_code;
        return 0;
    }
    if (g_previousHandler) return g_previousHandler(display, event);
    return 0;
}

void installHandler() {
    XErrorHandler previous = XSetErrorHandler(onXError);
    if (previous != onXError) g_previousHandler = previous;
}

int shiftOf(unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

}  // namespace

void X11Renderer::stopForExit() {
    std::lock_guard<std::mutex> lock(m_mutex);  // waits for a drawing under way
    m_exiting = true;
}

namespace {
// Runs while the process exits, before Xlib is finalised (this library depends on it): from
// then on threads that are still running draw nothing.
struct ExitGuard {
    ~ExitGuard() { X11Renderer::instance().stopForExit(); }
} g_exitGuard;
}  // namespace

X11Renderer& X11Renderer::instance() {
    // Never destroyed: rendering threads may still run while the process exits.
    static X11Renderer* renderer = new X11Renderer();
    return *renderer;
}

bool X11Renderer::ensureDisplay() {
    if (m_display) return true;
    // A failed connection is tried again, at most every half second, so that a server that
    // was briefly unreachable does not leave the engine blind for good.
    const int64_t now = steadyMs();
    if (now < m_nextOpenAttemptMs) return false;
    m_nextOpenAttemptMs = now + 500;
    if (!m_threadsInitialised) {
        XInitThreads();
        m_threadsInitialised = true;
    }
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    // A server busy with other connections may refuse one now and then: a few quick tries.
    Display* display = nullptr;
    for (int attempt = 0; attempt < 5 && !display; ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        display = XOpenDisplay(nullptr);
    }
    if (!display) {
        std::fprintf(stderr, "pelta-sdk: cannot open display %s\n", name);
        return false;
    }
    m_display = display;
    g_ourDisplay = display;
    return true;
}

bool X11Renderer::windowExists(WindowId window) {
    int w, h;
    return windowSize(window, w, h);
}

bool X11Renderer::windowSize(WindowId window, int& width, int& height) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (window == 0 || m_exiting || !ensureDisplay()) return false;
    Display* display = static_cast<Display*>(m_display);
    installHandler();
    g_lastError = 0;
    XWindowAttributes attributes;
    const Status ok = XGetWindowAttributes(display, static_cast<Window>(window), &attributes);
    XSync(display, False);
    if (!ok || g_lastError) return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

bool X11Renderer::draw(WindowId window, const I420Frame& frame, const Placement& placement) {
    return put(window, &frame, placement);
}

bool X11Renderer::clear(WindowId window, const Placement& placement) {
    return put(window, nullptr, placement);
}

bool X11Renderer::put(WindowId window, const I420Frame* frame, const Placement& placement) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (window == 0 || m_exiting || !ensureDisplay()) return false;
    Display* display = static_cast<Display*>(m_display);
    installHandler();
    g_lastError = 0;
    XWindowAttributes attributes;
    const Status ok = XGetWindowAttributes(display, static_cast<Window>(window), &attributes);
    XSync(display, False);
    if (!ok || g_lastError) return false;
    if (attributes.width <= 0 || attributes.height <= 0) return true;
    Visual* visual = attributes.visual;
    if (!visual || (attributes.depth != 24 && attributes.depth != 32) ||
        visual->c_class != TrueColor) {
        return false;  // only true-colour windows are drawn into
    }

    const int width = attributes.width, height = attributes.height;
    Placement area = placement;
    if (area.width < 0) area.width = width - area.x;
    if (area.height < 0) area.height = height - area.y;

    // Draw only the part of the window the placement covers.
    const int x0 = std::max(0, area.x), y0 = std::max(0, area.y);
    const int x1 = std::min(width, area.x + area.width),
              y1 = std::min(height, area.y + area.height);
    if (x1 <= x0 || y1 <= y0) return true;
    const int w = x1 - x0, h = y1 - y0;
    m_pixels.assign(static_cast<size_t>(w) * h, 0);
    PixelTarget target;
    target.pixels = m_pixels.data();
    target.width = w;
    target.height = h;
    target.strideWords = w;
    target.redShift = shiftOf(visual->red_mask);
    target.greenShift = shiftOf(visual->green_mask);
    target.blueShift = shiftOf(visual->blue_mask);
    if (frame) {
        drawFrame(*frame, target, area.x - x0, area.y - y0, area.width, area.height, area.mode,
                  area.mirror);
    }
    if (attributes.depth == 32) {
        // An ARGB window: the bits outside the colour masks are alpha, made opaque.
        const uint32_t alpha =
            ~static_cast<uint32_t>(visual->red_mask | visual->green_mask | visual->blue_mask);
        for (uint32_t& pixel : m_pixels) pixel |= alpha;
    }

    XImage* image = XCreateImage(display, visual, static_cast<unsigned>(attributes.depth), ZPixmap,
                                 0, reinterpret_cast<char*>(m_pixels.data()),
                                 static_cast<unsigned>(w), static_cast<unsigned>(h), 32, w * 4);
    if (!image) return false;
    if (image->bits_per_pixel != 32) {
        image->data = nullptr;
        XDestroyImage(image);
        return false;
    }
    image->byte_order = LSBFirst;  // our buffer is in host (little-endian) order
    GC gc = XCreateGC(display, static_cast<Window>(window), 0, nullptr);
    XPutImage(display, static_cast<Window>(window), gc, image, 0, 0, x0, y0,
              static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFreeGC(display, gc);
    XSync(display, False);
    image->data = nullptr;  // the buffer is ours
    XDestroyImage(image);
    return g_lastError == 0;
}

}  // namespace pelta::media
