// Event scripts reach the page with exactly the intended texts: the produced scripts are run by
// a real JavaScript engine (node) and what the page functions receive is compared byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "BridgeFixture.h"
#include "client/bridge/ScriptBridge.h"
#include "common/Settings.h"

using namespace bridgetest;
namespace fs = std::filesystem;

namespace {

std::string Hex(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Runs the scripts, one per line, in node with page functions that record their arguments.
// Returns one line per call: the kind and each argument as UTF-8 hex, blank-separated.
std::optional<std::vector<std::string>> RunInNode(const fs::path& folder,
                                                  const std::vector<std::string>& scripts) {
    const fs::path file = folder / "page.js";
    std::string js =
        "const calls = [];\n"
        "function ClientMessage(name, value) { calls.push(['CM', name, value]); }\n"
        "function ChangeText(text) { calls.push(['CT', text]); }\n";
    for (const std::string& script : scripts) js += script + "\n";
    js +=
        "for (const c of calls) console.log(c.map((x, i) => i ? "
        "Buffer.from(x, 'utf8').toString('hex') : x).join(' '));\n";
    WriteFile(file, js);
    const std::string command = std::string(PELTA_NODE) + " '" + file.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    if (pclose(pipe) != 0) {
        ADD_FAILURE() << "node failed:\n" << output;
        return std::nullopt;
    }
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class EventScriptTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        if (std::string(PELTA_NODE).empty()) GTEST_SKIP() << "node is not installed";
    }
};

TEST_F(EventScriptTest, PageReceivesExactlyTheTexts) {
    const std::vector<std::string> values = {
        "plain",
        "",
        "it's",
        "\\'",
        "back\\slash and \\\\ two",
        "ends with a backslash\\",
        "line\nbreak\r\nand \r alone",
        "tab\tcontrol\x01\x1f del\x7f",
        "separators \xE2\x80\xA8 and \xE2\x80\xA9",
        "\"double\" quotes",
        "</script><script>alert(1)</script>",
        "中文 and \xF0\x9F\x98\x80",
        "'); calls.push(['CM', 'injected', 'x']); ('",
        "{\"roomid\":\"1013\",\"uid\":\"a'b\"}",
        "C:\\Users\\bob\\Documents\\Pelta\\record",
    };
    std::vector<std::string> scripts;
    std::vector<std::string> expected;
    for (const std::string& value : values) {
        scripts.push_back(bridge::EventScript("Event'\\\n", value));
        expected.push_back("CM " + Hex("Event'\\\n") + " " + Hex(value));
        scripts.push_back(bridge::EventScript("SetVolume", value, true));
        expected.push_back("CM " + Hex("SetVolume") + " " + Hex(value));
        scripts.push_back(bridge::ChangeTextScript(value));
        expected.push_back("CT " + Hex(value));
    }
    // Each script stays on its one line.
    for (const std::string& script : scripts) {
        EXPECT_EQ(script.find_first_of("\r\n"), std::string::npos) << script;
    }
    auto received = RunInNode(root, scripts);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, expected);
    // The fixture's own decoder reads them the same way (the handler tests rely on it).
    for (size_t i = 0; i < values.size(); ++i) {
        auto parsed = ParseEventScript(scripts[3 * i]);
        ASSERT_TRUE(parsed.has_value()) << scripts[3 * i];
        EXPECT_EQ(parsed->second, values[i]);
    }
}

TEST_F(EventScriptTest, HandlerAnswersWithHostileTextsStayIntact) {
    fs::create_directories(documents / "Pelta/txlog");
    const std::string user = "teacher_o'neil";
    const std::string password = "p\\w'); ClientMessage('owned', '1'); ('";
    ASSERT_TRUE(WriteSavedLogin(user, password));
    ASSERT_TRUE(Run("GetSavedUser", ""));
    auto received = RunInNode(root, frame->Scripts());
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, (std::vector<std::string>{"CM " + Hex("SavedUser") + " " +
                                                   Hex(user + "_" + password)}));
}

}  // namespace
