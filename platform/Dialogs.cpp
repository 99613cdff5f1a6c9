/*
 * Routes every message box and folder request either to an installed backend or to an answer taken
 * from the environment. The backend lives in a mutex-guarded global. Each call copies the callback
 * it needs under the lock and runs it after the lock is released, so a modal dialog never holds
 * the mutex and a callback may install a new backend. Unattended mode is an atomic override that
 * falls back to the environment while it is unset.
 */
#include "Dialogs.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

std::mutex g_mutex;
DialogBackend g_backend;
// SetUnattended stores 0 or 1, and from then on the environment variable is no longer consulted in
// this process.
std::atomic<int> g_unattendedOverride{-1};  // -1: follow the environment

bool EnvUnattended() {
    const char* v = std::getenv("PELTA_UNATTENDED");
    // Unset, empty or "0" all mean attended; any other text, including "false", means unattended.
    return v && *v && std::string(v) != "0";
}

void Record(const std::string& text, const std::string& caption) {
    std::fprintf(stderr, "MessageBox[%s]: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    if (const char* path = std::getenv("PELTA_MESSAGEBOX_LOG"); path && *path) {
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\t%s\n", caption.c_str(), text.c_str());
            std::fclose(f);
        }
    }
}

int UnattendedAnswer(unsigned type) {
    std::string answer = "ok";
    if (const char* v = std::getenv("PELTA_MESSAGEBOX_ANSWER"); v && *v) answer = v;
    // The low four bits pick the button set: MB_YESNO | MB_ICONQUESTION is 0x24, which gives 0x4
    // and a Yes/No answer. Any other set, including MB_OK, answers IDOK.
    const unsigned buttons = type & 0xF;
    if (buttons == MB_YESNO) {
        return (answer == "no" || answer == "cancel") ? IDNO : IDYES;
    }
    if (buttons == MB_OKCANCEL) {
        return (answer == "cancel" || answer == "no") ? IDCANCEL : IDOK;
    }
    return IDOK;
}

}  // namespace

void SetDialogBackend(DialogBackend backend) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_backend = std::move(backend);
}

void SetUnattended(bool on) {
    g_unattendedOverride.store(on ? 1 : 0);
}

bool IsUnattended() {
    int o = g_unattendedOverride.load();
    return o < 0 ? EnvUnattended() : o == 1;
}

int MessageBox(WindowHandle owner, const std::string& text, const std::string& caption,
               unsigned type) {
    // The box is logged before any backend is chosen, so interactive boxes are recorded too.
    Record(text, caption);
    std::function<int(WindowHandle, const std::string&, const std::string&, unsigned)> box;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        box = g_backend.messageBox;
    }
    // With no backend installed, the box is answered as in unattended mode even when unattended
    // mode is off.
    if (IsUnattended() || !box) return UnattendedAnswer(type);
    return box(owner, text, caption, type);
}

std::string BrowseForFolder(const std::string& hint) {
    std::function<std::string(const std::string&)> browse;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        browse = g_backend.browseForFolder;
    }
    if (IsUnattended() || !browse) {
        const char* v = std::getenv("PELTA_FOLDER_ANSWER");
        std::string answer = v ? v : "";
        std::fprintf(stderr, "BrowseForFolder[%s]: %s\n", hint.c_str(),
                     answer.empty() ? "(cancelled)" : answer.c_str());
        return answer;
    }
    return browse(hint);
}

}  // namespace platform
