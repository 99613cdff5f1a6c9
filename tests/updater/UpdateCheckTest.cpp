// The updater's decisions without a display: which client name is acceptable, the version
// query, the answer checks, the version comparison, download addresses and file names.
#include <gtest/gtest.h>

#include "updater/core/InstallerDownload.h"
#include "updater/core/UpdateCheck.h"

using namespace updater;

// The name comes back unchanged or empty, and empty means refused. Any "..", "/" or "\" refuses
// it, even "Pelta..Client" with no separator, and so does the name given as the second argument.
TEST(SafeExecuteName, NamesThatCouldPointElsewhereCountAsMissing) {
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"PeltaClient", "PeltaClient"},
        {"OstraTeacher", "OstraTeacher"},
        {"Pelta.Client", "Pelta.Client"},
        {"", ""},
        {"../PeltaClient", ""},
        {"..", ""},
        {".", ""},
        {"Pelta..Client", ""},
        {"/usr/bin/xterm", ""},
        {"bin/PeltaClient", ""},
        {"..\\PeltaClient", ""},
        {"sub\\PeltaClient", ""},
        {"PeltaStart", ""},  // the updater itself would start itself again
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafeExecuteName(c.name, "PeltaStart"), c.expected) << c.name;
}

// A trailing "/" on the base is not doubled, and an empty version still yields "version=".
// OstraTeacher and OstraStudent, matched case-sensitively, and an empty base all give an empty
// address, meaning no query.
TEST(VersionQuery, AddressForEachClientKind) {
    const std::string base = "http://127.0.0.1:18080";
    EXPECT_EQ(BuildVersionQuery(base, "PeltaClient", "1.2.9.7"),
              "http://127.0.0.1:18080/clientupdate.php?device=pc&version=1.2.9.7");
    EXPECT_EQ(BuildVersionQuery(base + "/", "PeltaClient", ""),
              "http://127.0.0.1:18080/clientupdate.php?device=pc&version=");
    EXPECT_EQ(BuildVersionQuery(base, "", "1.0.0.1"),
              "http://127.0.0.1:18080/clientupdate.php?device=pc&version=1.0.0.1");
    // The teacher and student clients are never checked; a name only like them is.
    EXPECT_EQ(BuildVersionQuery(base, "OstraTeacher", "1.0.0.1"), "");
    EXPECT_EQ(BuildVersionQuery(base, "OstraStudent", "1.0.0.1"), "");
    EXPECT_NE(BuildVersionQuery(base, "ostrateacher", "1.0.0.1"), "");
    EXPECT_EQ(BuildVersionQuery("", "PeltaClient", "1.0.0.1"), "");
}

// errorCode must be the number 0 (a string or 0.5 is refused), and data must be an object with a
// string lastest. url may still be missing at this stage; malformed JSON or a non-object is
// refused.
TEST(UpdateAnswerCheck, EveryMissingOrMistypedKeyRefusesTheAnswer) {
    struct Case {
        const char* body;
        bool accepted;
    } cases[] = {
        {R"({"errorCode":0,"errorInfo":"x","data":{"lastest":"1.2.10","url":"http://h/a.run"}})",
         true},
        {R"({"errorCode":0,"data":{"lastest":"1.2.10"}})", true},  // url is checked later
        {R"({"errorCode":1,"data":{"lastest":"1.2.10","url":"http://h/a.run"}})", false},
        {R"({"errorCode":"0","data":{"lastest":"1.2.10","url":"http://h/a.run"}})", false},
        {R"({"errorCode":0.5,"data":{"lastest":"1.2.10","url":"http://h/a.run"}})", false},
        {R"({"data":{"lastest":"1.2.10","url":"http://h/a.run"}})", false},
        {R"({"errorCode":0})", false},
        {R"({"errorCode":0,"data":"1.2.10"})", false},
        {R"({"errorCode":0,"data":[]})", false},
        {R"({"errorCode":0,"data":{"url":"http://h/a.run"}})", false},
        {R"({"errorCode":0,"data":{"lastest":1.3,"url":"http://h/a.run"}})", false},
        {R"({"errorCode":0,"data":{"lastest":"1.2.10","url":"http://h/a.run"})", false},  // cut
        {"", false},
        {"[]", false},
        {"<html>502</html>", false},
    };
    for (const Case& c : cases) {
        UpdateAnswer answer;
        EXPECT_EQ(ParseUpdateAnswer(c.body, answer), c.accepted) << c.body;
    }
}

// The same `a` is parsed three times, so each parse must reset hasUrl, hasDigest and the strings.
// A non-string url leaves hasUrl false, while a non-string sha256 sets hasDigest with an empty
// digest.
TEST(UpdateAnswerCheck, ReportsUrlAndDigestAsFound) {
    UpdateAnswer a;
    ASSERT_TRUE(ParseUpdateAnswer(
        R"({"errorCode":0,"data":{"lastest":"1.2.10","url":"https://h/d/P.run","sha256":"AB12"}})",
        a));
    EXPECT_EQ(a.lastest, "1.2.10");
    EXPECT_TRUE(a.hasUrl);
    EXPECT_EQ(a.url, "https://h/d/P.run");
    EXPECT_TRUE(a.hasDigest);
    EXPECT_EQ(a.sha256, "AB12");

    ASSERT_TRUE(
        ParseUpdateAnswer(R"({"errorCode":0,"data":{"lastest":"2.0","url":7,"sha256":5}})", a));
    EXPECT_FALSE(a.hasUrl);
    EXPECT_TRUE(a.hasDigest);  // present but unusable: no file can match it
    EXPECT_EQ(a.sha256, "");

    ASSERT_TRUE(ParseUpdateAnswer(R"({"errorCode":0,"data":{"lastest":"2.0"}})", a));
    EXPECT_FALSE(a.hasDigest);
}

TEST(VersionComparison, ThreePartsComparedInOrder) {
    struct Case {
        const char* server;
        const char* current;
        bool newer;
    } cases[] = {
        {"1.2.10", "1.2.9.7", true}, {"1.2.9", "1.2.9.7", false},  {"2.0", "1.9.9.9", true},
        {"1.0.0", "1.0.0.1", false}, {"1.0.1", "1.0.0.1", true},   {"1.3", "1.2.99.0", true},
        {"1.2.8", "1.2.9.7", false}, {"0.9.99", "1.0.0.0", false}, {"1.10.0", "1.9.0", true},
        {"1.2.10", "", true},        {"", "1.0.0.1", false},       {"garbage", "0.0.0.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsNewerVersion(c.server, c.current), c.newer) << c.server << " vs " << c.current;
}

// An address is allowed only with an http or https scheme (in any case) and a non-empty host.
// DownloadFileName works independently: it returns the text after the last "/", the whole string
// when there is no "/", and empty when the address ends in "/".
TEST(DownloadAddress, OnlyHttpAndHttpsWithAHost) {
    struct Case {
        const char* url;
        bool allowed;
        const char* fileName;
    } cases[] = {
        {"http://127.0.0.1:18080/download/PeltaSetup.run", true, "PeltaSetup.run"},
        {"https://updates.example.com/a/b/Setup-1.2.10.run", true, "Setup-1.2.10.run"},
        {"HTTPS://updates.example.com/Setup.run", true, "Setup.run"},
        {"http://127.0.0.1:18080/download/", true, ""},
        {"PeltaSetup.run", false, "PeltaSetup.run"},
        {"file:///etc/passwd", false, "passwd"},
        {"ftp://host/Setup.run", false, "Setup.run"},
        {"scp://host/Setup.run", false, "Setup.run"},
        {"http:///Setup.run", false, "Setup.run"},
        {"http://", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsDownloadAddressAllowed(c.url), c.allowed) << c.url;
        EXPECT_EQ(DownloadFileName(c.url), c.fileName) << c.url;
    }
}

// Returns done*100/total, truncated, and 0 while the total is 0. With 64-bit values 3000000000*100
// does not overflow, giving 75.
TEST(DownloadProgress, ZeroUntilTheTotalIsKnown) {
    EXPECT_EQ(ProgressPercent(0, 0), 0);
    EXPECT_EQ(ProgressPercent(5000, 0), 0);  // no total yet
    EXPECT_EQ(ProgressPercent(0, 1000), 0);
    EXPECT_EQ(ProgressPercent(999, 1000), 99);  // truncated
    EXPECT_EQ(ProgressPercent(1000, 1000), 100);
    EXPECT_EQ(ProgressPercent(3000000000LL, 4000000000LL), 75);  // no overflow past 2^31
}
