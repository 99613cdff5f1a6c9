// The dev server's pieces on their own: request parsing for the record, exact byte output,
// version comparison, users files and scripted answers.
#include <gtest/gtest.h>

#include "json_util.h"
#include "request_record.h"
#include "room_service.h"
#include "scripts.h"
#include "update_service.h"

namespace devserver {
namespace {

// Feeds one complete raw request to ParseRawRequest. Headers must come back in the order sent,
// with names kept as written. The body must hold every byte after the blank line: Content-Length
// says 2 but three bytes follow, so the body is "{}\0" and TrailingBytes counts the one extra
// byte.
TEST(DevServerRecord, KeepsHeaderOrderAndEveryBodyByte) {
    const std::string raw =
        "POST /newtencentversion.php?svc=live&cmd=reportroom HTTP/1.1\r\n"
        "Host: 127.0.0.1:1\r\nAccept: application/gzip, deflate\r\n"
        "Content-Type: application/octet-stream\r\ncharset: utf-8\r\nContent-Length: 2\r\n"
        "\r\n" +
        std::string("{}\0", 3);
    RecordedRequest e;
    ParseRawRequest(raw, &e);
    EXPECT_EQ(e.method, "POST");
    EXPECT_EQ(e.target, "/newtencentversion.php?svc=live&cmd=reportroom");
    EXPECT_EQ(e.version, "HTTP/1.1");
    ASSERT_EQ(e.headers.size(), 5u);
    EXPECT_EQ(e.headers[1],
              (std::pair<std::string, std::string>("Accept", "application/gzip, deflate")));
    EXPECT_EQ(e.headers[3].first, "charset");
    EXPECT_EQ(e.contentLength, 2);
    EXPECT_EQ(e.body, std::string("{}\0", 3));
    EXPECT_EQ(e.TrailingBytes(), 1u);
}

// Each case is cut short or malformed, and the parser keeps whatever arrived. A line with no
// spaces becomes only the method. A header that arrives before any blank line still counts. An
// unreadable Content-Length still leaves the bytes after the blank line as the body. None of the
// cases reports trailing bytes.
TEST(DevServerRecord, CutOffRequestsKeepWhatCame) {
    struct Case {
        std::string raw, method, target;
        size_t headers;
        std::string body;
    } cases[] = {
        {"GARBAGE", "GARBAGE", "", 0, ""},
        {"GET /x HTTP/1.1\r\nHost: a\r\n", "GET", "/x", 1, ""},  // no blank line yet
        {"GET /x HTTP/1.1\r\nContent-Length: nope\r\n\r\nab", "GET", "/x", 1, "ab"},
    };
    for (const auto& c : cases) {
        RecordedRequest e;
        ParseRawRequest(c.raw, &e);
        EXPECT_EQ(e.method, c.method) << c.raw;
        EXPECT_EQ(e.target, c.target) << c.raw;
        EXPECT_EQ(e.headers.size(), c.headers) << c.raw;
        EXPECT_EQ(e.body, c.body) << c.raw;
        EXPECT_EQ(e.TrailingBytes(), 0u) << c.raw;
    }
}

TEST(DevServerJson, ZeroBytesAndInvalidUtf8SurviveAsEscapes) {
    EXPECT_EQ(QuoteJsonBytes(std::string("a\0\"\\\n", 5)), "\"a\\u0000\\\"\\\\\\n\"");
    EXPECT_EQ(QuoteJsonBytes("\xE5\x8D\x87"), "\"\xE5\x8D\x87\"");  // valid UTF-8 kept
    EXPECT_EQ(QuoteJsonBytes("\xE5\x8D"), "\"\\u00e5\\u008d\"");    // cut-off sequence
    EXPECT_EQ(QuoteJsonBytes("\xC0\xAF"), "\"\\u00c0\\u00af\"");    // overlong form
    // ToHex writes two lowercase hex digits per byte, including the zero byte and 0xff.
    EXPECT_EQ(ToHex(std::string("{\0\xff", 3)), "7b00ff");
    // The record's JSON stays parseable with the zero byte inside.
    JsonPtr o(cJSON_CreateObject());
    // AddBytesString stores the zero byte as an escape, so PrintJson's output parses back.
    // StringItem reads the value as a C string, which ends at the first zero, so only "x" is
    // returned.
    AddBytesString(o.get(), "body", std::string("x\0y", 3));
    JsonPtr back = ParseJson(PrintJson(o.get()));
    ASSERT_TRUE(back);
    EXPECT_STREQ(StringItem(back.get(), "body"), "x");  // cJSON itself stops at the zero
}

TEST(DevServerVersions, ComparedByTheFirstThreeNumbers) {
    struct Case {
        const char* server;
        const char* current;
        bool newer;
    } cases[] = {
        {"1.2.10", "1.2.9.7", true}, {"1.2.9", "1.2.9.7", false}, {"1.2.9", "1.2.9", false},
        {"2.0.0", "1.9.9", true},    {"1.3.0", "1.2.99", true},   {"1.0.0", "1.0.1", false},
        {"1.0.0", "", true},         {"1.0.0", "1.0.0.1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsNewerVersion(c.server, c.current), c.newer) << c.server << " vs " << c.current;
    }
    // IsReleaseVersion accepts exactly three numeric parts with nothing around them. Two or four
    // parts, letters, a trailing space or an empty string all fail.
    EXPECT_TRUE(IsReleaseVersion("1.2.10"));
    for (const char* bad : {"1.2", "1.2.3.4", "a.b.c", "1.2.3 ", ""}) {
        EXPECT_FALSE(IsReleaseVersion(bad)) << bad;
    }
}

TEST(DevServerUsers, ReadsAccountsAndNamesTheBadLine) {
    std::vector<UserAccount> users;
    std::string error;
    // Comment lines starting with # and blank lines are skipped, and a trailing carriage return is
    // tolerated. Each remaining line gives an id, a password and an optional role; when the role
    // is left out it becomes student.
    ASSERT_TRUE(RoomService::ParseUsers("# demo\n\nt1 pw1 teacher\r\ns1 pw2\n", &users, &error));
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].id, "t1");
    EXPECT_EQ(users[0].role, "teacher");
    EXPECT_EQ(users[1].password, "pw2");
    EXPECT_EQ(users[1].role, "student");

    // Each bad text must fail, and the error must name the offending line by its number counted
    // from 1. The three faults are a line with a lone field, a fourth field, and an unknown role
    // such as admin.
    struct Case {
        const char* text;
        const char* line;
    } bad[] = {{"ok pw\nlonely\n", "line 2"},
               {"a b teacher extra\n", "line 1"},
               {"a b admin\n", "line 1"}};
    for (const auto& c : bad) {
        users.clear();
        EXPECT_FALSE(RoomService::ParseUsers(c.text, &users, &error)) << c.text;
        EXPECT_NE(error.find(c.line), std::string::npos) << error;
    }
}

// FromJson must reject each malformed script and name the offending key in its error. The cases
// are a negative or fractional delay, an out-of-range status, a boolean errorCode, omit given as a
// string, a misspelt key, a root that is not an object, and a times of zero.
TEST(DevServerScripts, RejectMistakesAndChangeTheOwnAnswer) {
    struct Bad {
        const char* json;
        const char* message;
    } bad[] = {
        {R"({"delayMs": -1})", "delayMs"},     {R"({"delayMs": 1.5})", "delayMs"},
        {R"({"status": 99})", "status"},       {R"({"errorCode": true})", "errorCode"},
        {R"({"omit": "data"})", "omit"},       {R"({"dorp": true})", "unknown key"},
        {R"(["not", "an object"])", "object"}, {R"({"times": 0})", "times"},
    };
    for (const auto& c : bad) {
        ScriptedAnswer a;
        std::string error;
        JsonPtr json = ParseJson(c.json);
        EXPECT_FALSE(ScriptedAnswer::FromJson(json.get(), &a, &error)) << c.json;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.json << ": " << error;
    }

    ScriptedAnswer a;
    std::string error;
    // A string errorCode together with omit and replace edits the service's real answer rather
    // than replacing it. Transform sets errorCode to that string, drops data and adds the replace
    // key, which gives the printed text below.
    JsonPtr json = ParseJson(R"({"errorCode": "0", "omit": ["data"], "replace": {"x": [1]}})");
    ASSERT_TRUE(ScriptedAnswer::FromJson(json.get(), &a, &error)) << error;
    EXPECT_FALSE(a.ReplacesAnswer());  // a string errorCode changes the real answer
    JsonPtr answer = ParseJson(R"({"errorCode":0,"errorInfo":"","data":{"token":"t"}})");
    a.Transform(answer.get());
    EXPECT_EQ(PrintJson(answer.get()), R"({"errorCode":"0","errorInfo":"","x":[1]})");

    // A numeric errorCode of 7 builds a complete answer instead. BuildReplacement returns HTTP
    // status 200 and a body carrying that code and a fixed errorInfo text.
    json = ParseJson(R"({"errorCode": 7})");
    ASSERT_TRUE(ScriptedAnswer::FromJson(json.get(), &a, &error));
    EXPECT_TRUE(a.ReplacesAnswer());  // a failure skips the service's own work
    int status;
    std::string type, body;
    a.BuildReplacement(&status, &type, &body);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, R"({"errorCode":7,"errorInfo":"scripted failure"})");
}

// A route's queue hands out answers in order. An answer with times = 2 is served twice before the
// next one. A route that was never queued, or whose queue is used up, yields nothing.
TEST(DevServerScripts, QueueServesInOrderAndCountsTimes) {
    ScriptBook book;
    ScriptedAnswer first, second;
    first.times = 2;
    first.text = "first";
    second.text = "second";
    book.Queue("account/login", {first, second});
    EXPECT_FALSE(book.Take("account/logout"));
    EXPECT_EQ(book.Take("account/login")->text, "first");
    EXPECT_EQ(book.Take("account/login")->text, "first");
    EXPECT_EQ(book.Take("account/login")->text, "second");
    EXPECT_FALSE(book.Take("account/login"));
    // A scriptable route is one name, or two nonempty names joined by a single slash. An empty
    // route, a single word without a slash like "login", a leading or trailing slash, and three
    // parts are all rejected.
    EXPECT_TRUE(IsScriptableRoute("live/reportmemid"));
    EXPECT_TRUE(IsScriptableRoute("destroy_group"));
    for (const char* bad : {"", "login", "/x", "a/", "a/b/c"}) {
        EXPECT_FALSE(IsScriptableRoute(bad)) << bad;
    }
}

}  // namespace
}  // namespace devserver

namespace devserver {
namespace {

TEST(DevServerRecord, KeepsTheNewestWithinCountAndBytes) {
    // Going by the checks, the record keeps at most 3 requests and 10 body bytes, dropping the
    // oldest first. After five one-byte adds, ids 3 to 5 remain. Since(4) returns only id 5, so
    // Since returns the ids greater than its argument.
    RequestRecord record(3, 10);
    auto add = [&record](const std::string& body) {
        RecordedRequest e;
        e.body = body;
        return record.Add(e);
    };
    for (int i = 0; i < 5; ++i) add("x");
    std::vector<RecordedRequest> kept = record.Since(0);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.front().id, 3u);
    EXPECT_EQ(record.Since(4).size(), 1u);

    // The new 9-byte body plus the one byte of id 5 makes exactly 10, so these two stay and the
    // older entries go.
    const uint64_t big = add("123456789");  // 9 bytes: only it and nothing older fits
    kept = record.Since(0);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept.back().id, big);
    // Appending one zero byte brings this body alone to 10 bytes, which pushes out id 5. LastId
    // still reports the big entry's id.
    record.AppendToBody(big, std::string(1, '\0'), 100);  // now 10 bytes alone
    kept = record.Since(0);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].body, std::string("123456789\0", 10));
    EXPECT_EQ(record.LastId(), big);
}

}  // namespace
}  // namespace devserver
