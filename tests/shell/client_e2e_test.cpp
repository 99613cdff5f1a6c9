#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "client_run.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ClientEndToEnd, PageCommandsAreAnsweredWithExactTexts) {
    ClientRun run(PELTA_TEST_PAGES);
    // A saved login whose texts hold a quote, a backslash and a double quote: the page must get
    // them back exactly.
    fs::create_directories(run.Documents() / "Pelta" / "txlog");
    std::ofstream(run.Documents() / "Pelta" / "txlog" / "login.ini")
        << "[Login]\nUser=teacher_o'neil\nPasswd=p\\a\"ss\n";

    pid_t pid = run.Start();
    ASSERT_TRUE(run.WaitForLog("E2E-DONE", 90s)) << run.LogText();
    const std::string log = run.LogText();

    EXPECT_NE(log.find("->[WinMain:"), std::string::npos);
    EXPECT_NE(log.find("log inited"), std::string::npos);
    EXPECT_NE(log.find("](: CreateBrowser("), std::string::npos);
    EXPECT_NE(log.find("ClientMessage GetClientVersion v1.0.0.1"), std::string::npos);
    // The first IsFirstRun answers true, the second false.
    const size_t firstRun = log.find("ClientMessage IsFirstRun true");
    const size_t secondRun = log.find("ClientMessage IsFirstRun false");
    ASSERT_NE(firstRun, std::string::npos);
    ASSERT_NE(secondRun, std::string::npos);
    EXPECT_LT(firstRun, secondRun);
    EXPECT_NE(log.find("ClientMessage SavedUser teacher_o'neil_p\\a\"ss"), std::string::npos);
    // Wrong case is not found.
    EXPECT_NE(log.find("]): Can't find cmd(logout)"), std::string::npos);
    EXPECT_NE(log.find("weblog(it's \"q\" \\ end)"), std::string::npos);
    // Commands without an answer leave no ClientMessage behind.
    EXPECT_EQ(log.find("ClientMessage SetOtherUsers"), std::string::npos);
    EXPECT_EQ(log.find("ClientMessage GetMac"), std::string::npos);
    // app.ChangeTextInJS answers only a single text argument, and delivers it exactly.
    EXPECT_EQ(run.CountInLog("ChangeText "), 1) << log;
    EXPECT_NE(log.find("ChangeText hi 'q' \\ \n done"), std::string::npos);

    EXPECT_TRUE(run.Stop(pid)) << "the client did not end on SIGTERM";
    EXPECT_NE(run.LogText().find("] Application quit"), std::string::npos);
}

TEST(ClientEndToEnd, ASecondStartReplacesTheFirst) {
    ClientRun run(PELTA_TEST_PAGES);
    pid_t first = run.Start();
    ASSERT_TRUE(run.WaitForLog("E2E-DONE", 90s));
    pid_t second = run.Start();
    EXPECT_TRUE(run.Ended(first, 15s)) << "the first copy is still running";
    ASSERT_TRUE(run.WaitForLog("Application quit", 15s));
    // The second copy keeps running and gets through its own start.
    EXPECT_FALSE(run.Ended(second, 2s));
    EXPECT_EQ(run.CountInLog("log inited"), 2);
    EXPECT_TRUE(run.Stop(second));
}

TEST(ClientEndToEnd, AFailedLoadShowsTheErrorPageAndARetryClearsIt) {
    ClientRun run(std::string(PELTA_TEST_PAGES) + "_error");
    const std::string missing =
        "file://" + (run.ProgramFolder() / "pages" / "missing.html").string();
    pid_t pid = run.Start();
    ASSERT_TRUE(run.WaitForLog("failedUrl(" + missing + ")", 90s)) << run.LogText();
    ASSERT_TRUE(run.WaitForLog("/pages/error.html)", 30s)) << run.LogText();
    // Retries fail while the page is missing, and succeed once it is there.
    ASSERT_TRUE(run.WaitForLog("Start: LoadUrl(" + missing + ")", 30s));
    std::ofstream(run.ProgramFolder() / "pages" / "missing.html") << "<html>ok</html>";
    EXPECT_TRUE(run.WaitForLog("Clear LastFailedUrl(" + missing + ")", 30s)) << run.LogText();
    EXPECT_TRUE(run.Stop(pid));
}
