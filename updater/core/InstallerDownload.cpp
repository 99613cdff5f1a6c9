/*
 * Streams the installer through libcurl into the target file and hashes each chunk with SHA-256 as
 * it is written, so the check needs no second read of the file. One Transfer record is shared by
 * the write callback, which opens the file on the first data, and the progress callback, which
 * polls the cancel flag and reports only changed percentages. After the transfer the outcome is
 * ranked: write failures, then cancellation, then curl errors, then an empty body, then the
 * digest. Every result but Ok removes the file that was opened.
 */
#include "InstallerDownload.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <memory>

#include "common/Log.h"
#include "common/Utils.h"

namespace updater {

namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Two lower-case digits per byte, high nibble first; for example, 0xA3 becomes "a3".
std::string HexOf(const unsigned char* bytes, unsigned length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

// Empty text on failure, which callers count as an unreadable file or a mismatch.
std::string FinishDigest(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1) return {};
    return HexOf(digest, length);
}

// HexOf emits lower case, so an announced digest in upper case still matches.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Both libcurl callbacks receive this record. Its pointers borrow from DownloadInstaller's locals
// and are valid only during curl_easy_perform.
struct Transfer {
    const DownloadJob* job = nullptr;
    const std::function<void(int)>* progress = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    FILE* file = nullptr;
    bool openFailed = false;
    bool writeFailed = false;
    EVP_MD_CTX* digest = nullptr;
    // -1 is no real percentage, so the first callback always reports, even 0.
    int lastPercent = -1;
};

// Returning anything but `bytes` makes libcurl stop with CURLE_WRITE_ERROR. The flags let
// DownloadInstaller tell a local write failure apart from a network one.
size_t WriteData(char* data, size_t size, size_t count, void* context) {
    auto* t = static_cast<Transfer*>(context);
    const size_t bytes = size * count;
    if (t->file == nullptr) {
        // Opening lazily means a body-less answer creates no file. An empty target counts as a
        // failed open.
        t->file = t->job->target.empty() ? nullptr : std::fopen(t->job->target.c_str(), "wb");
        if (t->file == nullptr) {
            // Data that cannot be kept would make a download that only looks finished.
            t->openFailed = true;
            return 0;
        }
    }
    if (std::fwrite(data, 1, bytes, t->file) != bytes) {
        t->writeFailed = true;
        return 0;
    }
    // The digest covers exactly the bytes written, in order.
    EVP_DigestUpdate(t->digest, data, bytes);
    return bytes;
}

// libcurl calls this repeatedly, even without new data. A nonzero return ends the transfer with
// CURLE_ABORTED_BY_CALLBACK.
int ReportProgress(void* context, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(context);
    if (t->cancel != nullptr && t->cancel->load()) return 1;  // ends the transfer
    const int percent = ProgressPercent(dlnow, dltotal);
    if (percent != t->lastPercent) {
        t->lastPercent = percent;
        // An empty std::function is skipped rather than called.
        if (t->progress != nullptr && *t->progress) (*t->progress)(percent);
    }
    return 0;
}

}  // namespace

const char* DownloadResultText(DownloadResult result) {
    switch (result) {
        case DownloadResult::Ok:
            return "ok";
        case DownloadResult::TransferFailed:
            return "transfer failed";
        case DownloadResult::CannotWrite:
            return "cannot write the file";
        case DownloadResult::DigestMismatch:
            return "SHA-256 differs";
        case DownloadResult::Cancelled:
            return "cancelled";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// Example: 512 of 2048 gives 25, and 2047 of 2048 gives 99 because the division truncates. A total
// of 0 (unknown) gives 0, and now at or past total gives 100.
int ProgressPercent(curl_off_t now, curl_off_t total) {
    if (total <= 0 || now <= 0) return 0;
    if (now >= total) return 100;
    return static_cast<int>(now * 100 / total);
}

std::string FileSha256(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return {};
    DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string result;
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1) {
        unsigned char buffer[65536];
        size_t n = 0;
        // Reads in 64 KiB chunks until fread returns 0; ferror then tells a read error from end of
        // file.
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            EVP_DigestUpdate(context.get(), buffer, n);
        if (!std::ferror(file)) result = FinishDigest(context.get());
    }
    std::fclose(file);
    return result;
}

// There is no total time limit: only the connect timeout and the stall bound end a slow but moving
// download.
DownloadResult DownloadInstaller(const DownloadJob& job, const std::function<void(int)>& progress,
                                 const std::atomic<bool>* cancel) {
    LogPrint(0, "->[%s:%d]url(%s), file(%s)\n", PELTA_FUNC, __LINE__, job.url.c_str(),
             job.target.c_str());
    DigestContext digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    CURL* curl = NewCurlHandle();
    // A set-up failure counts as TransferFailed and creates no file.
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1 || curl == nullptr) {
        if (curl != nullptr) curl_easy_cleanup(curl);
        LogPrint(0, "[%s:%d]): set-up failed!\n", PELTA_FUNC, __LINE__);
        return DownloadResult::TransferFailed;
    }

    Transfer t;
    t.job = &job;
    t.progress = &progress;
    t.cancel = cancel;
    t.digest = digest.get();

    curl_easy_setopt(curl, CURLOPT_URL, job.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // At most five redirects are followed.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // An error page is no installer.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for its timeouts, which matters because this runs on a
    // worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(job.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Under 1 byte/s for stallTime seconds ends the transfer with a timeout, reported as
    // TransferFailed.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(job.stallTime.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // The xferinfo callback, and with it cancelling, runs only with progress enabled.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ReportProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);

    bool closeFailed = false;
    // fclose flushes buffered data, so a late write error shows up here and counts as CannotWrite.
    if (t.file != nullptr) closeFailed = std::fclose(t.file) != 0;

    DownloadResult result = DownloadResult::Ok;
    // Checked first because a refused write also surfaces from curl as CURLE_WRITE_ERROR.
    if (t.openFailed || t.writeFailed || closeFailed) {
        result = DownloadResult::CannotWrite;
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        result = DownloadResult::Cancelled;
    } else if (code != CURLE_OK) {
        result = DownloadResult::TransferFailed;
    } else if (t.file == nullptr) {
        result = DownloadResult::CannotWrite;  // no data came: there is no installer
    } else if (job.hasDigest) {
        // A digest announced as a non-string arrives as empty text, so it never matches.
        const std::string actual = FinishDigest(digest.get());
        if (actual.empty() || actual != Lower(job.sha256)) {
            LogPrint(0, "[%s:%d]): sha256 expected(%s) got(%s)\n", PELTA_FUNC, __LINE__,
                     job.sha256.c_str(), actual.c_str());
            result = DownloadResult::DigestMismatch;
        }
    }

    if (result != DownloadResult::Ok) {
        // Never leave a partial or untrusted installer behind.
        if (t.file != nullptr) std::remove(job.target.c_str());
        LogPrint(0, "[%s:%d]): download failed: %s (curl %d: %s)\n", PELTA_FUNC, __LINE__,
                 DownloadResultText(result), static_cast<int>(code), curl_easy_strerror(code));
        return result;
    }
    LogPrint(0, "<-[%s:%d](: succ\n", PELTA_FUNC, __LINE__);
    return result;
}

}  // namespace updater
