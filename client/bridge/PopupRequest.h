// Popup requests of our pages, decided without a browser: a page sends a command by opening a
// popup at the command prefix followed by the command name, "?" and the parameter; a popup at a
// document address opens the download dialog; every other popup is dropped. The browser host
// cancels every popup and acts on the decision made here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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
// are accepted only from our own pages under `programFolder` (others are refused and logged),
// then decoded; other addresses are checked for a document extension.
PopupDecision DecidePopup(const std::string& targetUrl, const std::string& senderUrl,
                          const std::string& programFolder);

// DecidePopup with the sending frame's address, and for commands the call of
// MY::CWebCmd::Process with that frame. The host posts the download itself.
PopupDecision HandlePopup(const std::string& targetUrl, const FrameRef& frame,
                          const std::string& programFolder);

}  // namespace bridge
