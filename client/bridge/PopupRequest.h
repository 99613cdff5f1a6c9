// Popup requests of our pages, decided without a browser: a page sends a command by opening a
// popup at the command prefix followed by the command name, "?" and the parameter; a popup at a
// document address opens the download dialog; every other popup is dropped. The browser host
// cancels every popup and acts on the decision made here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ScriptBridge.h"

namespace bridge {

// The address every command popup starts with. Its host never resolves; the pages use it.
inline constexpr char kCommandPrefix[] = "http://pelta.cmd/";

// The area a command address is percent-decoded into, terminator included. A command whose
// decoded address does not fit is refused rather than cut.
inline constexpr size_t kCommandDecodeArea = 1024;

// The download address area shared with the download dialog, terminator included: longer
// download addresses are refused rather than cut.
inline constexpr size_t kDownloadAddressArea = 1024;

// True when `targetUrl` starts with the command prefix (a prefix later in the text does not
// count).
bool IsCommandAddress(std::string_view targetUrl);

struct CommandRequest {
    std::string command;
    std::string parameter;  // ANSI, empty when the address has no "?"
};

// Decodes a command address: percent-decoding of the whole address into the 1,024-byte area
// ("+" stays "+"), UTF-8 to the ANSI character set, then the split at the first "?" after the
// prefix. Nothing when the address is no command address, when its decoded form does not fit
// the area, or when nothing is left after the prefix; each refusal is logged.
std::optional<CommandRequest> DecodeCommandPopup(const std::string& targetUrl);

// The document extension `url` ends with (compared without regard to case, in the order
// ".zip", ".ppt", ".exe", ".docx", ".pptx", ".doc", ".7z"), or empty when none.
std::string_view DocumentExtension(std::string_view url);

// True when the popup at `url` opens the download dialog: it ends with a document extension
// and fits the download address area (at most 1,023 characters). A document address that is too
// long is refused with a log line.
bool IsDocumentPopup(std::string_view url);

// True when `frameUrl` is one of our own pages: a file: address (no host, or "localhost") whose
// path, after percent-decoding and resolving "." and ".." (both "/" and "\" separate), lies
// under `programFolder` + "/pages/". Everything else, an empty program folder included, is
// foreign.
bool IsOwnPageUrl(const std::string& frameUrl, const std::string& programFolder);

// Who may send commands: our own pages under the program folder and the pages of the origins
// that deploy.ini trusts.
struct PageTrust {
    std::string programFolder;
    std::vector<std::string> trustedOrigins;  // as HttpsOrigin() gives them
};

// "https://host:port" of an https address (scheme and host in lower case, port 443 when none is
// given), or empty for any other address and for addresses with user information, a bad port
// or an empty host.
std::string HttpsOrigin(std::string_view url);

// The entries of a TrustedPageOrigins list (comma-separated "https://host[:port]", blanks
// around entries ignored, one trailing "/" allowed) as HttpsOrigin() gives them. Entries that
// are no such origin (another scheme, a path, a query) are left out and logged.
std::vector<std::string> ParseTrustedOrigins(const std::string& list);

// The program folder and the trusted origins of deploy.ini, read now.
PageTrust CurrentPageTrust();

// True when the page at `pageUrl` may send commands and use app.ChangeTextInJS: one of our own
// pages, or a page of a trusted origin.
bool IsCommandPage(const std::string& pageUrl, const PageTrust& trust);

// Whether a sub-frame at `frameUrl` may load inside the page at `pageUrl`: a page that may send
// commands holds only frames that could send them themselves, so that no frame of another
// origin ever lives inside it (a popup does not tell which frame opened it). Other pages may
// hold any frame; their commands are refused anyway.
bool IsSubFrameAllowed(const std::string& frameUrl, const std::string& pageUrl,
                       const PageTrust& trust);

// What the browser host does with one popup (it cancels the popup in every case).
enum class PopupAction {
    kCommand,   // hand `request` to MY::CWebCmd::Process with the sending frame
    kDownload,  // copy `downloadUrl` into the download address area, post WM_CLIENT_SHOW_DOWNLOAD
    kDrop,      // nothing more (refusals are already logged)
};

struct PopupDecision {
    PopupAction action = PopupAction::kDrop;
    CommandRequest request;
    std::string downloadUrl;
};

// The decision for a popup at `targetUrl` opened by the page at `senderUrl`: command addresses
// are accepted only from pages that may send commands (others are refused and logged), then
// decoded; other addresses are checked for a document extension.
PopupDecision DecidePopup(const std::string& targetUrl, const std::string& senderUrl,
                          const PageTrust& trust);
// The same with our own pages under `programFolder` as the only senders of commands.
PopupDecision DecidePopup(const std::string& targetUrl, const std::string& senderUrl,
                          const std::string& programFolder);

// DecidePopup with the sending frame's address, and for commands the call of
// MY::CWebCmd::Process with that frame. The host posts the download itself.
PopupDecision HandlePopup(const std::string& targetUrl, const FrameRef& frame,
                          const PageTrust& trust);
PopupDecision HandlePopup(const std::string& targetUrl, const FrameRef& frame,
                          const std::string& programFolder);

}  // namespace bridge
