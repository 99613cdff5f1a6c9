/*
 * Helpers for the shell-part tests: event-loop waits that poll with short sleeps, a temporary root
 * under /tmp created once per process with mkdtemp, byte-exact file reading and writing, folder
 * listings, and a private Xvfb server started at most once. MakeTempFolder and TestDocuments build
 * their paths on TestRoot, so every folder they name lies inside that one root. UsePrivateDisplay
 * caches its first result, so a failed start is never retried.
 */
#include "support.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace shell_parts_test {

// done() is tested before the time check, so a condition that already holds returns true at once,
// even with ms 0. Each pump handles events for at most 20 ms, then sleeps 2 ms, so the timeout can
// be overrun by about one such round.
bool SpinUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void Spin(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
}

// The static lambda runs only on the first call. If mkdtemp fails, the root falls back to /tmp
// itself, and everything the tests write then lands directly in the shared /tmp.
const std::string& TestRoot() {
    static const std::string root = [] {
        std::string pattern = "/tmp/pelta-shell-parts-XXXXXX";
        char* made = mkdtemp(pattern.data());
        return made ? std::string(made) : std::string("/tmp");
    }();
    return root;
}

// Returns an empty string when mkdtemp fails, so a caller that appends "/name" would end up with a
// path at the filesystem root.
std::string MakeTempFolder() {
    std::string pattern = TestRoot() + "/tmp-XXXXXX";
    char* made = mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

// A file that cannot be opened yields an empty string, the same result as an existing empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Any successful stat counts, so a folder also "exists".
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A folder that cannot be opened gives an empty list. The names are sorted because readdir returns
// them in no fixed order.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {
// Holds the pid of the Xvfb child, or -1 when there is none. It is reset after the child is
// reaped, so a second call to EndPrivateServer does nothing.
pid_t g_privateServer = -1;

void EndPrivateServer() {
    if (g_privateServer > 0) {
        ::kill(g_privateServer, SIGTERM);
        ::waitpid(g_privateServer, nullptr, 0);
        g_privateServer = -1;
    }
}
}  // namespace

// Xvfb writes its display number into the pipe given by -displayfd. If exec fails, the child exits
// with 127, the write end closes, read returns 0, and the number stays empty. The parent closes
// its own write end so that this EOF can arrive. The atexit hook is registered before the wait, so
// a started server is ended even if the process exits early.
bool UsePrivateDisplay() {
    static const bool ready = [] {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
                     "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            return false;
        }
        g_privateServer = pid;
        std::atexit(EndPrivateServer);
        // Xvfb writes its display number once it accepts connections.
        std::string number;
        char c;
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            // Each byte may wait up to 15 s. A timeout, a poll error or EOF ends the loop with
            // whatever digits have arrived.
            if (::poll(&p, 1, 15000) <= 0 || ::read(fds[0], &c, 1) != 1) break;
            if (c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            EndPrivateServer();
            return false;
        }
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }();
    return ready;
}

// Only the path is built here; nothing in this code creates the folder.
const std::string& TestDocuments() {
    static const std::string documents = TestRoot() + "/Documents";
    return documents;
}

}  // namespace shell_parts_test
