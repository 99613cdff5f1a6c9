// The installer download and the version check against a running dev server: what ends up on
// disk, the progress reports, the digest check, the time bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "DevServerHarness.h"
#include "ProgramRun.h"
#include "updater/core/InstallerDownload.h"
#include "updater/core/UpdateCheck.h"

using namespace updater;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using devserver_test::DevServerProcess;

namespace {

// Each test gets a fresh temporary folder holding a 700 KiB installer of pseudo-random bytes, a
// dev server offering version 1.2.10 with that installer, and an empty update folder for the
// download target; TearDown stops the server and removes the folder.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Dir = devserver_test::MakeTempDir();
        m_Installer = m_Dir + "/PeltaSetup.run";
        // A fixed seed makes the installer bytes the same on every run; the cast keeps the low
        // byte of each 32-bit value.
        std::mt19937 random(42);
        std::string bytes(700 * 1024, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        devserver_test::WriteFile(m_Installer, bytes);
        m_Bytes = bytes;
        std::string error;
        // Port 0 asks for any free port, so parallel runs do not collide.
        ASSERT_TRUE(m_Server.Start({"--http-port", "0", "--quiet", "--update-version", "1.2.10",
                                    "--installer", m_Installer},
                                   &error))
            << error;
        m_Target = m_Dir + "/update/PeltaSetup.run";
        // The target's folder must exist beforehand; a missing folder is tested as CannotWrite.
        fs::create_directories(m_Dir + "/update");
    }
    void TearDown() override {
        m_Server.Stop();
        std::error_code ec;
        fs::remove_all(m_Dir, ec);
    }

    // Tells the server how to answer the next requests on a route; answers is raw JSON spliced in
    // unquoted, while route is inserted as a string.
    void Script(const std::string& route, const std::string& answers) {
        auto a =
            devserver_test::PostJson(m_Server.Url("/_control/script"),
                                     R"({"route":")" + route + R"(","answers":)" + answers + "}");
        ASSERT_EQ(a.status, 200) << a.body;
    }

    DownloadJob Job() const {
        DownloadJob job;
        job.url = m_Server.Url("/download/PeltaSetup.run");
        job.target = m_Target;
        // Short stall and connect bounds keep the failing cases quick.
        job.stallTime = 1s;
        job.connectTimeout = 2s;
        return job;
    }

    DevServerProcess m_Server;
    std::string m_Dir, m_Installer, m_Target, m_Bytes;
};

}  // namespace

TEST_F(DownloadTest, WritesTheFileAndReportsProgressFromZeroToHundred) {
    std::vector<int> reports;
    ASSERT_EQ(DownloadInstaller(Job(), [&](int p) { reports.push_back(p); }), DownloadResult::Ok);
    EXPECT_EQ(testrun::ProgramFolder::ReadFile(m_Target), m_Bytes);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), 0);
    EXPECT_EQ(reports.back(), 100);
    // Sorted with no equal neighbours means strictly increasing, for example 0, 3, 7, …, 100.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(std::adjacent_find(reports.begin(), reports.end()), reports.end())
        << "each percentage is reported once";
}

TEST_F(DownloadTest, AnnouncedDigestDecidesWhetherTheFileStays) {
    // A SHA-256 digest written in hex is 64 characters.
    const std::string digest = FileSha256(m_Installer);
    ASSERT_EQ(digest.size(), 64u);

    struct Case {
        std::string sha256;
        DownloadResult result;
    } cases[] = {
        {digest, DownloadResult::Ok},
        {[&] {
             std::string upper = digest;
             for (char& c : upper) c = static_cast<char>(std::toupper(c));
             return upper;
         }(),
         DownloadResult::Ok},
        {std::string(64, '0'), DownloadResult::DigestMismatch},
        {digest.substr(0, 63), DownloadResult::DigestMismatch},
        {"", DownloadResult::DigestMismatch},  // announced, but not a usable text
    };
    for (const Case& c : cases) {
        // Removing the target first makes exists() below reflect this case alone.
        fs::remove(m_Target);
        DownloadJob job = Job();
        job.hasDigest = true;
        job.sha256 = c.sha256;
        EXPECT_EQ(DownloadInstaller(job, {}), c.result) << c.sha256;
        // The file stays exactly when the result is Ok; a digest mismatch deletes it.
        EXPECT_EQ(fs::exists(m_Target), c.result == DownloadResult::Ok) << c.sha256;
    }
}

TEST_F(DownloadTest, FailedTransfersLeaveNoFile) {
    struct Case {
        const char* what;
        std::string script;  // answers for the download route, or empty
        std::string url;
        DownloadResult result;
    } cases[] = {
        {"unknown file (404)", "", m_Server.Url("/download/Other.run"),
         DownloadResult::TransferFailed},
        {"server error", R"([{"status":500,"body":"oops"}])", "", DownloadResult::TransferFailed},
        {"dropped connection", R"([{"drop":true}])", "", DownloadResult::TransferFailed},
        {"empty body", R"([{"body":"","contentType":"application/octet-stream"}])", "",
         DownloadResult::CannotWrite},
        {"nothing listening", "", "http://127.0.0.1:1/download/PeltaSetup.run",
         DownloadResult::TransferFailed},
        {"not http", "", "file://" + m_Installer, DownloadResult::TransferFailed},
    };
    for (const Case& c : cases) {
        // Cases without a script use the route's normal answer or a different URL; an empty body
        // is CannotWrite, not TransferFailed.
        if (!c.script.empty()) Script("download", c.script);
        DownloadJob job = Job();
        if (!c.url.empty()) job.url = c.url;
        EXPECT_EQ(DownloadInstaller(job, {}), c.result) << c.what;
        EXPECT_FALSE(fs::exists(m_Target)) << c.what;
    }
}

TEST_F(DownloadTest, TargetThatCannotBeWrittenIsAFailedDownload) {
    // An address ending in "/" names no file: the target is the update folder itself.
    DownloadJob job = Job();
    // With the trailing slash the target names the folder itself, which must stay a folder and
    // stay empty.
    job.target = m_Dir + "/update/";
    EXPECT_EQ(DownloadInstaller(job, {}), DownloadResult::CannotWrite);
    EXPECT_TRUE(fs::is_directory(m_Dir + "/update"));
    EXPECT_TRUE(fs::is_empty(m_Dir + "/update"));

    job.target = m_Dir + "/missing-folder/PeltaSetup.run";
    EXPECT_EQ(DownloadInstaller(job, {}), DownloadResult::CannotWrite);
    job.target = "";
    EXPECT_EQ(DownloadInstaller(job, {}), DownloadResult::CannotWrite);
}

TEST_F(DownloadTest, StalledDownloadEndsAsFailure) {
    // The server would wait 20 seconds; the 1-second stall bound must end the transfer first.
    Script("download", R"([{"delayMs":20000}])");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DownloadInstaller(Job(), {}), DownloadResult::TransferFailed);
    // Ended by the one-second stall bound, long before the server would have answered.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_FALSE(fs::exists(m_Target));
}

TEST_F(DownloadTest, CancelEndsTheTransfer) {
    Script("download", R"([{"delayMs":20000}])");
    std::atomic<bool> cancel{false};
    // Sets the cancel flag after 300 ms; stallTime is raised to 60 s so only the flag can end the
    // transfer inside the 15-second bound.
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        cancel = true;
    });
    DownloadJob job = Job();
    job.stallTime = 60s;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DownloadInstaller(job, {}, &cancel), DownloadResult::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    // Joined before the test returns, while cancel is still alive.
    stopper.join();
}

TEST_F(DownloadTest, CheckVersionAcceptsOnlyHttpDownloadAddresses) {
    struct Case {
        std::string url;
        int result;
    } cases[] = {
        {m_Server.Url("/download/PeltaSetup.run"), 1},
        {"PeltaSetup.run", 0},
        {"file:///etc/passwd", 0},
        {"ftp://127.0.0.1/PeltaSetup.run", 0},
    };
    for (const Case& c : cases) {
        Script("clientupdate",
               R"([{"replace":{"data":{"lastest":"1.2.10","url":")" + c.url + R"("}}}])");
        UpdateOffer offer;
        EXPECT_EQ(CheckVersion(m_Server.Url(""), "PeltaClient", "1.2.9.7", 5s, offer), c.result)
            << c.url;
        if (c.result == 1) {
            EXPECT_EQ(offer.url, c.url);
            // The file name is the last segment of the offered URL.
            EXPECT_EQ(offer.fileName, "PeltaSetup.run");
            // The answer announces no digest, so none is expected.
            EXPECT_FALSE(offer.hasDigest);
        }
    }
}

TEST_F(DownloadTest, CheckVersionIsBoundedInTime) {
    // The answer would take 20 seconds; the 1-second bound must make CheckVersion give 0 well
    // within 10.
    Script("clientupdate", R"([{"delayMs":20000}])");
    UpdateOffer offer;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CheckVersion(m_Server.Url(""), "PeltaClient", "1.0.0.1", 1s, offer), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}
