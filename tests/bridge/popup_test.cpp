// Popup decisions: command decoding and splitting, document addresses, our own pages.
#include <gtest/gtest.h>

#include <filesystem>

#include "BridgeFixture.h"
#include "client/bridge/PopupRequest.h"
#include "client/shell/AppMessages.h"
#include "common/Utils.h"

using namespace bridgetest;
using bridge::kCommandPrefix;

namespace {

const std::string kPrefix = kCommandPrefix;

struct DecodeCase {
    std::string url;
    std::string command;
    std::string parameter;
};

class PopupTest : public BridgeTest {};

TEST_F(PopupTest, CommandAddressesSplitIntoNameAndParameter) {
    const DecodeCase cases[] = {
        {kPrefix + "SetRole?teacher", "SetRole", "teacher"},
        {kPrefix + "LogOut", "LogOut", ""},
        {kPrefix + "LogIn?teacher_bob&secret", "LogIn", "teacher_bob&secret"},
        // Only the first "?" splits; "+" is no blank; "%20" is one.
        {kPrefix + "WriteLog?a+b%20c?d=e", "WriteLog", "a+b c?d=e"},
        // Percent-encoded UTF-8 reaches the handler as the locale's text (UTF-8 here).
        {kPrefix + "SetTitleMsg?%E4%BD%A0%E5%A5%BD", "SetTitleMsg", "\xE4\xBD\xA0\xE5\xA5\xBD"},
        // Hex digits in either case; an encoded "?" splits like a plain one.
        {kPrefix + "WriteLog?%e4%bd%a0", "WriteLog", "\xE4\xBD\xA0"},
        {kPrefix + "Cmd%3Fparam", "Cmd", "param"},
        {kPrefix + "?orphan", "", "orphan"},
        // The address is decoded in full, so an encoded address stays decodable when the raw
        // text is longer than the area but its decoded form fits.
        {kPrefix + "WriteLog?" +
             [] {
                 std::string s;
                 for (int i = 0; i < 400; ++i) s += "%41";
                 return s;
             }(),
         "WriteLog", std::string(400, 'A')},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.url);
        auto request = bridge::DecodeCommandPopup(c.url);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->command, c.command);
        EXPECT_EQ(request->parameter, c.parameter);
    }
}

TEST_F(PopupTest, ParameterIsConvertedToTheLocaleCharacterSet) {
    SetAnsiCharsetForTesting("GB18030");
    auto request = bridge::DecodeCommandPopup(kPrefix + "SetTitleMsg?%E4%BD%A0%E5%A5%BD");
    SetAnsiCharsetForTesting("");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->parameter, "\xC4\xE3\xBA\xC3");  // 你好 in GB18030
}

TEST_F(PopupTest, AddressesThatAreNoCommandsAreNotDecoded) {
    const std::string cases[] = {
        "http://example.com/?next=" + kPrefix + "LogOut",
        "https://pelta.cmd/LogOut",
        "http://pelta.cmd.example.com/LogOut",
        " " + kPrefix + "LogOut",
        "",
    };
    for (const std::string& url : cases) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(bridge::IsCommandAddress(url));
        EXPECT_FALSE(bridge::DecodeCommandPopup(url).has_value());
    }
}

TEST_F(PopupTest, EmptyDecodedCommandIsLoggedAsDecodeFailure) {
    NewLog();
    EXPECT_FALSE(bridge::DecodeCommandPopup(kPrefix).has_value());
    // A zero byte ends the decoded text right after the prefix.
    EXPECT_FALSE(bridge::DecodeCommandPopup(kPrefix + "%00LogOut").has_value());
    const std::string log = NewLog();
    const std::string expected = "] UTF_82ASCII decode fialed[" + kPrefix + "]\n";
    const size_t first = log.find(expected);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(expected, first + 1), std::string::npos) << "both are logged: " << log;
    EXPECT_NE(log.find("[ClientHandler::OnBeforePopup:"), std::string::npos) << log;
}

TEST_F(PopupTest, CommandWhoseDecodedFormDoesNotFitIsRefusedNotCut) {
    // Decoded: prefix + "WriteLog?" + filler, exactly 1,023 bytes fit (with the terminator).
    const std::string head = kPrefix + "WriteLog?";
    const std::string fits = head + std::string(1023 - head.size(), 'x');
    auto accepted = bridge::DecodeCommandPopup(fits);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->parameter.size(), 1023 - head.size());

    NewLog();
    // One byte more, and a long command whose cut form would be another command.
    const std::string tooLong = fits + "x";
    const std::string cutIntoOther =
        kPrefix + "SetTitleMsg?" + std::string(1024 - kPrefix.size() - 12, 'y') + "&more";
    EXPECT_FALSE(bridge::DecodeCommandPopup(tooLong).has_value());
    EXPECT_FALSE(bridge::DecodeCommandPopup(cutIntoOther).has_value());
    const std::string log = NewLog();
    EXPECT_NE(log.find("[ClientHandler::OnBeforePopup:"), std::string::npos) << log;
    EXPECT_NE(log.find("]): command address too long(1024 bytes), refused\n"), std::string::npos)
        << log;
}

TEST_F(PopupTest, DocumentExtensionsAtTheEndInAnyCase) {
    struct Case {
        std::string url;
        std::string extension;  // empty: no document
    };
    const Case cases[] = {
        {"http://docs.example/lesson.zip", ".zip"},
        {"http://docs.example/lesson.ZiP", ".zip"},
        {"http://docs.example/slides.ppt", ".ppt"},
        {"http://docs.example/setup.EXE", ".exe"},
        {"http://docs.example/notes.docx", ".docx"},
        {"http://docs.example/slides.PPTX", ".pptx"},
        {"http://docs.example/slides.pPtX", ".pptx"},
        {"http://docs.example/old.doc", ".doc"},
        {"http://docs.example/all.7Z", ".7z"},
        {"http://docs.example/book.pdf", ""},
        {"http://docs.example/lesson.zip?x", ""},
        {"http://docs.example/lesson.zip#top", ""},
        {"http://docs.example/lessonzip", ""},
        {"http://docs.example/", ""},
        {"zip", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(std::string(bridge::DocumentExtension(c.url)), c.extension);
        EXPECT_EQ(bridge::IsDocumentPopup(c.url), !c.extension.empty());
    }
}

TEST_F(PopupTest, DocumentAddressLongerThanTheAreaIsRefused) {
    const std::string head = "http://docs.example/";
    const std::string longest = head + std::string(1023 - head.size() - 4, 'd') + ".zip";
    ASSERT_EQ(longest.size(), 1023u);
    EXPECT_TRUE(bridge::IsDocumentPopup(longest));

    NewLog();
    const std::string tooLong = head + std::string(1024 - head.size() - 4, 'd') + ".zip";
    ASSERT_EQ(tooLong.size(), 1024u);
    EXPECT_FALSE(bridge::IsDocumentPopup(tooLong));
    const std::string log = NewLog();
    EXPECT_NE(log.find("]): download address too long(1024 characters), refused\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(bridge::DecidePopup(tooLong, "", "/opt/pelta").action, bridge::PopupAction::kDrop);
}

TEST_F(PopupTest, OwnPagesAreFileAddressesUnderThePagesFolder) {
    struct Case {
        std::string url;
        bool own;
    };
    const std::string folder = "/opt/pelta";
    const Case cases[] = {
        {"file:///opt/pelta/pages/main.html", true},
        {"file:///opt/pelta/pages/error.html?retry=1#top", true},
        {"FILE:///opt/pelta/pages/setting.html", true},
        {"file://localhost/opt/pelta/pages/main.html", true},
        {"file:///opt/pelta/pages/sub/page.html", true},
        {"file:///opt/pelta/pages//main.html", true},
        {"file:///opt/pelta/./pages/main.html", true},
        {"file:///opt/pelta/x/../pages/main.html", true},
        {"file:///opt/pelta/%70ages/main.html", true},
        {"file:///opt/my%20pelta/pages/main.html", false},
        // Climbing out, plainly or encoded, or with the other separator.
        {"file:///opt/pelta/pages/../secret.html", false},
        {"file:///opt/pelta/pages/%2E%2E/secret.html", false},
        {"file:///opt/pelta/pages/..%2F..%2Fhome/evil.html", false},
        {"file:///opt/pelta/pages/..%5Cevil.html", false},
        {"file:///opt/pelta/pages/sub/../../evil.html", false},
        {"file:///opt/pelta/pages/x%00.html", false},
        // The folder itself, neighbours and prefixes of it.
        {"file:///opt/pelta/pages", false},
        {"file:///opt/pelta/pages/", false},
        {"file:///opt/pelta/pagesevil/main.html", false},
        {"file:///opt/pelta/main.html", false},
        {"file:///opt/pelt/pages/main.html", false},
        // Other hosts and schemes.
        {"file://evil.example/opt/pelta/pages/main.html", false},
        {"http://example.com/opt/pelta/pages/main.html", false},
        {"https://127.0.0.1/opt/pelta/pages/main.html", false},
        {kPrefix + "pages/main.html", false},
        {"about:blank", false},
        {"file:", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(bridge::IsOwnPageUrl(c.url, folder), c.own);
    }
    // The program folder may carry a trailing separator; without one nothing is ours.
    EXPECT_TRUE(bridge::IsOwnPageUrl("file:///opt/pelta/pages/main.html", "/opt/pelta/"));
    EXPECT_TRUE(bridge::IsOwnPageUrl("file:///opt/my%20pelta/pages/main.html", "/opt/my pelta"));
    EXPECT_FALSE(bridge::IsOwnPageUrl("file:///pages/main.html", ""));
    EXPECT_FALSE(bridge::IsOwnPageUrl("file:///opt/pelta/pages/main.html", "relative"));
}

// Pages of the origins deploy.ini trusts send commands like our own; nothing else does, and a
// page that may send commands holds no frame that may not.
TEST_F(PopupTest, TrustedOriginsAreExactHttpsOrigins) {
    const bridge::PageTrust trust{
        "/opt/pelta",
        bridge::ParseTrustedOrigins(
            " https://Lessons.Example.com ,https://127.0.0.1:8443/, http://plain.example,"
            "https://x.example/path, ftp://f.example,,https://u@evil.example")};
    EXPECT_EQ(trust.trustedOrigins, (std::vector<std::string>{"https://lessons.example.com:443",
                                                              "https://127.0.0.1:8443"}));
    const std::string log = NewLog();
    for (const char* ignored : {"http://plain.example", "https://x.example/path", "ftp://f.example",
                                "https://u@evil.example"}) {
        EXPECT_NE(log.find(std::string("TrustedPageOrigins entry(") + ignored + ") is no"),
                  std::string::npos)
            << ignored;
    }

    struct Case {
        std::string url;
        bool commands;
    };
    const Case cases[] = {
        {"file:///opt/pelta/pages/main.html", true},
        {"https://lessons.example.com/room/page.html?x=1#y", true},
        {"HTTPS://LESSONS.EXAMPLE.COM:443/page.html", true},
        {"https://127.0.0.1:8443/page.html", true},
        {"https://127.0.0.1:8443", true},
        {"https://127.0.0.1/page.html", false},  // another port
        {"https://127.0.0.1:18443/page.html", false},
        {"http://lessons.example.com/page.html", false},  // another scheme
        {"https://lessons.example.com.evil.example/page.html", false},
        {"https://evil.example/https://lessons.example.com/", false},
        {"https://lessons.example.com@evil.example/page.html", false},
        {"https://x.example/path/page.html", false},
        {"https://plain.example/page.html", false},
        {"https://lessons.example.com:99999/page.html", false},
        {"file:///opt/other/pages/main.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(bridge::IsCommandPage(c.url, trust), c.commands);
        // In our page only frames that could send commands themselves may load; pages that may
        // not send commands keep any frame.
        EXPECT_EQ(bridge::IsSubFrameAllowed(c.url, "file:///opt/pelta/pages/main.html", trust),
                  c.commands);
        EXPECT_EQ(bridge::IsSubFrameAllowed(c.url, "https://127.0.0.1:8443/p.html", trust),
                  c.commands);
        EXPECT_TRUE(bridge::IsSubFrameAllowed(c.url, "https://plain.example/p.html", trust));
    }

    // The same decision for popups: a trusted page's command runs, an untrusted one's does not.
    auto trusted = std::make_shared<RecordingFrame>("https://127.0.0.1:8443/page.html");
    EXPECT_EQ(bridge::HandlePopup(kPrefix + "SetTitleMsg?t", trusted, trust).action,
              bridge::PopupAction::kCommand);
    auto other = std::make_shared<RecordingFrame>("https://127.0.0.1:9443/page.html");
    EXPECT_EQ(bridge::HandlePopup(kPrefix + "SetTitleMsg?t", other, trust).action,
              bridge::PopupAction::kDrop);
    EXPECT_EQ(Posts().size(), 1u);
    // Without a list only our own pages are trusted.
    EXPECT_TRUE(bridge::ParseTrustedOrigins("").empty());
}

TEST_F(PopupTest, HandlePopupRunsCommandsOfOwnPagesOnly) {
    const std::string folder = "/opt/pelta";
    auto own = std::make_shared<RecordingFrame>("file:///opt/pelta/pages/main.html");
    auto decision = bridge::HandlePopup(kPrefix + "SetTitleMsg?hello", own, folder);
    EXPECT_EQ(decision.action, bridge::PopupAction::kCommand);
    EXPECT_EQ(decision.request.command, "SetTitleMsg");
    auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].message.id, WM_CLIENT_SET_TITLE);

    // A remote page in a page window, and a popup without a frame, are refused: no command runs
    // (the marker file would appear if RunSystemCmd ran).
    NewLog();
    auto remote = std::make_shared<RecordingFrame>("https://evil.example/page.html");
    const std::string command = kPrefix + "RunSystemCmd?touch%20marker";
    EXPECT_EQ(bridge::HandlePopup(command, remote, folder).action, bridge::PopupAction::kDrop);
    EXPECT_EQ(bridge::HandlePopup(command, nullptr, folder).action, bridge::PopupAction::kDrop);
    EXPECT_FALSE(std::filesystem::exists(work / "marker"));
    EXPECT_TRUE(Posts().empty());
    const std::string log = NewLog();
    EXPECT_NE(log.find("]): command from a foreign page(https://evil.example/page.html) refused\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("MY::CWebCmd::Process"), std::string::npos) << log;

    // Documents open from any page; the host posts the download itself.
    auto doc = bridge::HandlePopup("https://docs.example/a.PPTX", remote, folder);
    EXPECT_EQ(doc.action, bridge::PopupAction::kDownload);
    EXPECT_EQ(doc.downloadUrl, "https://docs.example/a.PPTX");
    EXPECT_EQ(bridge::HandlePopup("https://docs.example/a.pdf", own, folder).action,
              bridge::PopupAction::kDrop);
    EXPECT_TRUE(Posts().empty());
}

}  // namespace
