/*
 * Creates a small X window carrying the title both as its classic name and as the UTF-8
 * _NET_WM_NAME property, and destroys it with the object; when no display opens, the object stays
 * empty and ok() reports false.
 */
#include "TitledWindow.h"

#include <X11/Xlib.h>

namespace bridgetest {

struct TitledWindow::Impl {
    Display* display = nullptr;
    Window window = 0;
};

TitledWindow::TitledWindow(const std::string& title) : m_Impl(std::make_unique<Impl>()) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    m_Impl->display = d;
    m_Impl->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XStoreName(d, m_Impl->window, title.c_str());
    XChangeProperty(d, m_Impl->window, XInternAtom(d, "_NET_WM_NAME", False),
                    XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    // Waits until the server has handled these requests, so the titled window exists before the
    // constructor returns.
    XSync(d, False);
}

TitledWindow::~TitledWindow() {
    if (!m_Impl->display) return;
    XDestroyWindow(m_Impl->display, m_Impl->window);
    XCloseDisplay(m_Impl->display);
}

bool TitledWindow::ok() const {
    return m_Impl->display != nullptr;
}

}  // namespace bridgetest
