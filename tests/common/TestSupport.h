// Small fixtures shared by the common runtime tests: temporary folders, environment and working
// directory changes that undo themselves, file helpers and child processes with bounded waits.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under /tmp, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Sets (or, with nullopt, removes) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Changes the working directory for the scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& path);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::string m_old;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool Exists(const std::string& path);
bool IsDir(const std::string& path);
// Every regular file below `root`, sorted, as paths relative to it.
std::vector<std::string> ListFilesRecursive(const std::string& root);
std::vector<std::string> SplitLines(const std::string& text);  // by "\n", keeps no terminators

// Starts `program` with `args` as a child (stdout to `stdoutFile` when given).
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& stdoutFile = std::string());
// Waits for a child at most `limit`; nullopt when it did not end (it is then killed and
// reaped).
std::optional<int> WaitChild(pid_t pid, std::chrono::milliseconds limit);
// Copies a file (keeping it executable).
void CopyFile(const std::string& from, const std::string& to);

}  // namespace testsupport
