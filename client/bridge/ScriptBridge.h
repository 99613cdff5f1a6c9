// Native to page: event scripts that call the page's ClientMessage(name, value), and the three
// ways of running them (in the frame that sent a command, in the main browser's main frame, in
// the main frame of a given page window).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace bridge {

// A frame of a page that scripts can be run in. Implementations may be called from any thread
// and run scripts in the order they were handed over.
class ScriptFrame {
public:
    virtual ~ScriptFrame() = default;
    virtual void ExecuteJavaScript(const std::string& utf8Script) = 0;
    virtual std::string GetURL() const = 0;
};
using FrameRef = std::shared_ptr<ScriptFrame>;

// A JavaScript string literal in single quotes that evaluates to exactly `text` (UTF-8):
// quotes, backslashes, line breaks, control characters and the two script line separators are
// escaped, so no text can end the literal early.
std::string JsStringLiteral(const std::string& text);

// "ClientMessage('name', 'value');" with both texts as escaped literals; `trailingBlank` adds
// the one blank some senders put after the semicolon.
std::string EventScript(const std::string& name, const std::string& value,
                        bool trailingBlank = false);

// "ChangeText('text');" with the text as an escaped literal.
std::string ChangeTextScript(const std::string& text);

// Command runner: runs the script in the frame that sent the command. Null frame: dropped.
void RunScriptInFrame(const FrameRef& frame, const std::string& script);

// Shell runner: runs the script in the main frame of the main browser (dropped, but still
// logged, when there is none).
void RunScriptInMainFrame(const std::string& script);

// Handler runner: runs the script in the given page window's main frame. False when there is
// no frame to run it in.
bool RunScriptInPageFrame(const FrameRef& mainFrameOfPage, const std::string& script);

// Where the shell runner finds the main browser's main frame (set by the shell).
void SetMainFrameProvider(std::function<FrameRef()> provider);

}  // namespace bridge
