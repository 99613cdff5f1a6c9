/*
 * Implements the shared test helpers. TempDir makes a unique folder with mkdtemp and removes its
 * whole tree when it goes away. ScopedEnv and ScopedCwd record the previous state when constructed
 * and restore it when destroyed, so nested instances must end in reverse order. The file helpers
 * report failure only through empty or false results, and Spawn and WaitChild start a child with
 * posix_spawn and poll it until a deadline.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Passed to posix_spawn so that children inherit the current environment, including any ScopedEnv
// changes.
extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp fills in the six X in place, so the pattern must be a writable buffer. The folder is
    // created readable by its owner only.
    std::string pattern = "/tmp/pelta-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code form keeps the destructor from throwing. A failed removal just leaves the
    // folder behind.
    fs::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(const std::string& name, std::optional<std::string> value) : m_name(name) {
    // The old value is saved before the change. The optional tells an unset variable apart from an
    // empty one, so the destructor can restore either exactly.
    if (const char* old = std::getenv(name.c_str())) m_old = old;
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (m_old)
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

// m_old is read before the change. If current_path(path) throws, construction fails and there is
// nothing to restore.
ScopedCwd::ScopedCwd(const std::string& path) : m_old(fs::current_path().string()) {
    fs::current_path(path);
}

ScopedCwd::~ScopedCwd() {
    std::error_code ignored;
    // Errors are ignored so the destructor cannot throw. If the old folder is gone, the working
    // directory stays where it is.
    fs::current_path(m_old, ignored);
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    // The file is truncated or created. The parent folder must already exist, and a failure is
    // silent.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool IsDir(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::vector<std::string> ListFilesRecursive(const std::string& root) {
    std::vector<std::string> files;
    std::error_code ec;
    // Iteration stops at the first error. Results are made relative to root and sorted, so the
    // order does not depend on the directory listing.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_regular_file()) files.push_back(fs::relative(it->path(), root).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Example: "a\nb" gives ["a","b"], "a\n" gives ["a"], "\n" gives [""], and "" gives no lines.
    // A trailing newline adds no empty last line.
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& stdoutFile) {
    // argv[0] is the program path itself, followed by the given arguments.
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers stay valid because argvText outlives the posix_spawn call.
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdout is redirected, to a file created or truncated with mode 0644. The other streams
    // are inherited.
    if (!stdoutFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number instead of setting errno. Any failure becomes -1.
    return rc == 0 ? pid : -1;
}

std::optional<int> WaitChild(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // WNOHANG makes this a poll: 0 means the child is still running, and a negative value is a
        // wait error.
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0) return std::nullopt;
        // Once past the deadline the child is killed and then reaped, so no zombie is left. The
        // result is nullopt, the same as for a wait error.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        // Polls every 10 ms, so the wait can overrun the limit by about that much.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void CopyFile(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // Replaces the permissions with 0750, so the copied binary can be run by its owner whatever
    // the source mode was.
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
}

}  // namespace testsupport
