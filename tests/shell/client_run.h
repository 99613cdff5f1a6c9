// A PeltaClient started for a test: its own program folder (a copy of the built program with
// the given pages), its own Documents folder and working directory, unattended dialogs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

class ClientRun {
public:
    // Makes the program folder: the real pages, then the files of `pagesOverlay` over them.
    explicit ClientRun(const std::string& pagesOverlay);
    ~ClientRun();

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

    const std::filesystem::path& ProgramFolder() const { return m_Program; }
    const std::filesystem::path& Documents() const { return m_Documents; }

private:
    std::filesystem::path m_Root;
    std::filesystem::path m_Program;
    std::filesystem::path m_Documents;
    std::filesystem::path m_Home;
};
