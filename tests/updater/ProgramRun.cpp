/*
 * Runs the updater and marker programs for the tests in a throwaway folder under /tmp. Start forks
 * a child that works in the program folder with a private HOME, Documents and config location, the
 * unattended, message-box-log and marker variables, and its stdout and stderr appended to one
 * output file. Results come back only through files: that output, the day logs under
 * Documents/Pelta/Log, and the marker file of tab-separated lines that started programs append.
 * Each Wait helper polls one of these readers until a deadline. The destructor kills children
 * still running and removes the root unless PELTA_KEEP_TEST_FILES is set.
 */
#include "ProgramRun.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/gui/X11.h"

namespace testrun {

// mkdtemp fills in the XXXXXX part. Documents and the marker file are not created here; they
// appear only once a started program writes them.
ProgramFolder::ProgramFolder() {
    char pattern[] = "/tmp/pelta-h6-XXXXXX";
    m_Root = mkdtemp(pattern);
    m_Program = m_Root / "prog";
    m_Documents = m_Root / "docs";
    m_Home = m_Root / "home";
    m_Markers = m_Root / "markers.txt";
    fs::create_directories(m_Program);
    fs::create_directories(m_Home);
}

ProgramFolder::~ProgramFolder() {
    for (pid_t pid : m_Started) {
        // WNOHANG returns 0 only for a child still running, which is then killed and reaped.
        // Children that have already ended are reaped by this call, or return −1 if WaitExit
        // already reaped them.
        if (waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::error_code ec;
    if (!std::getenv("PELTA_KEEP_TEST_FILES")) fs::remove_all(m_Root, ec);
}

void ProgramFolder::AddProgram(const fs::path& source, const std::string& name) const {
    // Overwriting lets a test replace a program, such as the client at 1.2.9.7. The mode is 0755.
    fs::copy_file(source, m_Program / name, fs::copy_options::overwrite_existing);
    fs::permissions(m_Program / name, fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
}

// Parent folders are created first; for example, "conf/config.ini" creates prog/conf.
void ProgramFolder::Write(const std::string& relative, const std::string& text) const {
    const fs::path path = m_Program / relative;
    fs::create_directories(path.parent_path());
    WriteFile(path, text);
}

void ProgramFolder::WriteFile(const fs::path& path, const std::string& text) {
    // Binary mode and truncation make the file hold exactly `text`, with \r\n kept as given.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ProgramFolder::ReadFile(const fs::path& path) {
    // A missing file reads as an empty string, so Markers() is empty before any program has
    // started.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::pair<std::string, std::string> ProgramFolder::MarkerEnv() const {
    return {"PELTA_TEST_MARKERS", m_Markers.string()};
}

pid_t ProgramFolder::Start(const std::string& name, const std::map<std::string, std::string>& env,
                           const std::vector<std::string>& args) {
    const std::string out = (m_Root / "output.txt").string();
    const std::string program = (m_Program / name).string();
    const auto marker = MarkerEnv();
    // argv is built before fork and points into argvText's strings, so those strings must outlive
    // the execv in the child.
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // A failed chdir exits with 126 and a failed execv with 127, so these show up as the exit
        // status WaitExit reports.
        if (chdir(m_Program.c_str()) != 0) _exit(126);
        setenv("HOME", m_Home.c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", m_Documents.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_Home / ".config").c_str(), 1);
        setenv("PELTA_UNATTENDED", "1", 1);
        setenv("PELTA_MESSAGEBOX_LOG", (m_Root / "messageboxes.txt").c_str(), 1);
        setenv(marker.first.c_str(), marker.second.c_str(), 1);
        // Caller entries are applied after the defaults, so they can override any of them.
        for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
        // O_APPEND lets several programs share one output file without overwriting each other. If
        // open fails, the child keeps the test's own stdout and stderr.
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    m_Started.push_back(pid);
    return pid;
}

bool ProgramFolder::WaitExit(pid_t pid, std::chrono::milliseconds timeout, int* status) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        int s = 0;
        // Polls every 20 ms. A status is written only on success; on timeout the process is killed
        // and reaped so no zombie is left.
        if (waitpid(pid, &s, WNOHANG) == pid) {
            if (status) *status = s;
            return true;
        }
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

std::string ProgramFolder::Output() const {
    return ReadFile(m_Root / "output.txt");
}

void ProgramFolder::ClearOutput() const {
    // Truncates the file. Children still running keep appending at the new end.
    WriteFile(m_Root / "output.txt", "");
}

std::string ProgramFolder::LogText() const {
    std::vector<fs::path> files;
    std::error_code ec;
    // The error_code form makes a missing Log folder yield an empty text instead of throwing.
    for (auto it = fs::recursive_directory_iterator(m_Documents / "Pelta" / "Log", ec);
         !ec && it != fs::end(it); it.increment(ec)) {
        if (it->is_regular_file()) files.push_back(it->path());
    }
    // Sorting by path gives the same order on every call, even when a run writes several day
    // files.
    std::sort(files.begin(), files.end());
    std::string all;
    for (const fs::path& f : files) all += ReadFile(f);
    return all;
}

void ProgramFolder::ClearLog() const {
    std::error_code ec;
    // Removing a folder that does not exist only sets ec, which is ignored.
    fs::remove_all(m_Documents / "Pelta" / "Log", ec);
}

bool ProgramFolder::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        // Each poll re-reads every log file from the start.
        if (LogText().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool ProgramFolder::WaitForOutput(const std::string& text,
                                  std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (Output().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::vector<Marker> ProgramFolder::Markers() const {
    std::vector<Marker> markers;
    std::istringstream lines(ReadFile(m_Markers));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Marker m;
        std::string ms;
        // Each line is name, tab, working directory, tab, start milliseconds; for example
        // "PeltaClient_42_0\t/tmp/…/prog\t1234". A line with a field missing, such as one still
        // being written, is skipped.
        if (std::getline(fields, m.name, '\t') && std::getline(fields, m.workingDir, '\t') &&
            std::getline(fields, ms)) {
            m.startedMs = std::stoll(ms);
            markers.push_back(m);
        }
    }
    return markers;
}

int ProgramFolder::CountMarkers(const std::string& name) const {
    int n = 0;
    // Names compare exactly and case-sensitively.
    for (const Marker& m : Markers()) n += m.name == name ? 1 : 0;
    return n;
}

bool ProgramFolder::WaitForMarker(const std::string& name,
                                  std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (CountMarkers(name) > 0) return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

namespace {

long WindowPid(Display* display, Window window) {
    // Atoms belong to the X server, so the value interned on the first connection stays valid for
    // the later connections FindWindowOf opens.
    static Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        // Xlib returns format-32 property data as an array of long, hence the read through long*.
        // The result is −1 when the property is absent or malformed.
        if (format == 32 && count == 1) pid = static_cast<long>(*reinterpret_cast<long*>(data));
        XFree(data);
    }
    return pid;
}

// Each call opens its own display connection and checks only direct children of the root window. A
// child must match the pid first, then the title, and must be mapped. The result is 0 when no
// display can be opened.
platform::WindowHandle FindWindowOf(pid_t pid, const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 0;
    platform::WindowHandle found = 0;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && found == 0; ++i) {
            if (WindowPid(display, children[i]) != pid) continue;
            const platform::WindowHandle handle = children[i];
            if (platform::x11::WindowTitle(handle) == title &&
                platform::x11::IsWindowMapped(handle))
                found = handle;
        }
        if (children) XFree(children);
    }
    XCloseDisplay(display);
    return found;
}

}  // namespace

platform::WindowHandle WaitForWindow(pid_t pid, const std::string& title,
                                     std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        // Polls every 50 ms until a matching window exists or the timeout passes.
        if (platform::WindowHandle w = FindWindowOf(pid, title)) return w;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return 0;
}

std::string UniqueName(const std::string& base) {
    static std::atomic<int> counter{0};
    // The pid separates test processes and the counter separates calls within one process; for
    // example, base_4242_0, then base_4242_1.
    return base + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

}  // namespace testrun
