// The progress dialog's behaviour, without the widgets: the download worker, the messages it
// posts, the installer start and the end of the dialog. The Qt dialog (updater/UpdateDialog)
// is the view and routes the window's messages here.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "UpdateCheck.h"
#include "platform/Messages.h"

namespace updater {

// Messages and timer of the progress dialog.
inline constexpr std::uint32_t WM_DOWNLOAD_FINISHED = platform::WM_USER + 101;  // 1125
inline constexpr std::uint32_t WM_INSTALLER_STARTED = platform::WM_USER + 102;  // 1126
inline constexpr std::uint32_t PBM_SETPOS = 1026;  // progress bar position, wParam = percent
inline constexpr std::uint32_t TIMER_START_CLIENT = 2000;
inline constexpr unsigned kStartClientDelayMs = 3000;

// Dialog resource and controls.
inline constexpr int IDD_UPDATE = 112;
inline constexpr int IDC_PROGRESS = 1081;
inline constexpr int IDC_PERCENT = 1082;
inline constexpr int IDC_STATUS = 1084;

inline constexpr char kDialogTitle[] = "升级检查";
inline constexpr char kTextDownloading[] = "正在下载更新：";
inline constexpr char kTextInitialPercent[] = "0%";
inline constexpr char kTextUpdateFailed[] = "版本更新失败！";
inline constexpr char kTextInstallerFailed[] = "启动更新程序失败！将启动客户端";

// What the dialog shows.
class UpdateView {
public:
    virtual ~UpdateView() = default;
    virtual void SetProgress(int percent) = 0;  // the bar's position and "%d%%" beside it
    virtual void HidePercent() = 0;
    virtual void HideProgressBar() = 0;
    virtual void SetStatus(const std::string& text) = 0;
    virtual void EndDialog(int result) = 0;  // 1: the installer runs; 0: anything else
};

struct UpdateSession {
    UpdateOffer offer;
    std::string updateFolder;  // Documents + "/Pelta/update"
    std::string versionFile;   // program folder + "/version.ini", deleted before the installer
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::seconds stallTime{30};
};

// Makes the downloaded file executable and starts it detached with `workingDir` as working
// directory. False when either step fails.
bool StartInstaller(const std::string& path, const std::string& workingDir);

class UpdateController : public platform::MessageHandler {
public:
    using Starter = std::function<bool(const std::string& path, const std::string& workingDir)>;

    UpdateController(UpdateView& view, UpdateSession session);
    ~UpdateController() override;  // cancels a running download and waits for the worker

    // The dialog's window: where the worker posts and the timer runs.
    void Attach(platform::WindowHandle window) { m_Window = window; }
    // Starts the download worker (once).
    void StartDownload();
    // Ends a running download and waits for the worker (bounded by libcurl's progress calls).
    void StopDownload();
    // Replaces the installer start (tests).
    void SetStarter(Starter starter) { m_Starter = std::move(starter); }

    // False after a failed download: the client is then not started.
    bool LaunchFlag() const { return m_Launch; }
    std::string TargetPath() const;

    std::intptr_t OnMessage(platform::Message& message) override;

private:
    void OnDownloadFinished(bool ok);
    void OnInstallerStarted(bool ok);

    UpdateView& m_View;
    UpdateSession m_Session;
    Starter m_Starter;
    platform::WindowHandle m_Window = 0;
    bool m_Launch = true;
    std::shared_ptr<std::atomic<bool>> m_Cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread m_Worker;
};

}  // namespace updater
