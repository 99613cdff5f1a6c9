// Helpers shared by the recorder tests: a private X server, child processes, ffprobe and a
// look at an MP4 file's top-level boxes.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace rectest {

// A private Xvfb of the given size on a free display number; DISPLAY points at it while the
// object lives.
class Xvfb {
public:
    Xvfb(int width, int height);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    bool Running() const { return pid_ > 0 && !display_.empty(); }
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string previousDisplay_;
    bool hadDisplay_ = false;
};

// A child program with its standard output and error in a file.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& outputFile);
    ~Child();  // kills the child when it still runs
    Child(const Child&) = delete;
    pid_t Pid() const { return pid_; }
    void Signal(int signal);
    // Waits at most `seconds`; returns the wait status, or -1 on time-out.
    int Wait(double seconds);
    // Waits at most `seconds` for `text` to appear in the output file.
    bool WaitForOutput(const std::string& text, double seconds) const;
    std::string Output() const;

private:
    pid_t pid_ = -1;
    std::string outputFile_;
};

struct ProbedStream {
    std::string type;   // "video" or "audio"
    std::string codec;  // "h264", "aac"
    int width = 0, height = 0;
    long packets = 0;
};

struct Probe {
    bool opened = false;
    double duration = 0;  // seconds, of the whole file
    std::vector<ProbedStream> streams;
    const ProbedStream* Find(const std::string& type) const;
};

// What ffprobe reports of the file (packets are counted).
Probe ProbeFile(const std::string& path);
// The presentation times (in stream time-base units) of the first `count` packets of a
// stream, and the stream's time base denominator.
std::vector<long long> PacketTimes(const std::string& path, const std::string& type, int count,
                                   long long* timeBaseDen);
// True when every frame of the file decodes without an error message.
bool DecodesCleanly(const std::string& path);
// The names of the file's top-level MP4 boxes in order ("ftyp", "moov", "moof", ...).
std::vector<std::string> TopLevelBoxes(const std::string& path);
bool HasBox(const std::vector<std::string>& boxes, const std::string& name);

// A fresh empty folder under the temporary folder.
std::string MakeTempFolder(const std::string& tag);
// The names (not paths) of the folder's entries, sorted.
std::vector<std::string> FolderEntries(const std::string& folder);
std::string ReadFile(const std::string& path);
void RemoveTree(const std::string& path);

// Runs a shell command and returns its standard output.
std::string RunCommand(const std::string& command);

}  // namespace rectest
