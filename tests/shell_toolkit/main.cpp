/*
 * Runs every Google Test case of the toolkit inside one configured QApplication.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "client/shell/ClientApp.h"
#include "platform/Dialogs.h"
#include "platform/gui/Window.h"

int main(int argc, char** argv) {
    ClientApp::PrepareProcess();
    // Qt honours this attribute only when it is set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    platform::gui::Install();
    platform::SetUnattended(true);  // no test waits on a dialog
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
