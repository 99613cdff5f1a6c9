// Shared pieces of the bridge tests: a message router that records what handlers post, a
// frame that records the scripts run in it, a decoder of the produced event scripts, and a
// fixture that gives every test its own working directory, home and Documents folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/bridge/ScriptBridge.h"
#include "platform/Messages.h"

namespace bridgetest {

// The main window handle the tests pretend to have.
inline constexpr platform::WindowHandle kMainWindow = 0x5e17a;

class RecordingRouter : public platform::MessageRouter {
public:
    struct Posted {
        platform::WindowHandle target;
        platform::Message message;
    };

    bool Post(platform::WindowHandle target, platform::Message message) override;
    std::intptr_t Send(platform::WindowHandle target, platform::Message message) override;
    bool SetTimer(platform::WindowHandle, std::uint32_t, unsigned) override { return true; }
    bool KillTimer(platform::WindowHandle, std::uint32_t) override { return true; }

    std::vector<Posted> Take();

private:
    std::mutex m_Mutex;
    std::vector<Posted> m_Posted;
};

class RecordingFrame : public bridge::ScriptFrame {
public:
    explicit RecordingFrame(std::string url) : m_Url(std::move(url)) {}
    void ExecuteJavaScript(const std::string& utf8Script) override;
    std::string GetURL() const override { return m_Url; }
    std::vector<std::string> Scripts() const;

private:
    std::string m_Url;
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Scripts;
};

// Decodes "ClientMessage('<name>', '<value>');" (a blank after it allowed) into the two texts
// the page receives, reading the JavaScript escapes; nothing when the script has another form.
std::optional<std::pair<std::string, std::string>> ParseEventScript(const std::string& script);

// The temporary tree shared by the whole run; the logger writes under it.
std::filesystem::path RunRoot();

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs a command as a page of ours would send it; the frame is kept in `frame`.
    bool Run(const std::string& command, const std::string& parameter);
    // The answers the last command's frame received, decoded.
    std::vector<std::pair<std::string, std::string>> Answers() const;
    // What was posted since the last call.
    std::vector<RecordingRouter::Posted> Posts();
    // Log text written since the test started (or since the last call of this function).
    std::string NewLog();

    std::filesystem::path root;       // this test's own folder
    std::filesystem::path work;       // working directory ("./conf/config.ini" lives here)
    std::filesystem::path documents;  // XDG_DOCUMENTS_DIR
    std::filesystem::path program;    // the program folder the settings use (recorder.ini)
    std::shared_ptr<RecordingFrame> frame;

private:
    std::uintmax_t m_LogOffset = 0;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& text);

}  // namespace bridgetest
