/*
 * Builds the scripts that native code runs in pages and hands them to frames. JsStringLiteral does
 * the escaping, and EventScript and ChangeTextScript wrap its result into calls. The three runners
 * differ only in where the frame comes from and what they log. The main frame is reached through a
 * provider function kept behind a mutex, so the provider can be replaced while other threads run
 * scripts.
 */
#include "ScriptBridge.h"

#include <cstdio>
#include <mutex>

#include "common/Log.h"

namespace bridge {

namespace {

std::mutex g_providerMutex;
std::function<FrameRef()> g_mainFrameProvider;

// The provider is copied under the lock and called outside it, so a slow provider does not block
// SetMainFrameProvider, and a provider that sets a new one does not deadlock.
FrameRef MainFrame() {
    std::function<FrameRef()> provider;
    {
        std::lock_guard<std::mutex> lock(g_providerMutex);
        provider = g_mainFrameProvider;
    }
    // With no provider yet, or one set to an empty function, there is no frame.
    return provider ? provider() : nullptr;
}

}  // namespace

std::string JsStringLiteral(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    // For example, "it's" becomes "'it\'s'".
    out += '\'';
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Other control bytes and DEL become two-digit hex escapes, for example byte 0x01
                // gives "\x01".
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else if (c == 0xE2 && i + 2 < text.size() &&
                           static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                            static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                    // U+2028 and U+2029 end a line inside a script.
                    out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                    // Moves to the last byte of the three-byte sequence; the loop's ++i then steps
                    // past it.
                    i += 2;
                } else {
                    // Bytes from 0x80 up are copied unchanged, so other UTF-8 sequences reach the
                    // page as they are.
                    out += static_cast<char>(c);
                }
        }
    }
    out += '\'';
    return out;
}

std::string EventScript(const std::string& name, const std::string& value, bool trailingBlank) {
    std::string s = "ClientMessage(" + JsStringLiteral(name) + ", " + JsStringLiteral(value) + ");";
    // With the blank, EventScript("a", "b", true) gives "ClientMessage('a', 'b'); ".
    if (trailingBlank) s += ' ';
    return s;
}

std::string ChangeTextScript(const std::string& text) {
    return "ChangeText(" + JsStringLiteral(text) + ");";
}

void RunScriptInFrame(const FrameRef& frame, const std::string& script) {
    // Logged before the null check, so a dropped script shows "run js" without "done".
    LogPrint(0, "[%s:%d] run js(%s)\n", "MY::CWebCmd::WebJsThread", __LINE__, script.c_str());
    if (!frame) return;
    frame->ExecuteJavaScript(script);
    LogPrint(0, "[%s:%d] done\n", "MY::CWebCmd::WebJsThread", __LINE__);
}

void RunScriptInMainFrame(const std::string& script) {
    LogPrint(0, "[%s:%d] run js(%s)\n", "WebJsThread", __LINE__, script.c_str());
    // Both lines are logged even when no main frame exists.
    if (FrameRef frame = MainFrame()) frame->ExecuteJavaScript(script);
    LogPrint(0, "[%s:%d] done\n", "WebJsThread", __LINE__);
}

bool RunScriptInPageFrame(const FrameRef& mainFrameOfPage, const std::string& script) {
    if (!mainFrameOfPage) return false;
    mainFrameOfPage->ExecuteJavaScript(script);
    return true;
}

void SetMainFrameProvider(std::function<FrameRef()> provider) {
    std::lock_guard<std::mutex> lock(g_providerMutex);
    g_mainFrameProvider = std::move(provider);
}

}  // namespace bridge
