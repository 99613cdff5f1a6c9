/*
 * Decides what a popup opened by a page means, without a browser. DecidePopup first separates
 * command addresses from other addresses by their prefix. A command is accepted only when the
 * sender passes IsCommandPage, and is then decoded by DecodeCommandPopup. IsCommandPage accepts a
 * file: page under the program folder's pages directory (IsOwnPageUrl with NormalizePath) or an
 * https page whose normalized origin from HttpsOrigin is in the list that ParseTrustedOrigins
 * reads from the settings. Any other address becomes a download only when it carries a document
 * extension and fits the download area. HandlePopup adds the sender's frame and, for commands, the
 * dispatch to MY::CWebCmd::Process.
 */
#include "PopupRequest.h"

#include <array>
#include <cctype>
#include <cstring>
#include <vector>

#include "WebCmd.h"
#include "common/Log.h"
#include "common/Settings.h"
#include "common/Utils.h"

namespace bridge {

namespace {

// The popup decisions are part of the browser host's popup callback; their log lines carry its
// name.
constexpr char kPopupTag[] = "ClientHandler::OnBeforePopup";

// Byte-wise ASCII comparison. Each char is passed to std::tolower as unsigned char because
// std::tolower is undefined for negative values other than EOF, and plain char bytes above 0x7F
// can be negative.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// A text shorter than the prefix is false at once, so substr never reaches past the text.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// "/a/./b//../c" -> "/a/c"; "\" separates like "/"; ".." never climbs above the root.
std::string NormalizePath(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The test uses <= so the text after the last separator is still read; empty parts from
    // doubled or trailing separators are skipped like ".".
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            // A ".." with nothing left to drop is ignored, so "/../etc" gives "/etc".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (std::string_view part : parts) {
        out += '/';
        out += part;
    }
    // A path with no parts left, such as "", "/" or "/a/..", becomes "/".
    return out.empty() ? std::string("/") : out;
}

}  // namespace

bool IsCommandAddress(std::string_view targetUrl) {
    // substr clamps to the text's length, so a shorter address simply compares unequal; sizeof
    // counts the terminator, hence the - 1.
    return targetUrl.substr(0, sizeof kCommandPrefix - 1) == kCommandPrefix;
}

std::optional<CommandRequest> DecodeCommandPopup(const std::string& targetUrl) {
    if (!IsCommandAddress(targetUrl)) return std::nullopt;

    // Zero-filled, so the area holds a terminated string for the std::string built from it below.
    std::array<char, kCommandDecodeArea> area{};
    if (!UrlDecode(targetUrl.c_str(), area.data(), area.size())) {
        // Cutting the address to the area could turn it into another command: refuse it.
        LogPrint(0, "[%s:%d]): command address too long(%zu bytes), refused\n", kPopupTag, __LINE__,
                 targetUrl.size());
        return std::nullopt;
    }
    const std::string converted = CommandUtf8ToAnsi(std::string(area.data()));

    const size_t prefixLength = sizeof kCommandPrefix - 1;
    // The length is checked on the converted text: the bare prefix with nothing after it leaves no
    // command name and is refused.
    if (converted.size() <= prefixLength) {
        LogPrint(0, "[%s:%d] UTF_82ASCII decode fialed[%s]\n", kPopupTag, __LINE__,
                 converted.c_str());
        return std::nullopt;
    }

    CommandRequest request;
    const size_t question = converted.find('?');
    if (question != std::string::npos && question >= prefixLength) {
        request.command = converted.substr(prefixLength, question - prefixLength);
        request.parameter = converted.substr(question + 1);
    } else {
        request.command = converted.substr(prefixLength);
    }
    return request;
}

std::string_view DocumentExtension(std::string_view url) {
    static constexpr std::array<std::string_view, 7> kExtensions = {
        ".zip", ".ppt", ".exe", ".docx", ".pptx", ".doc", ".7z"};
    // The first extension the address ends with is returned; the view refers to the static table,
    // so it outlives the call.
    for (std::string_view extension : kExtensions) {
        if (url.size() >= extension.size() &&
            EqualsNoCase(url.substr(url.size() - extension.size()), extension)) {
            return extension;
        }
    }
    return {};
}

bool IsDocumentPopup(std::string_view url) {
    if (DocumentExtension(url).empty()) return false;
    // The test is >= because the area also keeps a terminator: 1,023 characters fit, and 1,024 are
    // refused.
    if (url.size() >= kDownloadAddressArea) {
        LogPrint(0, "[%s:%d]): download address too long(%zu characters), refused\n", kPopupTag,
                 __LINE__, url.size());
        return false;
    }
    return true;
}

bool IsOwnPageUrl(const std::string& frameUrl, const std::string& programFolder) {
    // Only an absolute program folder is compared; an empty or relative one makes every page
    // foreign.
    if (programFolder.empty() || programFolder[0] != '/') return false;

    constexpr std::string_view kFileScheme = "file://";
    if (!StartsWithNoCase(frameUrl, kFileScheme)) return false;
    std::string_view rest = std::string_view(frameUrl).substr(kFileScheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !EqualsNoCase(host, "localhost")) return false;

    std::string_view encodedPath = rest.substr(slash);
    // Query and fragment are cut before decoding, so an encoded "%3F" stays part of the path.
    encodedPath = encodedPath.substr(0, encodedPath.find_first_of("?#"));
    const std::string path = UrlDecode(std::string(encodedPath));
    // A path that decodes to an embedded NUL, for example from "%00", is refused outright.
    if (path.find('\0') != std::string::npos) return false;

    const std::string pages = NormalizePath(programFolder + "/pages");
    const std::string page = NormalizePath(path);
    return page.size() > pages.size() + 1 && page.compare(0, pages.size(), pages) == 0 &&
           page[pages.size()] == '/';
}

std::string HttpsOrigin(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (!StartsWithNoCase(url, kScheme)) return {};
    std::string_view authority = url.substr(kScheme.size());
    // The authority ends at the first "/", "?", "#" or backslash.
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    // An address with user information ("user@host") is refused rather than stripped.
    if (authority.find('@') != std::string_view::npos) return {};

    std::string_view host = authority;
    std::string_view port;
    // Bracketed IPv6 literal: the brackets stay part of the host, and a port may follow only as
    // "]:" plus digits.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return {};
        host = authority.substr(0, close + 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return {};
            port = rest.substr(1);
            if (port.empty()) return {};
        }
    } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty()) return {};
    }
    const bool bracketed = host.size() > 2 && host.front() == '[';
    // Outside brackets a host may not hold ":", "%", blanks or tabs.
    if (host.empty() || (!bracketed && host.find_first_of(":% \t") != std::string_view::npos)) {
        return {};
    }
    long number = 443;
    if (!port.empty()) {
        // At most five digits keeps number from overflowing before the range check.
        if (port.size() > 5) return {};
        number = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return {};
            number = number * 10 + (c - '0');
        }
        if (number < 1 || number > 65535) return {};
    }
    std::string origin = "https://";
    for (char c : host) origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    origin += ':';
    origin += std::to_string(number);
    return origin;
}

std::vector<std::string> ParseTrustedOrigins(const std::string& list) {
    std::vector<std::string> origins;
    size_t start = 0;
    // The test is <= so the entry after the last comma is read; empty entries from ",," or a
    // trailing comma are skipped without a log line.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string_view entry = std::string_view(list).substr(start, comma - start);
        start = comma + 1;
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
            entry.remove_prefix(1);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t'))
            entry.remove_suffix(1);
        if (entry.empty()) continue;
        std::string_view bare = entry;
        if (bare.back() == '/') bare.remove_suffix(1);
        const std::string origin = HttpsOrigin(bare);
        const size_t schemeEnd = std::string_view("https://").size();
        if (origin.empty() || bare.find_first_of("/?#\\", schemeEnd) != std::string_view::npos) {
            LogPrint(
                0, "[%s:%d]): TrustedPageOrigins entry(%.*s) is no https://host[:port], ignored\n",
                "ParseTrustedOrigins", __LINE__, static_cast<int>(entry.size()), entry.data());
            continue;
        }
        origins.push_back(origin);
    }
    return origins;
}

PageTrust CurrentPageTrust() {
    return PageTrust{GetModuleFolder(),
                     ParseTrustedOrigins(ReadDeploySettings().trustedPageOrigins)};
}

bool IsCommandPage(const std::string& pageUrl, const PageTrust& trust) {
    if (IsOwnPageUrl(pageUrl, trust.programFolder)) return true;
    const std::string origin = HttpsOrigin(pageUrl);
    if (origin.empty()) return false;
    for (const std::string& trusted : trust.trustedOrigins) {
        if (trusted == origin) return true;
    }
    return false;
}

bool IsSubFrameAllowed(const std::string& frameUrl, const std::string& pageUrl,
                       const PageTrust& trust) {
    // Only a command page restricts its frames, so a command page holding a foreign frame is the
    // one refused pair.
    return !IsCommandPage(pageUrl, trust) || IsCommandPage(frameUrl, trust);
}

PopupDecision DecidePopup(const std::string& targetUrl, const std::string& senderUrl,
                          const std::string& programFolder) {
    // With no trusted origins, only own pages may send commands.
    return DecidePopup(targetUrl, senderUrl, PageTrust{programFolder, {}});
}

PopupDecision HandlePopup(const std::string& targetUrl, const FrameRef& frame,
                          const std::string& programFolder) {
    return HandlePopup(targetUrl, frame, PageTrust{programFolder, {}});
}

PopupDecision DecidePopup(const std::string& targetUrl, const std::string& senderUrl,
                          const PageTrust& trust) {
    PopupDecision decision;
    if (IsCommandAddress(targetUrl)) {
        // The sender is checked before decoding, so a foreign command is never decoded. A command
        // address that fails to decode is dropped too and never falls through to the download
        // check.
        if (!IsCommandPage(senderUrl, trust)) {
            LogPrint(0, "[%s:%d]): command from a foreign page(%s) refused\n", kPopupTag, __LINE__,
                     senderUrl.c_str());
            return decision;
        }
        if (std::optional<CommandRequest> request = DecodeCommandPopup(targetUrl)) {
            decision.action = PopupAction::kCommand;
            decision.request = std::move(*request);
        }
        return decision;
    }
    if (IsDocumentPopup(targetUrl)) {
        decision.action = PopupAction::kDownload;
        decision.downloadUrl = targetUrl;
    }
    return decision;
}

PopupDecision HandlePopup(const std::string& targetUrl, const FrameRef& frame,
                          const PageTrust& trust) {
    // A null frame gives an empty sender address, which IsCommandPage never accepts, so no command
    // runs without a frame.
    PopupDecision decision = DecidePopup(targetUrl, frame ? frame->GetURL() : std::string(), trust);
    if (decision.action == PopupAction::kCommand) {
        // The result of Process is not used; an unknown command still returns a kCommand decision.
        MY::CWebCmd::Process(decision.request.command, decision.request.parameter, frame);
    }
    return decision;
}

}  // namespace bridge
