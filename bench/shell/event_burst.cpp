// A burst of 1000 events from native code into a page through the shell runner, sent from a
// worker thread as the live room does: time until the page has them all, and whether they came
// complete and in order. Run under a display (xvfb-run -a).
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/bridge/ScriptBridge.h"
#include "client/shell/ClientApp.h"
#include "client/shell/ClientHandler.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    constexpr int kEvents = 1000;
    char tmpl[] = "/tmp/pelta-burst-XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    fs::copy_file(fs::path(PELTA_REAL_PAGES) / "pelta.js", dir / "pelta.js");
    // The page counts Burst events and compares each value with the count so far; after the 1000th
    // it sets the title to 'done ordered', or to 'done disordered' if any value was out of place.
    std::ofstream(dir / "burst.html")
        << R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="pelta.js"></script></head><body><script>
var expected = 0, inOrder = true;
onClientMessage('Burst', function (v) {
    if (String(expected) !== v) inOrder = false;
    expected++;
    if (expected === )"
        << kEvents << R"() document.title = 'done ' + (inOrder ? 'ordered' : 'disordered');
});
document.title = 'ready';
</script></body></html>)";

    ClientApp::PrepareProcess();
    // This attribute must be set before the QApplication below is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ClientApp::Initialize("");
    QWidget window;
    window.resize(400, 300);
    window.show();
    auto handler = std::make_shared<ClientHandler>();
    handler->CreateBrowser(&window, QRect(0, 0, 400, 300), (dir / "burst.html").string());
    // The worker thread's scripts reach this page through the provider; the lambda holds its own
    // reference to the handler.
    bridge::SetMainFrameProvider([handler] { return handler->MainFrame(); });

    QWebEnginePage* page = handler->GetBrowser()->page();
    QEventLoop loop;
    QString title;
    // Each title change is stored and ends the current loop.exec(), so the while conditions below
    // see the new title.
    QObject::connect(page, &QWebEnginePage::titleChanged, [&](const QString& t) {
        title = t;
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    while (title != "ready") {
        loop.exec();
        // An empty title means the loop was ended by the timer before the page loaded, so the run
        // fails.
        if (title.isEmpty()) return 1;
    }

    const auto t0 = std::chrono::steady_clock::now();
    // The events are sent from a thread other than the GUI thread, each carrying its index as a
    // string.
    std::thread sender([] {
        for (int i = 0; i < kEvents; ++i) {
            bridge::RunScriptInMainFrame(bridge::EventScript("Burst", std::to_string(i)));
        }
    });
    while (!title.startsWith("done")) {
        loop.exec();
        // The 60 s limit is checked only when a title change or the timer ends loop.exec().
        if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(60)) break;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    sender.join();
    std::printf("burst of %d events: %s in %.1f ms\n", kEvents,
                title.startsWith("done") ? title.toStdString().c_str() : "INCOMPLETE", ms);
    // Clearing the provider releases its copy of the handler before the handler itself is dropped.
    bridge::SetMainFrameProvider(nullptr);
    handler.reset();
    ClientApp::Shutdown();
    fs::remove_all(dir);
    return title == "done ordered" ? 0 : 1;
}
