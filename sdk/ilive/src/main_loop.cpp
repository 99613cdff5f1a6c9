#include "main_loop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <mutex>

namespace pelta::ilive_sdk {

namespace {

// Posting and the application's destruction are serialised: the application's destructor
// runs our post routine or destroyed handler (under the same lock), and from then on nothing
// is posted to it. Answers that come after that are dropped: nobody runs a loop for them any more.
std::mutex g_mutex;
QCoreApplication* g_app = nullptr;  // the application we have posted to
bool g_closing = false;             // its destructor has begun
bool g_exiting = false;             // the process is exiting

void onApplicationClosing() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_closing = true;
}

// Watches a (new) application for its end. Its destructor runs the post routines first, but Qt
// drops their list during static destruction, so an application destroyed then (one that
// outlives main) never runs ours; its destroyed signal always comes, on the thread that
// destroys it. Whichever comes first ends delivery to it. Called with g_mutex held.
void watchApplication(QCoreApplication* app) {
    g_app = app;
    g_closing = false;
    qAddPostRoutine(onApplicationClosing);
    QObject::connect(app, &QObject::destroyed, [app] {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_app == app) g_closing = true;
    });
}

}  // namespace

void stopMainLoopDelivery() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_exiting = true;
}

MainLoopDelivery postToMainLoop(const std::function<void()>& call) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_exiting) return MainLoopDelivery::Dropped;
    QCoreApplication* app = QCoreApplication::instance();
    if (app != g_app && app) watchApplication(app);
    if (!app) return g_app ? MainLoopDelivery::Dropped : MainLoopDelivery::NoMainLoop;
    if (g_closing) return MainLoopDelivery::Dropped;
    QMetaObject::invokeMethod(
        app, [call] { call(); }, Qt::QueuedConnection);
    return MainLoopDelivery::Posted;
}

}  // namespace pelta::ilive_sdk
