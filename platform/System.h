// Files, folders and processes: the Linux calls that stand where the Windows shell, toolhelp
// and process functions stood. No Qt here; every function is safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace platform {

// The user's Documents folder: $XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR entry of
// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config/user-dirs.dirs), else $HOME/Documents.
// Empty text when it cannot be found (no $HOME for the lookups that need it). The folder may not
// exist; nothing is created.
std::string DocumentsFolder();

// The same folder, created (with its parents) when missing. Empty text when it cannot be found
// or cannot be created.
std::string EnsureDocumentsFolder();

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config. Empty text without either. Nothing is created.
std::string ConfigHomeFolder();

// Full path of the running program (/proc/self/exe); empty when it cannot be read.
std::string ProgramPath();

// The process id and the kernel thread id of the caller.
pid_t CurrentProcessId();
pid_t CurrentThreadId();

struct ProcessEntry {
    pid_t pid = 0;
    std::string name;  // base name of the executable file, without " (deleted)"
};

// Every process of the current user (same real uid) whose executable can be read from /proc,
// in /proc order. Kernel threads and zombies have no executable and are left out.
std::vector<ProcessEntry> ListUserProcesses();

// True while the process exists and is not a zombie.
bool ProcessAlive(pid_t pid);

// Ends the given processes: SIGTERM to all, then SIGKILL to those still alive after `grace`.
// The caller's own process id is never signalled (it is skipped). Returns how many of the
// given processes are gone at the end (the caller's own id never counts).
int TerminateProcesses(const std::vector<pid_t>& pids,
                       std::chrono::milliseconds grace = std::chrono::milliseconds(1500));

struct StartResult {
    bool ok = false;
    pid_t pid = 0;  // the started program's process id when ok
};

// Starts `program` (a path, or a name looked up in $PATH) with `args` as a detached process:
// its own session, standard input/output/error on /dev/null unless `keepOutput`, working
// directory `workingDir` (unchanged when empty). No zombie is left behind: the started program
// is not the caller's child. ok is false when the program could not be executed or the working
// directory could not be entered. Only what the system itself can run is started (a program or
// a script with "#!"): a file it cannot run is never handed to a shell instead.
StartResult StartDetached(const std::string& program, const std::vector<std::string>& args,
                          const std::string& workingDir, bool keepOutput = false);

// Opens a document, folder or address with the desktop's handler (xdg-open), detached.
// True when xdg-open could be started.
bool OpenWithDesktop(const std::string& target);

}  // namespace platform
