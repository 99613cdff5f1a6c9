// A bare system tray for tests on a private X server: owns the tray selection of screen 0,
// announces itself, and docks every icon that asks into its own window at the bottom left of
// the screen (24 x 24 pixels each, left to right). Prints "tray ready", then "docked 0x<id>"
// and "gone 0x<id>" for the icons as they come and go. Runs until killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

namespace {
constexpr long kRequestDock = 0;
constexpr int kIconSize = 24;
}  // namespace

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "tray_host: no display\n");
        return 1;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    char selectionName[64];
    std::snprintf(selectionName, sizeof selectionName, "_NET_SYSTEM_TRAY_S%d", screen);
    const Atom selection = XInternAtom(d, selectionName, False);
    const Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom manager = XInternAtom(d, "MANAGER", False);
    const Atom orientation = XInternAtom(d, "_NET_SYSTEM_TRAY_ORIENTATION", False);

    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x3a3f4b;
    const int height = DisplayHeight(d, screen);
    Window host =
        XCreateWindow(d, root, 0, height - kIconSize, kIconSize * 8, kIconSize, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XStoreName(d, host, "tray_host");
    long horizontal = 0;
    XChangeProperty(d, host, orientation, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&horizontal), 1);
    XSelectInput(d, host, SubstructureNotifyMask);
    XMapRaised(d, host);
    XSetSelectionOwner(d, selection, host, CurrentTime);
    if (XGetSelectionOwner(d, selection) != host) {
        std::fprintf(stderr, "tray_host: another tray owns %s\n", selectionName);
        return 1;
    }
    XEvent announce;
    std::memset(&announce, 0, sizeof announce);
    announce.xclient.type = ClientMessage;
    announce.xclient.window = root;
    announce.xclient.message_type = manager;
    announce.xclient.format = 32;
    announce.xclient.data.l[0] = CurrentTime;
    announce.xclient.data.l[1] = static_cast<long>(selection);
    announce.xclient.data.l[2] = static_cast<long>(host);
    XSendEvent(d, root, False, StructureNotifyMask, &announce);
    XFlush(d);
    std::printf("tray ready\n");

    int docked = 0;
    for (;;) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == ClientMessage && event.xclient.message_type == opcode &&
            event.xclient.data.l[1] == kRequestDock) {
            const Window icon = static_cast<Window>(event.xclient.data.l[2]);
            XReparentWindow(d, icon, host, docked * kIconSize, 0);
            XResizeWindow(d, icon, kIconSize, kIconSize);
            XMapRaised(d, icon);
            XFlush(d);
            ++docked;
            std::printf("docked 0x%lx\n", static_cast<unsigned long>(icon));
        } else if (event.type == DestroyNotify) {
            std::printf("gone 0x%lx\n", static_cast<unsigned long>(event.xdestroywindow.window));
        } else if (event.type == UnmapNotify && event.xunmap.event == host) {
            std::printf("gone 0x%lx\n", static_cast<unsigned long>(event.xunmap.window));
        }
    }
}
