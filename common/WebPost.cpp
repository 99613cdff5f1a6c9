// libcurl set-up shared by every HTTP user, and the HTTPS POST client.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>

#include "Utils.h"

namespace {

constexpr char kAgent[] = "Mozilla / 4.0 (Compatible; MSIE 6.0;)";

// libcurl write callback: appends each received chunk to the std::string given as WRITEDATA.
// Returning the full size*count tells libcurl the chunk was taken; any smaller value would abort
// the transfer.
size_t AppendBody(char* data, size_t size, size_t count, void* context) {
    static_cast<std::string*>(context)->append(data, size * count);
    return size * count;
}

// Reads the whole file byte for byte. It returns false only when the file cannot be opened or a
// read error sets badbit, so an empty file gives true with empty text.
bool ReadFileText(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Overwrites fish.txt in the working directory with the body plus a newline. Post calls this on
// every return, so a failed request leaves a file that holds just "\n".
void WriteBodyCopy(const std::string& body) {
    std::ofstream out("fish.txt", std::ios::binary | std::ios::trunc);
    out << body << "\n";
}

// Prints the libcurl code in decimal and hex, then the detail. The detail is labelled as a
// certificate problem when the peer certificate was refused or the CA file was unusable.
void ReportFailure(CURLcode code, const char* detail) {
    std::fprintf(stderr, "HttpSendRequest failed, error = %d (0x%x)\n", static_cast<int>(code),
                 static_cast<unsigned>(code));
    if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE)
        std::fprintf(stderr, "certificate check failed: %s\n", detail);
    else
        std::fprintf(stderr, "%s\n", detail);
}

}  // namespace

void EnsureCurlGlobalInit() {
    static std::once_flag once;
    // call_once makes concurrent first callers run curl_global_init exactly once per process.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool LimitCurlProtocols(CURL* curl) {
    if (curl == nullptr) return false;
    // Allows only http and https, both for the request and for any redirect target. Returns false
    // for a null handle or when libcurl rejects either option.
    return curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
}

// Returns null when libcurl cannot create a handle or cannot restrict its protocols, so a
// half-configured handle is never handed out.
CURL* NewCurlHandle() {
    EnsureCurlGlobalInit();
    CURL* curl = curl_easy_init();
    if (curl != nullptr && !LimitCurlProtocols(curl)) {
        curl_easy_cleanup(curl);
        return nullptr;
    }
    return curl;
}

// m_Curl may stay null; Post then reports an empty, failed result.
WebPostClient::WebPostClient() : m_Curl(NewCurlHandle()) {}

WebPostClient::~WebPostClient() {
    if (m_Curl != nullptr) curl_easy_cleanup(m_Curl);
}

void WebPostClient::SetExtraCaFile(const std::string& pemPath) {
    // Only the path is kept. The file is read again on each Post, so a missing or empty file fails
    // every request while it stays that way.
    m_ExtraCaFile = pemPath;
}

void WebPostClient::SetTimeouts(std::chrono::milliseconds connect,
                                std::chrono::milliseconds total) {
    m_ConnectTimeout = connect;
    m_TotalTimeout = total;
}

WebPostResult WebPostClient::Post(const std::string& server, const std::string& object,
                                  const std::string& body) {
    WebPostResult result;
    // Every return goes through finish, which writes the body copy and sets ok from the body
    // alone. A completed request with an empty answer therefore still reports failure.
    auto finish = [&result] {
        WriteBodyCopy(result.body);
        result.ok = !result.body.empty();
        return result;
    };
    if (m_Curl == nullptr) {
        std::fprintf(stderr, "HttpSendRequest failed: no HTTP session\n");
        return finish();
    }

    // The request always goes over TLS: a bare host name means port 443, and only https base
    // addresses are accepted.
    std::string base;
    if (server.find("://") == std::string::npos) {
        base = "https://" + server;
    } else if (server.rfind("https://", 0) == 0) {
        base = server;
    } else {
        std::fprintf(stderr, "HttpSendRequest failed: not an https address: %s\n", server.c_str());
        return finish();
    }
    while (!base.empty() && base.back() == '/') base.pop_back();
    // The trailing slashes were stripped just above, and a slash is added only when object does
    // not begin with one, so one slash joins the two parts.
    const std::string url = base + (object.empty() || object[0] != '/' ? "/" : "") + object;

    // Extra authorities are added to the system's bundle, not put in its place.
    std::string authorities;
    if (!m_ExtraCaFile.empty()) {
        std::string extra;
        if (!ReadFileText(m_ExtraCaFile, extra) || extra.empty()) {
            std::fprintf(stderr, "HttpSendRequest failed: cannot read the CA file %s\n",
                         m_ExtraCaFile.c_str());
            return finish();
        }
        char* systemBundle = nullptr;
        // CURLINFO_CAINFO gives libcurl's built-in default bundle path, which is read before the
        // reset below. When that path is unavailable, the extra file is the whole authority list.
        if (curl_easy_getinfo(m_Curl, CURLINFO_CAINFO, &systemBundle) == CURLE_OK &&
            systemBundle != nullptr)
            ReadFileText(systemBundle, authorities);
        // The newline keeps the last PEM block of the system bundle from running into the first
        // block of the extra file.
        if (!authorities.empty() && authorities.back() != '\n') authorities.push_back('\n');
        authorities += extra;
    }

    // The reset clears every option left by an earlier Post, including the protocol limit, which
    // is why that limit is set again at once.
    curl_easy_reset(m_Curl);
    LimitCurlProtocols(m_Curl);
    char errorText[CURL_ERROR_SIZE] = {};
    std::string received;
    curl_slist* headers = nullptr;
    // No headers beyond the request line's own: libcurl's default content type and
    // "Expect: 100-continue" are taken out.
    headers = curl_slist_append(headers, "Content-Type:");
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(m_Curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_Curl, CURLOPT_POST, 1L);
    // libcurl reads body in place during perform, so body must stay alive until then. The explicit
    // size makes bodies that contain zero bytes go out whole.
    curl_easy_setopt(m_Curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(m_Curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(m_Curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(m_Curl, CURLOPT_USERAGENT, kAgent);
    // Redirects are not followed, so a 3xx answer's own body is what comes back.
    curl_easy_setopt(m_Curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(m_Curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_Curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, as a multithreaded process requires.
    curl_easy_setopt(m_Curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_Curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(m_ConnectTimeout.count()));
    // A total time-out of zero means libcurl sets no overall limit.
    curl_easy_setopt(m_Curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_TotalTimeout.count()));
    curl_easy_setopt(m_Curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(m_Curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(m_Curl, CURLOPT_WRITEDATA, &received);
    if (!authorities.empty()) {
        // CURL_BLOB_COPY makes libcurl copy the bytes, so authorities and blob may go out of scope
        // after this call.
        curl_blob blob{authorities.data(), authorities.size(), CURL_BLOB_COPY};
        curl_easy_setopt(m_Curl, CURLOPT_CAINFO_BLOB, &blob);
    }

    // HTTP error statuses such as 404 or 500 still complete with CURLE_OK, because no
    // fail-on-error option is set, so their body becomes the result.
    const CURLcode code = curl_easy_perform(m_Curl);
    // The handle still points at headers and errorText, which are freed or go out of scope when
    // Post returns, so both options are cleared first.
    curl_easy_setopt(m_Curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(m_Curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);

    if (code != CURLE_OK) {
        // A request that did not complete (certificate refused, time-out, broken connection)
        // has no answer: part of a body is not an answer.
        ReportFailure(code, errorText[0] ? errorText : curl_easy_strerror(code));
        return finish();
    }
    result.body = std::move(received);
    return finish();
}
