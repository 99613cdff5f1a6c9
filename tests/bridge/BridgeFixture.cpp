/*
 * Supports the bridge tests. A global GoogleTest environment builds one temporary tree per run,
 * points HOME and the XDG folders into it, starts the logger and installs a recording message
 * router before any test runs. Each fixture then makes a folder of its own inside that tree.
 * Commands run through the command table with a fresh recording frame, so every script a handler
 * executes is kept and can be decoded back into its name and value by ParseEventScript, which
 * reads single-quoted JavaScript literals and their escapes. The router and the log are shared by
 * all tests, so each fixture drains the router and keeps a byte offset into the log marking where
 * its own lines begin.
 */
#include "BridgeFixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "client/bridge/WebCmd.h"
#include "client/shell/AppMessages.h"
#include "common/Log.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "platform/Dialogs.h"

namespace fs = std::filesystem;

namespace bridgetest {

namespace {

// One router for the whole run, guarded by its own mutex; every test must drain it before reading
// what was posted, or earlier posts would show up.
RecordingRouter g_router;
// Set once by BridgeEnvironment::SetUp; every per-test folder derives from it, RunRoot() returns
// it, and the environment's TearDown removes the whole tree.
fs::path g_runRoot;

// Encodes one code point as 1 to 4 UTF-8 bytes, chosen by its range; for example 0xE9 is below
// 0x800, so it becomes 0xC3 (0xC0|3) and 0xA9 (0x80|0x29).
void AppendUtf8(std::string& out, unsigned long c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Reads one single-quoted JavaScript string literal starting at `pos`; moves `pos` past it.
std::optional<std::string> ReadLiteral(const std::string& s, size_t& pos) {
    // Fails unless a single quote opens the literal exactly here; on success pos ends just past
    // the closing quote, where ParseEventScript expects the separator or the tail.
    if (pos >= s.size() || s[pos] != '\'') return std::nullopt;
    std::string out;
    ++pos;
    while (pos < s.size()) {
        char c = s[pos++];
        if (c == '\'') return out;
        if (c == '\n' || c == '\r') return std::nullopt;  // a raw line break ends the script
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character leaves nothing to escape, so the literal counts as
        // unterminated.
        if (pos >= s.size()) return std::nullopt;
        char e = s[pos++];
        auto hex = [&](size_t n) -> std::optional<unsigned long> {
            if (pos + n > s.size()) return std::nullopt;
            unsigned long v = std::stoul(s.substr(pos, n), nullptr, 16);
            pos += n;
            return v;
        };
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'v':
                out += '\v';
                break;
            case '0':
                out += '\0';
                break;
            case 'x': {
                auto v = hex(2);
                if (!v) return std::nullopt;
                // The value is treated as a code point, so \xE9 adds two UTF-8 bytes rather than
                // one raw byte.
                AppendUtf8(out, *v);
                break;
            }
            case 'u': {
                auto v = hex(4);
                if (!v) return std::nullopt;
                AppendUtf8(out, *v);
                break;
            }
            default:
                out += e;
                break;  // \\ \' \" and any other character stand for themselves
        }
    }
    // Running out of text before a closing quote means the literal is unterminated.
    return std::nullopt;
}

// Sets up the run's temporary tree, the logger, the router and the command table once.
class BridgeEnvironment : public ::testing::Environment {
public:
    // Runs once before any test; mkdtemp replaces the X's in place, so pattern then holds the name
    // of the created folder.
    void SetUp() override {
        char pattern[] = "/tmp/pelta-bridge-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        g_runRoot = pattern;
        const fs::path home = g_runRoot / "home";
        fs::create_directories(home / "Documents");
        // Home, config and Documents all point into the temporary tree so the run never reads or
        // writes the real user's folders.
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (home / "Documents").c_str(), 1);
        // Unattended mode is switched on both in the environment and in the platform layer, and no
        // folder answer is preset until a test sets one.
        setenv("PELTA_UNATTENDED", "1", 1);
        unsetenv("PELTA_FOLDER_ANSWER");
        platform::SetUnattended(true);
        ASSERT_EQ(chdir(g_runRoot.c_str()), 0);

        // The logger must have a file before any test calls NewLog, which reads that file by path.
        LogInit("bridge_test");
        ASSERT_FALSE(LogCurrentFilePath().empty());

        // Router and main window handle are installed before the commands are registered, and all
        // of this happens once for the run.
        platform::SetMessageRouter(&g_router);
        SetMainWindowHandle(kMainWindow);
        MY::CWebCmd::RegisterCommands();
    }

    // Undoes the global hooks, then leaves the tree before removing it; removal is attempted only
    // if chdir succeeds, and its errors land in ec instead of throwing.
    void TearDown() override {
        platform::SetMessageRouter(nullptr);
        SetMainWindowHandle(0);
        SetProgramFolderForTesting("");
        std::error_code ec;
        if (chdir("/") == 0) fs::remove_all(g_runRoot, ec);
    }
};

// Registering at namespace scope makes GoogleTest run this environment around all tests;
// GoogleTest takes ownership of the object.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new BridgeEnvironment);

}  // namespace

// Records the message under the lock and reports success; nothing is delivered anywhere.
bool RecordingRouter::Post(platform::WindowHandle target, platform::Message message) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Posted.push_back({target, std::move(message)});
    return true;
}

// Recorded exactly like a post, with 0 as the result.
std::intptr_t RecordingRouter::Send(platform::WindowHandle target, platform::Message message) {
    Post(target, std::move(message));
    return 0;
}

// Returns everything recorded so far and leaves the queue empty, so each call sees only the posts
// made since the previous one.
std::vector<RecordingRouter::Posted> RecordingRouter::Take() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return std::exchange(m_Posted, {});
}

// Keeps the script text instead of running it.
void RecordingFrame::ExecuteJavaScript(const std::string& utf8Script) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Scripts.push_back(utf8Script);
}

// Returns a copy taken under the lock, so callers never hold a reference into the live list.
std::vector<std::string> RecordingFrame::Scripts() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Scripts;
}

// Accepts only the prefix, a literal, ", ", a literal, then ");" or "); " with nothing after; for
// example ClientMessage('QuitApp', 'ok'); yields the pair QuitApp and ok.
std::optional<std::pair<std::string, std::string>> ParseEventScript(const std::string& script) {
    const std::string head = "ClientMessage(";
    if (script.compare(0, head.size(), head) != 0) return std::nullopt;
    size_t pos = head.size();
    auto name = ReadLiteral(script, pos);
    if (!name || script.compare(pos, 2, ", ") != 0) return std::nullopt;
    pos += 2;
    auto value = ReadLiteral(script, pos);
    if (!value) return std::nullopt;
    const std::string tail = script.substr(pos);
    if (tail != ");" && tail != "); ") return std::nullopt;
    return std::make_pair(*name, *value);
}

fs::path RunRoot() {
    return g_runRoot;
}

// Gives each test a folder named Suite.Test under the run root, with work, Documents and program
// folders, and makes work the current directory so relative settings paths land inside it.
void BridgeTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root = g_runRoot / (std::string(info->test_suite_name()) + "." + info->name());
    work = root / "work";
    documents = root / "Documents";
    program = root / "program";
    fs::create_directories(work);
    fs::create_directories(documents);
    fs::create_directories(program);
    // Documents is redirected per test, overriding the run-wide value the environment set.
    setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
    unsetenv("PELTA_FOLDER_ANSWER");
    ASSERT_EQ(chdir(work.c_str()), 0);
    SetProgramFolderForTesting(program.string());
    // Discards posts left over from an earlier test.
    g_router.Take();
    std::error_code ec;
    // The log's current size becomes the point from which NewLog reports this test's lines.
    m_LogOffset = fs::file_size(LogCurrentFilePath(), ec);
}

// Drains the router and returns to the run root so the next test starts from the same state.
void BridgeTest::TearDown() {
    SetProgramFolderForTesting("");
    g_router.Take();
    ASSERT_EQ(chdir(g_runRoot.c_str()), 0);
}

// Each run gets a fresh frame, so Answers and frame->Scripts() cover only the latest command; the
// URL is what the frame reports as its page address.
bool BridgeTest::Run(const std::string& command, const std::string& parameter) {
    frame = std::make_shared<RecordingFrame>("file:///opt/pelta/pages/main.html");
    return MY::CWebCmd::Process(command, parameter, frame);
}

// Every recorded script must decode; one that does not is reported as a non-fatal failure and left
// out.
std::vector<std::pair<std::string, std::string>> BridgeTest::Answers() const {
    std::vector<std::pair<std::string, std::string>> answers;
    if (!frame) return answers;
    for (const std::string& script : frame->Scripts()) {
        auto parsed = ParseEventScript(script);
        EXPECT_TRUE(parsed.has_value()) << "not an event script: " << script;
        if (parsed) answers.push_back(*parsed);
    }
    return answers;
}

std::vector<RecordingRouter::Posted> BridgeTest::Posts() {
    return g_router.Take();
}

// Returns the log bytes past the stored offset and moves the offset to the end; if the file is now
// no longer than the offset, the result is empty.
std::string BridgeTest::NewLog() {
    const std::string text = ReadFile(LogCurrentFilePath());
    const std::string fresh = m_LogOffset < text.size() ? text.substr(m_LogOffset) : std::string();
    m_LogOffset = text.size();
    return fresh;
}

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates missing parent folders, then replaces the file's contents.
void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace bridgetest
