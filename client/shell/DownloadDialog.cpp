/*
 * Downloads a document with libcurl on a detached worker thread and shows the outcome in a modal
 * dialog. DownloadToFile writes into a newly created temporary file in the target folder and
 * renames it to the document only after a complete, error-free transfer. The dialog works out the
 * folder and file name, hands copies of them to the worker, and turns its buttons on when
 * OnDownloadDone runs on the GUI thread; a shared WorkerChannel tells the worker whether the
 * dialog still exists. ShowDownloadDialog shows one dialog at a time and gives later addresses
 * their own dialogs in arrival order.
 */
#include "DownloadDialog.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "ShellState.h"
#include "common/FileLocations.h"
#include "common/Log.h"
#include "common/Utils.h"
#include "platform/System.h"

namespace {

// Counts running worker threads, including those whose dialog is already closed.
std::atomic<int> g_activeWorkers{0};
// Combined with the process id, this gives temporary names that differ across calls and across
// processes.
std::atomic<unsigned> g_tempCounter{0};

// Created on first use from the defaults; SetDownloadOptions replaces it, and each new dialog
// copies it.
DownloadOptions& ProcessOptions() {
    static DownloadOptions options = DefaultDownloadOptions();
    return options;
}

size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
    // libcurl passes size*count bytes; returning fwrite's item count times size gives the bytes
    // written, and any shortfall makes libcurl end the transfer with a write error.
    return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

// A name in `folder` that nothing else uses, created empty for writing (mode from the umask,
// like any new document). Null when it cannot be created.
FILE* CreateTemporaryFile(const std::string& folder, std::string* path) {
    // A name already taken (EEXIST) moves on to the next counter value, up to 100 tries; any other
    // open error ends at once. Example name: "<folder>.pelta-download-1234-0.part".
    for (int attempt = 0; attempt < 100; ++attempt) {
        *path = folder + ".pelta-download-" + std::to_string(platform::CurrentProcessId()) + "-" +
                std::to_string(g_tempCounter.fetch_add(1)) + ".part";
        // O_EXCL makes the call fail instead of opening a file that already exists, so an existing
        // file is never reused.
        int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            FILE* file = ::fdopen(fd, "wb");
            if (file == nullptr) {
                ::close(fd);
                ::unlink(path->c_str());
            }
            return file;
        }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

// Progress callback: a non-zero answer ends the transfer.
int CheckAbandon(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// Rejects empty names, "." and "..", names longer than NAME_MAX bytes and names holding a NUL
// byte.
bool IsUsableFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= NAME_MAX &&
           name.find('\0') == std::string::npos;
}

QString FromLocal(const std::string& text) {
    return QString::fromStdString(AnsiToUtf8(text));
}

}  // namespace

DownloadOptions DefaultDownloadOptions() {
    DownloadOptions options;
    options.opener = [](const std::string& target) { return platform::OpenWithDesktop(target); };
    // With the process quitting flag as the abandon flag, running transfers end when the client
    // quits.
    options.abandon = &Shell().quitting;
    return options;
}

void SetDownloadOptions(DownloadOptions options) {
    // A missing opener gets the default one; a null abandon flag stays null and then no transfer
    // can be abandoned.
    if (!options.opener) options.opener = DefaultDownloadOptions().opener;
    ProcessOptions() = std::move(options);
}

std::string DefaultDownloadFolder() {
    const std::string folder = files::PeltaFolderPath(files::PeltaFolder::Download);
    // The trailing "/" lets callers append a file name directly.
    return folder.empty() ? std::string() : folder + "/";
}

std::string DownloadFileName(const std::string& url) {
    const size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

int ActiveDownloadWorkers() {
    return g_activeWorkers.load();
}

// The checks run from cheapest to costliest (folder, name, libcurl handle, temporary file), and
// each early return releases what was already taken.
DownloadResult DownloadToFile(const std::string& url, const std::string& folder,
                              const std::string& fileName, const DownloadOptions& options) {
    DownloadResult result;
    if (folder.empty()) {
        result.error = "no download folder";
        return result;
    }
    if (!IsUsableFileName(fileName)) {
        result.error = "the address names no file";
        return result;
    }
    CURL* curl = NewCurlHandle();
    if (curl == nullptr) {
        result.error = "no libcurl handle";
        return result;
    }
    std::string temporary;
    FILE* file = CreateTemporaryFile(folder, &temporary);
    if (file == nullptr) {
        curl_easy_cleanup(curl);
        result.error = "cannot create a file in " + folder + ": " + std::strerror(errno);
        return result;
    }

    // The buffer must outlive curl_easy_perform, which writes a message into it on failure.
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // Keeps libcurl from using signals for its timeouts, since this runs on a worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // With maxRedirects at 0, redirects are not followed at all, and the redirect answer itself
    // becomes the result.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    // With the defaults, a transfer that gets less than 1 byte per second for 30 seconds ends as
    // failed.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.lowSpeedSeconds);
    // The progress callback is only called with NOPROGRESS set to 0; returning non-zero from it
    // aborts the transfer.
    if (options.abandon != nullptr) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckAbandon);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, options.abandon);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode code = curl_easy_perform(curl);
    // The handle is cleaned up first, so nothing writes to the file after it is closed.
    curl_easy_cleanup(curl);

    // Closing flushes buffered data; a failed close means the temporary file may be incomplete.
    const bool closed = std::fclose(file) == 0;
    const std::string target = folder + fileName;
    // A transfer error takes precedence over a close error, and both come before the rename;
    // libcurl's detailed message is used when it wrote one.
    if (code != CURLE_OK) {
        result.error = errorText[0] ? errorText : curl_easy_strerror(code);
    } else if (!closed) {
        result.error = "cannot write " + temporary;
    } else if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        result.error = "cannot save " + target + ": " + std::strerror(errno);
    } else {
        result.ok = true;
        return result;
    }
    ::unlink(temporary.c_str());
    return result;
}

// The worker's way back: the dialog while it exists, nothing once it is gone. The worker only
// ever queues a call on the dialog's thread while holding the lock; the dialog clears the
// pointer under the same lock before it dies, and Qt drops calls queued for a dead object.
struct DownloadDialog::WorkerChannel {
    std::mutex mutex;
    DownloadDialog* dialog = nullptr;
};

// Every button stays disabled until the worker reports. Each click handler opens its target
// through the options' opener and logs a refusal or a missing opener.
DownloadDialog::DownloadDialog(QWidget* owner, std::string url, DownloadOptions options)
    : QDialog(owner), m_Url(std::move(url)), m_Options(std::move(options)) {
    setObjectName(QStringLiteral("110"));
    setWindowTitle(QStringLiteral("文件下载"));
    setModal(true);

    m_Status = new QLabel(QStringLiteral("Static"), this);
    m_Status->setObjectName(QStringLiteral("1011"));
    m_Status->setTextFormat(Qt::PlainText);
    m_Status->setWordWrap(false);
    m_OpenFile = new QPushButton(QStringLiteral("打开文件"), this);
    m_OpenFile->setObjectName(QStringLiteral("1008"));
    m_OpenFolder = new QPushButton(QStringLiteral("打开目录"), this);
    m_OpenFolder->setObjectName(QStringLiteral("1010"));
    m_Close = new QPushButton(QStringLiteral("关闭"), this);
    m_Close->setObjectName(QStringLiteral("1009"));
    for (QPushButton* button : {m_OpenFile, m_OpenFolder, m_Close}) {
        button->setAutoDefault(false);
        button->setMinimumWidth(80);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_OpenFile);
    buttons->addWidget(m_OpenFolder);
    buttons->addWidget(m_Close);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(m_Status);
    layout->addStretch(1);
    layout->addLayout(buttons);
    resize(502, 112);

    connect(m_OpenFile, &QPushButton::clicked, this, [this] {
        const std::string path = m_Folder + m_FileName;
        if (!m_Options.opener || !m_Options.opener(path))
            LogPrint(0, "[%s:%d]): open(%s) failed!\n", "DownloadDialog", __LINE__, path.c_str());
    });
    connect(m_OpenFolder, &QPushButton::clicked, this, [this] {
        if (!m_Options.opener || !m_Options.opener(m_Folder))
            LogPrint(0, "[%s:%d]): open(%s) failed!\n", "DownloadDialog", __LINE__,
                     m_Folder.c_str());
    });
    connect(m_Close, &QPushButton::clicked, this, &QDialog::reject);

    // Initialisation: folder, file name, status, buttons off, worker.
    m_Folder = m_Options.folder.empty() ? DefaultDownloadFolder() : m_Options.folder;
    // A folder such as "/tmp/d" becomes "/tmp/d/" so that folder + file name is a path; an empty
    // folder stays empty and DownloadToFile then fails with "no download folder".
    if (!m_Folder.empty() && m_Folder.back() != '/') m_Folder += '/';
    if (!m_Folder.empty()) CreateFullFolder(m_Folder);
    m_FileName = DownloadFileName(m_Url);
    m_Status->setText(QStringLiteral("正在下载: ") + FromLocal(m_FileName));
    m_OpenFile->setEnabled(false);
    m_OpenFolder->setEnabled(false);
    m_Close->setEnabled(false);
    StartWorker();
}

// Clearing the pointer under the channel's lock means a worker that finishes after this point
// finds null and queues nothing.
DownloadDialog::~DownloadDialog() {
    if (m_Channel) {
        std::lock_guard<std::mutex> lock(m_Channel->mutex);
        m_Channel->dialog = nullptr;
    }
}

QString DownloadDialog::StatusText() const {
    return m_Status->text();
}

void DownloadDialog::StartWorker() {
    // The channel is shared: the worker's copy keeps it alive after the dialog is destroyed.
    m_Channel = std::make_shared<WorkerChannel>();
    m_Channel->dialog = this;
    // Counted before the thread exists, so ActiveDownloadWorkers never reports zero while a worker
    // is still starting; the worker decrements only after its last use of the channel.
    g_activeWorkers.fetch_add(1);
    try {
        // The lambda captures copies of the address, folder, name and options, so the worker never
        // reads members of the dialog.
        std::thread([channel = m_Channel, url = m_Url, folder = m_Folder, name = m_FileName,
                     options = m_Options] {
            const DownloadResult result = DownloadToFile(url, folder, name, options);
            if (result.ok) {
                LogPrint(0, "[%s:%d](: %s -> %s%s\n", "DownloadThread", __LINE__, url.c_str(),
                         folder.c_str(), name.c_str());
            } else {
                LogPrint(0, "[%s:%d]): %s: %s\n", "DownloadThread", __LINE__, url.c_str(),
                         result.error.c_str());
            }
            {
                std::lock_guard<std::mutex> lock(channel->mutex);
                if (DownloadDialog* dialog = channel->dialog) {
                    const bool ok = result.ok;
                    // Queued to the dialog's thread, so OnDownloadDone runs on the GUI thread; Qt
                    // drops the call if the dialog is destroyed first.
                    QMetaObject::invokeMethod(
                        dialog, [dialog, ok] { dialog->OnDownloadDone(ok); }, Qt::QueuedConnection);
                }
            }
            g_activeWorkers.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        g_activeWorkers.fetch_sub(1);
        OnDownloadDone(false);
    }
}

// Close is enabled in both outcomes, but the open buttons only after success.
void DownloadDialog::OnDownloadDone(bool ok) {
    if (ok) {
        m_State = State::Finished;
        m_Status->setText(QStringLiteral("下载完成: ") + FromLocal(m_FileName));
        m_OpenFile->setEnabled(true);
        m_OpenFolder->setEnabled(true);
        m_Close->setEnabled(true);
    } else {
        m_State = State::Failed;
        m_Status->setText(QStringLiteral("下载失败"));
        m_OpenFile->setEnabled(false);
        m_OpenFolder->setEnabled(false);
        m_Close->setEnabled(true);
    }
}

int ShowDownloadDialog(QWidget* owner, const std::string& url) {
    static bool s_open = false;
    static std::deque<std::string> s_pending;
    // The dialog's exec runs a nested event loop, so a new request can arrive here while a dialog
    // is open; it is queued rather than starting a second dialog.
    if (s_open) {
        LogPrint(0, "[%s:%d]download(%s) queued\n", "ShowDownloadDialog", __LINE__, url.c_str());
        s_pending.push_back(url);
        return 0;
    }
    s_open = true;
    int result = 0;
    std::string next = url;
    // Queued addresses are shown one after another in arrival order, each with a fresh copy of the
    // current process options.
    for (;;) {
        DownloadDialog dialog(owner, next, ProcessOptions());
        result = dialog.exec();
        if (s_pending.empty()) break;
        next = std::move(s_pending.front());
        s_pending.pop_front();
    }
    s_open = false;
    // Only the last dialog's exec result is returned.
    return result;
}
