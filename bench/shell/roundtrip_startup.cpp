// Runs the real PeltaClient on a bench page: start to main page loaded (median of 5 starts),
// the memory of the whole process tree once loaded, and the page-command round trip (p50, p99
// over 1000 commands). Run under a display (xvfb-run -a).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One benchmark run's private tree: the temporary root, the folder the client runs from, and the
// folder it is given as Documents.
struct Folder {
    fs::path root, program, docs;
};

// A fresh tree for every run, so each start is cold and no log or profile carries over. The bench
// pages are copied after the real pages with overwrite_existing, so a bench page replaces a real
// page of the same name, which is how the bench main page gets loaded.
Folder MakeFolder() {
    char tmpl[] = "/tmp/pelta-bench-XXXXXX";
    Folder f;
    f.root = mkdtemp(tmpl);
    f.program = f.root / "prog";
    f.docs = f.root / "docs";
    fs::create_directories(f.program / "pages");
    fs::create_directories(f.docs);
    fs::create_directories(f.root / "home");
    fs::copy_file(PELTA_CLIENT_PROGRAM, f.program / "PeltaClient");
    fs::copy(PELTA_REAL_PAGES, f.program / "pages", fs::copy_options::recursive);
    fs::copy(PELTA_BENCH_PAGES, f.program / "pages",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return f;
}

// In the child, working folder, HOME and Documents folder all point into the run's tree, and
// stdout and stderr go to /dev/null. Exit code 126 means chdir failed and 127 means exec failed;
// the parent only sees these as a page that never loads.
pid_t Start(const Folder& f) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(f.program.c_str()) != 0) _exit(126);
        setenv("HOME", (f.root / "home").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", f.docs.c_str(), 1);
        setenv("PELTA_UNATTENDED", "1", 1);
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        dup2(fd, 2);
        const std::string program = (f.program / "PeltaClient").string();
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// The whole text of every regular file under Documents/Pelta/Log, concatenated. The error_code
// forms make a log folder that does not exist yet give an empty string instead of throwing, and
// WaitFor relies on that while the client is still starting.
std::string LogText(const Folder& f) {
    std::string all;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(f.docs / "Pelta" / "Log", ec);
         !ec && it != fs::end(it); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path());
        std::stringstream s;
        s << in.rdbuf();
        all += s.str();
    }
    return all;
}

// Polls every 5 ms, rereading the entire log each time, and returns false once the time limit
// passes.
bool WaitFor(const Folder& f, const std::string& text, int occurrences, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        std::string log = LogText(f);
        int n = 0;
        // The search resumes one character past each match, so overlapping matches count: "aa"
        // occurs twice in "aaa".
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        if (n >= occurrences) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Resident memory (proportional set size where the kernel gives it) of a process and all its
// descendants, in KiB.
long TreeMemoryKiB(pid_t root) {
    // The whole /proc listing is scanned again until a pass adds nothing, because a child can be
    // listed before its parent has joined the set.
    std::set<pid_t> tree{root};
    bool grew = true;
    while (grew) {
        grew = false;
        for (auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(e.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // The command name in parentheses may hold spaces or ')', so parsing starts after the
            // last ')'; the +2 skips ") " to reach the state and then the parent pid.
            size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state;
            pid_t ppid;
            rest >> state >> ppid;
            pid_t pid = std::stoi(name);
            if (tree.count(ppid) && !tree.count(pid)) {
                tree.insert(pid);
                grew = true;
            }
        }
    }
    long total = 0;
    for (pid_t pid : tree) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string key;
        long value = 0;
        // A pss of -1 marks it as absent, so Rss is used instead. A process that exited before its
        // smaps_rollup was read leaves rss at 0 and adds nothing.
        long rss = 0, pss = -1;
        std::string unit;
        while (in >> key) {
            if (key == "Rss:") {
                in >> rss >> unit;
            } else if (key == "Pss:") {
                in >> pss >> unit;
            } else {
                // The rest of any other line is skipped, so its number and unit are never read as
                // keys.
                std::string skip;
                std::getline(in, skip);
            }
        }
        total += pss >= 0 ? pss : rss;
        (void)value;
    }
    return total;
}

// SIGTERM first, then up to 500 polls 20 ms apart (10 s) for the child to exit; only after that
// SIGKILL and a blocking wait. Either way the child is reaped.
void Stop(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Takes a copy and sorts it. The index is size/2, so five values give the third, and an even count
// gives the upper middle. The vector must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    std::vector<double> startSeconds;
    std::vector<double> memoryMiB;
    std::string roundtrip;
    for (int run = 0; run < 5; ++run) {
        Folder f = MakeFolder();
        // The clock starts before the fork, so the time includes process creation.
        const auto t0 = Clock::now();
        pid_t pid = Start(f);
        if (!WaitFor(f, "BENCH-LOADED", 1, 60)) {
            std::fprintf(stderr, "run %d: the page never loaded\n", run);
            Stop(pid);
            return 1;
        }
        startSeconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        // A 500 ms pause after the load line, so memory is read from a settled tree rather than
        // from one still starting helpers.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        memoryMiB.push_back(TreeMemoryKiB(pid) / 1024.0);
        // The round trip is measured in the first run only. If its line never appears, the text
        // stays empty and is printed empty.
        if (run == 0) {
            if (!WaitFor(f, "BENCH-ROUNDTRIP", 1, 120)) {
                std::fprintf(stderr, "the round trip did not finish\n");
            }
            std::string log = LogText(f);
            size_t at = log.find("BENCH-ROUNDTRIP");
            // The line from the marker up to its newline; without a newline, npos minus at is
            // large and substr takes the rest of the log.
            if (at != std::string::npos) roundtrip = log.substr(at, log.find('\n', at) - at);
        }
        Stop(pid);
        std::error_code ec;
        // Removal uses the error_code form, so files left behind by the killed tree cannot abort
        // the remaining runs.
        fs::remove_all(f.root, ec);
    }
    std::printf("start to main page loaded: median %.3f s (", Median(startSeconds));
    for (double s : startSeconds) std::printf(" %.3f", s);
    std::printf(" )\nprocess tree memory after load: median %.1f MiB (", Median(memoryMiB));
    for (double m : memoryMiB) std::printf(" %.1f", m);
    std::printf(" )\ncommand round trip (ms): %s\n", roundtrip.c_str());
    return 0;
}
