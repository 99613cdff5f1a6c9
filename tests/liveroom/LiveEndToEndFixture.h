// The lessons with the real PeltaClient under the test display: its own program folder with
// both engine stand-ins and a deploy.ini pointing at a dev server of the test, driven by a page
// that sends the commands one after the other and waits for the events. What the page received
// is read from the log's console lines; what the screen shows is read from the video windows.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "LiveTestSupport.h"
#include "client_run.h"

namespace livetest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The page that drives a lesson (tests/media/driver-page.html, shared with the lesson scripts
// there): runs `steps` (a JavaScript array) and logs marks and failures on the console.
//   ['send', command, parameter]   sends a command
//   ['wait', name, value]          waits (at most 30 s) for that event after the last one waited
//                                  for; value null matches any value
//   ['mark', text]                 console.log(text)
//   ['sleep', ms]
inline std::string DriverPage(const std::string& steps) {
    std::ifstream in(std::string(PELTA_SOURCE_DIR) + "/tests/media/driver-page.html");
    std::string page((std::istreambuf_iterator<char>(in)), {});
    const size_t at = page.find("@STEPS@");
    if (at == std::string::npos) return "<!DOCTYPE html><p>driver page missing</p>";
    return page.replace(at, 7, steps);
}

struct VideoWindowOnScreen {
    std::string id;
    int x = 0;
    int y = 0;
};

// The mapped 240 by 180 windows inside the main window of the client `pid`: its video windows
// (other tests may show windows on the same display).
inline std::vector<VideoWindowOnScreen> VideoWindowsOnScreen(pid_t pid) {
    std::vector<VideoWindowOnScreen> found;
    const std::string command = "xwininfo -tree -id \"$(xdotool search --all --onlyvisible --pid " +
                                std::to_string(pid) +
                                " --name '^Pelta Client$' | head -n1)\" 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return found;
    static const std::regex line(
        R"(^\s*(0x[0-9a-f]+) .* 240x180\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)");
    char buffer[1024];
    while (fgets(buffer, sizeof buffer, pipe)) {
        std::string text(buffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        std::smatch m;
        if (!std::regex_match(text, m, line)) continue;
        const std::string state =
            "xwininfo -id " + m[1].str() + " 2>/dev/null | grep -q 'IsViewable'";
        if (std::system(state.c_str()) != 0) continue;
        found.push_back(
            VideoWindowOnScreen{m[1].str(), std::stoi(m[2].str()), std::stoi(m[3].str())});
    }
    pclose(pipe);
    return found;
}

// How many pixels of the window's area changed between two grabs 700 ms apart: live video
// moves (the test pictures carry a moving square and a frame counter), a placeholder does not.
inline long ChangedPixels(const VideoWindowOnScreen& w, const std::string& folder) {
    const std::string crop = "240x180+" + std::to_string(w.x) + "+" + std::to_string(w.y);
    const std::string a = folder + "/a.png", b = folder + "/b.png";
    if (std::system(("import -window root -crop " + crop + " " + a + " 2>/dev/null").c_str()) != 0)
        return -1;
    std::this_thread::sleep_for(700ms);
    if (std::system(("import -window root -crop " + crop + " " + b + " 2>/dev/null").c_str()) != 0)
        return -1;
    FILE* pipe = popen(("compare -metric AE " + a + " " + b + " null: 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[128] = {};
    const bool read = fgets(buffer, sizeof buffer, pipe) != nullptr;
    pclose(pipe);
    return read ? std::atol(buffer) : -1;
}

class LiveEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (ctest runs under xvfb-run)";
        ASSERT_TRUE(DevServer::Instance().Ok()) << DevServer::Instance().Error();
        DevServer::Instance().Reset();
        m_Run = std::make_unique<ClientRun>("");
        const fs::path program = m_Run->ProgramFolder();
        // A client ends every running copy of its own program file: under a name of their own,
        // these clients leave those of other tests alone (and only one of them runs at a time).
        fs::rename(program / "PeltaClient", program / "PeltaClientLive");
        fs::create_symlink("PeltaClientLive", program / "PeltaClient");
        const fs::path stage = PELTA_STAGE_DIR;
        for (const char* library : {"libiLiveSDK.so", "libagora_rtc_sdk.so"})
            fs::copy_file(stage / library, program / library);
        fs::copy(stage / "res", program / "res", fs::copy_options::recursive);
        m_Scenario = (program / "scenario.json").string();
    }

    void TearDown() override {
        if (m_Pid > 0) m_Run->Stop(m_Pid);
        unsetenv("PELTA_SDK_SCENARIO");
        unsetenv("QT_QUICK_BACKEND");
    }

    void Deploy(const std::string& probeUrl, const std::string& moreKeys = "") {
        std::ofstream(m_Run->ProgramFolder() / "deploy.ini")
            << "[Deploy]\n"
            << moreKeys << "RoomService=" << DevServer::Instance().Url("")
            << "\nGroupService=" << DevServer::Instance().HttpsUrl("")
            << "\nGroupServiceCA=" << DevServer::Instance().CaFile()
            << "\nGroupAdminSig=devserver-admin-sig\nGroupAdminAccount=admin\nProbeUrl=" << probeUrl
            << "\nUpdateService=" << DevServer::Instance().Url("") << "\n";
    }

    // Without a scenario the engines hold real rooms on the deployment's media server.
    void Start(const std::string& steps, const std::optional<std::string>& scenario) {
        std::ofstream(m_Run->ProgramFolder() / "pages" / "main.html") << DriverPage(steps);
        if (scenario) {
            std::ofstream(m_Scenario) << *scenario;
            setenv("PELTA_SDK_SCENARIO", m_Scenario.c_str(), 1);
        } else {
            setenv("PELTA_SDK_SCENARIO", "", 1);  // set, but no scenario: real rooms
        }
        m_Pid = m_Run->Start();
    }

    // Waits for a log text; a failure of the page ends the wait at once.
    bool Wait(const std::string& text, std::chrono::milliseconds timeout = 60s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            const std::string log = m_Run->LogText();
            if (log.find(text) != std::string::npos) return true;
            if (log.find("E2E-FAIL") != std::string::npos) return false;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Waits until the log holds `text` at least `count` times.
    bool WaitCount(const std::string& text, int count, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (m_Run->CountInLog(text) >= count) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // The console lines of the events, in order: "LogIn OK", "CreateRoom OK1013", ...
    std::vector<std::string> PageEvents() {
        std::vector<std::string> events;
        std::istringstream in(m_Run->LogText());
        std::string line;
        const std::string marker = "]ClientMessage ";
        while (std::getline(in, line)) {
            const size_t at = line.find(marker);
            if (at != std::string::npos) events.push_back(line.substr(at + marker.size()));
        }
        return events;
    }

    bool HasPageEvent(const std::string& event) {
        for (const std::string& e : PageEvents()) {
            if (e == event) return true;
        }
        return false;
    }

    int CountPageEvent(const std::string& event) {
        int n = 0;
        for (const std::string& e : PageEvents()) n += e == event;
        return n;
    }

    // The video windows that show moving pictures now.
    int LiveVideoWindows(std::vector<VideoWindowOnScreen>* windows = nullptr) {
        const auto shown = VideoWindowsOnScreen(m_Pid);
        if (windows) *windows = shown;
        int live = 0;
        for (const auto& w : shown) {
            if (ChangedPixels(w, m_Run->ProgramFolder().string()) > 50) ++live;
        }
        return live;
    }

    void Screenshot(const std::string& name) {
        const std::string path = std::string(PELTA_BINARY_DIR) + "/" + name;
        std::system(("import -window root " + path + " 2>/dev/null").c_str());
    }

    std::unique_ptr<ClientRun> m_Run;
    std::string m_Scenario;
    pid_t m_Pid = -1;
};

}  // namespace livetest
