// A program of the delivered set run by a test: a temporary program folder with its own
// Documents, home and working directory, unattended dialogs, its output in a file, and the
// marker file that the small stand-in programs append to when they start. Every wait is
// bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/Messages.h"

namespace testrun {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One start of a stand-in program, as it wrote it into the marker file.
struct Marker {
    std::string name;         // the program's file name
    std::string workingDir;   // its working directory
    long long startedMs = 0;  // wall-clock milliseconds
};

class ProgramFolder {
public:
    ProgramFolder();
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const fs::path& Root() const { return m_Root; }
    const fs::path& Program() const { return m_Program; }
    const fs::path& Documents() const { return m_Documents; }

    // Copies `source` into the program folder as `name`, executable.
    void AddProgram(const fs::path& source, const std::string& name) const;
    // Writes `text` to `relative` under the program folder (folders created).
    void Write(const std::string& relative, const std::string& text) const;
    static void WriteFile(const fs::path& path, const std::string& text);
    static std::string ReadFile(const fs::path& path);

    // Starts program `name` of the folder with the folder as working directory. Returns its
    // process id (a child of the test).
    pid_t Start(const std::string& name, const std::map<std::string, std::string>& env = {},
                const std::vector<std::string>& args = {});
    // Waits for the process to end; false after `timeout` (it is then killed).
    bool WaitExit(pid_t pid, std::chrono::milliseconds timeout, int* status = nullptr);

    // Standard output and error of every program started here.
    std::string Output() const;
    void ClearOutput() const;
    // Every line the programs of this folder logged under Documents (flushed line by line,
    // unlike their standard output), and its removal.
    std::string LogText() const;
    void ClearLog() const;
    bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const;
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;

    // The starts recorded by the stand-in programs.
    std::vector<Marker> Markers() const;
    int CountMarkers(const std::string& name) const;
    bool WaitForMarker(const std::string& name, std::chrono::milliseconds timeout) const;
    // The environment entry that makes stand-ins record their starts here.
    std::pair<std::string, std::string> MarkerEnv() const;

private:
    fs::path m_Root;
    fs::path m_Program;
    fs::path m_Documents;
    fs::path m_Home;
    fs::path m_Markers;
    std::vector<pid_t> m_Started;
};

// The top-level window of process `pid` titled `title` (UTF-8), waited for at most `timeout`;
// 0 when none appeared.
platform::WindowHandle WaitForWindow(pid_t pid, const std::string& title,
                                     std::chrono::milliseconds timeout);

// A unique name for a stand-in program, so that parallel tests never end each other's
// processes (the programs end every running copy of their client by name).
std::string UniqueName(const std::string& base);

}  // namespace testrun
