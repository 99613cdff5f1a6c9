// PeltaClient: start-up in a fixed order, the message loop, and teardown in a fixed order.
#include <curl/curl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWebEngineView>

#include "client/bridge/ScriptBridge.h"
#include "client/bridge/WebCmd.h"
#include "client/liveroom/LiveClient.h"
#include "client/shell/ClientApp.h"
#include "client/shell/ClientHandler.h"
#include "client/shell/MainWindow.h"
#include "client/shell/NetworkMonitor.h"
#include "client/shell/ShellState.h"
#include "common/Log.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "platform/System.h"
#include "platform/gui/Window.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminateSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the client the orderly way: through the main window's destruction,
// like its close button, so that teardown runs and the log ends with "Application quit".
void RouteTerminateSignals(MainWindow* mainWindow) {
    if (pipe(g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, mainWindow);
    QObject::connect(notifier, &QSocketNotifier::activated, mainWindow, [mainWindow] {
        char byte;
        [[maybe_unused]] ssize_t n = read(g_signalPipe[0], &byte, 1);
        platform::PostMessage(mainWindow->Handle(), platform::WM_DESTROY);
    });
    struct sigaction sa {};
    sa.sa_handler = OnTerminateSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // Which program is the client, for the updater.
    WriteExecuteName();

    // A new client replaces any copy that is already running.
    KillOtherInstances(GetModuleFileName());

    ClientApp::PrepareProcess();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    platform::gui::Install();

    MY::CWebCmd::RegisterCommands();

    LogInit("");
    LogPrint(0, "->[%s:%d]log inited\n", "WinMain", __LINE__);

    curl_global_init(CURL_GLOBAL_ALL);

    auto* mainWindow = new MainWindow();
    if (!mainWindow->Create()) {
        LogPrint(2, "[%s:%d] Application quit because of RegisterWindow failed\n", "WinMain",
                 __LINE__);
        delete mainWindow;
        return 0;
    }
    LogPrint(0, "->[%s:%d]Create main window\n", "WinMain", __LINE__);
    mainWindow->show();
    RouteTerminateSignals(mainWindow);

    // Without a Documents folder (no $HOME) there is no cookie folder: nothing is made at the
    // root of the file system, and the profile keeps its cookies in memory.
    const std::string cookieFolder = ClientApp::CookieFolder();
    if (!cookieFolder.empty()) CreateFullFolder(cookieFolder);
    LogPrint(0, "->[%s:%d]CreateFullFolder\n", "WinMain", __LINE__);
    ClientApp::Initialize(cookieFolder);

    auto mainHandler = std::make_shared<ClientHandler>();
    Shell().mainHandler = mainHandler;
    bridge::SetMainFrameProvider([] {
        auto& h = Shell().mainHandler;
        return h ? h->MainFrame() : nullptr;
    });
    const std::string url = GetModuleFolder() + "/pages/main.html";
    if (mainHandler->CreateBrowser(mainWindow, mainWindow->BrowserRect(), url)) {
        LogPrint(0, "[%s:%d](: CreateBrowser(%s) is succ\n", "WinMain", __LINE__, url.c_str());
    } else {
        LogPrint(0, "[%s:%d]): CreateBrowser(%s) is failed!\n", "WinMain", __LINE__, url.c_str());
    }

    CreateCheckNetworkThread(mainWindow->Handle());
    LogPrint(0, "->[%s:%d]CreateCheckNetworkThread\n", "WinMain", __LINE__);

    app.exec();

    Shell().quitting = true;
    mainWindow->hide();
    // The live room goes first, while the windows it draws into still exist.
    if (gpLiveClient) {
        DestroyLiveClient();
    }
    // Browsers before the profile they belong to.
    bridge::SetMainFrameProvider(nullptr);
    Shell().clientMap.clear();
    Shell().deviceTestHandler.reset();
    Shell().mainHandler.reset();
    mainHandler.reset();
    delete mainWindow;
    ClientApp::Shutdown();
    StopNetworkMonitor();
    curl_global_cleanup();
    LogPrint(0, "[%s:%d] Application quit\n", "WinMain", __LINE__);
    return 0;
}
