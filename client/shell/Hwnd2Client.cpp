/*
 * Opens a URL in a new drawn window of its own, sized to fit the primary screen's available area
 * and centred on the screen. The browser's handler is entered into the shell's client map under
 * the window handle. Two signal connections keep that entry keyed to the window's current handle
 * and remove it when the window is destroyed. The Result's window pointer is set once Create
 * succeeds, even if the browser then fails. Its handler is set only when every step succeeded.
 */
#include "Hwnd2Client.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWidget>
#include <algorithm>

#include "ClientHandler.h"
#include "DrawnWindow.h"
#include "ShellState.h"
#include "common/Log.h"

CHwnd2Client::Result CHwnd2Client::BrowserUrlOnAWindow(const std::string& url, QWidget* parent,
                                                       int width, int height,
                                                       const std::string& title) {
    LogPrint(0, ">>[%s:%d]\n", "CHwnd2Client::BrowserUrlOnAWindow", __LINE__);
    Result result;
    // Without a primary screen both rectangles stay at 1024x768, so the clamping and centring
    // below still have numbers to work with.
    QRect screen(0, 0, 1024, 768);
    QRect available = screen;
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        screen = primary->geometry();
        available = primary->availableGeometry();
    }
    // A page may ask for any size; a window larger than the screen only costs memory (a huge
    // one froze the client while its surfaces were made).
    if (width > available.width() || height > available.height()) {
        // Only the dimension that overflows shrinks: a request for 2000x600 on a 1920x1040
        // available area becomes 1920x600.
        const int limitedWidth = std::min(width, available.width());
        const int limitedHeight = std::min(height, available.height());
        LogPrint(0, "[%s:%d]size(%d, %d) limited to (%d, %d)\n",
                 "CHwnd2Client::BrowserUrlOnAWindow", __LINE__, width, height, limitedWidth,
                 limitedHeight);
        width = limitedWidth;
        height = limitedHeight;
    }
    // Centring uses the full screen geometry, not the available one: an 800x540 window on a
    // 1920x1080 screen goes to x 560, y 270.
    const int x = (screen.width() - width) / 2;
    const int y = (screen.height() - height) / 2;

    auto* window = new DrawnWindow(0xFFF4F4F4, 0xFFFC846E, 0xFF404040, true);
    // When Create fails, the object is deleted directly and the untouched Result goes back with
    // both members null.
    if (!window->Create(parent, title, QSize(width, height), QPoint(x, y))) {
        delete window;
        LogPrint(0, "[%s:%d]): CreateWindow(%s) is failed!\n", "CHwnd2Client::BrowserUrlOnAWindow",
                 __LINE__, title.c_str());
        LogPrint(0, "<<[%s:%d]\n", "CHwnd2Client::BrowserUrlOnAWindow", __LINE__);
        return result;
    }
    result.window = window;

    // The browser fills the client area below the caption and follows its size.
    QWidget* area = window->ClientArea();
    // A vertical layout the client area already has is reused; otherwise a new one with no margins
    // or spacing lets the browser cover the whole area.
    auto* layout = qobject_cast<QVBoxLayout*>(area->layout());
    if (!layout) {
        layout = new QVBoxLayout(area);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    // The handler is shared between the client map and the returned Result; the lambdas below
    // capture only a raw pointer to compare with, so they never keep it alive.
    auto handler = std::make_shared<ClientHandler>();
    // The browser starts at the client rectangle's size; the layout then keeps it matched to the
    // area. On failure the window is torn down through Destroy, and the Result keeps the window
    // pointer but no handler.
    if (!handler->CreateBrowser(area, QRect(QPoint(0, 0), window->ClientRect().size()), url)) {
        window->Destroy();
        LogPrint(0, "[%s:%d]): CreateBrowser(%s) is failed!\n", "CHwnd2Client::BrowserUrlOnAWindow",
                 __LINE__, url.c_str());
        LogPrint(0, "<<[%s:%d]\n", "CHwnd2Client::BrowserUrlOnAWindow", __LINE__);
        return result;
    }
    layout->addWidget(handler->GetBrowser());
    window->show();
    window->update();

    // emplace never overwrites: if a client already sits under this handle, the new handler is not
    // entered and only a log line notes it, but the window still opens.
    auto inserted = Shell().clientMap.emplace(window->Handle(), handler);
    if (!inserted.second) {
        LogPrint(0, "[%s:%d]): InsertClient is failed!\n", "CHwnd2Client::BrowserUrlOnAWindow",
                 __LINE__);
    }
    // The entry follows the window's handle and goes with the window, so that a later window
    // with the same handle gets its own.
    ClientHandler* raw = handler.get();
    // Both connections use the window as their context, so they end with it. The raw-pointer check
    // lets each lambda touch only the entry made here; an entry under the same handle that belongs
    // to another handler is left alone.
    QObject::connect(window, &DrawnWindow::HandleChanged, window,
                     [raw](quintptr old, quintptr now) {
                         auto& map = Shell().clientMap;
                         auto it = map.find(static_cast<platform::WindowHandle>(old));
                         if (it == map.end() || it->second.get() != raw) return;
                         // The shared pointer is copied before the erase so the handler survives
                         // the move from the old key to the new one.
                         std::shared_ptr<ClientHandler> moved = it->second;
                         map.erase(it);
                         map.emplace(static_cast<platform::WindowHandle>(now), std::move(moved));
                     });
    QObject::connect(window, &DrawnWindow::WindowDestroyed, window, [raw](quintptr gone) {
        auto it = Shell().clientMap.find(static_cast<platform::WindowHandle>(gone));
        if (it != Shell().clientMap.end() && it->second.get() == raw) Shell().clientMap.erase(it);
    });
    result.handler = handler;
    LogPrint(0, "<<[%s:%d]\n", "CHwnd2Client::BrowserUrlOnAWindow", __LINE__);
    return result;
}
