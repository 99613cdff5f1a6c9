// Command to event latency of the live room against the local dev server, on the Tencent route
// with an engine stand-in that answers at once: LogIn -> ('LogIn', 'OK') and CreateRoom ->
// ('CreateRoom', 'OK...'), p50 over the rounds. Beside it, the dev server's own time for the
// same requests: each request the client made in a round is sent again with libcurl and its
// total time summed. The difference is what the client adds.
#include <curl/curl.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "LiveTestSupport.h"

namespace livetest {
namespace {

using Clock = std::chrono::steady_clock;

int g_Rounds = 50;

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1)));
    return values[at];
}

size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// Sends a recorded request again; its total time in milliseconds, or -1.
double Replay(const Recorded& r) {
    DevServer& server = DevServer::Instance();
    const std::string url = r.scheme == "https" ? server.HttpsUrl(r.target) : server.Url(r.target);
    CURL* curl = curl_easy_init();
    if (!curl) return -1;
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : r.headers) {
        if (name == "Content-Type") headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CAINFO, server.CaFile().c_str());
    if (r.method == "POST") {
        const std::string body =
            r.contentLength >= 0 ? r.body.substr(0, static_cast<size_t>(r.contentLength)) : r.body;
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    curl_off_t total = -1;
    const bool ok = curl_easy_perform(curl) == CURLE_OK &&
                    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &total) == CURLE_OK;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return ok ? static_cast<double>(total) / 1000.0 : -1;
}

class CommandLatency : public LiveFixture {
protected:
    // Delivers what the client posts as soon as it is due, without the test fixture's pauses.
    bool Spin(const std::function<bool()>& done, int timeoutMs = 10000) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            QCoreApplication::processEvents();
            for (auto& message : m_Router.TakeDue()) Dispatch(*message);
            if (done()) return true;
            std::this_thread::yield();
        }
        return false;
    }

    // Waits for an event whose text starts with `prefix`; its arrival time.
    bool WaitFor(const std::string& prefix, Clock::time_point* at) {
        return Spin([&] {
            std::lock_guard<std::mutex> lock(m_Lock);
            for (const auto& [text, when] : m_Seen) {
                if (text.rfind(prefix, 0) == 0) {
                    *at = when;
                    return true;
                }
            }
            return false;
        });
    }

    void Forget() {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Seen.clear();
    }

    // The server's time for the requests of the last command: each sent again.
    double ServerTime(std::string* routes) {
        double sum = 0;
        for (const Recorded& r : DevServer::Instance().Requests()) {
            const double ms = Replay(r);
            if (ms < 0) return -1;
            sum += ms;
            if (routes) *routes += r.route + " ";
        }
        return sum;
    }

    std::mutex m_Lock;
    std::vector<std::pair<std::string, Clock::time_point>> m_Seen;
};

TEST_F(CommandLatency, LogInAndCreateRoom) {
    SetILiveScenario(R"({"delay_ms": 0})");
    Make();
    Live().SetEventSink([this](const std::string& name, const std::string& value) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Seen.emplace_back(name + "|" + value, Clock::now());
    });
    std::vector<double> login, loginServer, create, createServer;
    std::string loginRoutes, createRoutes;
    for (int round = 0; round < g_Rounds; ++round) {
        Forget();
        DevServer::Instance().Reset();
        Clock::time_point at;
        auto start = Clock::now();
        Live().sxbLogin("teacher", "teacher123");
        ASSERT_TRUE(WaitFor("LogIn|OK", &at)) << "round " << round;
        login.push_back(std::chrono::duration<double, std::milli>(at - start).count());
        Spin([] { return false; }, 20);  // what the login started settles
        std::string routes;
        loginServer.push_back(ServerTime(&routes));
        if (round == 0) loginRoutes = routes;

        Forget();
        DevServer::Instance().Reset();
        start = Clock::now();
        Live().sxbCreateRoom("1000");
        ASSERT_TRUE(WaitFor("CreateRoom|OK", &at)) << "round " << round;
        create.push_back(std::chrono::duration<double, std::milli>(at - start).count());
        Spin([] { return false; }, 20);
        routes.clear();
        createServer.push_back(ServerTime(&routes));
        if (round == 0) createRoutes = routes;

        Forget();
        Live().sxbLogout();
        ASSERT_TRUE(WaitFor("LogOut|OK", &at)) << "round " << round;
        Spin([] { return false; }, 50);
    }
    std::printf("rounds %d (engine stand-in answering at once)\n", g_Rounds);
    std::printf("LogIn      -> LogIn OK:      p50 %.2f ms, p90 %.2f ms; server p50 %.2f ms (requests of the round: %s)\n",
                Median(login), Percentile(login, 0.9), Median(loginServer), loginRoutes.c_str());
    std::printf("CreateRoom -> CreateRoom OK: p50 %.2f ms, p90 %.2f ms; server p50 %.2f ms (requests of the round: %s)\n",
                Median(create), Percentile(create, 0.9), Median(createServer),
                createRoutes.c_str());
    std::printf("client adds (p50 - server p50): LogIn %.2f ms, CreateRoom %.2f ms (goal <= 5)\n",
                Median(login) - Median(loginServer), Median(create) - Median(createServer));
}

}  // namespace
}  // namespace livetest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) livetest::g_Rounds = std::max(1, std::atoi(argv[1]));
    return RUN_ALL_TESTS();
}
