/*
 * Hosts one embedded browser view and turns its page signals into client actions: load status
 * becomes start, end or error handling, new-window requests become popup decisions, and console
 * lines go to the log. Each page gets a web channel that exposes an AppExtension object as "app",
 * the native half of the pages' app.ChangeTextInJS. The main page's address is mirrored into a
 * shared PageFrame on every urlChanged, so other threads can read it and queue scripts through
 * MainFrame. A failed load shows error.html and remembers the failed address for
 * ReloadLastFailedUrl, and a later load of that address clears it. CreateBrowser needs the shared
 * profile to exist first.
 */
#include "ClientHandler.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <mutex>

#include "ClientApp.h"
#include "ShellState.h"
#include "client/bridge/PopupRequest.h"
#include "client/bridge/WebCmd.h"
#include "client/shell/AppMessages.h"
#include "common/Log.h"
#include "common/Utils.h"
#include "platform/gui/Window.h"

namespace {

// A page of one of our browsers as a script target. Scripts are handed to the GUI thread in
// the order they come and run in the page's main frame; a page that is gone drops them. Safe to
// use from any thread: the page is only touched on the GUI thread.
class PageFrame : public bridge::ScriptFrame {
public:
    PageFrame(QWebEnginePage* page, std::string url) : m_Page(page), m_Url(std::move(url)) {}

    // The text is converted on the calling thread; only the queued lambda touches the page, on the
    // application object's (GUI) thread, and it checks the guarded pointer again at run time.
    void ExecuteJavaScript(const std::string& utf8Script) override {
        QPointer<QWebEnginePage> page = m_Page;
        QString script = QString::fromUtf8(utf8Script.data(), static_cast<int>(utf8Script.size()));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [page, script] {
                if (page) page->runJavaScript(script);
            },
            Qt::QueuedConnection);
    }
    std::string GetURL() const override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Url;
    }
    // Called from the page's urlChanged signal on the GUI thread, while GetURL may be called from
    // any thread, hence the mutex.
    void SetURL(std::string url) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Url = std::move(url);
    }

private:
    const QPointer<QWebEnginePage> m_Page;
    mutable std::mutex m_Mutex;
    std::string m_Url;
};

// The native half of the pages' app.ChangeTextInJS(text).
class AppExtension : public QObject {
    Q_OBJECT
public:
    // The page is the parent, so the extension is deleted together with the page it serves.
    explicit AppExtension(QWebEnginePage* page) : QObject(page), m_Page(page) {}

    // Handled only for exactly one string argument and only for pages that may send commands:
    // sends ChangeText(text) back to the page.
    Q_INVOKABLE bool ChangeTextInJS(const QVariantList& arguments) {
        // The origin is checked before the arguments, so a foreign page is refused and logged
        // whatever it passes.
        const std::string pageUrl = m_Page ? FromBrowserUrl(m_Page->url()) : std::string();
        if (!bridge::IsCommandPage(pageUrl, bridge::CurrentPageTrust())) {
            LogPrint(0, "[%s:%d]): ChangeTextInJS from a foreign page(%s) refused\n",
                     "ClientV8ExtensionHandler::Execute", __LINE__, pageUrl.c_str());
            return false;
        }
        // The arguments arrive as one JavaScript array, so app.ChangeTextInJS("a", 1) has size 2
        // and app.ChangeTextInJS(5) has a number, and both are rejected.
        if (arguments.size() != 1 || arguments[0].typeId() != QMetaType::QString) return false;
        const std::string text = arguments[0].toString().toStdString();
        // A short-lived frame with no address is enough here: it only queues the script, which
        // runs after this call returns.
        PageFrame(m_Page, std::string()).ExecuteJavaScript(bridge::ChangeTextScript(text));
        return true;
    }

private:
    QWebEnginePage* m_Page;
};

class BrowserPage : public QWebEnginePage {
public:
    BrowserPage(QWebEngineProfile* profile, QObject* parent, ClientHandler* handler)
        : QWebEnginePage(profile, parent), m_Handler(handler) {
        // The channel and the extension are children of the page, so both go away with it; the
        // object is registered before the channel is attached.
        auto* channel = new QWebChannel(this);
        channel->registerObject(QStringLiteral("app"), new AppExtension(this));
        setWebChannel(channel);
    }

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override {
        // The guarded pointer turns null once the handler is deleted, so console lines are then
        // only passed to the base handling.
        if (m_Handler) {
            m_Handler->OnConsoleMessage(source.toStdString(), line, message.toStdString());
        }
        // The browser's own handling too (its "js" logging category).
        QWebEnginePage::javaScriptConsoleMessage(level, message, line, source);
    }

private:
    QPointer<ClientHandler> m_Handler;
};

}  // namespace

QUrl ToBrowserUrl(const std::string& url) {
    QString text = QString::fromStdString(url);
    if (text.startsWith('/')) return QUrl::fromLocalFile(text);
    return QUrl(text);
}

// Comparisons of addresses pass both sides through this, so a local path and the address reported
// for it give the same text.
std::string FromBrowserUrl(const QUrl& url) {
    return url.toString().toStdString();
}

ClientHandler::ClientHandler() : m_CommandPrefix(bridge::kCommandPrefix) {}

ClientHandler::~ClientHandler() {
    if (m_View) delete m_View.data();
}

// Without the shared profile nothing is created and false is returned.
bool ClientHandler::CreateBrowser(QWidget* parent, const QRect& rect, const std::string& url) {
    if (!ClientApp::Profile()) return false;
    auto* view = new QWebEngineView(parent);
    // The page's parent is the view, so deleting the view also deletes the page.
    auto* page = new BrowserPage(ClientApp::Profile(), view, this);
    view->setPage(page);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->setGeometry(rect);
    m_View = view;
    m_Page = page;
    // A fresh frame for the new page is published under the lock, so MainFrame on another thread
    // gets either the old frame or the new one, never a half-set value.
    auto frame = std::make_shared<PageFrame>(page, std::string());
    {
        std::lock_guard<std::mutex> lock(m_FrameMutex);
        m_Frame = frame;
    }
    // The lambda holds its own shared reference to the frame, so the frame stays valid for this
    // signal even if m_Frame is later replaced.
    connect(page, &QWebEnginePage::urlChanged, this,
            [frame](const QUrl& url) { frame->SetURL(FromBrowserUrl(url)); });

    connect(page, &QWebEnginePage::loadingChanged, this, &ClientHandler::OnLoadingChanged);
    // The request is never accepted, so no window opens; its encoded address is all that is used.
    connect(page, &QWebEnginePage::newWindowRequested, this,
            [this, page](QWebEngineNewWindowRequest& request) {
                // Never opened: the address is the request.
                OnBeforePopup(page, request.requestedUrl().toEncoded().toStdString());
            });
    // Once the view is gone, Load and LoadUrl do nothing and GetBrowser returns null.
    connect(view, &QObject::destroyed, this, [this] { OnBeforeClose(); });

    // The browser exists from here on.
    LogPrint(0, ">>[%s:%d]\n", "ClientHandler::OnAfterCreated", __LINE__);
    // The host window is the top-level window of the parent, or the view itself when it has no
    // parent.
    m_BrowserWindow = platform::gui::HandleOf(parent ? parent->window() : view);
    LogPrint(0, "<<[%s:%d]\n", "ClientHandler::OnAfterCreated", __LINE__);

    view->show();
    Load(url);
    return true;
}

// Returns a copy of the shared reference; it is null until CreateBrowser has run.
bridge::FrameRef ClientHandler::MainFrame() const {
    std::lock_guard<std::mutex> lock(m_FrameMutex);
    return m_Frame;
}

void ClientHandler::Load(const std::string& url) {
    // Does nothing before the browser exists or after its page is gone.
    if (m_Page) m_Page->load(ToBrowserUrl(url));
}

void ClientHandler::LoadUrl(const std::string& url) {
    LogPrint(0, "->[%s:%d]url(%s)\n", PELTA_FUNC, __LINE__, url.c_str());
    // An empty address is ignored, and only logged.
    if (!url.empty() && m_Page) {
        LogPrint(0, "<-[%s:%d]Start: LoadUrl(%s)\n", PELTA_FUNC, __LINE__, url.c_str());
        Load(url);
        LogPrint(0, "<-[%s:%d]End: LoadUrl(%s)\n", PELTA_FUNC, __LINE__, url.c_str());
    }
    LogPrint(0, "<-[%s:%d]\n", PELTA_FUNC, __LINE__);
}

void ClientHandler::ReloadLastFailedUrl() {
    LogPrint(0, "->[%s:%d]\n", PELTA_FUNC, __LINE__);
    if (!m_LastFailedUrl.empty() && m_Page) {
        // The address is copied, so the logged text stays the one loaded even if m_LastFailedUrl
        // changes while the load runs.
        const std::string url = m_LastFailedUrl;
        LogPrint(0, "<-[%s:%d]Start: LoadUrl(%s)\n", PELTA_FUNC, __LINE__, url.c_str());
        Load(url);
        LogPrint(0, "<-[%s:%d]End: LoadUrl(%s)\n", PELTA_FUNC, __LINE__, url.c_str());
    }
    LogPrint(0, "<-[%s:%d]\n", PELTA_FUNC, __LINE__);
}

void ClientHandler::NotifyMoveOrResizeStarted() {
    // The embedded browser follows its widget; nothing to tell it.
}

void ClientHandler::OnBeforePopup(QWebEnginePage* sender, const std::string& targetUrl) {
    LogPrint(0, ">>[%s:%d]target_url(%s)\n", "ClientHandler::OnBeforePopup", __LINE__,
             targetUrl.c_str());
    // The main page uses the shared frame so its address is kept current; any other sender gets a
    // one-off frame holding its address at this moment.
    const std::string senderUrl = sender ? FromBrowserUrl(sender->url()) : std::string();
    bridge::FrameRef frame =
        sender == m_Page ? MainFrame() : std::make_shared<PageFrame>(sender, senderUrl);
    bridge::PopupDecision decision =
        bridge::HandlePopup(targetUrl, frame, bridge::CurrentPageTrust());
    // Only downloads are handled here: the address is stored for the main window, and the posted
    // message makes the main window open the download dialog later, outside this callback.
    if (decision.action == bridge::PopupAction::kDownload) {
        Shell().downloadUrl = decision.downloadUrl;
        platform::PostMessage(GetMainWindowHandle(), WM_CLIENT_SHOW_DOWNLOAD, 0, 0);
    }
}

void ClientHandler::OnConsoleMessage(const std::string& source, int line,
                                     const std::string& message) {
    LogPrint(0, "Console[%s:%d]%s\n", source.c_str(), line, message.c_str());
}

// Maps each loading status to one of the three load handlers.
void ClientHandler::OnLoadingChanged(const QWebEngineLoadingInfo& info) {
    const std::string url = FromBrowserUrl(info.url());
    switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            OnLoadStart(url);
            break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            OnLoadEnd(url, 200);
            break;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            // A load that a newer one replaced is no error; one stopped for itself is.
            if (m_Page && m_Page->requestedUrl() != info.url()) break;
            OnLoadError(-3, "ERR_ABORTED", url);
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
                // The server answered: the page arrived, with its status.
                OnLoadEnd(url, info.errorCode());
            } else {
                // Failures that carry no HTTP status, such as unreachable hosts, lead to the error
                // page.
                OnLoadError(info.errorCode(), info.errorString().toStdString(), url);
            }
            break;
    }
}

void ClientHandler::OnLoadStart(const std::string& url) {
    LogPrint(0, "->[%s:%d]\n", "ClientHandler::OnLoadStart", __LINE__);
    LogPrint(0, "<-[%s:%d]\n", "ClientHandler::OnLoadStart", __LINE__);
}

// When the remembered failed address loads again, with any HTTP status, it is cleared, and
// ReloadLastFailedUrl then does nothing.
void ClientHandler::OnLoadEnd(const std::string& url, int httpStatusCode) {
    LogPrint(0, "->[%s:%d] httpStatusCode(%d)\n", "ClientHandler::OnLoadEnd", __LINE__,
             httpStatusCode);
    if (url == m_LastFailedUrl) {
        LogPrint(0, "<-[%s:%d]Clear LastFailedUrl(%s)\n", "ClientHandler::OnLoadEnd", __LINE__,
                 m_LastFailedUrl.c_str());
        m_LastFailedUrl.clear();
    }
    LogPrint(0, "<-[%s:%d]Url(%s)\n", "ClientHandler::OnLoadEnd", __LINE__, url.c_str());
}

void ClientHandler::OnLoadError(int errorCode, const std::string& errorText,
                                const std::string& failedUrl) {
    LogPrint(0, "->[%s:%d]errorCode(%d), errorText(%s), failedUrl(%s)\n",
             "ClientHandler::OnLoadError", __LINE__, errorCode, errorText.c_str(),
             failedUrl.c_str());
    // Comparing the failed address with the error page's own address after the same conversion is
    // what detects, for example, a missing error.html.
    const std::string errorPage = PagePath("error.html");
    if (failedUrl == FromBrowserUrl(ToBrowserUrl(errorPage))) {
        // The error page itself failed: showing it again would loop forever.
        LogPrint(0, "<-[%s:%d]): error page failed to load\n", "ClientHandler::OnLoadError",
                 __LINE__);
        return;
    }
    m_LastFailedUrl = failedUrl;
    Load(errorPage);
    LogPrint(0, "<-[%s:%d]\n", "ClientHandler::OnLoadError", __LINE__);
}

// Clears the view and page pointers. A frame handed out earlier stays usable, but once its page is
// gone it drops its scripts.
void ClientHandler::OnBeforeClose() {
    LogPrint(0, "[%s:%d]\n", "ClientHandler::DoClose", __LINE__);
    LogPrint(0, ">>[%s:%d]\n", "ClientHandler::OnBeforeClose", __LINE__);
    m_View = nullptr;
    m_Page = nullptr;
    LogPrint(0, "<<[%s:%d]\n", "ClientHandler::OnBeforeClose", __LINE__);
}

#include "ClientHandler.moc"
