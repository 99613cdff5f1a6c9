// Shared pieces of the toolkit tests: an owner window that notes what it is told, and bounded
// waiting on the event loop.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Messages.h"

class DrawnWindow;

// Runs the event loop until `done` or `ms` milliseconds passed; false on time-out.
bool SpinUntil(const std::function<bool()>& done, int ms = 5000);
// Runs the event loop for `ms` milliseconds.
void Spin(int ms);

// A registered top-level window standing in for the main window.
class OwnerWindow : public platform::MessageHandler {
public:
    struct Note {
        std::uint32_t id;
        std::intptr_t wParam;
        DrawnWindow* closed;                   // WM_CLIENT_WINDOW_CLOSED: the object
        platform::WindowHandle handleAtClose;  // and its handle while the owner was told
    };

    OwnerWindow();
    ~OwnerWindow() override;

    QWidget* widget() { return m_Widget.get(); }
    platform::WindowHandle handle() const { return m_Handle; }
    std::intptr_t OnMessage(platform::Message& m) override;

    std::vector<Note> notes;
    int Count(std::uint32_t id, std::intptr_t wParam) const;

private:
    std::unique_ptr<QWidget> m_Widget;
    platform::WindowHandle m_Handle = 0;
};

// What the X server shows of a window (not Qt's own rendering of it).
QImage ScreenImage(QWidget* window);

// True when every channel differs by at most `tolerance`.
bool Near(QRgb a, QRgb b, int tolerance = 0);
