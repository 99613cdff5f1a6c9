// Helpers of the Agora media tests: a message router that records what is posted, a private
// working folder (program configuration, res/ with the face cascade, Documents), windows and an
// engine that record what is done to them.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AgoraWindows.h"
#include "agora_rtc_sdk.h"
#include "platform/Messages.h"

namespace agoratest {

namespace fs = std::filesystem;

// Polls `done` every 5 ms until it holds or timeoutMs passes, then checks once more, so a
// condition met right at the deadline still counts.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Records every posted message, with its payload, per target.
class RecordingRouter : public platform::MessageRouter {
public:
    // One posted message, together with the window it was sent to.
    struct Posted {
        platform::WindowHandle target = 0;
        platform::Message message;
    };

    // Installs itself as the global message router while it lives, and the destructor sets the
    // router back to null.
    RecordingRouter() { platform::SetMessageRouter(this); }
    ~RecordingRouter() override { platform::SetMessageRouter(nullptr); }

    bool Post(platform::WindowHandle target, platform::Message message) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Posted.push_back(Posted{target, std::move(message)});
        return true;
    }
    // Send answers 0 without recording anything. Timers report success but nothing here ever fires
    // them.
    std::intptr_t Send(platform::WindowHandle, platform::Message) override { return 0; }
    bool SetTimer(platform::WindowHandle, std::uint32_t, unsigned) override { return true; }
    bool KillTimer(platform::WindowHandle, std::uint32_t) override { return true; }

    size_t Count(std::uint32_t id) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        size_t n = 0;
        // Each comparison adds 0 or 1.
        for (const Posted& p : m_Posted) n += p.message.id == id;
        return n;
    }
    // Waits until at least `n` messages `id` arrived.
    bool WaitCount(std::uint32_t id, size_t n, int timeoutMs = 3000) {
        return WaitFor([&] { return Count(id) >= n; }, timeoutMs);
    }
    // Runs `visit` on every message `id` in order (under the lock).
    void ForEach(std::uint32_t id, const std::function<void(const Posted&)>& visit) {
        // The lock stays held while visit runs, so visit must not call another locking member such
        // as Count, or it deadlocks on the non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const Posted& p : m_Posted) {
            if (p.message.id == id) visit(p);
        }
    }
    // Runs `visit` on every message in order (under the lock).
    void ForEachAll(const std::function<void(const Posted&)>& visit) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const Posted& p : m_Posted) visit(p);
    }
    // The wParam of every message `id`, in posting order.
    std::vector<std::intptr_t> WParams(std::uint32_t id) {
        std::vector<std::intptr_t> out;
        ForEach(id, [&](const Posted& p) { out.push_back(p.message.wParam); });
        return out;
    }
    // The payload of the first message `id` as T (copied), and whether there was one.
    template <class T>
    bool FirstRecord(std::uint32_t id, T& out) {
        bool found = false;
        ForEach(id, [&](const Posted& p) {
            if (found) return;
            // Only payloads that As can view as RecordPayload<T> count; once one is found, later
            // matches are skipped.
            if (auto* r = p.message.As<platform::RecordPayload<T>>()) {
                out = r->value;
                found = true;
            }
        });
        return found;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Posted.clear();
    }

private:
    std::mutex m_Mutex;
    std::vector<Posted> m_Posted;
};

// A private working folder for one test: the working directory (./conf/config.ini, ./res/)
// and the Documents folder point into it while the object lives.
class TestFolder {
public:
    TestFolder() {
        // mkdtemp fills in the XXXXXX to create a unique folder that only this test uses.
        char pattern[] = "/tmp/pelta-agora-test-XXXXXX";
        m_Root = mkdtemp(pattern);
        m_OldCwd = fs::current_path();
        fs::create_directories(m_Root + "/res/audio");
        fs::create_directories(m_Root + "/res/haarcascades");
        fs::create_directories(m_Root + "/Documents");
        const fs::path cascade =
            fs::path(PELTA_STAGE_DIR) / "res/haarcascades" / "haarcascade_frontalface_alt.xml";
        std::error_code ec;
        // The copy error goes into ec, so a missing cascade file leaves res/haarcascades empty
        // instead of throwing.
        fs::copy_file(cascade, m_Root + "/res/haarcascades/haarcascade_frontalface_alt.xml", ec);
        // This changes the working directory of the whole process, so tests that use it cannot run
        // side by side in one process.
        fs::current_path(m_Root);
        // Saves whether XDG_DOCUMENTS_DIR was set, and its value, so the destructor can restore or
        // remove it.
        const char* old = std::getenv("XDG_DOCUMENTS_DIR");
        m_HadDocuments = old != nullptr;
        if (old) m_OldDocuments = old;
        setenv("XDG_DOCUMENTS_DIR", (m_Root + "/Documents").c_str(), 1);
    }
    // Undoes the constructor: first the working directory, so the folder is no longer current when
    // it is removed, then the variable, then the folder. ec keeps any failure from throwing out of
    // the destructor.
    ~TestFolder() {
        std::error_code ec;
        fs::current_path(m_OldCwd, ec);
        if (m_HadDocuments) {
            setenv("XDG_DOCUMENTS_DIR", m_OldDocuments.c_str(), 1);
        } else {
            unsetenv("XDG_DOCUMENTS_DIR");
        }
        fs::remove_all(m_Root, ec);
    }
    const std::string& Root() const { return m_Root; }
    std::string Path(const std::string& relative) const { return m_Root + "/" + relative; }
    void WriteFile(const std::string& relative, const std::string& text) const {
        const fs::path path = fs::path(m_Root) / relative;
        // Creates missing parent folders, so any relative path can be written; the new text
        // replaces earlier content.
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // Writes the per-user configuration (Documents/Pelta/conf/config.ini).
    void WriteUserConfig(const std::string& text) const {
        WriteFile("Documents/Pelta/conf/config.ini", text);
    }

private:
    std::string m_Root;
    fs::path m_OldCwd;
    bool m_HadDocuments = false;
    std::string m_OldDocuments;
};

// Windows as plain records: visibility, screen top, parent; every action is logged.
class FakeWindows : public IAgoraWindows {
public:
    struct State {
        bool visible = false;
        int top = 0;
        Handle parent = 0;
        std::string text;
        int updates = 0;
        int invalidates = 0;
    };

    std::map<Handle, State> windows;
    std::vector<std::string> actions;
    std::vector<std::string> boxes;  // caption + "|" + text
    Handle nextHandle = 0x9000;
    bool failFallback = false;
    bool failTip = false;

    // Sets only visibility and top; parent, text and counters start over.
    void AddWindow(Handle h, int top, bool visible = false) { windows[h] = State{visible, top}; }

    bool Exists(Handle w) override { return windows.count(w) > 0; }
    // Exists comes first because windows[w] would otherwise insert an unknown handle.
    bool IsVisible(Handle w) override { return Exists(w) && windows[w].visible; }
    void Show(Handle w) override {
        Act("show", w, [](State& s) { s.visible = true; });
    }
    void Hide(Handle w) override {
        Act("hide", w, [](State& s) { s.visible = false; });
    }
    void Update(Handle w) override {
        Act("update", w, [](State& s) { ++s.updates; });
    }
    void Invalidate(Handle w) override {
        Act("invalidate", w, [](State& s) { ++s.invalidates; });
    }
    int ScreenTop(Handle w) override { return Exists(w) ? windows[w].top : 0; }
    // Hands out the next number from nextHandle and remembers it as fallback. With failFallback
    // set it returns 0 and logs nothing.
    Handle CreateFallbackWindow() override {
        if (failFallback) return 0;
        const Handle h = nextHandle++;
        windows[h] = State{};
        fallback = h;
        actions.push_back("create-fallback");
        return h;
    }
    void SetParent(Handle w, Handle parent) override {
        Act("parent", w, [parent](State& s) { s.parent = parent; });
    }
    void Destroy(Handle w) override {
        // An unknown handle is ignored without a log entry, unlike the calls that go through Act.
        if (!Exists(w)) return;
        windows.erase(w);
        actions.push_back("destroy " + std::to_string(w));
    }
    // The tip starts hidden, with its target as parent; with failTip set it returns 0.
    Handle CreateFaceTip(Handle target) override {
        if (failTip) return 0;
        const Handle h = nextHandle++;
        windows[h] = State{false, 0, target};
        tip = h;
        actions.push_back("create-tip " + std::to_string(target));
        return h;
    }
    void PlaceFaceTip(Handle t, Handle target) override {
        // Placing the tip gives it the target as parent and hides it again.
        Act("place-tip", t, [target](State& s) {
            s.parent = target;
            s.visible = false;
        });
    }
    void ShowFaceTip(Handle t, const std::string& text) override {
        Act("show-tip", t, [text](State& s) {
            s.text = text;
            s.visible = true;
        });
    }
    void DestroyFaceTip(Handle t) override { Destroy(t); }
    // Records caption|text and answers 1 for every box.
    int MessageBox(const std::string& text, const std::string& caption, unsigned) override {
        boxes.push_back(caption + "|" + text);
        return 1;
    }

    // Actions done to windows other than the fallback window and the tip.
    size_t VideoWindowActions() const {
        size_t n = 0;
        for (const std::string& a : actions) {
            // Entries starting with create name a target or nothing, not the window acted on, so
            // they are skipped. The rest end in a handle after the first space.
            if (a.rfind("create", 0) == 0) continue;
            const auto space = a.find(' ');
            // Example: with tip 9, "show 5" counts and "show-tip 9" does not.
            const Handle h = std::stoull(a.substr(space + 1));
            if (h != fallback && h != tip) ++n;
        }
        return n;
    }

    Handle fallback = 0;
    Handle tip = 0;

private:
    template <class F>
    void Act(const char* what, Handle w, F change) {
        actions.push_back(std::string(what) + " " + std::to_string(w));
        if (Exists(w)) change(windows[w]);
    }
};

}  // namespace agoratest
