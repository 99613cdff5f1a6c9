// A PeltaClient started for a test: its own program folder (a copy of the built program with
// the given pages), its own Documents folder and working directory, unattended dialogs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class ClientRun {
public:
    // Makes the program folder: the real pages, then the files of `pagesOverlay` over them.
    explicit ClientRun(const std::string& pagesOverlay);
    ~ClientRun();

    // An environment variable for the clients started from now on.
    void SetEnv(const std::string& name, const std::string& value);
    // Starts a client from the folder; returns its process id.
    pid_t Start();
    // Orderly end (SIGTERM), then SIGKILL after `grace`. True when it ended by itself.
    bool Stop(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(10));
    // Whether the process has ended (reaps it).
    bool Ended(pid_t pid, std::chrono::milliseconds wait);

    // Every log line the clients of this folder wrote so far.
    std::string LogText() const;
    // Waits until the log holds `text`; false after `timeout`.
    bool WaitForLog(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    // How often `text` occurs in the log.
    int CountInLog(const std::string& text) const;
    // What the clients of this folder wrote to standard output and standard error.
    std::string Output() const;

    const std::filesystem::path& ProgramFolder() const { return m_Program; }
    const std::filesystem::path& Documents() const { return m_Documents; }

private:
    std::filesystem::path m_Root;
    std::filesystem::path m_Program;
    std::filesystem::path m_Documents;
    std::filesystem::path m_Home;
    std::map<std::string, std::string> m_Env;
};

namespace httplib {
class Server;
}

// Pages on loopback for the client to open, from threads of the test itself (nothing outlives
// it): plain HTTP and HTTPS with the dev server's certificate, each on a free port. Every path
// answers its page as text/html; the server counts the requests of each path.
class TestWebServer {
public:
    TestWebServer();
    ~TestWebServer();

    void SetPage(const std::string& path, const std::string& html);
    int HttpPort() const { return m_HttpPort; }
    int HttpsPort() const { return m_HttpsPort; }
    int Requests(const std::string& path) const;

private:
    void Serve(httplib::Server& server);

    std::unique_ptr<httplib::Server> m_Http;
    std::unique_ptr<httplib::Server> m_Https;
    std::thread m_HttpThread;
    std::thread m_HttpsThread;
    int m_HttpPort = -1;
    int m_HttpsPort = -1;
    mutable std::mutex m_Mutex;
    std::map<std::string, std::string> m_Pages;
    std::map<std::string, int> m_Requests;
};

// `text` percent-encoded for a command address (everything but letters, digits and "-._~").
std::string PercentEncode(const std::string& text);
