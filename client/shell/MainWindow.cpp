#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWebEngineView>

#include "ClientHandler.h"
#include "Hwnd2Client.h"
#include "ShellState.h"
#include "client/shell/AppMessages.h"
#include "common/Log.h"
#include "common/Utils.h"
#include "platform/gui/Window.h"

MainWindow::MainWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
    setWindowTitle(QStringLiteral("Pelta Client"));
    setAttribute(Qt::WA_NativeWindow);
}

MainWindow::~MainWindow() {
    if (m_Handle) platform::gui::UnregisterWindow(m_Handle);
}

bool MainWindow::Create() {
    QRect screen(0, 0, 1024, 768);
    if (QScreen* primary = QGuiApplication::primaryScreen()) screen = primary->availableGeometry();
    setGeometry(0, 0, screen.width() - 4, screen.height() - 4);
    m_Handle = platform::gui::RegisterWindow(this, this);
    if (!m_Handle) return false;
    platform::gui::SetWindowClass(this, "PeltaClient");
    SetMainWindowHandle(m_Handle);
    return true;
}

QRect MainWindow::BrowserRect() const {
    return QRect(0, kTitleStripHeight, width(), std::max(0, height() - kTitleStripHeight));
}

void MainWindow::Layout() {
    if (auto& h = Shell().mainHandler; h && h->GetBrowser())
        h->GetBrowser()->setGeometry(BrowserRect());
}

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), kTitleStripHeight), QColor(64, 76, 76));
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    p.setPen(Qt::white);
    const QString text = QString::fromStdString(m_LeftTitle) + QStringLiteral("      ") +
                         QString::fromStdString(m_Title);
    p.drawText(QRect(30, 0, 370, kTitleStripHeight),
               Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    Layout();
    if (auto& h = Shell().mainHandler) h->NotifyMoveOrResizeStarted();
}

void MainWindow::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    if (auto& h = Shell().mainHandler) h->NotifyMoveOrResizeStarted();
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // The window ends through WM_DESTROY, which ends the message loop.
    e->ignore();
    platform::PostMessage(m_Handle, platform::WM_DESTROY);
}

void MainWindow::OnDestroy() {
    if (m_Destroyed) return;
    m_Destroyed = true;
    KillOtherInstances("CalyxCapture");
    QApplication::exit(0);
}

void MainWindow::OpenPageWindow(const std::string& url, int width, int height,
                                const std::string& title) {
    CHwnd2Client::BrowserUrlOnAWindow(url, this, width, height, title);
}

void MainWindow::App_OnLoadTestPage() {
    LogPrint(0, "[%s:%d]\n", "App_OnLoadTestPage", __LINE__);
    if (m_DeviceTestWindow && m_DeviceTestWindow->isVisible()) {
        m_DeviceTestWindow->raise();
        m_DeviceTestWindow->activateWindow();
        return;
    }
    if (m_DeviceTestWindow) m_DeviceTestWindow->close();
    auto result = CHwnd2Client::BrowserUrlOnAWindow(PagePath("devicedetection.html"), this, 800,
                                                    540, "设备检测");
    m_DeviceTestWindow = result.window;
    if (m_DeviceTestWindow) {
        QObject::connect(m_DeviceTestWindow, &QObject::destroyed, this,
                         [this, w = m_DeviceTestWindow] {
                             if (m_DeviceTestWindow == w) m_DeviceTestWindow = nullptr;
                         });
    }
    Shell().deviceTestHandler = result.handler;
}

std::intptr_t MainWindow::OnMessage(platform::Message& m) {
    switch (m.id) {
        case platform::WM_DESTROY:
            OnDestroy();
            return 0;
        case WM_CLIENT_SET_TITLE:
            if (const std::string* text = m.Text()) {
                m_Title = *text;
                update(80, 0, std::max(0, width() - 360), kTitleStripHeight);
            }
            return 0;
        case WM_CLIENT_SET_LEFT_TITLE:
            if (const std::string* text = m.Text()) {
                m_LeftTitle = *text;
                update(0, 0, width() / 3, kTitleStripHeight);
            }
            return 0;
        case WM_CLIENT_RELOAD_URL:
            if (auto& h = Shell().mainHandler) h->ReloadLastFailedUrl();
            return 0;
        case WM_CLIENT_LOAD_MAIN_PAGE:
            if (auto& h = Shell().mainHandler) h->LoadUrl(PagePath("main.html"));
            return 0;
        case WM_CLIENT_OPEN_TEST_PAGE:
            App_OnLoadTestPage();
            return 0;
        case WM_CLIENT_PAGE_WINDOW:
            if (auto* request = m.As<platform::RecordPayload<PageWindowRequest>>()) {
                const PageWindowRequest& r = request->value;
                OpenPageWindow(r.url, r.width, r.height, r.title);
            }
            return 0;
        case WM_CLIENT_CHILD_MOVED: {
            auto it = Shell().clientMap.find(static_cast<platform::WindowHandle>(m.wParam));
            if (it != Shell().clientMap.end() && it->second)
                it->second->NotifyMoveOrResizeStarted();
            return 0;
        }
        case WM_CLIENT_SHOW_DOWNLOAD:
            LogPrint(0, "[%s:%d]download(%s)\n", "App_OnShowDownload", __LINE__,
                     Shell().downloadUrl.c_str());
            return 0;
        default:
            // Payloads of messages nobody handles are freed with the message.
            return 0;
    }
}
