/*
 * Drives the progress dialog through messages. StartDownload runs DownloadInstaller on a worker
 * that posts PBM_SETPOS per percentage and WM_DOWNLOAD_FINISHED at the end to the attached window.
 * OnMessage handles these on the window's thread: a good download deletes the version file, starts
 * the installer and posts WM_INSTALLER_STARTED. That message ends the dialog with 1, or shows an
 * error and arms a timer that ends it with 0. The cancel flag is shared with the worker;
 * StopDownload sets it and joins.
 */
#include "UpdateController.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "InstallerDownload.h"
#include "common/Log.h"
#include "platform/System.h"

namespace updater {

bool StartInstaller(const std::string& path, const std::string& workingDir) {
    struct stat st {};
    // Refuses a missing path, a directory or any other non-regular file.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        LogPrint(0, "[%s:%d]): no installer file(%s)\n", PELTA_FUNC, __LINE__, path.c_str());
        return false;
    }
    // Downloaded files carry no execute permission: give it to whoever may read the file.
    mode_t mode = st.st_mode & 07777;
    mode |= S_IXUSR;
    if (mode & S_IRGRP) mode |= S_IXGRP;
    if (mode & S_IROTH) mode |= S_IXOTH;
    if (::chmod(path.c_str(), mode) != 0) {
        LogPrint(0, "[%s:%d]): chmod(%s) failed: %s\n", PELTA_FUNC, __LINE__, path.c_str(),
                 std::strerror(errno));
        return false;
    }
    const platform::StartResult started = platform::StartDetached(path, {}, workingDir);
    if (!started.ok) {
        LogPrint(0, "[%s:%d]): start(%s) failed\n", PELTA_FUNC, __LINE__, path.c_str());
        return false;
    }
    LogPrint(0, "[%s:%d](: started(%s) pid(%d)\n", PELTA_FUNC, __LINE__, path.c_str(),
             static_cast<int>(started.pid));
    return true;
}

UpdateController::UpdateController(UpdateView& view, UpdateSession session)
    : m_View(view), m_Session(std::move(session)), m_Starter(StartInstaller) {}

UpdateController::~UpdateController() {
    // A still-joinable std::thread would terminate the program when destroyed, so the worker is
    // always joined here.
    StopDownload();
}

std::string UpdateController::TargetPath() const {
    // Without an update folder there is nowhere to put the file.
    if (m_Session.updateFolder.empty()) return {};
    // An offer file name that is empty (address ending in "/") yields a path ending in "/", which
    // cannot be opened and gives CannotWrite.
    return m_Session.updateFolder + "/" + m_Session.offer.fileName;
}

void UpdateController::StartDownload() {
    // Does nothing while a worker exists, including a finished one not yet joined.
    if (m_Worker.joinable()) return;
    DownloadJob job;
    job.url = m_Session.offer.url;
    job.target = TargetPath();
    job.hasDigest = m_Session.offer.hasDigest;
    job.sha256 = m_Session.offer.sha256;
    job.connectTimeout = m_Session.connectTimeout;
    job.stallTime = m_Session.stallTime;
    const platform::WindowHandle window = m_Window;
    // The lambda copies the handle and the shared flag rather than using `this`, and the
    // shared_ptr keeps the flag alive for the thread.
    std::shared_ptr<std::atomic<bool>> cancel = m_Cancel;
    // The worker owns its copies and talks to the dialog only through posted messages.
    m_Worker = std::thread([job, window, cancel] {
        auto progress = [window](int percent) {
            platform::PostMessage(window, PBM_SETPOS, percent);
        };
        const DownloadResult result = DownloadInstaller(job, progress, cancel.get());
        // Only Ok posts 1; which failure occurred is only in DownloadInstaller's log.
        platform::PostMessage(window, WM_DOWNLOAD_FINISHED, result == DownloadResult::Ok ? 1 : 0);
    });
}

void UpdateController::StopDownload() {
    // Set before joining, so a running transfer ends at its next progress call instead of running
    // to completion.
    m_Cancel->store(true);
    if (m_Worker.joinable()) m_Worker.join();
}

std::intptr_t UpdateController::OnMessage(platform::Message& message) {
    switch (message.id) {
        case PBM_SETPOS:
            m_View.SetProgress(static_cast<int>(message.wParam));
            return 1;
        case WM_DOWNLOAD_FINISHED:
            OnDownloadFinished(message.wParam == 1);
            return 1;
        case WM_INSTALLER_STARTED:
            OnInstallerStarted(message.wParam == 1);
            return 1;
        case platform::WM_TIMER:
            // Returning 0 leaves other timers to the default handling.
            if (static_cast<std::uint32_t>(message.wParam) != TIMER_START_CLIENT) return 0;
            // Killed first so the timer fires once.
            platform::KillTimer(m_Window, TIMER_START_CLIENT);
            LogPrint(0, "[%s:%d]start the client\n", PELTA_FUNC, __LINE__);
            m_View.EndDialog(0);
            return 1;
        case platform::WM_CLOSE:
            // Closing leaves m_Launch as it is. During a download it stays true and main starts
            // the client; after a failed download it is false and main does not.
            m_View.EndDialog(0);
            return 1;
        default:
            return 0;
    }
}

void UpdateController::OnDownloadFinished(bool ok) {
    LogPrint(0, "[%s:%d]download finished(%d)\n", PELTA_FUNC, __LINE__, ok ? 1 : 0);
    if (!ok) {
        // The dialog stays open showing the failure until it is closed; main then skips the
        // client.
        m_Launch = false;
        m_View.HidePercent();
        m_View.HideProgressBar();
        m_View.SetStatus(kTextUpdateFailed);
        LogPrint(0, "[%s:%d]): %s\n", PELTA_FUNC, __LINE__, kTextUpdateFailed);
        return;
    }
    if (!m_Session.versionFile.empty()) {
        // The version file is deleted even if the installer start below then fails.
        const bool removed = std::remove(m_Session.versionFile.c_str()) == 0;
        LogPrint(0, "[%s:%d]delete(%s): %s\n", PELTA_FUNC, __LINE__, m_Session.versionFile.c_str(),
                 removed ? "deleted" : std::strerror(errno));
    }
    // An empty starter counts as a failed start.
    const bool started = m_Starter && m_Starter(TargetPath(), m_Session.updateFolder);
    // Posted rather than handled here, so the result is dealt with in a later message.
    platform::PostMessage(m_Window, WM_INSTALLER_STARTED, started ? 1 : 0);
}

void UpdateController::OnInstallerStarted(bool ok) {
    LogPrint(0, "[%s:%d]installer started(%d)\n", PELTA_FUNC, __LINE__, ok ? 1 : 0);
    if (ok) {
        // Result 1 tells main the installer runs, so the client is not started.
        m_View.EndDialog(1);
        return;
    }
    m_View.HidePercent();
    m_View.SetStatus(kTextInstallerFailed);
    LogPrint(0, "[%s:%d]): %s\n", PELTA_FUNC, __LINE__, kTextInstallerFailed);
    // After 3000 ms the timer case ends the dialog with 0. m_Launch is still true, so main starts
    // the client.
    platform::SetTimer(m_Window, TIMER_START_CLIENT, kStartClientDelayMs);
}

}  // namespace updater
