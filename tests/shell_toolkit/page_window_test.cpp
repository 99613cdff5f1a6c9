#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWebEngineView>

#include "client/shell/AppMessages.h"
#include "client/shell/ClientApp.h"
#include "client/shell/ClientHandler.h"
#include "client/shell/DrawnWindow.h"
#include "client/shell/Hwnd2Client.h"
#include "client/shell/ShellState.h"
#include "platform/gui/X11.h"
#include "support.h"

TEST(PageWindow, OpensThePageInADrawnWindowBelowTheCaptionAndFollowsResizes) {
    ClientApp::Initialize(std::string());
    OwnerWindow owner;
    const std::string page = std::string(PELTA_PAGES_DIR) + "/setting.html";
    CHwnd2Client::Result r =
        CHwnd2Client::BrowserUrlOnAWindow(page, owner.widget(), 500, 570, "设置");
    ASSERT_NE(r.window, nullptr);
    ASSERT_NE(r.handler, nullptr);
    DrawnWindow* win = r.window;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
    Spin(100);
    // The handle is the window's native window, which others find by class and title, even
    // though the browser made Qt create that native window anew.
    EXPECT_EQ(win->Handle(), static_cast<platform::WindowHandle>(win->winId()));
    EXPECT_EQ(platform::x11::FindWindow("CWINDOW", "设置"), win->Handle());

    // Centred on the primary screen, owned by the owner, with the standard look.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(win->geometry(),
              QRect((screen.width() - 500) / 2, (screen.height() - 570) / 2, 500, 570));
    EXPECT_EQ(win->parentWidget(), owner.widget());
    EXPECT_EQ(win->windowTitle(), QStringLiteral("设置"));
    EXPECT_EQ(win->CaptionColour(), 0xFFFC846Eu);
    EXPECT_EQ(win->BackgroundColour(), 0xFFF4F4F4u);
    EXPECT_EQ(win->ShadowColour(), 0xFF404040u);
    EXPECT_EQ(win->BoxStyle(), DrawnWindow::kNoBoxes);

    // The browser fills the client area, 48 pixels below the top, and follows the window.
    QWebEngineView* view = r.handler->GetBrowser();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->window(), win);
    ASSERT_TRUE(SpinUntil([&] {
        return view->mapTo(win, QPoint(0, 0)) == QPoint(0, 48) && view->size() == QSize(500, 522);
    }));
    win->resize(640, 480);
    EXPECT_TRUE(SpinUntil([&] { return view->size() == QSize(640, 432); }))
        << view->width() << "x" << view->height();

    // In the client map under the window's handle, and the owner hears of moves.
    const platform::WindowHandle handle = win->Handle();
    auto it = Shell().clientMap.find(handle);
    ASSERT_NE(it, Shell().clientMap.end());
    EXPECT_EQ(it->second, r.handler);
    owner.notes.clear();
    win->move(40, 50);
    EXPECT_TRUE(SpinUntil([&] { return owner.Count(WM_CLIENT_CHILD_MOVED, handle) >= 1; }));

    // Closing: the owner is told, the browser and the map entry go, the object stays.
    win->close();
    EXPECT_EQ(owner.Count(WM_CLIENT_WINDOW_CLOSED, 0), 1);
    EXPECT_EQ(Shell().clientMap.count(handle), 0u);
    EXPECT_TRUE(SpinUntil([&] { return r.handler->GetBrowser() == nullptr; }));
    EXPECT_EQ(win->Handle(), 0u);
    delete win;
}
