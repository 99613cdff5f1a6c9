/*
 * Test helpers that start programs as children of the test, run ffprobe through a shell and
 * inspect files and folders. Spawn is the only place that forks: Xvfb and Child build on it, and
 * WaitFor or Stop reap what it starts. Xvfb learns its display number through a pipe that the
 * server writes to, then sets DISPLAY for the whole process, so later spawns and library calls see
 * that server until the destructor restores the earlier value. ProbeFile, PacketTimes and
 * DecodesCleanly pass the path through Quote into a shell command run by RunCommand, then parse
 * its text output.
 */
#include "recorder_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace rectest {
namespace {

// Wraps the text in single quotes for the shell; each embedded quote closes the quoting, adds an
// escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Children die with the test process, so that no server or recorder outlives a crashed test.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& outputFile) {
    // The pointers borrow argv's strings, so argv must outlive the exec; the final null entry ends
    // the list as execvp requires.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    // The parent gets the child's pid, or -1 when fork failed; everything below runs only in the
    // child.
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, in which case no death signal would ever
    // come, so the child exits at once. Exit code 127 also marks a failed exec below.
    if (getppid() != parent) _exit(127);
    int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    // If the output file cannot be opened, the child keeps the test's own standard output and
    // error.
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
    if (in >= 0) dup2(in, 0);
    execvp(args[0], args.data());
    _exit(127);
}

// Polls waitpid every 20 ms instead of blocking, so the deadline can be kept. Returns the raw wait
// status once the child is reaped, and -1 both on time-out and when waitpid fails, for example for
// a pid already reaped.
int WaitFor(pid_t pid, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    // SIGTERM comes first, and SIGKILL follows after 5 seconds; the second wait reaps the killed
    // process.
    kill(pid, SIGTERM);
    if (WaitFor(pid, 5) == -1) {
        kill(pid, SIGKILL);
        WaitFor(pid, 5);
    }
}

}  // namespace

Xvfb::Xvfb(int width, int height) {
    const char* previous = std::getenv("DISPLAY");
    hadDisplay_ = previous != nullptr;
    if (previous) previousDisplay_ = previous;
    int fds[2];
    // On pipe failure pid_ stays -1 and display_ stays empty, so Running() reports false.
    if (pipe(fds) != 0) return;
    // -displayfd makes Xvfb choose a free display and write its number to the given descriptor;
    // Spawn does not close inherited descriptors, so fds[1] is valid in the server.
    std::vector<std::string> argv = {
        "Xvfb",      "-displayfd", std::to_string(fds[1]),
        "-screen",   "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
        "-nolisten", "tcp",        "-noreset"};
    pid_ = Spawn(argv, "/dev/null");
    // The parent's write end must be closed, otherwise read would never see end of file if the
    // server dies without writing.
    close(fds[1]);
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Reads until a newline arrives, the pipe closes or 15 seconds pass; poll's 200 ms timeout
    // keeps the deadline checked.
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buffer[32];
            ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, static_cast<size_t>(n));
            if (number.find('\n') != std::string::npos) break;
        }
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    // No number means the server failed or was too slow; it is stopped, the object stays not
    // running and DISPLAY is left untouched.
    if (number.empty()) {
        Stop(pid_);
        pid_ = -1;
        return;
    }
    // A reported "1\n" is trimmed to "1" and becomes ":1".
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
}

Xvfb::~Xvfb() {
    Stop(pid_);
    if (hadDisplay_)
        setenv("DISPLAY", previousDisplay_.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

Child::Child(const std::vector<std::string>& argv, const std::string& outputFile)
    : outputFile_(outputFile) {
    pid_ = Spawn(argv, outputFile);
}

// Only a child not yet reaped by Wait is killed, because Wait sets pid_ to -1 once it reaps.
Child::~Child() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        WaitFor(pid_, 5);
    }
}

void Child::Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
}

int Child::Wait(double seconds) {
    if (pid_ <= 0) return -1;
    int status = WaitFor(pid_, seconds);
    // A reaped pid is forgotten, so Signal and the destructor leave it alone; after a time-out the
    // child is still owned.
    if (status != -1) pid_ = -1;
    return status;
}

// Rereads the whole output file every 50 ms; right after spawning the file may not exist yet,
// which reads as empty.
bool Child::WaitForOutput(const std::string& text, double seconds) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Output().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string Child::Output() const {
    return ReadFile(outputFile_);
}

// Returns the first stream of that type; the pointer points into streams and stays valid while
// that vector is unchanged.
const ProbedStream* Probe::Find(const std::string& type) const {
    for (const ProbedStream& s : streams)
        if (s.type == type) return &s;
    return nullptr;
}

std::string RunCommand(const std::string& command) {
    std::string output;
    // Only standard output is captured; a failed popen yields an empty string.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

// Parses ffprobe's default format: each stream between [STREAM] and [/STREAM], the container
// between [FORMAT] and [/FORMAT], one key=value per line. Non-numeric values such as N/A parse as
// 0.
Probe ProbeFile(const std::string& path) {
    Probe probe;
    std::string out = RunCommand(
        "timeout 60 ffprobe -v error -count_packets -show_entries "
        "stream=codec_type,codec_name,width,height,nb_read_packets:format=duration " +
        Quote(path) + " 2>/dev/null");
    std::istringstream lines(out);
    std::string line;
    // Set after each emplace_back and cleared at the closing tag, so no older pointer is kept
    // while the vector grows.
    ProbedStream* current = nullptr;
    bool inFormat = false;
    while (std::getline(lines, line)) {
        if (line == "[STREAM]") {
            probe.streams.emplace_back();
            current = &probe.streams.back();
            continue;
        }
        if (line == "[/STREAM]") {
            current = nullptr;
            continue;
        }
        if (line == "[FORMAT]") {
            inFormat = true;
            continue;
        }
        if (line == "[/FORMAT]") {
            inFormat = false;
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (inFormat && key == "duration") probe.duration = std::atof(value.c_str());
        if (!current) continue;
        if (key == "codec_type") current->type = value;
        if (key == "codec_name") current->codec = value;
        if (key == "width") current->width = std::atoi(value.c_str());
        if (key == "height") current->height = std::atoi(value.c_str());
        if (key == "nb_read_packets") current->packets = std::atol(value.c_str());
    }
    // A failed, timed-out or unreadable probe prints nothing, so opened is false exactly when no
    // stream was seen.
    probe.opened = !probe.streams.empty();
    return probe;
}

std::vector<long long> PacketTimes(const std::string& path, const std::string& type, int count,
                                   long long* timeBaseDen) {
    // Any type other than "audio" selects the first video stream.
    std::string selector = type == "audio" ? "a:0" : "v:0";
    std::string base = RunCommand("timeout 60 ffprobe -v error -select_streams " + selector +
                                  " -show_entries stream=time_base -of default=nw=1:nk=1 " +
                                  Quote(path) + " 2>/dev/null");
    // time_base prints as a fraction, so "1/48000" gives 48000, and output without a slash gives
    // 0; timeBaseDen must not be null.
    size_t slash = base.find('/');
    *timeBaseDen = slash == std::string::npos ? 0 : std::atoll(base.c_str() + slash + 1);
    // %+#N reads only the first N packets from the start, and csv=p=0 prints one bare pts per
    // line.
    std::string out =
        RunCommand("timeout 60 ffprobe -v error -select_streams " + selector +
                   " -read_intervals %+#" + std::to_string(count) +
                   " -show_entries packet=pts -of csv=p=0 " + Quote(path) + " 2>/dev/null");
    std::vector<long long> times;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) times.push_back(std::atoll(line.c_str()));
    return times;
}

bool DecodesCleanly(const std::string& path) {
    // ffprobe decodes every frame of every stream for -show_entries frame=...; its error
    // messages are the decoders' and the demuxer's complaints.
    std::string out = RunCommand(
        "timeout 120 ffprobe -v error -show_entries frame=media_type "
        "-of csv=p=0 " +
        Quote(path) + " 2>&1 >/dev/null; echo \"exit=$?\"");
    // The redirection order sends ffprobe's standard error into the pipe and its standard output
    // to /dev/null, and the echo appends the exit status. Any message, a failing exit or timeout's
    // status makes the text differ from exactly "exit=0\n".
    return out == "exit=0\n";
}

std::vector<std::string> TopLevelBoxes(const std::string& path) {
    std::vector<std::string> boxes;
    std::ifstream file(path, std::ios::binary);
    if (!file) return boxes;
    file.seekg(0, std::ios::end);
    auto size = static_cast<unsigned long long>(file.tellg());
    unsigned long long at = 0;
    // Walks the box headers: a 4-byte big-endian size, then a 4-byte type. For a file that starts
    // with a 32-byte ftyp box, at goes from 0 to 32 and the next header is read there.
    while (at + 8 <= size) {
        file.seekg(static_cast<std::streamoff>(at));
        unsigned char header[16];
        file.read(reinterpret_cast<char*>(header), 8);
        unsigned long long boxSize = (static_cast<unsigned long long>(header[0]) << 24) |
                                     (header[1] << 16) | (header[2] << 8) | header[3];
        boxes.emplace_back(reinterpret_cast<char*>(header + 4), 4);
        // Size 1 means a 64-bit size follows the type; size 0 means the box runs to the end of the
        // file.
        if (boxSize == 1) {
            file.read(reinterpret_cast<char*>(header + 8), 8);
            boxSize = 0;
            for (int i = 8; i < 16; ++i) boxSize = (boxSize << 8) | header[i];
        } else if (boxSize == 0) {
            boxSize = size - at;
        }
        // A size below the header length would not advance at, so the walk stops instead of
        // looping.
        if (boxSize < 8) break;
        at += boxSize;
    }
    return boxes;
}

bool HasBox(const std::vector<std::string>& boxes, const std::string& name) {
    return std::find(boxes.begin(), boxes.end(), name) != boxes.end();
}

std::string MakeTempFolder(const std::string& tag) {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp replaces the six X's with unique characters and
    // creates the folder.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pelta-" + tag + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return "";
    return buffer.data();
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overload makes a missing folder give an empty list instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    // A file that cannot be opened leaves the stream empty, so the result is an empty string.
    content << file.rdbuf();
    return content.str();
}

void RemoveTree(const std::string& path) {
    std::error_code error;
    // The empty result of a failed MakeTempFolder removes nothing, and removal errors are
    // swallowed.
    if (!path.empty()) std::filesystem::remove_all(path, error);
}

}  // namespace rectest
