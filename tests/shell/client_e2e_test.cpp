#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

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

namespace {

// The page functions the client's answers call, written to the log through the console.
const char kPageFunctions[] =
    "<script>function ClientMessage(n, v) { console.log('ClientMessage ' + n + ' ' + v); }\n"
    "function ChangeText(t) { console.log('ChangeText ' + location.host + ' ' + t); }</script>\n";

// A main page of our own (no policy of its own) with `body` and pelta.js's sendCommand.
std::string OwnPage(const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script src=\"pelta.js\">"
           "</script></head><body>" +
           std::string(kPageFunctions) + body + "</body></html>";
}

std::string Command(const std::string& name, const std::string& parameter) {
    return "http://pelta.cmd/" + name + "?" + PercentEncode(parameter);
}

std::string RunOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

// Width and height of the test display.
std::pair<int, int> DisplaySize() {
    int width = 0, height = 0;
    std::sscanf(RunOutput("xdotool getdisplaygeometry").c_str(), "%d %d", &width, &height);
    return {width, height};
}

void ClickAt(int x, int y) {
    const std::string command =
        "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace

// A frame of another origin inside our page is never loaded, so its commands cannot pass as the
// page's; a page window of an origin that deploy.ini trusts may send commands and use
// app.ChangeTextInJS, one of any other origin may not.
TEST(ClientEndToEnd, OnlyOwnPagesAndTrustedOriginsSendCommands) {
    ClientRun run(PELTA_TEST_PAGES);
    TestWebServer web;
    ASSERT_GT(web.HttpPort(), 0);
    ASSERT_GT(web.HttpsPort(), 0);
    const fs::path markers = run.Documents();
    const std::string trusted = "https://127.0.0.1:" + std::to_string(web.HttpsPort());
    const std::string untrusted = "https://localhost:" + std::to_string(web.HttpsPort());
    const std::string frameUrl =
        "http://127.0.0.1:" + std::to_string(web.HttpPort()) + "/frame.html";

    // The attack: a frame that runs a command line and asks for the saved login.
    web.SetPage("/frame.html",
                "<script>window.open('" +
                    Command("RunSystemCmd", "touch " + (markers / "frame-ran").string()) +
                    "'); window.open('http://pelta.cmd/GetSavedUser');"
                    " window.open('http://pelta.cmd/WriteLog?from-frame');</script>");
    // A page window: a command line, a log line and app.ChangeTextInJS, named after its host.
    web.SetPage("/page.html",
                std::string(kPageFunctions) +
                    "<script>var host = location.hostname;\n"
                    "window.open('http://pelta.cmd/RunSystemCmd?touch%20" +
                    PercentEncode((markers / "page-ran-").string()) +
                    "' + host);\n"
                    "window.open('http://pelta.cmd/WriteLog?page-' + host);\n"
                    "window.addEventListener('load', function () { setTimeout(function () {\n"
                    "  if (window.app) app.ChangeTextInJS('from ' + host);\n"
                    "  setTimeout(function () { console.log('PAGE-DONE ' + host); }, 1000);\n"
                    "}, 300); });</script>");
    std::ofstream(run.ProgramFolder() / "deploy.ini")
        << "[Deploy]\nTrustedPageOrigins=" << trusted << ", http://127.0.0.1:" << web.HttpPort()
        << "\n";
    std::ofstream(run.ProgramFolder() / "pages" / "main.html")
        << OwnPage("<iframe src=\"" + frameUrl +
                   "\"></iframe><script>\n"
                   "window.addEventListener('load', function () {\n"
                   "  sendCommand('CreateWindow', 'trusted Size(400,300)" +
                   trusted +
                   "/page.html');\n"
                   "  sendCommand('CreateWindow', 'untrusted Size(400,300)" +
                   untrusted +
                   "/page.html');\n"
                   "});</script>");
    // The dev server's certificate is not signed by anybody the browser knows.
    run.SetEnv("QTWEBENGINE_CHROMIUM_FLAGS", "--ignore-certificate-errors");

    pid_t pid = run.Start();
    ASSERT_TRUE(run.WaitForLog("PAGE-DONE 127.0.0.1", 90s)) << run.LogText();
    ASSERT_TRUE(run.WaitForLog("PAGE-DONE localhost", 30s)) << run.LogText();
    const std::string log = run.LogText();

    // The frame never loaded: refused before any request, and nothing of it ran.
    EXPECT_NE(log.find("]): sub-frame(" + frameUrl + ") in page(file://" +
                       (run.ProgramFolder() / "pages" / "main.html").string() + ") blocked"),
              std::string::npos)
        << log;
    EXPECT_EQ(web.Requests("/frame.html"), 0);
    EXPECT_FALSE(fs::exists(markers / "frame-ran"));
    EXPECT_EQ(log.find("weblog(from-frame)"), std::string::npos);
    EXPECT_EQ(log.find("cmd[GetSavedUser]"), std::string::npos);

    // The trusted origin's page window sends commands and gets its text back.
    EXPECT_TRUE(fs::exists(markers / "page-ran-127.0.0.1"));
    EXPECT_NE(log.find("weblog(page-127.0.0.1)"), std::string::npos) << log;
    EXPECT_NE(
        log.find("ChangeText 127.0.0.1:" + std::to_string(web.HttpsPort()) + " from 127.0.0.1"),
        std::string::npos)
        << log;
    // The other origin's is refused, and says so.
    EXPECT_FALSE(fs::exists(markers / "page-ran-localhost"));
    EXPECT_EQ(log.find("weblog(page-localhost)"), std::string::npos);
    EXPECT_EQ(log.find("ChangeText localhost"), std::string::npos);
    EXPECT_NE(log.find("]): command from a foreign page(" + untrusted + "/page.html) refused"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find("]): ChangeTextInJS from a foreign page(" + untrusted + "/page.html) refused"),
        std::string::npos)
        << log;
    // A plain http origin is no trusted origin (the frame's came from there).
    EXPECT_NE(log.find("TrustedPageOrigins entry(http://127.0.0.1:" +
                       std::to_string(web.HttpPort()) + ") is no https://host[:port], ignored"),
              std::string::npos)
        << log;
    EXPECT_TRUE(run.Stop(pid));
}

// A page window asks for any size; it gets at most the screen, and the client goes on at once.
TEST(ClientEndToEnd, APageWindowIsNeverLargerThanTheScreen) {
    ClientRun run(PELTA_TEST_PAGES);
    TestWebServer web;
    ASSERT_GT(web.HttpPort(), 0);
    web.SetPage("/big.html", "<p>big</p>");
    std::ofstream(run.ProgramFolder() / "pages" / "main.html") << OwnPage(
        "<script>window.addEventListener('load', function () {\n"
        "  sendCommand('CreateWindow', 'huge Size(100000,100000)http://127.0.0.1:" +
        std::to_string(web.HttpPort()) +
        "/big.html');\n"
        "  console.warn('main page warning');\n"
        "  setTimeout(function () { sendCommand('WriteLog', 'after'); }, 500);\n"
        "});</script>");
    const auto [screenWidth, screenHeight] = DisplaySize();
    ASSERT_GT(screenWidth, 0);

    pid_t pid = run.Start();
    ASSERT_TRUE(run.WaitForLog("weblog(after)", 90s)) << run.LogText();
    const std::string limited = "size(100000, 100000) limited to (" + std::to_string(screenWidth) +
                                ", " + std::to_string(screenHeight) + ")";
    EXPECT_NE(run.LogText().find(limited), std::string::npos) << run.LogText();
    // The window on the screen has that size.
    std::string geometry;
    for (int i = 0; i < 200 && geometry.find("Geometry:") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        geometry = RunOutput("xdotool search --onlyvisible --name '^huge' getwindowgeometry");
    }
    EXPECT_NE(geometry.find("Geometry: " + std::to_string(screenWidth) + "x" +
                            std::to_string(screenHeight)),
              std::string::npos)
        << geometry;
    // Console lines go to the log and on to the browser's own handling, which prints warnings.
    EXPECT_NE(run.LogText().find("]main page warning"), std::string::npos);
    EXPECT_NE(run.Output().find("js: main page warning"), std::string::npos) << run.Output();
    EXPECT_TRUE(run.Stop(pid));
}

// The recording button of the title strip is there only in a room: not on the sign-in screen,
// and not after leaving. A click where it would be starts nothing.
TEST(ClientEndToEnd, TheRecordButtonShowsOnlyInARoom) {
    ClientRun run(PELTA_TEST_PAGES);
    // Each click into the page is the next step: enter a room, leave it.
    std::ofstream(run.ProgramFolder() / "pages" / "main.html") << OwnPage(
        "<div style=\"height:600px\"></div><script>\n"
        "var steps = [function () { sendCommand('CreateRoom', '1000'); },\n"
        "             function () { sendCommand('ExitRoom', ''); }];\n"
        "document.addEventListener('mousedown', function () {\n"
        "  var step = steps.shift(); if (step) step(); });\n"
        "window.addEventListener('load', function () { console.log('PAGE-READY'); });\n"
        "</script>");
    const auto [screenWidth, screenHeight] = DisplaySize();
    ASSERT_GT(screenWidth, 0);
    // The main window fills the screen less 4 pixels; from the right: leave, settings, record,
    // each 60 wide, 70 apart, the first at 150 from the right edge.
    const int right = screenWidth - 4;
    const int recordOutside = right - 220 + 30;  // where it sat beside the settings button
    const int recordInRoom = right - 290 + 30;
    const auto startsRecording = [&run] { return run.CountInLog("[StartLocalRecord:"); };

    pid_t pid = run.Start();
    ASSERT_TRUE(run.WaitForLog("PAGE-READY", 90s)) << run.LogText();
    std::this_thread::sleep_for(1s);
    ClickAt(recordOutside, 13);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(startsRecording(), 0) << "recording started on the sign-in screen";

    ClickAt(200, 300);
    ASSERT_TRUE(run.WaitForLog("cmd[CreateRoom]", 15s)) << run.LogText();
    std::this_thread::sleep_for(1500ms);
    ClickAt(recordInRoom, 13);
    EXPECT_TRUE(run.WaitForLog("[StartLocalRecord:", 10s)) << "no recording button in the room";
    const int inRoom = startsRecording();

    ClickAt(200, 300);
    ASSERT_TRUE(run.WaitForLog("cmd[ExitRoom]", 15s)) << run.LogText();
    std::this_thread::sleep_for(1500ms);
    ClickAt(recordInRoom, 13);
    ClickAt(recordOutside, 13);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(startsRecording(), inRoom) << "recording started after leaving the room";
    EXPECT_TRUE(run.Stop(pid));
}
