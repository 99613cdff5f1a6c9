// The HTTPS POST client against a local HTTPS server with a certificate from a CA made by the
// test, and the protocol limit of every libcurl handle.

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include "TestSupport.h"
#include "common/Utils.h"

using namespace testsupport;

namespace {

// The accept loop must be running before stop() can end it.
void WaitUntilRunning(const httplib::Server& server) {
    // Checks every 10 ms for at most 500 rounds, about 5 s in all. On timeout it returns silently
    // and the caller goes on anyway.
    for (int i = 0; i < 500 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// One request as the server thread saw it. The fixture's mutex guards it so the test thread can
// read it safely.
struct Recorded {
    std::string method;
    std::string path;
    std::string query;
    std::string body;
    httplib::Headers headers;
};

// A CA, a server certificate for 127.0.0.1 signed by it, and a second unrelated CA.
class Certificates {
public:
    Certificates() {
        const std::string d = dir.path();
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string script =
            "cd '" + d + "' && " + "openssl req -x509" + ec +
            " -keyout ca-key.pem -out ca.pem -days 2 "
            "-subj '/CN=Pelta Test CA' && " +
            "openssl req -x509" + ec +
            " -keyout other-key.pem -out other-ca.pem -days 2 "
            "-subj '/CN=Unrelated CA' && " +
            "openssl req" + ec +
            " -keyout server-key.pem -out server.csr -subj '/CN=127.0.0.1' && " +
            "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' "
            "> ext.cnf && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial "
            "-out server.pem -days 2 -extfile ext.cnf";
        // Any status other than 0 leaves ok false, and SetUp then fails every test. openssl's
        // messages stay in openssl.log.
        ok = std::system((script + " > openssl.log 2>&1").c_str()) == 0;
    }
    std::string path(const char* name) const { return dir / name; }

    TempDir dir;
    bool ok = false;
};

class WebPostTest : public ::testing::Test {
protected:
    // One set of certificates serves the whole suite through this static pointer. SetUp reads it
    // and TearDownTestSuite frees it.
    static void SetUpTestSuite() { certs = new Certificates; }
    static void TearDownTestSuite() {
        delete certs;
        certs = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(certs->ok) << "openssl could not make the test certificates";
        server = std::make_unique<httplib::SSLServer>(certs->path("server.pem").c_str(),
                                                      certs->path("server-key.pem").c_str());
        ASSERT_TRUE(server->is_valid());
        // The handler runs on the server thread. It records the request under the lock, then for
        // /slow sleeps 2 s after the lock is released, so Requests() is not blocked meanwhile.
        // Every POST gets the same JSON answer.
        server->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                Recorded r{req.method, req.path, "", req.body, req.headers};
                // Rebuilds the parsed query as key=value pairs joined by "&", so the tests can
                // search for single pairs without depending on the order of the keys.
                for (const auto& [key, value] : req.params)
                    r.query += (r.query.empty() ? "" : "&") + key + "=" + value;
                requests.push_back(r);
            }
            if (req.path == "/slow") std::this_thread::sleep_for(std::chrono::seconds(2));
            res.set_content("{\"ActionStatus\": \"OK\", \"ErrorCode\": 0}", "application/json");
        });
        // Letting the system pick a free port avoids clashes between test runs. A result of 0 or
        // below means binding failed.
        port = server->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        // listen_after_bind blocks until stop(), so it runs on its own thread. Waiting until the
        // server is running makes sure stop() in TearDown can end it.
        thread = std::thread([this] { server->listen_after_bind(); });
        WaitUntilRunning(*server);
        base = "https://127.0.0.1:" + std::to_string(port);
    }

    void TearDown() override {
        // stop() must come before join(), because the listening thread returns only once the
        // server is stopped.
        if (server) server->stop();
        if (thread.joinable()) thread.join();
    }

    // Returns a copy taken under the lock, since the server thread may still append.
    std::vector<Recorded> Requests() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

    static Certificates* certs;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    std::string base;
    std::mutex mutex;
    std::vector<Recorded> requests;
    TempDir work;
    // Members are built in declaration order, so work exists before cwd receives its path.
    // Relative files such as fish.txt are read from there.
    ScopedCwd cwd{work.path()};
};

Certificates* WebPostTest::certs = nullptr;

const char kObject[] =
    "/v4/group_open_http_svc/destroy_group?usersig=sig&identifier=admin&sdkappid=1455502718"
    "&random=99975399&contenttype=json";
const char kBody[] = "{\"GroupId\": \"123456\"}";

TEST_F(WebPostTest, UnknownAuthorityIsAFailedRequestNotAnIgnoredCheck) {
    // An empty name sets no extra CA, and other-ca.pem names a CA that did not sign the server
    // certificate. Both must fail with libcurl error 60, peer verification failed.
    for (const char* caFile : {"", "other-ca.pem"}) {
        WebPostClient client;
        if (*caFile) client.SetExtraCaFile(certs->path(caFile));
        testing::internal::CaptureStderr();
        WebPostResult result = client.Post(base, kObject, kBody);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(result.ok) << caFile;
        EXPECT_EQ(result.body, "");
        EXPECT_NE(err.find("HttpSendRequest failed, error = 60 (0x3c)\n"), std::string::npos)
            << err;
        EXPECT_NE(err.find("certificate check failed"), std::string::npos) << err;
        // The test expects fish.txt to hold only a newline after a failed request.
        EXPECT_EQ(ReadFile("fish.txt"), "\n");
    }
    // Checked after both rounds: if either one had skipped verification, the handler would have
    // recorded its POST.
    EXPECT_TRUE(Requests().empty()) << "the body was sent to an unverified server";
}

TEST_F(WebPostTest, TrustedAuthorityFilePostsTheBodyExactlyAndKeepsTheAnswer) {
    WebPostClient client;
    client.SetExtraCaFile(certs->path("ca.pem"));
    WebPostResult result = client.Post(base, kObject, kBody);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.body, "{\"ActionStatus\": \"OK\", \"ErrorCode\": 0}");
    EXPECT_EQ(ReadFile("fish.txt"), result.body + "\n");

    const auto seen = Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/v4/group_open_http_svc/destroy_group");
    EXPECT_NE(seen[0].query.find("usersig=sig"), std::string::npos);
    EXPECT_NE(seen[0].query.find("contenttype=json"), std::string::npos);
    EXPECT_EQ(seen[0].body, kBody);
    // The test expects the client to send no Content-Type and no Expect header, and exactly the
    // User-Agent below.
    EXPECT_EQ(seen[0].headers.count("Content-Type"), 0u);
    EXPECT_EQ(seen[0].headers.count("Expect"), 0u);
    auto agent = seen[0].headers.find("User-Agent");
    ASSERT_NE(agent, seen[0].headers.end());
    EXPECT_EQ(agent->second, "Mozilla / 4.0 (Compatible; MSIE 6.0;)");

    // The same client serves a second request (the base address may end in "/").
    EXPECT_TRUE(client.Post(base + "/", "/second", "x").ok);
    // Two recorded requests show that the trailing "/" in the base address did not stop the second
    // post.
    EXPECT_EQ(Requests().size(), 2u);
}

// Both refusals must happen before the body reaches the server, so nothing is recorded.
TEST_F(WebPostTest, UnreadableCaFileAndPlainHttpAddressesAreRefusedBeforeSending) {
    {
        WebPostClient client;
        client.SetExtraCaFile(certs->path("no-such-file.pem"));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(client.Post(base, kObject, kBody).ok);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot read the CA file"),
                  std::string::npos);
    }
    {
        WebPostClient client;
        client.SetExtraCaFile(certs->path("ca.pem"));
        testing::internal::CaptureStderr();
        // Same port as the HTTPS server but with the http scheme. The client must refuse it by its
        // scheme.
        EXPECT_FALSE(client.Post("http://127.0.0.1:" + std::to_string(port), kObject, kBody).ok);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("not an https address"),
                  std::string::npos);
    }
    EXPECT_TRUE(Requests().empty());
}

TEST_F(WebPostTest, TransferTimeIsBounded) {
    WebPostClient client;
    client.SetExtraCaFile(certs->path("ca.pem"));
    // The 500 ms limit is shorter than the handler's 2 s sleep on /slow, so the test expects
    // libcurl error 28, operation timed out.
    client.SetTimeouts(std::chrono::milliseconds(2000), std::chrono::milliseconds(500));
    testing::internal::CaptureStderr();
    WebPostResult result = client.Post(base, "/slow", kBody);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(result.ok);
    EXPECT_NE(err.find("HttpSendRequest failed, error = 28 (0x1c)"), std::string::npos) << err;
}

// ---- Protocol limit
// ------------------------------------------------------------------------------

TEST(CurlProtocols, EveryHandleIsLimitedToHttpAndHttpsAlsoForRedirects) {
    TempDir tmp;
    WriteFile(tmp / "secret.txt", "local file");
    const std::string fileUrl = "file://" + (tmp / "secret.txt");
    // Unary + turns the captureless lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs for CURLOPT_WRITEFUNCTION. Returning size * count reports every byte
    // as handled.
    auto discard = +[](char*, size_t size, size_t count, void*) { return size * count; };

    // An unlimited handle would read the local file; a limited one refuses.
    CURL* plain = curl_easy_init();
    curl_easy_setopt(plain, CURLOPT_URL, fileUrl.c_str());
    curl_easy_setopt(plain, CURLOPT_WRITEFUNCTION, discard);
    EXPECT_EQ(curl_easy_perform(plain), CURLE_OK);
    curl_easy_cleanup(plain);

    CURL* limited = NewCurlHandle();
    ASSERT_NE(limited, nullptr);
    curl_easy_setopt(limited, CURLOPT_URL, fileUrl.c_str());
    curl_easy_setopt(limited, CURLOPT_WRITEFUNCTION, discard);
    EXPECT_EQ(curl_easy_perform(limited), CURLE_UNSUPPORTED_PROTOCOL);

    // A redirect to another scheme is refused as well.
    httplib::Server server;
    server.Get("/jump", [](const httplib::Request&, httplib::Response& res) {
        // The expected result is CURLE_UNSUPPORTED_PROTOCOL, not a connect error, which shows that
        // the ftp scheme itself was refused.
        res.set_redirect("ftp://127.0.0.1:1/x");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread thread([&server] { server.listen_after_bind(); });
    WaitUntilRunning(server);
    const std::string jump = "http://127.0.0.1:" + std::to_string(port) + "/jump";
    // curl_easy_reset clears every option, including a protocol limit, so the limit must be
    // applied again before this part proves anything.
    curl_easy_reset(limited);
    EXPECT_TRUE(LimitCurlProtocols(limited));
    curl_easy_setopt(limited, CURLOPT_URL, jump.c_str());
    curl_easy_setopt(limited, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(limited, CURLOPT_WRITEFUNCTION, discard);
    EXPECT_EQ(curl_easy_perform(limited), CURLE_UNSUPPORTED_PROTOCOL);
    curl_easy_cleanup(limited);
    // stop() before join(), as in the fixture, or the listening thread would never return.
    server.stop();
    thread.join();
}

}  // namespace
