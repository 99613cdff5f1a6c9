// System utilities shared by the client, the updater and the folder tool: text conversions,
// percent-decoding, time stamps, folders, program identity, single instance, network probe,
// adapter address, the HTTPS POST client and the small text forms of page commands.
//
// Texts are byte strings in the "ANSI" character set, which on Linux is the locale's character
// set (UTF-8 in practice). None of these functions throws and none writes to the log: failures
// give empty text, false or zero, and the diagnostics named below go to standard output or
// standard error.
#pragma once

#include <curl/curl.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// ---- Text conversions ----------------------------------------------------------------------
// A failed conversion (invalid input, a character the target cannot encode) gives empty text.

std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToAnsi(const std::string& text);
std::u16string AnsiToWide(const std::string& text);

// UTF-8 to ANSI for command addresses the browser host has decoded: never fails. Invalid UTF-8
// becomes U+FFFD and characters the ANSI set cannot encode become "?"; the result is cut at the
// first zero byte.
std::string CommandUtf8ToAnsi(const std::string& text);

// The character set the conversions treat as "ANSI" (an iconv name; "UTF-8" for the plain C
// locale). Test hook: SetAnsiCharsetForTesting("ISO-8859-1"); empty text restores the locale's.
std::string AnsiCharset();
void SetAnsiCharsetForTesting(const std::string& charset);

// ---- Percent-decoding ----------------------------------------------------------------------

// Decodes `text` into `area` (`areaSize` bytes, zero-terminated). "%" followed by two hex
// digits (either case) becomes that byte; every other character, "+" included, is copied.
// A "%" that is not followed by two hex digits (also one among the last two characters) is
// kept literally. When the decoded text and its terminator do not fit, nothing is decoded:
// the area holds empty text and the result is false.
bool UrlDecode(const char* text, char* area, size_t areaSize);
// The same decoding without an area limit.
std::string UrlDecode(const std::string& text);

// ---- Time stamps (local time) ---------------------------------------------------------------

std::string FormatDay();          // "%4.4d%2.2d%2.2d"
std::string FormatTimeCompact();  // "%2.2d%2.2d%2.2d.%3.3d"
std::string FormatTimeOfDay();    // "%2.2d:%2.2d:%2.2d.%3.3d"
// "%4.4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d" of t seconds since 1970; 0 means now and a negative
// value now plus t.
std::string FormatDateTime(int64_t t);

// The same texts for a given moment.
using TimePoint = std::chrono::system_clock::time_point;
std::string FormatDay(TimePoint when);
std::string FormatTimeCompact(TimePoint when);
std::string FormatTimeOfDay(TimePoint when);
std::string FormatDateTimeAt(TimePoint when);

// ---- Folders ---------------------------------------------------------------------------------

// Walks every prefix of `path` that ends before a "/" ("./conf/" visits "." then "./conf"),
// printing "The directory(%s) already exists!\n", "The Directory successfully created.\n" or
// "Failed to create the directory!\n" on standard output. True when the whole path is a folder
// at the end (an empty path is true).
bool CreateFolderPath(const std::string& path);

// Creates every missing folder along `path` without printing anything. True when the whole
// path is a folder at the end.
bool CreateFullFolder(const std::string& path);

// ---- Program identity ------------------------------------------------------------------------

std::string GetModuleFileName();  // base name of the running program, e.g. "PeltaClient"
std::string GetModuleFolder();    // the running program's folder, without a trailing "/"

// The file version from the program's ".note.pelta.version" ELF note, "%d.%d.%d.%d"; the
// running program when `path` is empty. Prints "path: %s\n" first. Empty text when the file
// cannot be read, is no ELF file or has no such note.
std::string GetModuleFileVersion(const std::string& path);

// Ends every process of the current user whose executable's base name equals `name` exactly,
// except the caller. Returns how many were ended.
int KillOtherInstances(const std::string& name);

// ---- Network ---------------------------------------------------------------------------------

// Probes `url` (http or https): an interface up, then a default route, then a TCP connection to
// the address's host and port. Prints one line per step on standard output as described in the
// source. When the address is on the loopback host the first two steps accept the loopback
// interface (a local dev server needs no outside network).
bool IsNetworkReachable(const std::string& url);
// The same against the deployment's ProbeUrl.
bool IsNetworkReachable();

// Identity of this client towards the audio test service.
struct ClientIdentity {
    // Empty name: the program's file name, ":" and the process id ("PeltaClient:4321").
    explicit ClientIdentity(const std::string& name = std::string());

    std::string m_Identity;
    std::string m_Second;  // left empty by every user
    std::string m_Mac;
    std::string m_Fourth;  // left empty by every user
};

// One IPv4 address entry of an adapter, as the MAC rules see it.
struct AdapterEntry {
    std::string ip;
    std::string mask;
    std::string gateway;
    uint8_t mac[6] = {};
};

// "%.2X-%.2X-%.2X-%.2X-%.2X-%.2X" of the last entry whose ip, mask and gateway all lack
// "0.0.0.0"; empty when none qualifies.
std::string SelectAdapterMac(const AdapterEntry* entries, size_t count);

// The MAC of this machine's connected adapter (rules above), stored in identity.m_Mac and
// returned.
std::string GetAdapterMac(ClientIdentity& identity);

// ---- libcurl ---------------------------------------------------------------------------------

// Global libcurl start-up, once per process (thread-safe).
void EnsureCurlGlobalInit();
// Limits a handle to http and https, also for redirects. Every handle of the programs goes
// through this (or NewCurlHandle); call it again after curl_easy_reset. False when libcurl
// refused the option.
bool LimitCurlProtocols(CURL* curl);
// curl_easy_init with the limit applied; nullptr on failure.
CURL* NewCurlHandle();

struct WebPostResult {
    std::string body;
    bool ok = false;  // true when the body is not empty
};

// HTTPS POST client on libcurl. One object per thread.
class WebPostClient {
public:
    WebPostClient();
    ~WebPostClient();
    WebPostClient(const WebPostClient&) = delete;
    WebPostClient& operator=(const WebPostClient&) = delete;

    // A PEM file of certificate authorities trusted in addition to the system's (empty: the
    // system's only). A file that cannot be read fails every request.
    void SetExtraCaFile(const std::string& pemPath);
    void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total);

    // POSTs `body` to `object` (a path with query) on `server`: a host name (port 443) or an
    // "https://host[:port]" base address. Certificates are always checked; a failed check is a
    // failed request (empty body), reported on standard error. The body, followed by "\n", is
    // written to "fish.txt" in the working directory.
    WebPostResult Post(const std::string& server, const std::string& object,
                       const std::string& body);

private:
    CURL* m_Curl = nullptr;
    std::string m_ExtraCaFile;
    std::chrono::milliseconds m_ConnectTimeout{10000};
    std::chrono::milliseconds m_TotalTimeout{30000};
};

// ---- Text forms of page commands -------------------------------------------------------------

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct Size {
    int32_t width = 0;
    int32_t height = 0;
};

// "Rect(x,y,w,h)" -> {x, y, x + w, y + h}; all zeros without "Rect(" or when the text is not
// longer than five characters; missing numbers stay zero. Numbers saturate at the int32 range.
Rect ParseRect(const std::string& text);
// "...Size(w,h)..." -> {w, h}; zeros without "Size(" or without the ",".
Size ParseSize(const std::string& text);
// The text from the first "http://" to the end, else from the first "https://"; else empty.
std::string ExtractUrl(const std::string& text);
// The text before the first "Size(" (all of it when there is none).
std::string TextBeforeSize(const std::string& text);
// Replaces every `from` left to right; inserted text is never searched again. An empty `from`
// leaves the text unchanged.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to);
