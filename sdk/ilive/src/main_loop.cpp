#include "main_loop.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace pelta::ilive_sdk {

bool postToMainLoop(const std::function<void()>& call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    return QMetaObject::invokeMethod(
        app, [call] { call(); }, Qt::QueuedConnection);
}

}  // namespace pelta::ilive_sdk
