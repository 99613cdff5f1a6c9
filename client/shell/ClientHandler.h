// One embedded browser and what the client does with its callbacks: popups (page commands and
// document downloads), load errors and the error page, console lines, no context menus.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>
#include <mutex>
#include <string>

#include "client/bridge/ScriptBridge.h"
#include "platform/Messages.h"

class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;
class QWidget;
class QUrl;

class ClientHandler : public QObject, public std::enable_shared_from_this<ClientHandler> {
    Q_OBJECT
public:
    ClientHandler();
    ~ClientHandler() override;

    // Creates the browser as a child of `parent` at `rect` and starts loading `url` (a local
    // path or an absolute address). False when the browser could not be made.
    bool CreateBrowser(QWidget* parent, const QRect& rect, const std::string& url);

    void LoadUrl(const std::string& url);
    void ReloadLastFailedUrl();

    // The browser's view (null before creation and after it closed).
    QWebEngineView* GetBrowser() const { return m_View; }
    // Native window of the browser's host.
    platform::WindowHandle BrowserWindow() const { return m_BrowserWindow; }
    // The browser's main frame as a script target (null before the browser exists). Any thread.
    bridge::FrameRef MainFrame() const;

    const std::string& LastFailedUrl() const { return m_LastFailedUrl; }

    // Told when the window around the browser starts moving or resizing.
    void NotifyMoveOrResizeStarted();

    // Browser callbacks (public so that the page object can forward them).
    void OnBeforePopup(QWebEnginePage* sender, const std::string& targetUrl);
    void OnConsoleMessage(const std::string& source, int line, const std::string& message);

private:
    void OnLoadingChanged(const QWebEngineLoadingInfo& info);
    void OnLoadStart(const std::string& url);
    void OnLoadEnd(const std::string& url, int httpStatusCode);
    void OnLoadError(int errorCode, const std::string& errorText, const std::string& failedUrl);
    void OnBeforeClose();
    void Load(const std::string& url);

    std::string m_LastFailedUrl;
    const std::string m_CommandPrefix;
    QPointer<QWebEngineView> m_View;
    QPointer<QWebEnginePage> m_Page;
    platform::WindowHandle m_BrowserWindow = 0;
    mutable std::mutex m_FrameMutex;
    bridge::FrameRef m_Frame;
};

// A page address as the browser wants it: local paths become file addresses.
QUrl ToBrowserUrl(const std::string& url);
// The address text the client logs and compares (file addresses as "file:///...").
std::string FromBrowserUrl(const QUrl& url);
