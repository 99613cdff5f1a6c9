// The room service client against a running dev server: the bytes and headers of every request
// as the server recorded them, the answer rules with scripted answers, the time bound, the group
// call over HTTPS with its certificate check, and the trace and console lines.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "DevServerHarness.h"
#include "LiveTestSupport.h"
#include "client/liveroom/RoomService.h"
#include "common/Log.h"
#include "common/Settings.h"

namespace {

using devserver::JsonPtr;
using devserver::StringItem;
using devserver_test::DevServerProcess;
using devserver_test::Json;
using namespace std::chrono_literals;

// ---- Output ------------------------------------------------------------------------------------

using livetest::CapturedOutput;
using livetest::LinesWith;
using livetest::LogLines;

// Keeps only the lines that hold the trace prefix, so the "[step]" lines the tests print and
// console lines such as "errorCode:1001" stay out of trace comparisons.
std::vector<std::string> Traces(const std::string& output) {
    return LinesWith(output, "[LiveClient::");
}

// ---- Dev server records ----------------------------------------------------------------------

struct Recorded {
    // The scheme the server recorded for the request; the group test expects "https" here, while
    // the room calls go to the plain HTTP URL.
    std::string scheme;
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // every byte received, also past Content-Length
    // Stays -1 when the record holds no numeric contentLength, so a request sent without that
    // header can be told apart from one with a length of 0.
    long long contentLength = -1;
    // The count of bytes that arrived after Content-Length; the lesson requests expect 1 (a single
    // zero byte) or 0.
    long long trailingBytes = -1;
    // Filled from the record but never compared here; the scripts address routes by names like
    // "account/login".
    std::string route;
};

// The server reports bodies as hex so zero bytes survive the JSON record; two digits make one
// byte, so "7b00" gives the bytes 0x7b and 0x00, and a lone last digit is ignored.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string MakeCerts(const std::string& dir) {
    // The directory is wrapped in single quotes so a temp path with spaces reaches the script as
    // one argument; all of the script's output is discarded.
    const std::string command = "bash " DEVSERVER_MAKE_CERTS " '" + dir + "' > /dev/null 2>&1";
    // An empty result means the script failed, which SetUpTestSuite checks before starting the
    // server and SetUp reports as "make-certs.sh failed".
    return std::system(command.c_str()) == 0 ? dir : std::string();
}

// A loopback port nobody listens on.
int ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free loopback port at bind, and getsockname then reads back
    // the number it chose.
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    // The socket is closed without ever listening, so a later connect to this port is refused,
    // which the tests expect as CURLE_COULDNT_CONNECT.
    close(fd);
    return ntohs(addr.sin_port);
}

// Reads the whole file as raw bytes, so the trailing newline written after the group answer is
// kept for the exact comparison with fish.txt.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One dev server (HTTP and HTTPS, demo accounts) for the whole suite; every test empties its
// record and script queue and runs in a fresh working directory, where fish.txt lands.
class RoomServiceTest : public ::testing::Test {
protected:
    // Builds two separate certificate sets: s_Certs signs the server's certificate, while
    // s_OtherCerts only provides an authority that did not sign it, for the untrusted-certificate
    // test.
    static void SetUpTestSuite() {
        s_Dir = devserver_test::MakeTempDir();
        s_Certs = MakeCerts(s_Dir + "/certs");
        s_OtherCerts = MakeCerts(s_Dir + "/other");
        // Returning early leaves s_Server null, so SetUp fails every test with a message instead
        // of dereferencing a missing server.
        if (s_Certs.empty() || s_OtherCerts.empty()) return;
        s_Server = new DevServerProcess;
        std::string error;
        // Port 0 for both listeners lets the server pick free ports; Url and HttpsUrl then report
        // the ports it actually chose.
        if (!s_Server->Start(
                {"--http-port", "0", "--https-port", "0", "--cert", s_Certs + "/server.pem",
                 "--key", s_Certs + "/server-key.pem", "--demo", "--quiet"},
                &error)) {
            // The start error is kept so that every test's SetUp can print it, because an
            // assertion made here would not fail the individual tests.
            s_StartError = error;
            delete s_Server;
            s_Server = nullptr;
        }
    }

    static void TearDownTestSuite() {
        if (s_Server) s_Server->Stop();
        delete s_Server;
        s_Server = nullptr;
        // Removes the certificates and every per-test working directory, including the fish.txt
        // files written there.
        std::filesystem::remove_all(s_Dir);
    }

    // Emptying the request record and the script queue first means Requests() sees only this
    // test's traffic, and answers a previous test left unused can never reach this test's calls.
    void SetUp() override {
        ASSERT_FALSE(s_Certs.empty()) << "make-certs.sh failed";
        ASSERT_NE(s_Server, nullptr) << s_StartError;
        ASSERT_EQ(devserver_test::Delete(Url("/_control/requests")).status, 200);
        ASSERT_EQ(devserver_test::Delete(Url("/_control/script")).status, 200);
        // Naming the directory after the test keeps each DestroyGroup's fish.txt apart from every
        // other test's.
        m_Work = s_Dir + "/work-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(m_Work);
        m_OldCwd = std::filesystem::current_path();
        // The working directory is process-wide, which is why TearDown must restore it before the
        // next test builds its own path.
        std::filesystem::current_path(m_Work);
    }

    void TearDown() override {
        std::filesystem::current_path(m_OldCwd);
        // Resets the program folder after each test, so the folder set by the deployment test does
        // not decide where a later client reads its settings.
        SetProgramFolderForTesting("");
    }

    static std::string Url(const std::string& target) { return s_Server->Url(target); }

    // Room calls go over HTTP to the suite server and the group call goes over HTTPS, trusting the
    // authority that signed server.pem; the probe points at the server root, so the reachability
    // check passes. Tests copy this and change one field.
    static RoomServiceConfig Config() {
        RoomServiceConfig config;
        config.roomService = Url("");
        config.groupService = s_Server->HttpsUrl("");
        config.groupServiceCA = s_Certs + "/ca.pem";
        config.groupAdminSig = "devserver-admin-sig";
        config.groupAdminAccount = "admin";
        config.probeUrl = Url("/");
        return config;
    }

    // The answers text is spliced into the JSON unescaped, so it must itself be a JSON array.
    // Answers are used one per request in queue order: "[{drop}, {status 502}]" answers a join and
    // then a quit.
    static void Script(const std::string& route, const std::string& answers) {
        auto a = devserver_test::PostJson(
            Url("/_control/script"),
            R"({"route": ")" + route + R"(", "answers": )" + answers + "}");
        // An ASSERT here returns only from this helper, not from the calling test, which then goes
        // on running.
        ASSERT_EQ(a.status, 200) << a.body;
    }

    // Creates a group on the server so that DestroyGroup has something real to remove and
    // GroupExists can check the result.
    static void AddGroup(const std::string& id) {
        auto a =
            devserver_test::PostJson(Url("/_control/groups"), R"({"GroupId": ")" + id + R"("})");
        ASSERT_EQ(a.status, 200) << a.body;
    }

    // Entries come back in the order the server received them, and tests index them by position.
    static std::vector<Recorded> Requests() {
        std::vector<Recorded> list;
        JsonPtr json = Json(devserver_test::Get(Url("/_control/requests")).body);
        const cJSON* entries = cJSON_GetObjectItemCaseSensitive(json.get(), "requests");
        const cJSON* entry = nullptr;
        cJSON_ArrayForEach(entry, entries) {
            Recorded r;
            r.scheme = StringItem(entry, "scheme");
            r.method = StringItem(entry, "method");
            r.target = StringItem(entry, "target");
            r.route = StringItem(entry, "route");
            r.body = FromHex(StringItem(entry, "bodyHex"));
            const cJSON* length = cJSON_GetObjectItemCaseSensitive(entry, "contentLength");
            // Leaves -1 when the field is missing or not a number.
            if (cJSON_IsNumber(length))
                r.contentLength = static_cast<long long>(length->valuedouble);
            r.trailingBytes = static_cast<long long>(
                cJSON_GetObjectItemCaseSensitive(entry, "trailingBytes")->valuedouble);
            const cJSON* header = nullptr;
            cJSON_ArrayForEach(header, cJSON_GetObjectItemCaseSensitive(entry, "headers")) {
                // Each header is a two-item array of name and value, kept in arrival order, so
                // comparing against RoomHeaders checks order, spelling and case.
                r.headers.emplace_back(cJSON_GetArrayItem(header, 0)->valuestring,
                                       cJSON_GetArrayItem(header, 1)->valuestring);
            }
            list.push_back(r);
        }
        return list;
    }

    // The record once the last entry holds `trailing` bytes past Content-Length: a zero byte
    // sent after the body may reach the server's record just after the answer (bounded wait).
    static std::vector<Recorded> RequestsWithTrailing(long long trailing) {
        std::vector<Recorded> list;
        // Up to 100 polls 20 ms apart, about 2 s in all. If the zero byte never shows up, the last
        // record read is returned anyway, so the caller's assertions report what was seen.
        for (int i = 0; i < 100; ++i) {
            list = Requests();
            if (!list.empty() && list.back().trailingBytes >= trailing) break;
            std::this_thread::sleep_for(20ms);
        }
        return list;
    }

    // Fetches the server's current state as parsed JSON, holding its sessions, groups and rooms.
    static JsonPtr State() { return Json(devserver_test::Get(Url("/_control/state")).body); }

    static bool GroupExists(const std::string& id) {
        JsonPtr state = State();
        const cJSON* group = nullptr;
        cJSON_ArrayForEach(group, cJSON_GetObjectItemCaseSensitive(state.get(), "groups")) {
            const char* text =
                cJSON_IsString(group) ? group->valuestring : StringItem(group, "GroupId");
            // text is null when the entry is neither form, and such an entry never matches.
            if (text && id == text) return true;
        }
        return false;
    }

    // The "members" of room `number` in the service's state as JSON text; empty without it.
    static std::string RoomMembers(int number) {
        JsonPtr state = State();
        const cJSON* room = nullptr;
        cJSON_ArrayForEach(room, cJSON_GetObjectItemCaseSensitive(state.get(), "rooms")) {
            const cJSON* roomnum = cJSON_GetObjectItemCaseSensitive(room, "roomnum");
            // The members are printed as JSON text and compared as exact strings by the callers,
            // so member order and formatting are part of what gets checked.
            if (cJSON_IsNumber(roomnum) && roomnum->valueint == number)
                return devserver::PrintJson(cJSON_GetObjectItemCaseSensitive(room, "members"));
        }
        return std::string();
    }

    // The four headers in order after the Host line, with the given Content-Length.
    static std::vector<std::pair<std::string, std::string>> RoomHeaders(size_t length) {
        // The Host port is the suite server's HTTP port, so this list fits only requests sent to
        // the suite server.
        return {{"Host", "127.0.0.1:" + std::to_string(s_Server->HttpPort())},
                {"Accept", "application/gzip, deflate"},
                {"Content-Type", "application/octet-stream"},
                {"charset", "utf-8"},
                {"Content-Length", std::to_string(length)}};
    }

    static LoginResult SignIn(RoomServiceClient& client, const std::string& id,
                              const std::string& password) {
        // Uses EXPECT rather than ASSERT so the calling test keeps running; callers assert on the
        // returned token themselves.
        LoginResult result = client.Login(id, password);
        EXPECT_TRUE(result.ok()) << RoomServiceStatusName(result.status) << " " << result.answer;
        return result;
    }

    // The root temp directory; it holds both certificate sets and the per-test working
    // directories.
    static inline std::string s_Dir;
    static inline std::string s_Certs;
    static inline std::string s_OtherCerts;
    static inline std::string s_StartError;
    // Owned by the suite: it is deleted in TearDownTestSuite, or right away when the start fails.
    static inline DevServerProcess* s_Server = nullptr;

    std::string m_Work;
    // The directory the test started in, which TearDown restores.
    std::filesystem::path m_OldCwd;
};

// ---- Room numbers ----------------------------------------------------------------------------

TEST(RoomNumberTest, BaseAutoDetection) {
    // The rows show the base is taken from the prefix: "0x" or "0X" means hex and a leading 0
    // means octal. Parsing stops at the first character that is not a digit, so "08" gives 0 and
    // "12abc" gives 12. Leading spaces and a sign are accepted, and out-of-range values clamp to
    // INT_MAX or INT_MIN.
    const struct {
        const char* text;
        int number;
    } cases[] = {
        {"31", 31},
        {"0x1F", 31},
        {"0X1f", 31},
        {"010", 8},
        {"037", 31},
        {"08", 0},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"  42", 42},
        {"-5", -5},
        {"2147483647", INT_MAX},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"0x", 0},
    };
    // The input text is streamed with each failure so the failing row can be identified.
    for (const auto& c : cases) EXPECT_EQ(ParseRoomNumber(c.text), c.number) << c.text;
}

// ---- Login -------------------------------------------------------------------------------------

TEST_F(RoomServiceTest, LoginSendsItsBodyAndHeadersAndHandsOverSignatureAndToken) {
    RoomServiceClient client(Config());
    CapturedOutput output;
    RoomSteps<LoginResult> steps;
    // A before step that returns true lets the request go ahead; the stop-before-request test
    // covers false.
    steps.before = [&] {
        LogPrint(0, "[step] before\n");
        return true;
    };
    steps.after = [&](const LoginResult& r) {
        LogPrint(0, "[step] after %s\n", RoomServiceStatusName(r.status));
    };
    const LoginResult result = client.Login("teacher", "teacher123", steps);
    const std::string text = output.Finish();

    ASSERT_TRUE(result.ok()) << RoomServiceStatusName(result.status) << " " << result.answer;
    EXPECT_FALSE(result.userSig.empty());
    EXPECT_FALSE(result.token.empty());
    EXPECT_EQ(result.httpStatus, 200);

    // The token is the one the service handed to the teacher.
    JsonPtr state = State();
    bool found = false;
    const cJSON* session = nullptr;
    cJSON_ArrayForEach(session, cJSON_GetObjectItemCaseSensitive(state.get(), "sessions")) {
        const char* token = StringItem(session, "token");
        if (token && result.token == token) found = true;
    }
    EXPECT_TRUE(found) << devserver::PrintJson(state.get());

    // SetUp emptied the record, so the login must be the only request.
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string body = R"({"appid":"1455502718","id":"teacher","pwd":"teacher123"})";
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/newtencentversion.php?svc=account&cmd=login&video=tencent2");
    // For this 56-byte body, the last header pair must read Content-Length 56.
    EXPECT_EQ(requests[0].headers, RoomHeaders(body.size()));
    EXPECT_EQ(requests[0].body, body);
    // The login sends nothing past its body, unlike the room report and member entry, which add a
    // zero byte.
    EXPECT_EQ(requests[0].trailingBytes, 0);

    // Filtering on "[" keeps both the trace lines and the step lines, which shows that both steps
    // run between the entry and exit traces.
    EXPECT_EQ(LinesWith(text, "["),
              (std::vector<std::string>{"->[LiveClient::sxbLogin:N]", "[step] before",
                                        "[step] after Ok", "[LiveClient::sxbLogin:N] out"}));
}

// Each case queues one answer for the login route. Together they show that signing in needs a
// "data" object holding string userSig and token, and that any HTTP status other than 200 fails
// even when the body would sign in.
TEST_F(RoomServiceTest, LoginAnswersThatDoNotSignIn) {
    const struct {
        const char* name;
        const char* answers;
        RoomServiceStatus status;
        int errorCode;
        const char* console;  // expected console line, or empty
    } cases[] = {
        {"errorCode 0 without data", R"([{"errorCode": 0, "omit": ["data"]}])",
         RoomServiceStatus::Unusable, 0, ""},
        {"data not an object", R"([{"replace": {"data": "signed"}}])", RoomServiceStatus::Unusable,
         0, ""},
        {"numeric userSig", R"([{"replace": {"data": {"userSig": 5, "token": "t"}}}])",
         RoomServiceStatus::Unusable, 0, ""},
        {"numeric token", R"([{"replace": {"data": {"userSig": "s", "token": 7}}}])",
         RoomServiceStatus::Unusable, 0, ""},
        {"userSig missing", R"([{"replace": {"data": {"token": "t"}}}])",
         RoomServiceStatus::Unusable, 0, ""},
        {"scripted error code", R"([{"errorCode": 1001}])", RoomServiceStatus::ErrorCode, 1001,
         "errorCode:1001\r"},
        {"malformed JSON", R"([{"malformed": true}])", RoomServiceStatus::Malformed, 0,
         "Error before: ["},
        {"HTTP 503", R"([{"status": 503}])", RoomServiceStatus::HttpError, 0, ""},
        {"HTTP 500 with a signing-in body",
         R"([{"status": 500, "body": "{\"errorCode\":0,\"data\":{\"userSig\":\"s\",\"token\":\"t\"}}"}])",
         RoomServiceStatus::HttpError, 0, ""},
        {"dropped connection", R"([{"drop": true}])", RoomServiceStatus::Transport, 0, ""},
    };
    RoomServiceClient client(Config());
    // One client is reused for every case and for the wrong-password login at the end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script("account/login", c.answers);
        CapturedOutput output;
        int afterCalls = 0;
        RoomSteps<LoginResult> steps;
        steps.after = [&](const LoginResult& r) {
            ++afterCalls;
            EXPECT_EQ(r.status, c.status);
        };
        const LoginResult result = client.Login("student1", "student123", steps);
        const std::string text = output.Finish();
        EXPECT_EQ(result.status, c.status) << RoomServiceStatusName(result.status);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.errorCode, c.errorCode);
        EXPECT_TRUE(result.userSig.empty());
        EXPECT_TRUE(result.token.empty());
        // The after step runs exactly once, also when the login fails.
        EXPECT_EQ(afterCalls, 1);
        // A failed login still logs its exit trace, unlike one stopped by its before step.
        EXPECT_EQ(Traces(text), (std::vector<std::string>{"->[LiveClient::sxbLogin:N]",
                                                          "[LiveClient::sxbLogin:N] out"}));
        if (*c.console) {
            // Matched as a prefix with rfind at position 0, because the malformed-JSON line
            // continues past "Error before: [" and the error-code line ends in "\r".
            bool printed = false;
            for (const auto& line : LogLines(text))
                if (line.rfind(c.console, 0) == 0) printed = true;
            EXPECT_TRUE(printed) << text;
        }
        if (c.status == RoomServiceStatus::ErrorCode) {
            // "scripted failure" is the error text the server attaches to a scripted error code.
            EXPECT_EQ(result.errorInfo, "scripted failure");
        }
    }

    // The service's own refusal of a wrong password.
    const LoginResult wrong = client.Login("student1", "nope");
    EXPECT_EQ(wrong.status, RoomServiceStatus::ErrorCode);
    EXPECT_EQ(wrong.errorCode, 10004);
    EXPECT_FALSE(wrong.errorInfo.empty());
}

// A missing errorCode, or one given as a string, even "1001", does not stop the sign-in; errorCode
// then stays 0.
TEST_F(RoomServiceTest, LoginSucceedsWithoutOrWithNonNumericErrorCode) {
    const char* scripts[] = {R"([{"omit": ["errorCode"]}])", R"([{"errorCode": "0"}])",
                             R"([{"errorCode": "1001"}])"};
    RoomServiceClient client(Config());
    for (const char* answers : scripts) {
        SCOPED_TRACE(answers);
        Script("account/login", answers);
        const LoginResult result = client.Login("student2", "student123");
        EXPECT_TRUE(result.ok()) << RoomServiceStatusName(result.status) << " " << result.answer;
        EXPECT_FALSE(result.userSig.empty());
        EXPECT_FALSE(result.token.empty());
        EXPECT_EQ(result.errorCode, 0);
    }
}

TEST_F(RoomServiceTest, CallerChecksCanStopAnOperationBeforeItsRequest) {
    RoomServiceClient client(Config());
    int afterCalls = 0;
    CapturedOutput output;
    // Aggregate order is {before, after}: the before step refuses and the after step counts calls.
    RoomSteps<LoginResult> login{[] { return false; }, [&](const LoginResult&) { ++afterCalls; }};
    RoomSteps<RoomServiceResult> logout{[] { return false; },
                                        [&](const RoomServiceResult&) { ++afterCalls; }};
    RoomSteps<JoinRoomResult> join{[] { return false; },
                                   [&](const JoinRoomResult&) { ++afterCalls; }};
    EXPECT_EQ(client.Login("teacher", "teacher123", login).status, RoomServiceStatus::NotSent);
    EXPECT_EQ(client.Logout("token", logout).status, RoomServiceStatus::NotSent);
    EXPECT_EQ(client.WatcherJoinRoom("token", "student1", "5", join).status,
              RoomServiceStatus::NotSent);
    // The quit shares the logout steps because both operations use RoomServiceResult.
    EXPECT_EQ(client.WatcherOrJoinerQuitRoom("token", "student1", 5, logout).status,
              RoomServiceStatus::NotSent);
    const std::string text = output.Finish();
    // A refused before step means the after step never runs and nothing reaches the server.
    EXPECT_EQ(afterCalls, 0);
    EXPECT_TRUE(Requests().empty());
    // Entry lines only: a stopped operation logs no exit line.
    EXPECT_EQ(Traces(text), (std::vector<std::string>{
                                "->[LiveClient::sxbLogin:N]", ">>[LiveClient::sxbLogout:N] in",
                                "[LiveClient::sxbWatcherJoinRoom:N] in",
                                "->[LiveClient::sxbWatcherOrJoinerQuitRoom:N]"}));
}

TEST_F(RoomServiceTest, SilentServerIsATransportFailureWithinTheTimeBound) {
    RoomServiceConfig config = Config();
    // One second in total, against a server told to wait six seconds before answering.
    config.totalTimeout = 1000ms;
    RoomServiceClient client(config);
    Script("account/login", R"([{"delayMs": 6000}])");
    const auto start = std::chrono::steady_clock::now();
    const LoginResult result = client.Login("teacher", "teacher123");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.status, RoomServiceStatus::Transport);
    EXPECT_EQ(result.curlCode, CURLE_OPERATION_TIMEDOUT);
    // At least 900 ms and under 2500 ms shows that the call gave up at its own time bound rather
    // than waiting for the delayed answer.
    EXPECT_GE(elapsed, 900ms);
    EXPECT_LT(elapsed, 2500ms);
}

TEST_F(RoomServiceTest, ServiceNotListeningIsATransportFailure) {
    RoomServiceConfig config = Config();
    // Points the room service at a port nothing listens on; the probe still uses the suite server.
    config.roomService = "http://127.0.0.1:" + std::to_string(ClosedPort());
    RoomServiceClient client(config);
    const LoginResult result = client.Login("teacher", "teacher123");
    EXPECT_EQ(result.status, RoomServiceStatus::Transport);
    EXPECT_EQ(result.curlCode, CURLE_COULDNT_CONNECT);
}

TEST_F(RoomServiceTest, OversizedAnswerIsCutOffAsATransportFailure) {
    // A server of its own that accepts scripts large enough to carry such an answer.
    DevServerProcess big;
    std::string error;
    // Its own server with a 4,000,000-byte body limit, since the script request itself has to
    // carry an answer of over a megabyte.
    ASSERT_TRUE(
        big.Start({"--http-port", "0", "--demo", "--quiet", "--max-body", "4000000"}, &error))
        << error;
    RoomServiceConfig config = Config();
    config.roomService = big.Url("");
    RoomServiceClient client(config);
    // The wrapper adds 24 bytes, so padding of 900 KiB gives 921,624 bytes, under 1 MiB
    // (1,048,576), and 1100 KiB gives 1,126,424 bytes, over it.
    const auto answerOf = [](size_t padding) {
        return R"({"errorCode":0,"pad":")" + std::string(padding, 'x') + R"("})";
    };
    // Built with cJSON so the body is escaped as a JSON string, instead of being spliced into text
    // the way Script does.
    const auto script = [&](const std::string& body) {
        JsonPtr request(cJSON_CreateObject());
        cJSON_AddStringToObject(request.get(), "route", "account/logout");
        cJSON* answers = cJSON_AddArrayToObject(request.get(), "answers");
        cJSON* answer = cJSON_CreateObject();
        cJSON_AddStringToObject(answer, "body", body.c_str());
        cJSON_AddItemToArray(answers, answer);
        auto a = devserver_test::PostJson(big.Url("/_control/script"),
                                          devserver::PrintJson(request.get()));
        ASSERT_EQ(a.status, 200) << a.body;
    };

    script(answerOf(900 * 1024));
    const RoomServiceResult fits = client.Logout("token");
    EXPECT_TRUE(fits.ok()) << RoomServiceStatusName(fits.status);

    script(answerOf(1100 * 1024));
    const RoomServiceResult tooLarge = client.Logout("token");
    EXPECT_EQ(tooLarge.status, RoomServiceStatus::Transport);
    EXPECT_EQ(tooLarge.curlCode, CURLE_WRITE_ERROR);
    // The kept answer never grows past 1 MiB; the transfer is cut off with a write error.
    EXPECT_LE(tooLarge.answer.size(), 1024u * 1024u);
    // Expects Stop to report 0 for the extra server.
    EXPECT_EQ(big.Stop(), 0);
}

// ---- A lesson's requests
// -------------------------------------------------------------------------

TEST_F(RoomServiceTest, LessonRequestsCarryTheirBodiesHeadersAndTrailingZero) {
    RoomServiceClient client(Config());
    const LoginResult teacher = SignIn(client, "teacher", "teacher123");
    const LoginResult student = SignIn(client, "student1", "student123");
    ASSERT_FALSE(teacher.token.empty());
    ASSERT_FALSE(student.token.empty());
    // Clears the two logins from the record, so the positions in the expected table start at the
    // room report.
    ASSERT_EQ(devserver_test::Delete(Url("/_control/requests")).status, 200);

    // The teacher registers room "0x1F" (31) and enters it as its creator.
    CapturedOutput reportOutput;
    // The room is given both as text "0x1F" and as the number 31; the expected body below shows
    // where each one ends up.
    const ReportRoomResult report = client.ReportRoom(teacher.token, "teacher", "0x1F", 31);
    const std::string reportText = reportOutput.Finish();
    EXPECT_TRUE(report.ok()) << report.answer;
    EXPECT_TRUE(report.creatorJoin.ok()) << report.creatorJoin.answer;
    // The creator's entry is logged inside the report's entry and exit traces, because the report
    // makes that entry itself.
    EXPECT_EQ(Traces(reportText),
              (std::vector<std::string>{
                  "[LiveClient::sxbReportroom:N] in", "[LiveClient::sxbCreatorJoinRoom:N] in",
                  "[LiveClient::sxbCreatorJoinRoom:N] out", "[LiveClient::sxbReportroom:N] out"}));

    // The student enters with the octal text "037" (31), then leaves.
    CapturedOutput joinOutput;
    // "037" is octal for 31, so the student enters the teacher's room.
    const JoinRoomResult join = client.WatcherJoinRoom(student.token, "student1", "037");
    // Read between the join and the quit, so it shows the room while the student is inside.
    const std::string membersInside = RoomMembers(31);
    const RoomServiceResult quit = client.WatcherOrJoinerQuitRoom(student.token, "student1", 31);
    const std::string joinText = joinOutput.Finish();
    EXPECT_TRUE(join.ok()) << join.answer;
    EXPECT_EQ(join.roomNumber, 31);
    EXPECT_TRUE(quit.ok()) << quit.answer;
    // Role 1 marks the creator and role 2 the watcher, matching the "role" fields in the
    // member-entry bodies below.
    EXPECT_EQ(membersInside, R"([{"id":"student1","role":2},{"id":"teacher","role":1}])");
    EXPECT_EQ(RoomMembers(31), R"([{"id":"teacher","role":1}])");
    // Join traces use "in"/"out" while the quit uses "->"/"<-"; both pairs are checked exactly.
    EXPECT_EQ(Traces(joinText),
              (std::vector<std::string>{"[LiveClient::sxbWatcherJoinRoom:N] in",
                                        "[LiveClient::sxbWatcherJoinRoom:N] out",
                                        "->[LiveClient::sxbWatcherOrJoinerQuitRoom:N]",
                                        "<-[LiveClient::sxbWatcherOrJoinerQuitRoom:N]"}));

    CapturedOutput logoutOutput;
    const RoomServiceResult logout = client.Logout(teacher.token);
    const std::string logoutText = logoutOutput.Finish();
    EXPECT_TRUE(logout.ok()) << logout.answer;
    // The logout's exit uses "<<"; the unreachable-probe quit also exits with "<<", unlike a quit
    // that was sent.
    EXPECT_EQ(Traces(logoutText), (std::vector<std::string>{">>[LiveClient::sxbLogout:N] in",
                                                            "<<[LiveClient::sxbLogout:N]"}));

    const std::string t = teacher.token;
    const std::string s = student.token;
    // trailing is 1 for the report and both entries with operate 0, and 0 for the leave (operate
    // 1) and the logout.
    const struct {
        const char* target;
        std::string json;
        long long trailing;
    } expected[] = {
        {"/newtencentversion.php?svc=live&cmd=reportroom",
         R"({"token":")" + t +
             R"(","room":{"appid":"0x1F","cover":"","device":2,"groupid":"31","roomnum":31,)"
             R"("title":"31","type":"live","videotype":0}})",
         1},
        {"/newtencentversion.php?svc=live&cmd=reportmemid",
         R"({"token":")" + t + R"(","id":"teacher","roomnum":31,"role":1,"operate":0})", 1},
        {"/newtencentversion.php?svc=live&cmd=reportmemid",
         R"({"token":")" + s + R"(","id":"student1","roomnum":31,"role":2,"operate":0})", 1},
        {"/newtencentversion.php?svc=live&cmd=reportmemid",
         R"({"token":")" + s + R"(","id":"student1","roomnum":31,"role":2,"operate":1})", 0},
        {"/newtencentversion.php?svc=account&cmd=logout", R"({"token":")" + t + R"("})", 0},
    };
    std::vector<Recorded> requests;
    // Polls up to 100 times, 20 ms apart, until the count matches and every expected zero byte has
    // been recorded, since that byte can arrive after the answer.
    for (int i = 0; i < 100; ++i) {
        requests = Requests();
        bool complete = requests.size() == std::size(expected);
        for (size_t k = 0; complete && k < requests.size(); ++k)
            complete = requests[k].trailingBytes >= expected[k].trailing;
        if (complete) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(requests.size(), std::size(expected));
    for (size_t k = 0; k < std::size(expected); ++k) {
        SCOPED_TRACE(expected[k].json);
        const Recorded& r = requests[k];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, expected[k].target);
        EXPECT_EQ(r.headers, RoomHeaders(expected[k].json.size()));
        // Content-Length covers only the JSON, so the zero byte lies past it and shows up in
        // trailingBytes.
        EXPECT_EQ(r.contentLength, static_cast<long long>(expected[k].json.size()));
        EXPECT_EQ(r.trailingBytes, expected[k].trailing);
        // The recorded body holds every byte received, so the expected bytes are the JSON plus one
        // zero byte when trailing is 1.
        const std::string bytes =
            expected[k].json + (expected[k].trailing ? std::string(1, '\0') : std::string());
        EXPECT_EQ(r.body, bytes);
    }

    // The logout ended the teacher's token.
    EXPECT_EQ(devserver::PrintJson(State().get()).find(t), std::string::npos);
}

TEST_F(RoomServiceTest, MemberEntryShowsInTheServiceState) {
    RoomServiceClient client(Config());
    const LoginResult student = SignIn(client, "student2", "student123");
    // "010" is octal, so this enters room 8.
    const JoinRoomResult join = client.WatcherJoinRoom(student.token, "student2", "010");
    ASSERT_TRUE(join.ok()) << join.answer;
    EXPECT_EQ(join.roomNumber, 8);

    EXPECT_EQ(RoomMembers(8), R"([{"id":"student2","role":2}])");

    ASSERT_TRUE(client.WatcherOrJoinerQuitRoom(student.token, "student2", 8).ok());
    // After the quit the room may be gone or emptied; either way the student's id must be absent.
    EXPECT_EQ(RoomMembers(8).find("student2"), std::string::npos);
    EXPECT_TRUE(client.Logout(student.token).ok());
}

TEST_F(RoomServiceTest, FailedReportsAreResultsNotSilence) {
    RoomServiceClient client(Config());
    const LoginResult teacher = SignIn(client, "teacher", "teacher123");
    ASSERT_EQ(devserver_test::Delete(Url("/_control/requests")).status, 200);

    // A refused room report sends no creator entry.
    Script("live/reportroom", R"([{"errorCode": 10009}])");
    CapturedOutput output;
    const ReportRoomResult report = client.ReportRoom(teacher.token, "teacher", "77", 77);
    const std::string text = output.Finish();
    EXPECT_EQ(report.status, RoomServiceStatus::ErrorCode);
    EXPECT_EQ(report.errorCode, 10009);
    EXPECT_EQ(report.creatorJoin.status, RoomServiceStatus::NotSent);
    EXPECT_EQ(Traces(text), (std::vector<std::string>{"[LiveClient::sxbReportroom:N] in",
                                                      "[LiveClient::sxbReportroom:N] out"}));
    // The console error line comes before the exit trace, which is the last line of output.
    EXPECT_EQ(LogLines(text).back(), "[LiveClient::sxbReportroom:N] out");
    bool printed = false;
    // The console line ends in a carriage return, and only an exact match counts.
    for (const auto& line : LogLines(text)) printed = printed || line == "errorCode:10009\r";
    EXPECT_TRUE(printed) << text;

    // A dropped member entry still tells the caller the room number it was for.
    Script("live/reportmemid", R"([{"drop": true}, {"status": 502}])");
    JoinRoomResult seen;
    RoomSteps<JoinRoomResult> steps;
    // The after step still gets the parsed room number, 16 from "0x10", although the request
    // failed.
    steps.after = [&](const JoinRoomResult& r) { seen = r; };
    const JoinRoomResult join = client.WatcherJoinRoom(teacher.token, "teacher", "0x10", steps);
    EXPECT_EQ(join.status, RoomServiceStatus::Transport);
    EXPECT_EQ(seen.status, RoomServiceStatus::Transport);
    EXPECT_EQ(seen.roomNumber, 16);

    const RoomServiceResult quit = client.WatcherOrJoinerQuitRoom(teacher.token, "teacher", 16);
    EXPECT_EQ(quit.status, RoomServiceStatus::HttpError);
    EXPECT_EQ(quit.httpStatus, 502);

    // An answer that is not valid JSON makes the logout Malformed.
    Script("account/logout", R"([{"malformed": true}])");
    EXPECT_EQ(client.Logout(teacher.token).status, RoomServiceStatus::Malformed);
}

TEST_F(RoomServiceTest, MemberLeavesWithoutTellingTheServiceWhenTheProbeSiteIsUnreachable) {
    RoomServiceConfig config = Config();
    // Only the probe points at the closed port, so the room service itself would still answer.
    config.probeUrl = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
    RoomServiceClient client(config);
    int afterCalls = 0;
    RoomSteps<RoomServiceResult> steps;
    steps.after = [&](const RoomServiceResult& r) {
        ++afterCalls;
        EXPECT_EQ(r.status, RoomServiceStatus::Unreachable);
        LogPrint(0, "[step] quit in the SDK\n");
    };
    CapturedOutput output;
    // The probe fails before any request, so the quit returns Unreachable and sends nothing to the
    // service.
    const RoomServiceResult quit = client.WatcherOrJoinerQuitRoom("token", "student1", 31, steps);
    const std::string text = output.Finish();
    EXPECT_EQ(quit.status, RoomServiceStatus::Unreachable);
    EXPECT_EQ(afterCalls, 1);
    EXPECT_TRUE(Requests().empty());
    // The after step runs inside the traces, and the exit marker is "<<" rather than the "<-" of a
    // quit that reached the service.
    EXPECT_EQ(LinesWith(text, "["),
              (std::vector<std::string>{"->[LiveClient::sxbWatcherOrJoinerQuitRoom:N]",
                                        "[step] quit in the SDK",
                                        "<<[LiveClient::sxbWatcherOrJoinerQuitRoom:N]"}));
    bool disconnect = false;
    // The client prints a plain "Disconnect" console line when the probe fails.
    for (const auto& line : LogLines(text)) disconnect = disconnect || line == "Disconnect";
    EXPECT_TRUE(disconnect) << text;
}

// ---- Group call --------------------------------------------------------------------------------

TEST_F(RoomServiceTest, DestroyGroupRequestAndTheServiceAnswers) {
    RoomServiceClient client(Config());
    AddGroup("4321");

    CapturedOutput output;
    const bool removed = client.DestroyGroup(4321);
    const std::string text = output.Finish();
    EXPECT_TRUE(removed);
    EXPECT_FALSE(GroupExists("4321"));
    const std::string answer = R"({"ActionStatus":"OK","ErrorInfo":"","ErrorCode":0})";
    // Three traces per call: the entry with the room id, the raw answer, and the verdict.
    EXPECT_EQ(Traces(text),
              (std::vector<std::string>{"[LiveClient::DestroyGroup:N] in, roomID(4321)",
                                        "[LiveClient::DestroyGroup:N] json(" + answer + ")",
                                        "[LiveClient::DestroyGroup:N](: succ"}));
    // The answer plus a newline is written to fish.txt in the working directory, which is why each
    // test runs in its own.
    EXPECT_EQ(ReadText(m_Work + "/fish.txt"), answer + "\n");

    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].scheme, "https");
    EXPECT_EQ(requests[0].method, "POST");
    // Signature and account come from the config; the rest of the query is fixed text.
    EXPECT_EQ(requests[0].target,
              "/v4/group_open_http_svc/destroy_group?usersig=devserver-admin-sig&identifier=admin"
              "&sdkappid=1455502718&random=99975399&contenttype=json");
    // The body has a space after the colon, so it is compared as exact text.
    EXPECT_EQ(requests[0].body, R"({"GroupId": "4321"})");

    // The group is gone now: the service says so, and that counts as removed.
    CapturedOutput again;
    // The second call finds no group, and the service's "does not exist" answer still counts as
    // removed.
    EXPECT_TRUE(client.DestroyGroup(4321));
    const auto lines = Traces(again.Finish());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("this group does not exist"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "[LiveClient::DestroyGroup:N](: succ");

    // A rejected administrator signature is a failure.
    RoomServiceConfig wrongSig = Config();
    wrongSig.groupAdminSig = "not-the-signature";
    AddGroup("4322");
    CapturedOutput rejected;
    // A wrong signature draws error 70001, and the group is left in place.
    EXPECT_FALSE(RoomServiceClient(wrongSig).DestroyGroup(4322));
    const auto rejectedLines = Traces(rejected.Finish());
    ASSERT_EQ(rejectedLines.size(), 3u);
    EXPECT_NE(rejectedLines[1].find("70001"), std::string::npos) << rejectedLines[1];
    EXPECT_EQ(rejectedLines[2], "[LiveClient::DestroyGroup:N]): failed!");
    EXPECT_TRUE(GroupExists("4322"));
}

TEST_F(RoomServiceTest, DestroyGroupJudgesJsonAnswersByTheirFields) {
    constexpr char kSucc[] = "[LiveClient::DestroyGroup:N](: succ";
    constexpr char kFailed[] = "[LiveClient::DestroyGroup:N]): failed!";
    constexpr char kNoAnswer[] = "[LiveClient::DestroyGroup:N] in, roomID(99)";
    // JSON object answers pass when ActionStatus is exactly "OK" or the ErrorInfo says the group
    // does not exist. "TOKEN expired" shows the JSON is not searched as text, and lower-case "ok"
    // fails. Plain-text answers pass when they contain "OK" or the does-not-exist phrase. A
    // dropped connection leaves only the entry line.
    const struct {
        const char* name;
        const char* answer;  // scripted answer for the group route
        bool removed;
        const char* lastLine;
    } cases[] = {
        {"status OK", R"({"body": "{\"ActionStatus\":\"OK\",\"ErrorCode\":0}"})", true, kSucc},
        {"no such group",
         R"({"body": "{\"ActionStatus\":\"FAIL\",\"ErrorInfo\":\"this group does not exist\",\"ErrorCode\":10010}"})",
         true, kSucc},
        {"failure whose text contains OK",
         R"({"body": "{\"ActionStatus\":\"FAIL\",\"ErrorInfo\":\"TOKEN expired\",\"ErrorCode\":70001}"})",
         false, kFailed},
        {"status ok in lower case", R"({"body": "{\"ActionStatus\":\"ok\"}"})", false, kFailed},
        {"JSON that is no object", R"({"body": "[\"OK\"]"})", false, kFailed},
        {"plain text with OK", R"({"body": "OK", "contentType": "text/plain"})", true, kSucc},
        {"plain text saying the group is gone",
         R"({"body": "error: this group does not exist", "contentType": "text/plain"})", true,
         kSucc},
        {"plain text failure", R"({"body": "internal error", "contentType": "text/plain"})", false,
         kFailed},
        {"dropped connection", R"({"drop": true})", false, kNoAnswer},
    };
    RoomServiceClient client(Config());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Wraps the single answer in the array form that Script requires.
        Script("destroy_group", std::string("[") + c.answer + "]");
        CapturedOutput output;
        EXPECT_EQ(client.DestroyGroup(99), c.removed);
        const auto lines = Traces(output.Finish());
        // Asserted first because back() on an empty list is undefined.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.lastLine);
    }
}

TEST_F(RoomServiceTest, DestroyGroupRefusesAnUntrustedCertificate) {
    RoomServiceConfig config = Config();
    // An authority that did not sign the server's certificate, so the TLS handshake is refused.
    config.groupServiceCA = s_OtherCerts + "/ca.pem";
    AddGroup("555");
    CapturedOutput output;
    EXPECT_FALSE(RoomServiceClient(config).DestroyGroup(555));
    // No answer: no json line and no verdict line; the request never reached the service.
    EXPECT_EQ(Traces(output.Finish()),
              (std::vector<std::string>{"[LiveClient::DestroyGroup:N] in, roomID(555)"}));
    EXPECT_TRUE(GroupExists("555"));
    // The refusal happens before the request is sent, so the server records nothing and the group
    // survives.
    EXPECT_TRUE(Requests().empty());
}

TEST_F(RoomServiceTest, DestroyGroupCarriesASignatureWithReservedCharactersIntact) {
    // Base64-like signatures hold "+", "/" and "="; a raw "+" would arrive as a space.
    const std::string signature = "eJx+ab/cd=&x";
    DevServerProcess server;
    std::string error;
    // A server of its own, started with --group-sig set to this signature, so success shows that
    // it arrived exactly as configured.
    ASSERT_TRUE(
        server.Start({"--http-port", "0", "--https-port", "0", "--cert", s_Certs + "/server.pem",
                      "--key", s_Certs + "/server-key.pem", "--group-sig", signature, "--quiet"},
                     &error))
        << error;
    auto added = devserver_test::PostJson(server.Url("/_control/groups"), R"({"GroupId": "88"})");
    ASSERT_EQ(added.status, 200) << added.body;
    RoomServiceConfig config = Config();
    config.groupService = server.HttpsUrl("");
    config.groupAdminSig = signature;
    CapturedOutput output;
    EXPECT_TRUE(RoomServiceClient(config).DestroyGroup(88));
    const auto lines = Traces(output.Finish());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find(R"("ActionStatus":"OK")"), std::string::npos) << lines[1];
    EXPECT_EQ(server.Stop(), 0);
}

// ---- Deployment settings ---------------------------------------------------------------------

TEST_F(RoomServiceTest, DeploySettingsChooseTheServicesAndTheAuthorityFile) {
    const std::string program = m_Work + "/program";
    std::filesystem::create_directories(program + "/devserver");
    std::filesystem::copy_file(s_Certs + "/ca.pem", program + "/devserver/ca.pem");
    // The group service authority is given relative to the program folder; the other keys point at
    // the suite server.
    std::ofstream(program + "/deploy.ini")
        << "[Deploy]\nRoomService=" << Url("") << "\nGroupService=" << s_Server->HttpsUrl("")
        << "\nGroupServiceCA=devserver/ca.pem\nGroupAdminSig=devserver-admin-sig\n"
        << "GroupAdminAccount=admin\nProbeUrl=" << Url("/") << "\n";
    SetProgramFolderForTesting(program);

    // A default-constructed client takes its settings from deploy.ini in the program folder,
    // resolving the relative authority path against that folder and keeping the default timeouts.
    RoomServiceClient client;
    EXPECT_EQ(client.config().roomService, Url(""));
    EXPECT_EQ(client.config().groupServiceCA, program + "/devserver/ca.pem");
    EXPECT_EQ(client.config().connectTimeout, kRoomServiceConnectTimeout);
    EXPECT_EQ(client.config().totalTimeout, kRoomServiceTotalTimeout);

    // Signing in and removing a group show that the settings from the file are the ones actually
    // used for both services.
    EXPECT_TRUE(client.Login("audience", "audience123").ok());
    AddGroup("600");
    EXPECT_TRUE(client.DestroyGroup(600));
    EXPECT_FALSE(GroupExists("600"));

    // A relative authority file given directly is also read from the program folder.
    RoomServiceConfig relative = Config();
    relative.groupServiceCA = "devserver/ca.pem";
    AddGroup("601");
    EXPECT_TRUE(RoomServiceClient(relative).DestroyGroup(601));
}

}  // namespace
