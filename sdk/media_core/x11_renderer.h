// Draws frames into X11 windows named by their native id, from any thread, over a Display
// connection of our own. A window that does not exist (or stops existing) is refused with a
// false result; X errors are caught and never end the process.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "frame.h"

namespace pelta::media {

using WindowId = unsigned long;

// A picture placed into part of a window.
struct Placement {
    int x = 0, y = 0, width = -1, height = -1;  // width/height -1: the whole window
    FitMode mode = FitMode::Fit;
    bool mirror = false;
};

class X11Renderer {
public:
    static X11Renderer& instance();

    // True when a display could be opened and `window` exists on it.
    bool windowExists(WindowId window);
    // Size of the window; false when it does not exist.
    bool windowSize(WindowId window, int& width, int& height);
    // Draws the frame at the placement; false when there is no display or no such window.
    bool draw(WindowId window, const I420Frame& frame, const Placement& placement);
    // Paints the window (or part of it, width -1 meaning all) black.
    bool clear(WindowId window, const Placement& placement = Placement());
    // The process is exiting: every later call refuses without touching Xlib.
    void stopForExit();

private:
    X11Renderer() = default;
    bool ensureDisplay();
    bool put(WindowId window, const I420Frame* frame, const Placement& placement);

    std::mutex m_mutex;
    void* m_display = nullptr;
    bool m_threadsInitialised = false;
    bool m_exiting = false;
    int64_t m_nextOpenAttemptMs = 0;
    std::vector<uint32_t> m_pixels;
};

}  // namespace pelta::media
