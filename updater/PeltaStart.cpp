// PeltaStart: ends running copies of the client, asks the update service for a newer client,
// downloads and starts its installer with a progress dialog, or else starts the client.
#include <curl/curl.h>

#include <QApplication>

#include "common/Log.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "platform/System.h"
#include "platform/gui/Window.h"
#include "updater/UpdateDialog.h"
#include "updater/core/UpdateCheck.h"
#include "updater/core/UpdateController.h"
#include "updater/core/UpdaterSettings.h"

// Runs the updater once from start to end: it checks the configured executable name, prepares the
// update folder and asks the update service about the client's version. Only when a newer client
// is offered does it create the Qt application and run the progress dialog, whose controller
// downloads and starts the installer on a worker thread. The dialog's result and the controller's
// launch flag then decide whether the client is started. The process returns 0 on every path.
int main(int argc, char** argv) {
    LogInit("");
    LogPrint(0, "[%s:%d]Client path(%s)!\n", "WinMain", __LINE__, platform::ProgramPath().c_str());

    const std::string configuredName = ReadExecuteInfo(settings::kExecuteName);
    // A refused name becomes empty text, so nothing is killed or started under a name holding a
    // path or naming the updater itself.
    const std::string executeName = updater::SafeExecuteName(configuredName, GetModuleFileName());
    if (executeName != configuredName) {
        LogPrint(0, "[%s:%d]): ExecuteName(%s) refused\n", "WinMain", __LINE__,
                 configuredName.c_str());
    }
    const std::string programFolder = GetModuleFolder();
    const std::string updateFolder = updater::UpdateFolderPath();

    KillOtherInstances(executeName);
    CreateFolderPath(updateFolder);

    const updater::UpdaterBounds bounds = updater::ReadUpdaterBounds();
    // With no usable name the version is read from an empty path instead of from the program
    // folder.
    const std::string currentVersion = GetModuleFileVersion(
        executeName.empty() ? std::string() : programFolder + "/" + executeName);

    int result = 0;
    bool launch = true;
    updater::UpdateOffer offer;
    // Any return other than 1 (no update, failed request, refused answer) leaves result 0 and
    // launch true, so the client is started below.
    if (updater::CheckVersion(ReadDeploySettings().updateService, executeName, currentVersion,
                              bounds.queryTimeout, offer) == 1) {
        LogPrint(0, "[%s:%d]new version!\n", "WinMain", __LINE__);
        // The Qt application exists only on this path, so the no-update path never opens a window.
        QApplication app(argc, argv);
        platform::gui::Install();

        updater::UpdateSession session;
        session.offer = offer;
        session.updateFolder = updateFolder;
        session.versionFile = VersionFilePath();
        session.connectTimeout = bounds.connectTimeout;
        session.stallTime = bounds.stallTime;

        UpdateDialog dialog;
        updater::UpdateController controller(dialog, session);
        const platform::WindowHandle window = platform::gui::RegisterWindow(&dialog, &controller);
        // Must come before StartDownload: the worker copies the window handle when it starts and
        // posts every message to it.
        controller.Attach(window);
        controller.StartDownload();
        result = dialog.exec();
        // Cancels and joins the worker before the window is unregistered, so no message is posted
        // after that.
        controller.StopDownload();
        platform::gui::UnregisterWindow(window);
        launch = controller.LaunchFlag();
        LogPrint(0, "[%s:%d]dialog result(%d), launch(%d)\n", "WinMain", __LINE__, result,
                 launch ? 1 : 0);
    } else {
        LogPrint(0, "[%s:%d]not new version!\n", "WinMain", __LINE__);
    }

    // Result 1 means the installer runs, so the client is skipped. Launch false means the download
    // failed, so it is skipped too. A failed installer start or a closed dialog gives 0 with
    // launch true, and the client starts.
    if (result != 1 && launch) updater::StartClient(programFolder, executeName);
    curl_global_cleanup();
    return 0;
}
