#include "Hwnd2Client.h"

#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QWebEngineView>
#include <QWidget>

#include "ClientHandler.h"
#include "ShellState.h"
#include "common/Log.h"
#include "platform/gui/Window.h"

namespace {

// A top-level window whose browser always fills it.
class PageWindow : public QWidget {
public:
    PageWindow(QWidget* owner) : QWidget(owner, Qt::Window) { setAttribute(Qt::WA_DeleteOnClose); }
    std::weak_ptr<ClientHandler> handler;

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        if (auto h = handler.lock(); h && h->GetBrowser()) h->GetBrowser()->setGeometry(rect());
    }
};

}  // namespace

CHwnd2Client::Result CHwnd2Client::BrowserUrlOnAWindow(const std::string& url, QWidget* parent,
                                                       int width, int height,
                                                       const std::string& title) {
    LogPrint(0, ">>[%s:%d]\n", "CHwnd2Client::BrowserUrlOnAWindow", __LINE__);
    Result result;
    QRect screen(0, 0, 1024, 768);
    if (QScreen* primary = QGuiApplication::primaryScreen()) screen = primary->geometry();
    const int x = (screen.width() - width) / 2;
    const int y = (screen.height() - height) / 2;

    auto* window = new PageWindow(parent);
    window->setWindowTitle(QString::fromStdString(title));
    window->setGeometry(x, y, width, height);
    const platform::WindowHandle handle = platform::gui::HandleOf(window);

    auto handler = std::make_shared<ClientHandler>();
    if (!handler->CreateBrowser(window, QRect(0, 0, width, height), url)) {
        delete window;
        LogPrint(0, "[%s:%d]): CreateBrowser(%s) is failed!\n", "CHwnd2Client::BrowserUrlOnAWindow",
                 __LINE__, url.c_str());
        LogPrint(0, "<<[%s:%d]\n", "CHwnd2Client::BrowserUrlOnAWindow", __LINE__);
        return result;
    }
    window->handler = handler;
    window->show();

    auto inserted = Shell().clientMap.emplace(handle, handler);
    if (!inserted.second) {
        LogPrint(0, "[%s:%d]): InsertClient is failed!\n", "CHwnd2Client::BrowserUrlOnAWindow",
                 __LINE__);
    }
    ClientHandler* raw = handler.get();
    QObject::connect(window, &QObject::destroyed, [handle, raw] {
        auto it = Shell().clientMap.find(handle);
        if (it != Shell().clientMap.end() && it->second.get() == raw) Shell().clientMap.erase(it);
    });
    result.handler = handler;
    result.window = window;
    LogPrint(0, "<<[%s:%d]\n", "CHwnd2Client::BrowserUrlOnAWindow", __LINE__);
    return result;
}
