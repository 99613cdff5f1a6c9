/*
 * Implements the shared test helpers: bounded waits that keep the Qt event loop running, an owner
 * window that records each platform message it receives, a grab of what the screen shows of a
 * window, and a per-channel colour comparison.
 */
#include "support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdlib>

#include "client/shell/DrawnWindow.h"
#include "platform/gui/Window.h"

bool SpinUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // The condition is checked before the clock, so one already true costs no event
        // processing.
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The short sleep keeps the wait from spinning the processor between event batches.
        QThread::msleep(2);
    }
    return true;
}

void Spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
}

OwnerWindow::OwnerWindow() : m_Widget(std::make_unique<QWidget>()) {
    m_Widget->setWindowTitle(QStringLiteral("owner"));
    m_Widget->setGeometry(0, 0, 320, 200);
    m_Handle = platform::gui::RegisterWindow(m_Widget.get(), this);
    m_Widget->show();
}

OwnerWindow::~OwnerWindow() {
    platform::gui::UnregisterWindow(m_Handle);
}

std::intptr_t OwnerWindow::OnMessage(platform::Message& m) {
    Note note{m.id, m.wParam, nullptr, 0};
    // Only messages carrying a DrawnWindow* payload fill these fields; the handle is read now
    // because a closed window's Handle() later returns 0.
    if (auto* p = m.As<platform::RecordPayload<DrawnWindow*>>()) {
        note.closed = p->value;
        note.handleAtClose = p->value ? p->value->Handle() : 0;
    }
    notes.push_back(note);
    return 0;
}

// Both id and wParam must match, for example WM_CLIENT_WINDOW_CLOSED with wParam 0.
int OwnerWindow::Count(std::uint32_t id, std::intptr_t wParam) const {
    int n = 0;
    for (const Note& note : notes)
        if (note.id == id && note.wParam == wParam) ++n;
    return n;
}

QImage ScreenImage(QWidget* window) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // RGB32 gives every grab the same pixel format, so pixel() reads compare alike.
    return screen->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Alpha is ignored; a tolerance of 0 demands exact RGB equality.
bool Near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}
