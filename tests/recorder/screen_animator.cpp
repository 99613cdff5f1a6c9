// Keeps the X screen changing for recording tests and the benchmark: a full-screen window
// with a colour wash, moving bars and a running block pattern, redrawn N times a second.
//   screen_animator [--fps N]      (runs until killed)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    int fps = 25;
    // Reads --fps N and ignores other arguments; a value below 1 becomes 1, which keeps the frame
    // period below from dividing by zero.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--fps") == 0 && i + 1 < argc) fps = std::atoi(argv[++i]);
    if (fps < 1) fps = 1;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "screen_animator: no display\n");
        return 1;
    }
    int screen = DefaultScreen(display);
    int width = DisplayWidth(display, screen);
    int height = DisplayHeight(display, screen);
    XSetWindowAttributes attributes{};
    // Override-redirect keeps a window manager from moving or decorating the window, so it covers
    // the whole screen.
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, screen);
    Window window =
        XCreateWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XStoreName(display, window, "screen_animator");
    XMapRaised(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    std::printf("animating %dx%d at %d fps\n", width, height, fps);
    std::fflush(stdout);

    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (unsigned long frame = 0;; ++frame) {
        // Each channel advances by its own step per frame, modulo 256: red by 3, green by 5, blue
        // by 7; frame 0 gives 0x0050A0.
        unsigned long wash = ((frame * 3) & 0xFF) << 16 | ((frame * 5 + 80) & 0xFF) << 8 |
                             ((frame * 7 + 160) & 0xFF);
        XSetForeground(display, gc, wash);
        XFillRectangle(display, window, gc, 0, 0, width, height);
        for (int bar = 0; bar < 8; ++bar) {
            XSetForeground(display, gc, 0x101010UL * (bar * 2 + 1) ^ (frame * 0x030507UL));
            // Bars slide right at different speeds and wrap around the screen width.
            int x = static_cast<int>((frame * (bar + 3) * 7 + bar * width / 8) % width);
            XFillRectangle(display, window, gc, x, bar * height / 8, width / 10, height / 16);
        }
        const int block = 16;
        // Blocks cover a quarter of the height, starting at the middle: for 600 pixels that is 9
        // rows of 16 from y 300.
        int cols = width / block, rows = height / 4 / block;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                unsigned long seed = (frame + 1) * 2654435761UL ^ (r * 131 + c) * 40503UL;
                // About half the blocks are skipped each frame, chosen by one bit of a hash of the
                // frame and the block.
                if ((seed >> 7) & 1) continue;
                XSetForeground(display, gc, seed & 0xFFFFFF);
                XFillRectangle(display, window, gc, c * block, height / 2 + r * block, block,
                               block);
            }
        XFlush(display);
        // Deadlines are absolute and advance by one frame period, 83333333 ns at 12 fps, so slow
        // frames do not make the rate drift.
        next.tv_nsec += 1000000000L / fps;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}
