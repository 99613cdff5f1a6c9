// Downloading the installer: one GET into a file of the update folder, with progress reports,
// a stall bound and the optional SHA-256 check. Runs on the download worker; no window here.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace updater {

struct DownloadJob {
    std::string url;
    std::string target;  // full path of the file to write
    bool hasDigest = false;
    std::string sha256;  // expected digest, 64 hexadecimal digits (either case)
    std::chrono::milliseconds connectTimeout{10000};
    // A transfer that moves less than one byte a second for this long has stalled.
    std::chrono::seconds stallTime{30};
};

enum class DownloadResult {
    Ok,
    TransferFailed,  // connection, HTTP error status, stall, refused address
    CannotWrite,     // the target could not be opened or written, or no data came
    DigestMismatch,  // the file's SHA-256 differs from the announced one
    Cancelled,
};

const char* DownloadResultText(DownloadResult result);

// The percentage shown for `now` of `total` bytes: now * 100 / total, truncated, and 0 while
// the total is not known.
int ProgressPercent(curl_off_t now, curl_off_t total);

// SHA-256 of a file as 64 lower-case hexadecimal digits; empty when it cannot be read.
std::string FileSha256(const std::string& path);

// Downloads `job.url` into `job.target`. The file is opened ("wb") when the first data
// arrives. `progress` receives each new percentage. `cancel`, when set, ends the transfer.
// Anything but Ok leaves no file behind.
DownloadResult DownloadInstaller(const DownloadJob& job,
                                 const std::function<void(int percent)>& progress,
                                 const std::atomic<bool>* cancel = nullptr);

}  // namespace updater
