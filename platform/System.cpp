/*
 * Linux helpers for user folders, process inspection and process launch. Folder lookups read the
 * XDG environment variables and user-dirs.dirs, with HOME as the fallback. Process facts come from
 * /proc and kill(pid, 0); TerminateProcesses escalates from SIGTERM to SIGKILL, polling
 * ProcessAlive. StartDetached forks twice so the program is not the caller's child, and learns
 * through a close-on-exec pipe whether execv really ran.
 */
#include "System.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <thread>

namespace platform {
namespace {

std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable gives empty text, the same as one set to empty.
    return value ? std::string(value) : std::string();
}

// One entry of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents" or an absolute path.
// Returns empty text when the file has no usable entry.
std::string DocumentsFromUserDirs(const std::string& home) {
    const std::string configHome = ConfigHomeFolder();
    if (configHome.empty()) return {};
    std::ifstream in(configHome + "/user-dirs.dirs");
    if (!in) return {};
    std::string line;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        // Leading blanks are skipped, and blank lines and # comments are ignored.
        if (start == std::string::npos || line[start] == '#') continue;
        std::string_view rest(line);
        rest.remove_prefix(start);
        constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
        if (rest.substr(0, kKey.size()) != kKey) continue;
        rest.remove_prefix(kKey.size());
        // Trailing blanks, and the CR of a file saved with CRLF endings, are removed before the
        // quotes are checked.
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
            rest.remove_suffix(1);
        if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
            rest.remove_prefix(1);
            rest.remove_suffix(1);
        }
        std::string value(rest);
        if (value.rfind("$HOME", 0) == 0) {
            if (home.empty()) return {};
            // "$HOME" is five characters long, so with home "/home/u" the value "$HOME/Documents"
            // becomes "/home/u/Documents".
            value = home + value.substr(5);
        }
        // The first XDG_DOCUMENTS_DIR line decides: a relative or empty value gives empty text
        // even when later lines exist.
        if (value.empty() || value[0] != '/') return {};
        return value;
    }
    return {};
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolders(const std::string& path) {
    if (path.empty()) return false;
    // Each prefix ending before a '/' is created in turn. The search starts at index 1 so the root
    // of an absolute path is never tried as empty text; for "/a/b/c" the steps are "/a", "/a/b",
    // then "/a/b/c". mkdir results are ignored, only the final IsFolder check decides, and 0777 is
    // reduced by the umask.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        std::string prefix = path.substr(0, pos);
        if (!IsFolder(prefix)) ::mkdir(prefix.c_str(), 0777);
    }
    if (!IsFolder(path)) ::mkdir(path.c_str(), 0777);
    return IsFolder(path);
}

std::string ReadLink(const std::string& path) {
    std::string buffer(256, '\0');
    for (;;) {
        // readlink writes no terminating zero and truncates silently, so a result that fills the
        // buffer may be cut short and is retried with double the size.
        ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        // The buffer sizes go 256, 512, up to 131072; a link that still fills 131072 bytes gives
        // empty text.
        if (buffer.size() > 65536) return {};
        buffer.resize(buffer.size() * 2);
    }
}

// The state letter of /proc/<pid>/stat (the field after the parenthesised command name).
char ProcessState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!in || !std::getline(in, text)) return '\0';
    // The command name may itself contain ')' and spaces, so the last ')' is searched for, and the
    // state letter sits two characters after it: "42 (a) b) S 1" gives 'S'.
    size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return '\0';
    return text[close + 2];
}

// The file `program` names: itself when it holds a "/", else the first executable file of that
// name in $PATH (as the shell finds it). Empty text when there is none.
std::string FindProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    // An unset or empty PATH falls back to a fixed list. An empty element, as in "/bin::/usr/bin",
    // means the current directory.
    std::string_view rest = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const size_t colon = rest.find(':');
        std::string folder(rest.substr(0, colon));
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + program;
        struct stat st {};
        // The candidate must be a regular file with execute permission, so an executable directory
        // of the same name is passed over.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

std::string ConfigHomeFolder() {
    std::string configHome = EnvText("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored.
    if (!configHome.empty() && configHome[0] == '/') return configHome;
    std::string home = EnvText("HOME");
    if (home.empty()) return {};
    // One trailing slash is trimmed unless HOME is just "/".
    if (home.size() > 1 && home.back() == '/') home.pop_back();
    return home + "/.config";
}

std::string DocumentsFolder() {
    std::string fromEnv = EnvText("XDG_DOCUMENTS_DIR");
    // The environment value is taken as it stands, without an absolute-path check.
    if (!fromEnv.empty()) return fromEnv;
    std::string home = EnvText("HOME");
    std::string fromFile = DocumentsFromUserDirs(home);
    if (!fromFile.empty()) return fromFile;
    if (home.empty()) return {};
    if (home.size() > 1 && home.back() == '/') home.pop_back();
    return home + "/Documents";
}

std::string EnsureDocumentsFolder() {
    std::string folder = DocumentsFolder();
    if (folder.empty()) return {};
    // Returns empty text when the folder cannot be created.
    return MakeFolders(folder) ? folder : std::string();
}

std::string ProgramPath() {
    return ReadLink("/proc/self/exe");
}

pid_t CurrentProcessId() {
    return ::getpid();
}

pid_t CurrentThreadId() {
    // Returns the kernel thread id, which equals the process id on the main thread.
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

std::vector<ProcessEntry> ListUserProcesses() {
    std::vector<ProcessEntry> result;
    DIR* dir = ::opendir("/proc");
    if (!dir) return result;
    const uid_t me = ::getuid();
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Only all-digit names are processes; names such as "self" fail the end check.
        if (pid <= 0 || *end != '\0') continue;
        std::string base = std::string("/proc/") + entry->d_name;
        struct stat st {};
        // Only entries owned by the caller's real user id are listed.
        if (::stat(base.c_str(), &st) != 0 || st.st_uid != me) continue;
        std::string exe = ReadLink(base + "/exe");
        // The exe link cannot be read for kernel threads or for processes the caller may not
        // inspect, so those are left out.
        if (exe.empty()) continue;
        constexpr std::string_view kDeleted = " (deleted)";
        // When the running binary has been deleted or replaced, the kernel appends " (deleted)" to
        // the link; it is cut off so the name still matches.
        if (exe.size() > kDeleted.size() &&
            std::string_view(exe).substr(exe.size() - kDeleted.size()) == kDeleted)
            exe.resize(exe.size() - kDeleted.size());
        size_t slash = exe.rfind('/');
        result.push_back({static_cast<pid_t>(pid), exe.substr(slash + 1)});
    }
    ::closedir(dir);
    return result;
}

bool ProcessAlive(pid_t pid) {
    if (pid <= 0) return false;
    // EPERM means the process exists but cannot be signalled, so only other errors, such as ESRCH,
    // count as gone.
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    char state = ProcessState(pid);
    // A zombie ('Z') or dead ('X') process has exited but not yet been reaped, and it counts as
    // gone.
    return state != '\0' && state != 'Z' && state != 'X';
}

int TerminateProcesses(const std::vector<pid_t>& pids, std::chrono::milliseconds grace) {
    using Clock = std::chrono::steady_clock;
    const pid_t self = ::getpid();
    std::vector<pid_t> targets;
    // Non-positive ids and this process are dropped: kill with 0 or -1 signals a whole process
    // group or every process, and signalling itself would end the caller.
    for (pid_t pid : pids)
        if (pid > 0 && pid != self) targets.push_back(pid);

    auto allGone = [&targets] {
        for (pid_t pid : targets)
            if (ProcessAlive(pid)) return false;
        return true;
    };
    auto waitUntilGone = [&](std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        // ProcessAlive is polled every 10 ms until all targets are gone or the limit passes.
        while (!allGone() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };

    for (pid_t pid : targets) ::kill(pid, SIGTERM);
    waitUntilGone(grace);
    for (pid_t pid : targets)
        if (ProcessAlive(pid)) ::kill(pid, SIGKILL);
    // Survivors of SIGKILL get up to two more seconds to disappear.
    waitUntilGone(std::chrono::milliseconds(2000));

    int gone = 0;
    for (pid_t pid : targets)
        if (!ProcessAlive(pid)) ++gone;
    // Only the filtered targets are counted, and a pid given twice counts twice.
    return gone;
}

StartResult StartDetached(const std::string& program, const std::vector<std::string>& args,
                          const std::string& workingDir, bool keepOutput) {
    StartResult result;
    if (program.empty()) return result;
    // execv, never execvp: execvp hands a file the kernel cannot run (a text without "#!", an
    // HTML page, a Windows program) to /bin/sh and so reports it as started.
    const std::string file = FindProgram(program);
    // An empty program, or a name not found by FindProgram, fails before any fork.
    if (file.empty()) return result;

    // Everything the children need is prepared before fork: after it only async-signal-safe
    // calls run.
    std::vector<std::string> argvText;
    // argv[0] is the program as given, not the resolved path.
    argvText.push_back(program);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argvText) argv.push_back(text.data());
    argv.push_back(nullptr);

    int status[2];
    // With O_CLOEXEC, a successful execv closes the grandchild's write end, so the parent's second
    // read sees end of file; a failure writes errno instead.
    if (::pipe2(status, O_CLOEXEC) != 0) return result;

    pid_t middle = ::fork();
    if (middle < 0) {
        ::close(status[0]);
        ::close(status[1]);
        return result;
    }
    if (middle == 0) {
        // Intermediate child: new session, then the real program as its child, then leave so
        // the program is adopted by init and never becomes our zombie.
        ::close(status[0]);
        ::setsid();
        pid_t child = ::fork();
        // The intermediate exits at once, with 1 if the second fork failed; in that case no pid is
        // ever written and the parent reports failure.
        if (child != 0) ::_exit(child < 0 ? 1 : 0);

        // The pid goes into the pipe first, so the parent reads it before the exec outcome.
        pid_t self = ::getpid();
        (void)!::write(status[1], &self, sizeof self);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);
        int err = 0;
        // A chdir failure is reported through the pipe like an exec failure, and the program is
        // not run.
        if (!workingDir.empty() && ::chdir(workingDir.c_str()) != 0) err = errno;
        if (err == 0) {
            if (!keepOutput) {
                int devnull = ::open("/dev/null", O_RDWR);
                if (devnull >= 0) {
                    ::dup2(devnull, 0);
                    ::dup2(devnull, 1);
                    ::dup2(devnull, 2);
                    // If /dev/null landed on 0, 1 or 2, it is itself a standard descriptor and
                    // stays open.
                    if (devnull > 2) ::close(devnull);
                }
            }
            // Descriptors the caller left inheritable do not leak into the program.
            ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
            ::execv(file.c_str(), argv.data());
            err = errno;
        }
        (void)!::write(status[1], &err, sizeof err);
        ::_exit(127);
    }

    ::close(status[1]);
    // The parent's own write end was closed just above; otherwise the reads below would never see
    // end of file. waitpid reaps the intermediate, which exits right after the second fork.
    int middleStatus = 0;
    while (::waitpid(middle, &middleStatus, 0) < 0 && errno == EINTR) {
    }

    pid_t started = 0;
    int err = 0;
    ssize_t n;
    // This read blocks until the grandchild writes its pid or every write end is closed.
    while ((n = ::read(status[0], &started, sizeof started)) < 0 && errno == EINTR) {
    }
    bool gotPid = n == static_cast<ssize_t>(sizeof started);
    while ((n = ::read(status[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    // A full errno word means chdir or execv failed; end of file means execv succeeded.
    bool execFailed = n == static_cast<ssize_t>(sizeof err);
    ::close(status[0]);

    if (gotPid && !execFailed) {
        result.ok = true;
        result.pid = started;
    }
    return result;
}

bool OpenWithDesktop(const std::string& target) {
    if (target.empty()) return false;
    // ok only means that xdg-open was started, not that it managed to open target.
    return StartDetached("xdg-open", {target}, std::string()).ok;
}

}  // namespace platform
