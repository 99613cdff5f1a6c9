// The dev server as a running program: each test starts its own instance on free ports, talks
// to it like the client, the updater and the download dialog do, and stops it with SIGTERM.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "DevServerHarness.h"

namespace devserver_test {
namespace {

using devserver::JsonPtr;
using devserver::PrintJson;
using devserver::StringItem;

// Runs the dev server as a separate process and checks it end to end, the way its real callers use
// it. Each test starts a fresh instance through StartServer on kernel-chosen ports and sends
// room-service, update, download, document and group requests. It then reads back what the server
// recorded and holds through its /_control endpoints: requests, state, script, users, update and
// groups. Small builders make the JSON bodies, and helpers pull errorCode, header pairs and
// numbers out of answers. TearDown stops any server still running, expects exit code 0 and the
// "stopped" line in its output, and removes the temp folder if Dir() created one.
constexpr char kLogin[] = "?svc=account&cmd=login&video=tencent2";
constexpr char kLogout[] = "?svc=account&cmd=logout";
constexpr char kReportRoom[] = "?svc=live&cmd=reportroom";
// The four queries are appended to /newtencentversion.php, as the targets expected by the record
// test show, so svc and cmd pick the route.
constexpr char kReportMember[] = "?svc=live&cmd=reportmemid";

// Keys go in the order appid, id, pwd. The default appid is the one the server accepts; the login
// test passes "42" instead to get errorCode 10003.
std::string LoginBody(const std::string& id, const std::string& pwd,
                      const std::string& appid = "1455502718") {
    JsonPtr o(cJSON_CreateObject());
    cJSON_AddStringToObject(o.get(), "appid", appid.c_str());
    cJSON_AddStringToObject(o.get(), "id", id.c_str());
    cJSON_AddStringToObject(o.get(), "pwd", pwd.c_str());
    return PrintJson(o.get());
}

// A body holding only a token, used for logout and, in the rooms test, as a report-room body that
// lacks its "room" object.
std::string TokenBody(const std::string& token) {
    JsonPtr o(cJSON_CreateObject());
    cJSON_AddStringToObject(o.get(), "token", token.c_str());
    return PrintJson(o.get());
}

// The report-room body, keys in the client's order.
std::string ReportRoomBody(const std::string& token, int room) {
    // The room number goes in twice: as a number in roomnum, and as text in appid, groupid and
    // title. Room 1234 therefore puts "1234" into three text fields, which the rooms test later
    // finds as the room's groupid.
    JsonPtr o(cJSON_CreateObject());
    cJSON_AddStringToObject(o.get(), "token", token.c_str());
    // The nested "room" object is created inside o and filled in place, so it is printed along
    // with the outer object.
    cJSON* r = cJSON_AddObjectToObject(o.get(), "room");
    const std::string text = std::to_string(room);
    cJSON_AddStringToObject(r, "appid", text.c_str());
    cJSON_AddStringToObject(r, "cover", "");
    cJSON_AddNumberToObject(r, "device", 2);
    cJSON_AddStringToObject(r, "groupid", text.c_str());
    cJSON_AddNumberToObject(r, "roomnum", room);
    cJSON_AddStringToObject(r, "title", text.c_str());
    cJSON_AddStringToObject(r, "type", "live");
    cJSON_AddNumberToObject(r, "videotype", 0);
    return PrintJson(o.get());
}

// In these tests role 1 is the room's creator, role 2 a student, and role 3 is refused with 10008.
// Operate 0 enters the room and operate 1 leaves it.
std::string MemberBody(const std::string& token, const std::string& id, int room, int role,
                       int operate) {
    JsonPtr o(cJSON_CreateObject());
    cJSON_AddStringToObject(o.get(), "token", token.c_str());
    cJSON_AddStringToObject(o.get(), "id", id.c_str());
    cJSON_AddNumberToObject(o.get(), "roomnum", room);
    cJSON_AddNumberToObject(o.get(), "role", role);
    cJSON_AddNumberToObject(o.get(), "operate", operate);
    return PrintJson(o.get());
}

// Returns -1 when the answer is not JSON or has no numeric errorCode. A scripted errorCode of "0"
// as text therefore never reads as 0.
int ErrorCodeOf(const std::string& answer) {
    JsonPtr json = Json(answer);
    const cJSON* code = cJSON_GetObjectItemCaseSensitive(json.get(), "errorCode");
    return cJSON_IsNumber(code) ? code->valueint : -1;
}

// Gives the same hex form as the record's bodyHex field, so expected bytes, including zero bytes,
// compare as text.
std::string Hex(const std::string& bytes) {
    return devserver::ToHex(bytes);
}

// Fixture owning one server process and one optional temp folder per test. Its helpers assume
// StartServer has already succeeded.
class DevServerTest : public ::testing::Test {
protected:
    // Port 0 lets the server choose a free port, which the harness then reads through HttpPort and
    // Url. --demo provides the teacher, student1, student2 and audience accounts that the tests
    // log in with. Extra flags go after the defaults.
    void StartServer(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--http-port", "0", "--quiet", "--demo"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(server_.Start(args, &error)) << error;
    }

    // Running() is false when a test has already stopped the server itself, as the SIGTERM test
    // does. Stopping is then skipped, so the exit-code check runs only once.
    void TearDown() override {
        if (server_.Running()) {
            EXPECT_EQ(server_.Stop(), 0) << server_.Output();
            EXPECT_NE(server_.Output().find("pelta-devserver: stopped"), std::string::npos);
        }
        // Only tests that called Dir() have a folder to remove.
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // Created on first use, so every file a test writes shares one folder, and TearDown removes
    // that folder.
    const std::string& Dir() {
        if (dir_.empty()) dir_ = MakeTempDir();
        return dir_;
    }

    // Returns an empty string on any failure: bad password, no JSON, or no data or token. Tests
    // check rejection with empty().
    std::string Login(const std::string& id, const std::string& pwd) {
        HttpAnswer a = RoomRequest(server_, kLogin, LoginBody(id, pwd));
        JsonPtr json = Json(a.body);
        const cJSON* data = cJSON_GetObjectItemCaseSensitive(json.get(), "data");
        const char* token = StringItem(data, "token");
        return token ? token : "";
    }

    // Requests to /_control/ stay out of this list, as the record test checks, so calling Records
    // does not change what it returns.
    JsonPtr Records() {
        HttpAnswer a = Get(server_.Url("/_control/requests"));
        EXPECT_EQ(a.status, 200);
        return Json(a.body);
    }

    // The state answer holds the users, rooms, groups and sessions objects that the tests inspect.
    JsonPtr State() { return Json(Get(server_.Url("/_control/state")).body); }

    // True only when "routes" is an object with no children. An error reply or a missing routes
    // field counts as "something queued". The SIGTERM test polls this to see the server take its
    // scripted answer.
    bool NothingScripted() {
        JsonPtr queued = Json(Get(server_.Url("/_control/script")).body);
        const cJSON* routes = cJSON_GetObjectItemCaseSensitive(queued.get(), "routes");
        return cJSON_IsObject(routes) && routes->child == nullptr;
    }

    // The payload is joined as text. route must not need JSON escaping, and answers must already
    // be a JSON array such as "[{...}]". ASSERT_EQ only ends this helper, not the calling test.
    void Script(const std::string& route, const std::string& answers) {
        HttpAnswer a = PostJson(server_.Url("/_control/script"),
                                R"({"route":")" + route + R"(","answers":)" + answers + "}");
        ASSERT_EQ(a.status, 200) << a.body;
    }

    // The running server process under test; the request helpers address it through Url, HttpsUrl
    // and HttpPort.
    DevServerProcess server_;
    // Stays empty until Dir() is called; TearDown checks it.
    std::string dir_;
};

// The record stores headers as an array of [name, value] pairs in arrival order. The names are
// collected in that order, so the order itself can be checked.
std::vector<std::string> HeaderNames(const cJSON* entry) {
    std::vector<std::string> names;
    const cJSON* headers = cJSON_GetObjectItemCaseSensitive(entry, "headers");
    for (const cJSON* h = headers ? headers->child : nullptr; h; h = h->next) {
        names.push_back(cJSON_GetArrayItem(h, 0)->valuestring);
    }
    return names;
}

// The first pair with that exact, case-sensitive name wins. "<absent>" makes a missing header fail
// a comparison with a readable value.
std::string HeaderValue(const cJSON* entry, const std::string& name) {
    const cJSON* headers = cJSON_GetObjectItemCaseSensitive(entry, "headers");
    for (const cJSON* h = headers ? headers->child : nullptr; h; h = h->next) {
        if (name == cJSON_GetArrayItem(h, 0)->valuestring) {
            return cJSON_GetArrayItem(h, 1)->valuestring;
        }
    }
    return "<absent>";
}

// -1 stands for a missing or non-numeric item and never equals an expected count, port or status
// in these tests.
double NumberOf(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsNumber(item) ? item->valuedouble : -1;
}

// Runs the program directly, without StartServer, and checks its exit code and the text it prints
// for each flag combination.
TEST_F(DevServerTest, CommandLineHelpAndStartFailures) {
    // A port that is taken, to see the start fail cleanly.
    int busy = socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 on loopback gets a free port from the kernel; getsockname then reads which
    // one it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // While this socket listens, the server cannot bind the same port, which gives the last case
    // its "cannot listen" failure.
    ASSERT_EQ(listen(busy, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(busy, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string busyPort = std::to_string(ntohs(addr.sin_port));

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    } cases[] = {
        {{"--help"}, 0, "Usage: pelta-devserver"},
        {{"--bogus"}, 2, "unknown option: --bogus"},
        {{"--http-port", "70000"}, 2, "bad value for --http-port"},
        {{"--http-port"}, 2, "needs a value"},
        {{"--http-port=0", "--cert", "/nonexistent.pem"}, 1, "both a certificate and a key"},
        {{"--http-port=0", "--update-version", "1.2"}, 1, "must look like 1.2.3"},
        {{"--http-port=0", "--users", "/nonexistent/users.txt"}, 1, "cannot read the users file"},
        {{"--http-port=0", "--docs", "/nonexistent/docs"}, 1, "no documents folder"},
        {{"--http-port", busyPort}, 1, "cannot listen on 127.0.0.1:" + busyPort},
    };
    // In the table, --help exits 0, malformed flags exit 2, and configuration or start failures
    // exit 1. The output must contain the expected phrase.
    for (const auto& c : cases) {
        std::string output;
        EXPECT_EQ(RunProgram(c.args, 10000, &output), c.exitCode) << c.args[0] << ": " << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
    // Closed only after the loop, so the port stays taken for the last case.
    close(busy);
}

TEST_F(DevServerTest, LoginAnswersAndItsFailures) {
    // Each login is sent to this fixture's own server, so tokens from other tests never apply
    // here.
    StartServer();
    HttpAnswer ok = RoomRequest(server_, kLogin, LoginBody("teacher", "teacher123"));
    ASSERT_EQ(ok.code, CURLE_OK);
    EXPECT_EQ(ok.status, 200);
    JsonPtr json = Json(ok.body);
    ASSERT_TRUE(json) << ok.body;
    EXPECT_EQ(NumberOf(json.get(), "errorCode"), 0);
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(json.get(), "data");
    // Asserted before copying the token, since constructing a std::string from a null pointer is
    // undefined.
    ASSERT_TRUE(StringItem(data, "userSig") && StringItem(data, "token")) << ok.body;
    const std::string token = StringItem(data, "token");
    EXPECT_FALSE(token.empty());

    struct Case {
        const char* what;
        std::string query, body;
        int errorCode;
    } failures[] = {
        {"wrong password", kLogin, LoginBody("teacher", "nope"), 10004},
        {"unknown user", kLogin, LoginBody("nobody", "teacher123"), 10004},
        {"wrong appid", kLogin, LoginBody("teacher", "teacher123", "42"), 10003},
        {"id not a string", kLogin, R"({"appid":"1455502718","id":7,"pwd":"x"})", 10002},
        {"body not JSON", kLogin, "appid=1455502718&id=teacher", 10001},
        {"JSON but no object", kLogin, "[1,2]", 10001},
        {"empty body", kLogin, "", 10001},
        {"unknown cmd", "?svc=account&cmd=signup", LoginBody("teacher", "teacher123"), 10007},
        {"no svc/cmd", "", LoginBody("teacher", "teacher123"), 10007},
        {"logout without token", kLogout, "{}", 10002},
        {"logout with a made-up token", kLogout, TokenBody("feedface"), 10005},
    };
    // Every failure still comes back as HTTP 200, with a numeric errorCode, a non-empty errorInfo
    // and no data object. Only errorCode tells the cases apart.
    for (const auto& c : failures) {
        HttpAnswer a = RoomRequest(server_, c.query, c.body);
        EXPECT_EQ(a.status, 200) << c.what;
        JsonPtr answer = Json(a.body);
        EXPECT_EQ(NumberOf(answer.get(), "errorCode"), c.errorCode) << c.what << ": " << a.body;
        const char* info = StringItem(answer.get(), "errorInfo");
        EXPECT_TRUE(info && *info) << c.what << ": " << a.body;
        EXPECT_FALSE(cJSON_GetObjectItemCaseSensitive(answer.get(), "data")) << c.what;
    }

    // The same token is logged out twice: first 0, then 10005, the code already seen for a made-up
    // token.
    EXPECT_EQ(ErrorCodeOf(RoomRequest(server_, kLogout, TokenBody(token)).body), 0);
    EXPECT_EQ(ErrorCodeOf(RoomRequest(server_, kLogout, TokenBody(token)).body), 10005)
        << "a token is gone after its logout";
}

TEST_F(DevServerTest, AccountsFromFileAndControlInterface) {
    // The first line starts with # and is skipped. "wu secret2" has no role and still loads, as
    // the logins below show.
    WriteFile(Dir() + "/users.txt", "# extra accounts\nlin secret1 teacher\nwu secret2\n");
    StartServer({"--users", Dir() + "/users.txt"});
    EXPECT_FALSE(Login("lin", "secret1").empty());
    EXPECT_FALSE(Login("wu", "secret2").empty());
    // A password belonging to a different file account is rejected, so passwords are matched per
    // id.
    EXPECT_TRUE(Login("wu", "secret1").empty());

    EXPECT_TRUE(Login("zhao", "pw").empty());
    // Accounts can be added while the server runs; zhao fails before this request and succeeds
    // after it.
    HttpAnswer added = PostJson(server_.Url("/_control/users"),
                                R"({"users":[{"id":"zhao","password":"pw","role":"audience"}]})");
    EXPECT_EQ(added.status, 200) << added.body;
    EXPECT_FALSE(Login("zhao", "pw").empty());
    // An entry with an id but no password is refused with 400.
    HttpAnswer bad = PostJson(server_.Url("/_control/users"), R"({"users":[{"id":"x"}]})");
    EXPECT_EQ(bad.status, 400);

    // The state lists the four demo accounts, the two from the file and the one added at run time,
    // seven ids in all, and never shows a password field.
    JsonPtr state = State();
    const cJSON* users = cJSON_GetObjectItemCaseSensitive(state.get(), "users");
    std::set<std::string> ids;
    for (const cJSON* u = users ? users->child : nullptr; u; u = u->next) {
        ids.insert(StringItem(u, "id"));
        EXPECT_FALSE(cJSON_GetObjectItemCaseSensitive(u, "password")) << "no passwords shown";
    }
    EXPECT_EQ(ids, (std::set<std::string>{"audience", "lin", "student1", "student2", "teacher",
                                          "wu", "zhao"}));
}

TEST_F(DevServerTest, RoomsAndMembersFollowTheReports) {
    StartServer();
    const std::string teacher = Login("teacher", "teacher123");
    const std::string student = Login("student1", "student123");
    ASSERT_FALSE(teacher.empty());
    ASSERT_FALSE(student.empty());

    // Each step is sent with zeros trailing zero bytes, here always one, after the JSON.
    struct Step {
        const char* what;
        std::string query, body;
        size_t zeros;
        int errorCode;
    } steps[] = {
        {"creator enters before reporting", kReportMember,
         MemberBody(teacher, "teacher", 1234, 1, 0), 1, 10010},
        {"report room", kReportRoom, ReportRoomBody(teacher, 1234), 1, 0},
        {"someone else reports the same number", kReportRoom, ReportRoomBody(student, 1234), 1,
         10009},
        {"creator enters", kReportMember, MemberBody(teacher, "teacher", 1234, 1, 0), 1, 0},
        {"student enters", kReportMember, MemberBody(student, "student1", 1234, 2, 0), 1, 0},
        {"id of another user", kReportMember, MemberBody(student, "teacher", 1234, 2, 0), 1, 10006},
        {"role 3", kReportMember, MemberBody(student, "student1", 1234, 3, 0), 1, 10008},
        {"room number as text", kReportMember,
         R"({"token":")" + student + R"(","id":"student1","roomnum":"1234","role":2,"operate":0})",
         1, 10002},
        {"report without room", kReportRoom, TokenBody(teacher), 1, 10002},
        {"bad token", kReportRoom, ReportRoomBody("feedface", 99), 1, 10005},
    };
    // The steps run in table order and depend on it. The first member report fails with 10010
    // because room 1234 has not yet been reported; after the teacher reports it, the student's
    // report of the same number gets 10009.
    for (const auto& s : steps) {
        HttpAnswer a = RoomRequest(server_, s.query, s.body, s.zeros);
        EXPECT_EQ(ErrorCodeOf(a.body), s.errorCode) << s.what << ": " << a.body;
    }

    // Reads the members of room 1234 from the state as id to role, and on each call also checks
    // that the room still shows teacher as creator and "1234" as groupid.
    auto members = [this] {
        std::map<std::string, int> out;
        JsonPtr state = State();
        const cJSON* rooms = cJSON_GetObjectItemCaseSensitive(state.get(), "rooms");
        for (const cJSON* r = rooms ? rooms->child : nullptr; r; r = r->next) {
            if (NumberOf(r, "roomnum") != 1234) continue;
            EXPECT_STREQ(StringItem(r, "creator"), "teacher");
            EXPECT_STREQ(StringItem(r, "groupid"), "1234");
            const cJSON* list = cJSON_GetObjectItemCaseSensitive(r, "members");
            for (const cJSON* m = list ? list->child : nullptr; m; m = m->next) {
                out[StringItem(m, "id")] = static_cast<int>(NumberOf(m, "role"));
            }
        }
        return out;
    };
    // Only the two successful enter steps added members; the rejected ones left the room
    // unchanged.
    EXPECT_EQ(members(), (std::map<std::string, int>{{"student1", 2}, {"teacher", 1}}));
    JsonPtr state = State();
    // Reporting the room also registered its groupid "1234" as a group.
    EXPECT_EQ(PrintJson(cJSON_GetObjectItemCaseSensitive(state.get(), "groups")), R"(["1234"])");

    // The member's leave report (sent without the extra zero byte), twice: leaving is idempotent.
    for (int i = 0; i < 2; ++i) {
        // Sent without the trailing zero byte; both leave reports answer 0.
        HttpAnswer left =
            RoomRequest(server_, kReportMember, MemberBody(student, "student1", 1234, 2, 1));
        EXPECT_EQ(ErrorCodeOf(left.body), 0) << left.body;
    }
    EXPECT_EQ(members(), (std::map<std::string, int>{{"teacher", 1}}));
    EXPECT_EQ(ErrorCodeOf(RoomRequest(server_, kLogout, TokenBody(teacher)).body), 0);
    // The teacher's logout leaves the map empty, so signing out also removes the user from rooms
    // they are in.
    EXPECT_TRUE(members().empty()) << "a signed-out user is in no room";
}

// Checks that each recorded request keeps its exact method, target, headers, lengths and body
// bytes, including the zero byte sent after Content-Length.
TEST_F(DevServerTest, RecordKeepsExactBytesHeadersAndTheTrailingZero) {
    StartServer();
    const std::string login = LoginBody("teacher", "teacher123");
    HttpAnswer a = RoomRequest(server_, kLogin, login);
    const std::string token =
        StringItem(cJSON_GetObjectItemCaseSensitive(Json(a.body).get(), "data"), "token");
    const std::string report = ReportRoomBody(token, 5678);
    // One trailing zero byte goes after the JSON; the answer must still be 0.
    HttpAnswer b = RoomRequest(server_, kReportRoom, report, 1);
    EXPECT_EQ(ErrorCodeOf(b.body), 0) << "the JSON before the zero byte is what counts";

    JsonPtr record = Records();
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(record.get(), "requests");
    // Exactly the two room requests were recorded; none of the control reads made so far appear.
    ASSERT_EQ(cJSON_GetArraySize(list), 2) << "control requests stay out of the record";

    struct Expect {
        std::string target, body;
        size_t zeros;
        const char* route;
    } expects[] = {
        {std::string("/newtencentversion.php") + kLogin, login, 0, "account/login"},
        {std::string("/newtencentversion.php") + kReportRoom, report, 1, "live/reportroom"},
    };
    // The login entry is compared with expects[0] and the report entry with expects[1], so the
    // record keeps arrival order.
    for (int i = 0; i < 2; ++i) {
        const cJSON* e = cJSON_GetArrayItem(list, i);
        const Expect& x = expects[i];
        EXPECT_STREQ(StringItem(e, "method"), "POST");
        EXPECT_EQ(StringItem(e, "target"), x.target);
        EXPECT_STREQ(StringItem(e, "scheme"), "http");
        EXPECT_STREQ(StringItem(e, "route"), x.route);
        EXPECT_EQ(NumberOf(e, "status"), 200);
        // The client's four headers, in its order, after the Host line libcurl puts first.
        EXPECT_EQ(HeaderNames(e), (std::vector<std::string>{"Host", "Accept", "Content-Type",
                                                            "charset", "Content-Length"}));
        EXPECT_EQ(HeaderValue(e, "Accept"), "application/gzip, deflate");
        EXPECT_EQ(HeaderValue(e, "Content-Type"), "application/octet-stream");
        EXPECT_EQ(HeaderValue(e, "charset"), "utf-8");
        // contentLength is the announced JSON size and bodyLength adds the trailing bytes. For the
        // report, a 200-byte JSON with one zero byte would give 200, 201 and 1 trailingBytes, and
        // bodyHex covers all 201 bytes.
        EXPECT_EQ(NumberOf(e, "contentLength"), x.body.size());
        EXPECT_EQ(NumberOf(e, "bodyLength"), x.body.size() + x.zeros);
        EXPECT_EQ(NumberOf(e, "trailingBytes"), x.zeros);
        EXPECT_EQ(StringItem(e, "bodyHex"), Hex(x.body + std::string(x.zeros, '\0')));
    }

    // Reading from a later point, and clearing.
    const int last = static_cast<int>(NumberOf(record.get(), "last"));
    JsonPtr since =
        Json(Get(server_.Url("/_control/requests?since=" + std::to_string(last - 1))).body);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(since.get(), "requests")), 1);
    // DELETE empties the record, and the following read finds none, not even the DELETE itself.
    EXPECT_EQ(Delete(server_.Url("/_control/requests")).status, 200);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(Records().get(), "requests")), 0);
}

// A raw client that sends the terminating zero byte only after it has read the answer: the
// byte still ends up in that request's recorded body.
TEST_F(DevServerTest, RecordTakesAZeroByteThatArrivesAfterTheAnswer) {
    StartServer();
    const std::string json = LoginBody("teacher", "teacher123");
    // Content-Length counts only the JSON, so the server can answer before the zero byte is sent.
    const std::string head =
        "POST /newtencentversion.php" + std::string(kLogin) +
        " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n";
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server_.HttpPort()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(send(fd, (head + json).data(), head.size() + json.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size() + json.size()));
    std::string reply;
    char buf[4096];
    // Reads until the answer's token field has arrived, waiting at most 5 s for each read, so the
    // zero byte goes out only after the answer.
    while (reply.find("\"token\"") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 5000), 0) << "no answer; got: " << reply;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        reply.append(buf, static_cast<size_t>(n));
    }
    // The zero byte goes out after the answer, on the same connection.
    ASSERT_EQ(send(fd, "\0", 1, MSG_NOSIGNAL), 1);
    // Closing the write side and draining lets the server see the end of the connection. The drain
    // stops on close, error, or 5 s of silence.
    shutdown(fd, SHUT_WR);
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 5000) > 0 && recv(fd, buf, sizeof buf, 0) > 0) {
    }
    close(fd);

    std::string hex;
    // The late byte can be recorded after the answer, so the record is polled, up to 100 times 20
    // ms, until bodyHex has two hex digits per byte. A 60-byte JSON plus the zero gives 122
    // digits.
    for (int i = 0; i < 100 && hex.size() != 2 * (json.size() + 1); ++i) {
        JsonPtr record = Records();
        const cJSON* e =
            cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(record.get(), "requests"), 0);
        hex = StringItem(e, "bodyHex") ? StringItem(e, "bodyHex") : "";
        if (hex.size() != 2 * (json.size() + 1)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_EQ(hex, Hex(json + std::string(1, '\0')));
}

TEST_F(DevServerTest, UpdateAnswersAndServesTheInstaller) {
    // 300 KiB of pseudo-random bytes from the fixed seed 7, so the installer content is the same
    // on every run and a byte-exact comparison is meaningful.
    std::string installer(300 * 1024, '\0');
    std::mt19937 random(7);
    for (auto& c : installer) c = static_cast<char>(random() % 256);
    WriteFile(Dir() + "/PeltaSetup-1.2.10.run", installer);
    StartServer({"--update-version", "1.2.10", "--installer", Dir() + "/PeltaSetup-1.2.10.run"});
    // The update answers must point to this exact URL on the test's own server.
    const std::string url = server_.Url("/download/PeltaSetup-1.2.10.run");

    struct Case {
        std::string query;
        int errorCode;
        const char* info;
    } cases[] = {
        {"?device=pc&version=1.2.9.7", 0, "update available"},
        {"?device=pc&version=1.2.10.0", 0, "up to date"},
        {"?device=pc&version=1.2.10", 0, "up to date"},
        {"?device=pc&version=", 0, "update available"},
        {"?device=pc&version=1.2.9.7&type=teacher", 0, "update available"},
        {"?device=pc&version=1.2.9.7&type=student", 0, "update available"},
        {"?device=pc&version=1.2.9.7&type=admin", 20002, nullptr},
        {"?device=mac&version=1.2.9.7", 20001, nullptr},
        {"?version=1.2.9.7", 20001, nullptr},
    };
    for (const auto& c : cases) {
        HttpAnswer a = Get(server_.Url("/clientupdate.php" + c.query));
        EXPECT_EQ(a.status, 200) << c.query;
        JsonPtr json = Json(a.body);
        EXPECT_EQ(NumberOf(json.get(), "errorCode"), c.errorCode) << c.query << ": " << a.body;
        const cJSON* data = cJSON_GetObjectItemCaseSensitive(json.get(), "data");
        // Successful cases carry a data object with lastest and url; refused ones carry no data at
        // all.
        if (c.info) {
            EXPECT_STREQ(StringItem(json.get(), "errorInfo"), c.info) << c.query;
            EXPECT_STREQ(StringItem(data, "lastest"), "1.2.10") << c.query;
            EXPECT_EQ(StringItem(data, "url") ? StringItem(data, "url") : "", url) << c.query;
        } else {
            EXPECT_FALSE(data) << c.query;
        }
    }

    HttpAnswer download = Get(url);
    EXPECT_EQ(download.status, 200);
    // Compared with == instead of EXPECT_EQ, so a mismatch prints only the size and not 300 KiB of
    // bytes.
    EXPECT_TRUE(download.body == installer) << "served " << download.body.size() << " bytes";
    // Only the configured installer file is served under /download/.
    EXPECT_EQ(Get(server_.Url("/download/other.run")).status, 404);

    // A newer version set at run time.
    EXPECT_EQ(PostJson(server_.Url("/_control/update"), R"({"version":"1.3.0"})").status, 200);
    // After the runtime change, 1.2.10 is no longer the latest and the answer names 1.3.0.
    JsonPtr newer = Json(Get(server_.Url("/clientupdate.php?device=pc&version=1.2.10")).body);
    EXPECT_STREQ(StringItem(cJSON_GetObjectItemCaseSensitive(newer.get(), "data"), "lastest"),
                 "1.3.0");
    // Runtime versions follow the same three-part rule as the --update-version flag.
    EXPECT_EQ(PostJson(server_.Url("/_control/update"), R"({"version":"1.3"})").status, 400);
}

TEST_F(DevServerTest, GroupCallOverHttpsWithItsOwnCertificate) {
    const std::string certs = Dir() + "/certs";
    // The script writes ca.pem, server.pem and server-key.pem into certs; the test cannot continue
    // unless it exits 0.
    ASSERT_EQ(std::system(("bash " DEVSERVER_MAKE_CERTS " " + certs).c_str()), 0);
    StartServer(
        {"--https-port", "0", "--cert", certs + "/server.pem", "--key", certs + "/server-key.pem"});
    ASSERT_GT(server_.HttpsPort(), 0);
    // The group must be registered through control before it can be destroyed.
    ASSERT_EQ(PostJson(server_.Url("/_control/groups"), R"({"GroupId":"1234"})").status, 200);

    // Builds the destroy_group call with usersig, identifier and sdkappid in the query. The test
    // CA is always passed as caFile; https=false sends the same target to the plain HTTP port.
    auto call = [&](const std::string& usersig, const std::string& identifier,
                    const std::string& appid, const std::string& body, bool https = true) {
        HttpCall c;
        c.method = "POST";
        const std::string target = "/v4/group_open_http_svc/destroy_group?usersig=" + usersig +
                                   "&identifier=" + identifier + "&sdkappid=" + appid +
                                   "&random=99975399&contenttype=json";
        c.url = https ? server_.HttpsUrl(target) : server_.Url(target);
        c.hasBody = true;
        c.body = body;
        c.caFile = certs + "/ca.pem";
        return Perform(c);
    };
    const std::string sig = "devserver-admin-sig";
    HttpAnswer destroyed = call(sig, "admin", "1455502718", R"({"GroupId": "1234"})");
    ASSERT_EQ(destroyed.code, CURLE_OK);
    // The exact success text. The failure checks below rely on "OK" appearing only here.
    EXPECT_EQ(destroyed.body, R"({"ActionStatus":"OK","ErrorInfo":"","ErrorCode":0})");

    // Failures. The caller looks for "OK" anywhere in the text, so none may contain it.
    struct Case {
        const char* what;
        HttpAnswer answer;
        const char* says;
    } failures[] = {
        {"group gone", call(sig, "admin", "1455502718", R"({"GroupId": "1234"})"),
         "this group does not exist"},
        {"wrong signature", call("forged", "admin", "1455502718", R"({"GroupId": "9"})"),
         "rejected"},
        {"wrong account", call(sig, "root", "1455502718", R"({"GroupId": "9"})"), "rejected"},
        {"wrong app", call(sig, "admin", "1", R"({"GroupId": "9"})"), "sdkappid"},
        {"numeric GroupId", call(sig, "admin", "1455502718", R"({"GroupId": 9})"), "GroupId"},
        {"no JSON", call(sig, "admin", "1455502718", "GroupId=9"), "GroupId"},
    };
    // Every failure is HTTP 200; only the body shows the cause, and it must not contain "OK".
    for (const auto& f : failures) {
        EXPECT_EQ(f.answer.status, 200) << f.what;
        EXPECT_EQ(f.answer.body.find("OK"), std::string::npos) << f.what << ": " << f.answer.body;
        EXPECT_NE(f.answer.body.find(f.says), std::string::npos) << f.what << ": " << f.answer.body;
    }

    // The same call over plain HTTP, and HTTPS refused without trusting the test's CA.
    ASSERT_EQ(PostJson(server_.Url("/_control/groups"), R"({"GroupId":"77"})").status, 200);
    EXPECT_NE(call(sig, "admin", "1455502718", R"({"GroupId": "77"})", false).body.find("\"OK\""),
              std::string::npos);
    // No caFile, so certificate verification of the server fails.
    HttpCall untrusted;
    untrusted.url = server_.HttpsUrl("/");
    EXPECT_EQ(Perform(untrusted).code, CURLE_PEER_FAILED_VERIFICATION);

    // The first record is the successful HTTPS destroy. The earlier control POST to groups is not
    // recorded, and the body is kept as text.
    JsonPtr record = Records();
    const cJSON* first =
        cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(record.get(), "requests"), 0);
    EXPECT_STREQ(StringItem(first, "scheme"), "https");
    EXPECT_STREQ(StringItem(first, "route"), "destroy_group");
    EXPECT_STREQ(StringItem(first, "body"), R"({"GroupId": "1234"})");
}

TEST_F(DevServerTest, DocumentsFolderIsServedAndNothingOutsideIt) {
    // A subfolder with a space checks that %20 in the URL is decoded.
    std::filesystem::create_directories(Dir() + "/docs/week 1");
    // The length 12 keeps the embedded zero bytes in the string, so the comparison checks that
    // binary content is served unchanged.
    const std::string slides = std::string("PK\3\4\0\0slides", 12);
    WriteFile(Dir() + "/docs/slides.pptx", slides);
    WriteFile(Dir() + "/docs/week 1/notes.txt", "notes\n");
    // This file sits outside docs; none of the requests below may return it.
    WriteFile(Dir() + "/secret.txt", "do not serve\n");
    StartServer({"--docs", Dir() + "/docs"});

    HttpAnswer a = Get(server_.Url("/docs/slides.pptx"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, slides);
    EXPECT_EQ(Get(server_.Url("/docs/week%201/notes.txt")).body, "notes\n");
    EXPECT_EQ(Get(server_.Url("/docs/missing.pdf")).status, 404);
    // Sent as raw bytes so the dot segments and %2e reach the server exactly as written.
    for (const char* sneaky :
         {"/docs/../secret.txt", "/docs/%2e%2e/secret.txt", "/docs/week%201/../../secret.txt"}) {
        std::string reply = RawExchange(server_.HttpPort(), std::string("GET ") + sneaky +
                                                                " HTTP/1.1\r\nHost: x\r\n"
                                                                "Connection: close\r\n\r\n");
        EXPECT_EQ(reply.find("do not serve"), std::string::npos) << sneaky;
        // Each reply must start with a status line that is not 200, so the server answers the
        // request instead of dropping it.
        EXPECT_EQ(reply.rfind("HTTP/1.1 ", 0), 0u) << sneaky << " got: " << reply;
        EXPECT_EQ(reply.find("HTTP/1.1 200"), std::string::npos) << sneaky;
    }
}

TEST_F(DevServerTest, ScriptedAnswersThenTheNormalOneAgain) {
    StartServer();
    // Each case queues one answer for account/login and checks what the client gets. A normal
    // login follows each case to show that the scripted answer was used once and then removed.
    struct Case {
        const char* answer;
        std::function<void(const HttpAnswer&)> check;
    } cases[] = {
        {R"({"errorCode":1001,"errorInfo":"busy"})",
         [](const HttpAnswer& a) {
             EXPECT_EQ(a.body, R"({"errorCode":1001,"errorInfo":"busy"})");
         }},
        {R"({"malformed":true})",
         [](const HttpAnswer& a) {
             EXPECT_EQ(a.status, 200);
             // The answer must be non-empty text that does not parse as JSON.
             EXPECT_FALSE(Json(a.body)) << a.body;
             EXPECT_FALSE(a.body.empty());
         }},
        {R"({"errorCode":"0"})",
         [](const HttpAnswer& a) {
             JsonPtr j = Json(a.body);
             EXPECT_STREQ(StringItem(j.get(), "errorCode"), "0") << a.body;
             // errorCode comes back as the string "0", while the normal data with its token is
             // kept.
             EXPECT_TRUE(StringItem(cJSON_GetObjectItemCaseSensitive(j.get(), "data"), "token"));
         }},
        {R"({"omit":["data"]})",
         [](const HttpAnswer& a) {
             EXPECT_EQ(ErrorCodeOf(a.body), 0);
             EXPECT_FALSE(cJSON_GetObjectItemCaseSensitive(Json(a.body).get(), "data"));
         }},
        {R"({"omit":["errorCode"]})",
         [](const HttpAnswer& a) {
             JsonPtr j = Json(a.body);
             EXPECT_FALSE(cJSON_GetObjectItemCaseSensitive(j.get(), "errorCode")) << a.body;
             EXPECT_TRUE(cJSON_GetObjectItemCaseSensitive(j.get(), "data"));
         }},
        {R"({"replace":{"data":{"userSig":5,"token":"t"}}})",
         [](const HttpAnswer& a) {
             // "replace" swaps data for the given object while errorCode and errorInfo keep their
             // normal values and order.
             EXPECT_EQ(a.body,
                       R"({"errorCode":0,"errorInfo":"","data":{"userSig":5,"token":"t"}})");
         }},
        {R"({"status":503})", [](const HttpAnswer& a) { EXPECT_EQ(a.status, 503); }},
        {R"({"drop":true})",
         [](const HttpAnswer& a) {
             // "drop" closes the connection without an answer, which libcurl reports as
             // CURLE_GOT_NOTHING.
             EXPECT_EQ(a.code, CURLE_GOT_NOTHING) << curl_easy_strerror(a.code);
         }},
        {R"({"delayMs":300})",
         [](const HttpAnswer& a) {
             // A delay of 300 ms must show in the measured time, and the normal answer follows.
             EXPECT_GE(a.seconds, 0.3);
             EXPECT_EQ(ErrorCodeOf(a.body), 0);
         }},
        {R"({"body":"plain words","contentType":"text/plain","status":200})",
         [](const HttpAnswer& a) { EXPECT_EQ(a.body, "plain words"); }},
    };
    const std::string login = LoginBody("student2", "student123");
    for (const auto& c : cases) {
        // Puts the scripted answer into every failure message in this iteration.
        SCOPED_TRACE(c.answer);
        Script("account/login", std::string("[") + c.answer + "]");
        HttpAnswer scripted = RoomRequest(server_, kLogin, login);
        c.check(scripted);
        JsonPtr record = Records();
        const cJSON* list = cJSON_GetObjectItemCaseSensitive(record.get(), "requests");
        // The scripted request is the newest entry: the control calls in between are not recorded.
        const cJSON* e = cJSON_GetArrayItem(list, cJSON_GetArraySize(list) - 1);
        // The record's scripted field holds the answer that was used, as JSON text.
        EXPECT_EQ(Json(StringItem(e, "scripted")).get() != nullptr, true);
        // dropped is true only for the case whose answer contains "drop".
        EXPECT_EQ(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(e, "dropped")),
                  std::string(c.answer).find("drop") != std::string::npos);
        HttpAnswer normal = RoomRequest(server_, kLogin, login);
        EXPECT_EQ(ErrorCodeOf(normal.body), 0) << normal.body;
    }

    // A failure answer skips the service's own work: no session was made by it.
    Delete(server_.Url("/_control/script"));
    // The sessions are taken before the scripted failure so they can be compared after it.
    JsonPtr before = State();
    Script("account/login", R"([{"errorCode":7}])");
    RoomRequest(server_, kLogin, login);
    // An answer with errorCode 7 replaces the login's own work, so the session list is unchanged.
    EXPECT_EQ(PrintJson(cJSON_GetObjectItemCaseSensitive(State().get(), "sessions")),
              PrintJson(cJSON_GetObjectItemCaseSensitive(before.get(), "sessions")));

    // "times", several answers in order, other routes.
    Script("clientupdate", R"([{"errorCode":"0","times":2},{"status":500}])");
    // "times":2 serves the first answer twice, then the 500 answer once, then the normal update
    // answer with a numeric 0.
    const std::string update = server_.Url("/clientupdate.php?device=pc&version=1.0.0.1");
    EXPECT_STREQ(StringItem(Json(Get(update).body).get(), "errorCode"), "0");
    EXPECT_STREQ(StringItem(Json(Get(update).body).get(), "errorCode"), "0");
    EXPECT_EQ(Get(update).status, 500);
    EXPECT_EQ(ErrorCodeOf(Get(update).body), 0);

    // Mistakes are refused and queue nothing.
    for (const char* bad : {R"({"route":"login","answers":[{}]})",
                            R"({"route":"account/login","answers":[{"dorp":true}]})",
                            R"({"route":"account/login","answers":[]})", "not json"}) {
        // A route without its service prefix, an unknown key, an empty answer list and non-JSON
        // text are each refused with 400.
        EXPECT_EQ(PostJson(server_.Url("/_control/script"), bad).status, 400) << bad;
    }
    // None of the refused payloads left anything in the queue.
    EXPECT_TRUE(NothingScripted()) << Get(server_.Url("/_control/script")).body;
}

TEST_F(DevServerTest, BadRequestsGetCleanAnswersAndTheServerStaysUp) {
    // The 64 KiB body limit gives the 413 cases below.
    StartServer({"--max-body", "65536"});
    const int port = server_.HttpPort();
    struct Case {
        const char* what;
        std::string bytes;
        std::string replyStarts;
    } cases[] = {
        {"garbage request line", "GARBAGE\r\n\r\n", "HTTP/1.1 400"},
        {"binary bytes", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 16),
         "HTTP/1.1 400"},
        {"huge announced body",
         "POST /newtencentversion.php?svc=account&cmd=login HTTP/1.1\r\nHost: x\r\n"
         "Content-Length: 1000000000000\r\n\r\n{}",
         "HTTP/1.1 413"},
        {"negative Content-Length",
         "POST /newtencentversion.php?svc=account&cmd=login HTTP/1.1\r\nHost: x\r\n"
         "Content-Length: -5\r\n\r\n",
         "HTTP/1.1 413"},
        {"header block too large",
         "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n",
         "HTTP/1.1 400"},
        {"target too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 414"},
        {"GET on the room service",
         "GET /newtencentversion.php?svc=account&cmd=login HTTP/1.1\r\nHost: x\r\n"
         "Connection: close\r\n\r\n",
         "HTTP/1.1 405"},
        {"unknown path", "GET /nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 404"},
    };
    // rfind with position 0 checks that the reply starts with the expected status line. Each case
    // goes on its own connection, and the server keeps answering later ones.
    for (const auto& c : cases) {
        std::string reply = RawExchange(port, c.bytes, 5000);
        EXPECT_EQ(reply.rfind(c.replyStarts, 0), 0u) << c.what << " got: " << reply.substr(0, 80);
    }

    // A POST with neither length nor chunks has no body: answered at once, not waited for.
    std::string reply = RawExchange(port,
                                    "POST /newtencentversion.php?svc=account&cmd=login HTTP/1.1\r\n"
                                    "Host: x\r\nConnection: close\r\n\r\n",
                                    3000);
    // With no Content-Length and no chunking, the body is empty, which gets errorCode 10001 like
    // the empty-body login case.
    EXPECT_NE(reply.find("\"errorCode\":10001"), std::string::npos) << reply;
    // A chunked body is put together before it is read as JSON.
    reply = RawExchange(port,
                        "POST /newtencentversion.php?svc=account&cmd=login HTTP/1.1\r\nHost: x\r\n"
                        "Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "5\r\n{\"id\"\r\n6\r\n:\"x\"}\r\n0\r\n\r\n",
                        3000);
    // The chunks are joined into one JSON body with an id but no appid, so the answer names appid.
    EXPECT_NE(reply.find("appid must be a string"), std::string::npos) << reply;

    // Bodies over the limit through libcurl, with and without "Expect: 100-continue".
    for (bool expect : {true, false}) {
        HttpCall big;
        big.method = "POST";
        big.url = server_.Url("/newtencentversion.php?svc=account&cmd=login");
        big.hasBody = true;
        // 2 << 20 is 2,097,152 bytes, 32 times the 65,536-byte limit.
        big.body = std::string(2 << 20, 'x');
        big.headers = {expect ? "Expect: 100-continue" : "Expect:"};
        HttpAnswer a = Perform(big);
        EXPECT_EQ(a.status, 413) << "expect=" << expect << " " << curl_easy_strerror(a.code);
    }

    // A client that connects and says nothing holds up nobody.
    int idle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_FALSE(Login("teacher", "teacher123").empty());
    close(idle);

    HttpAnswer ping = Get(server_.Url("/_control/ping"));
    EXPECT_EQ(ping.status, 200);
    // The ping reports the HTTP port the server actually bound, which must match the harness's
    // port.
    EXPECT_EQ(NumberOf(Json(ping.body).get(), "http"), port);
}

TEST_F(DevServerTest, ConcurrentClientsAllGetTheirAnswers) {
    StartServer();
    // 8 threads each run 20 rounds of login, enter, leave and logout, giving 8 × 20 × 4 = 640
    // recorded room requests. The control reads are not recorded.
    constexpr int kThreads = 8, kRounds = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Odd threads use student1 and even ones student2. Four threads share each account at
            // the same time, so every round passes only if each login gets its own token and one
            // logout leaves the others' tokens working.
            const std::string id = t % 2 ? "student1" : "student2";
            for (int i = 0; i < kRounds; ++i) {
                HttpAnswer login = RoomRequest(server_, kLogin, LoginBody(id, "student123"));
                JsonPtr json = Json(login.body);
                const char* token =
                    StringItem(cJSON_GetObjectItemCaseSensitive(json.get(), "data"), "token");
                if (!token) {
                    ++failures;
                    continue;
                }
                // A room per thread, 100 to 107, so threads never enter or leave each other's
                // room.
                const int room = 100 + t;
                if (ErrorCodeOf(
                        RoomRequest(server_, kReportMember, MemberBody(token, id, room, 2, 0), 1)
                            .body) != 0 ||
                    ErrorCodeOf(
                        RoomRequest(server_, kReportMember, MemberBody(token, id, room, 2, 1))
                            .body) != 0 ||
                    ErrorCodeOf(RoomRequest(server_, kLogout, TokenBody(token)).body) != 0) {
                    ++failures;
                }
                // Every fifth round also reads the record while other threads are writing to it.
                if (i % 5 == 0 && Get(server_.Url("/_control/requests?since=0")).status != 200) {
                    ++failures;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    JsonPtr record = Records();
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(record.get(), "requests")),
              kThreads * kRounds * 4);
    JsonPtr state = State();
    // Every successful login was followed by a logout, so no session may remain.
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(state.get(), "sessions")), 0);
}

TEST_F(DevServerTest, SigtermEndsEvenALongScriptedDelay) {
    StartServer();
    // A 60-second delay, far longer than the 5 s Stop allows below.
    Script("account/login", R"([{"delayMs":60000}])");
    std::atomic<bool> answered{false};
    HttpAnswer pending;
    std::thread client([&] {
        pending = RoomRequest(server_, kLogin, LoginBody("teacher", "teacher123"));
        answered = true;
    });
    // Wait (bounded) until the server has taken the scripted answer and holds the request.
    for (int i = 0; i < 500 && !NothingScripted(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(NothingScripted());
    // Stop sends SIGTERM and must see exit code 0 within 5000, even though a request is still
    // held.
    EXPECT_EQ(server_.Stop(5000), 0) << "the server must stop within 5 s, not after the delay";
    client.join();
    EXPECT_TRUE(answered.load());
    // The client thread returned because the server closed the connection without an answer.
    EXPECT_NE(pending.code, CURLE_OK) << "the held request gets no answer";
}

}  // namespace
}  // namespace devserver_test
