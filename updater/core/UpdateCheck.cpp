/*
 * Asks the update service whether a newer client exists. CheckVersion builds the query address,
 * GETs it with one time bound into a size-capped buffer, parses the JSON answer, compares versions
 * and accepts the offer only for an http or https address. The helpers are pure string functions
 * that CheckVersion calls in that order. Every refusal returns 0 and leaves the offer untouched.
 */
#include "UpdateCheck.h"

#include <cjson/cJSON.h>

#include <cctype>
#include <cstdio>
#include <memory>

#include "common/Log.h"
#include "common/Utils.h"

namespace updater {

namespace {

// Appended after any trailing "/" has been cut from the service address.
constexpr char kQueryPath[] = "/clientupdate.php?device=pc&version=";
constexpr char kTeacherClient[] = "OstraTeacher";
constexpr char kStudentClient[] = "OstraStudent";
// An update answer is a few hundred bytes; anything past this is no answer of the service.
constexpr size_t kMaxAnswerBytes = 1 << 20;

// tooLong lets the failure log say that the cap, not the network, ended the request.
struct AnswerBuffer {
    std::string body;
    bool tooLong = false;
};

size_t CollectAnswer(char* data, size_t size, size_t count, void* context) {
    auto* buffer = static_cast<AnswerBuffer*>(context);
    const size_t bytes = size * count;
    // Example: with 1,048,000 bytes held, a 1,000-byte chunk would reach 1,049,000, over
    // 1,048,576, so the transfer stops with a write error.
    if (buffer->body.size() + bytes > kMaxAnswerBytes) {
        buffer->tooLong = true;
        return 0;  // ends the transfer
    }
    buffer->body.append(data, bytes);
    return bytes;
}

// Only the text is lowered, so the prefix must already be lower case. Text shorter than the prefix
// gives false.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i] != '\0'; ++i) {
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) !=
                                    static_cast<unsigned char>(prefix[i]))
            return false;
    }
    return true;
}

}  // namespace

// With an empty ownName the self check is skipped.
std::string SafeExecuteName(const std::string& name, const std::string& ownName) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return {};
    // Any "..", even inside a name such as "a..b", is refused.
    if (name == "." || name.find("..") != std::string::npos) return {};
    if (!ownName.empty() && name == ownName) return {};
    return name;
}

std::string BuildVersionQuery(const std::string& service, const std::string& executeName,
                              const std::string& version) {
    if (service.empty()) return {};
    std::string base = service;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // The teacher and student clients would be asked about with "&type=teacher" and
    // "&type=student"; they are not checked at all.
    if (executeName == kTeacherClient || executeName == kStudentClient) return {};
    std::string address = base + kQueryPath + version;
    return address;
}

bool ParseUpdateAnswer(const std::string& body, UpdateAnswer& out) {
    // Every false return happens before any field is filled, so a refused answer leaves `out` at
    // its defaults.
    out = UpdateAnswer{};
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(
        cJSON_ParseWithLength(body.data(), body.size()), cJSON_Delete);
    if (!root || !cJSON_IsObject(root.get())) return false;
    const cJSON* errorCode = cJSON_GetObjectItemCaseSensitive(root.get(), "errorCode");
    // A string "0" or a missing errorCode is refused, as is any nonzero number.
    if (!cJSON_IsNumber(errorCode) || errorCode->valuedouble != 0) return false;
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(root.get(), "data");
    if (!cJSON_IsObject(data)) return false;
    const cJSON* lastest = cJSON_GetObjectItemCaseSensitive(data, "lastest");
    if (!cJSON_IsString(lastest) || lastest->valuestring == nullptr) return false;
    out.lastest = lastest->valuestring;
    const cJSON* url = cJSON_GetObjectItemCaseSensitive(data, "url");
    if (cJSON_IsString(url) && url->valuestring != nullptr) {
        out.hasUrl = true;
        out.url = url->valuestring;
    }
    const cJSON* digest = cJSON_GetObjectItemCaseSensitive(data, "sha256");
    // A sha256 of any type sets hasDigest. A null, for example, gives hasDigest with empty text,
    // which DownloadInstaller then counts as a mismatch.
    if (digest != nullptr) {
        out.hasDigest = true;
        if (cJSON_IsString(digest) && digest->valuestring != nullptr)
            out.sha256 = digest->valuestring;
    }
    return true;
}

// Numeric, not textual: "1.10.0" against "1.9.7" is newer because 10 > 9. Equal versions give
// false. Unparsable text reads as 0.0.0 and "2" as 2.0.0.
bool IsNewerVersion(const std::string& server, const std::string& current) {
    int s[3] = {0, 0, 0};
    int c[3] = {0, 0, 0};
    std::sscanf(server.c_str(), "%d.%d.%d", &s[0], &s[1], &s[2]);
    std::sscanf(current.c_str(), "%d.%d.%d", &c[0], &c[1], &c[2]);
    if (s[0] != c[0]) return s[0] > c[0];
    if (s[1] != c[1]) return s[1] > c[1];
    return s[2] > c[2];
}

bool IsDownloadAddressAllowed(const std::string& url) {
    size_t hostAt = 0;
    if (StartsWithNoCase(url, "http://"))
        hostAt = 7;
    else if (StartsWithNoCase(url, "https://"))
        hostAt = 8;
    else
        return false;
    // A host must follow the scheme.
    return hostAt < url.size() && url[hostAt] != '/' && url[hostAt] != '?' && url[hostAt] != '#';
}

// No query is stripped: "a/b?x=1" gives "b?x=1".
std::string DownloadFileName(const std::string& url) {
    const size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

int CheckVersion(const std::string& service, const std::string& executeName,
                 const std::string& currentVersion, std::chrono::milliseconds timeout,
                 UpdateOffer& offer) {
    LogPrint(0, "->[%s:%d]\n", "CheckVersion", __LINE__);
    const std::string address = BuildVersionQuery(service, executeName, currentVersion);
    if (address.empty()) {
        LogPrint(0, "[%s:%d]): no version query for executeName(%s)\n", "CheckVersion", __LINE__,
                 executeName.c_str());
        return 0;
    }
    LogPrint(0, "[%s:%d]query(%s)\n", "CheckVersion", __LINE__, address.c_str());

    CURL* curl = NewCurlHandle();
    if (curl == nullptr) {
        LogPrint(0, "[%s:%d]): curl init failed!\n", "CheckVersion", __LINE__);
        return 0;
    }
    AnswerBuffer answer;
    const long timeoutMs = static_cast<long>(timeout.count());
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectAnswer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The same bound applies to the whole request and to connecting.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // A capped answer also ends here, as a write error.
    if (code != CURLE_OK) {
        LogPrint(0, "[%s:%d]): request failed(%d: %s)%s\n", "CheckVersion", __LINE__,
                 static_cast<int>(code), curl_easy_strerror(code),
                 answer.tooLong ? ", answer too long" : "");
        return 0;
    }

    UpdateAnswer parsed;
    if (!ParseUpdateAnswer(answer.body, parsed)) {
        // "%.512s" keeps at most 512 characters of the body in the log.
        LogPrint(0, "[%s:%d]): bad answer(%.512s)\n", "CheckVersion", __LINE__,
                 answer.body.c_str());
        return 0;
    }
    LogPrint(0, "[%s:%d]executeName(%s), current version(%s)! server version(%s)\n", "CheckVersion",
             __LINE__, executeName.c_str(), currentVersion.c_str(), parsed.lastest.c_str());
    if (!IsNewerVersion(parsed.lastest, currentVersion)) return 0;
    if (!parsed.hasUrl) {
        LogPrint(0, "[%s:%d]): no download address\n", "CheckVersion", __LINE__);
        return 0;
    }
    if (!IsDownloadAddressAllowed(parsed.url)) {
        LogPrint(0, "[%s:%d]): refused download address(%s)\n", "CheckVersion", __LINE__,
                 parsed.url.c_str());
        return 0;
    }
    // The offer is written only on this path, where 1 is returned.
    offer.url = parsed.url;
    offer.fileName = DownloadFileName(parsed.url);
    offer.hasDigest = parsed.hasDigest;
    offer.sha256 = parsed.sha256;
    LogPrint(0, "<-[%s:%d]\n", "CheckVersion", __LINE__);
    return 1;
}

}  // namespace updater
