// Document downloads: the modal dialog "文件下载" that fetches a document a page opened into
// Documents/Pelta/download/ on a worker thread and then offers to open the file or its folder.
//
// How the main window uses it: WM_CLIENT_SHOW_DOWNLOAD → ShowDownloadDialog(this, address),
// with the address the browser host stored (Shell().downloadUrl). Taking the address by value at
// that moment matters: the worker owns its own copy, so a later popup cannot change the address
// of a running download. A request that arrives while a download dialog is already open (the
// dialog's event loop still delivers messages) is queued and gets its own dialog as soon as the
// open one closes; it is never dropped.
//
// Controls (object name = control id): 1011 status line, 1008 "打开文件", 1010 "打开目录",
// 1009 "关闭"; the dialog itself is "110".
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;

struct DownloadOptions {
    // Opens a file or folder for the user; the default runs xdg-open.
    std::function<bool(const std::string& target)> opener;
    // Where documents go; empty: the Documents folder + "/Pelta/download/".
    std::string folder;
    // A transfer ends as failed when it cannot connect within this time, or when fewer than
    // lowSpeedBytes per second arrive for lowSpeedSeconds (a stalled or never-ending transfer).
    long connectTimeoutSeconds = 15;
    long lowSpeedBytes = 1;
    long lowSpeedSeconds = 30;
    // Redirects are followed up to this many times (http and https only).
    long maxRedirects = 5;
    // When set (and while it is true), a running transfer gives up: the client is ending and
    // no download outlives it. The default is Shell().quitting.
    const std::atomic<bool>* abandon = nullptr;
};

// The defaults above with xdg-open as the opener and the client's quitting flag.
DownloadOptions DefaultDownloadOptions();
// The options ShowDownloadDialog uses from now on (tests put a recording opener and a short
// stall limit here).
void SetDownloadOptions(DownloadOptions options);

// Documents + "/Pelta/download/"; empty when the Documents folder cannot be found.
std::string DefaultDownloadFolder();
// The part of `url` after its last "/" (all of it when there is none), not decoded, query kept.
std::string DownloadFileName(const std::string& url);

struct DownloadResult {
    bool ok = false;
    std::string error;  // why it failed, for the log
};
// Fetches `url` into `folder` + `fileName`. The bytes go into a temporary file in the same
// folder, which becomes the document only when the whole transfer succeeded: a failure leaves no
// partial file behind and keeps an older document of that name. HTTP errors (status 400 and
// above) are failures. Safe to call from any thread.
DownloadResult DownloadToFile(const std::string& url, const std::string& folder,
                              const std::string& fileName, const DownloadOptions& options);

// How many download workers are still running (their dialogs may be gone already).
int ActiveDownloadWorkers();

class DownloadDialog : public QDialog {
public:
    enum class State { Downloading, Finished, Failed };

    // Creates the folder, shows "正在下载: <name>" with the buttons disabled and starts the
    // worker. The dialog may be closed at any time: the worker finishes the file on its own and
    // its result is dropped.
    DownloadDialog(QWidget* owner, std::string url, DownloadOptions options);
    ~DownloadDialog() override;

    State CurrentState() const { return m_State; }
    const std::string& Url() const { return m_Url; }
    const std::string& FileName() const { return m_FileName; }
    const std::string& Folder() const { return m_Folder; }
    QString StatusText() const;

private:
    struct WorkerChannel;

    void StartWorker();
    void OnDownloadDone(bool ok);

    std::string m_Url;
    DownloadOptions m_Options;
    std::string m_Folder;
    std::string m_FileName;
    State m_State = State::Downloading;
    QLabel* m_Status = nullptr;
    QPushButton* m_OpenFile = nullptr;
    QPushButton* m_OpenFolder = nullptr;
    QPushButton* m_Close = nullptr;
    std::shared_ptr<WorkerChannel> m_Channel;
};

// Runs the download dialog modally for `url` with `owner` as its owner and returns when it is
// closed (and when the requests queued meanwhile have had their dialogs). Called again while a
// dialog is open, it queues `url` and returns 0 at once.
int ShowDownloadDialog(QWidget* owner, const std::string& url);
