/*
 * Keeps the local recording state in one function-local static: the hooks, a recording flag and
 * the start time. It drives the external recorder only through those hooks. StartLocalRecord
 * prepares the folder, stamps the time and launches the recorder. RefreshRecordCaption turns the
 * elapsed time into the button text while the recorder's window exists, and StopLocalRecord sends
 * that window the stop request. SetLocalRecordHooks swaps the hooks and resets the state, so tests
 * begin idle.
 */
#include "LocalRecord.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/FileLocations.h"
#include "common/Log.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "platform/System.h"
#include "platform/gui/X11.h"

namespace {

// The recorder's answer may take a moment (it finishes the file first), but a recorder that
// hangs must not freeze the client.
constexpr std::chrono::milliseconds kStopRequestWait(3000);

struct LocalRecordState {
    // The real hooks are made on the first call of State().
    LocalRecordHooks hooks = DefaultLocalRecordHooks();
    bool recording = false;
    std::int64_t startTime = 0;
};

LocalRecordState& State() {
    static LocalRecordState state;
    return state;
}

}  // namespace

LocalRecordHooks DefaultLocalRecordHooks() {
    LocalRecordHooks hooks;
    hooks.findRecorder = [] { return platform::x11::FindWindow("", kRecorderWindowTitle); };
    hooks.sendStop = [](platform::WindowHandle recorder) {
        // The payload is empty and only the data word carries the request. The wait is capped at
        // kStopRequestWait, and any answer at all counts as success.
        return platform::x11::SendCopyData(recorder, kRecorderStopDataWord, std::string(),
                                           kStopRequestWait)
            .has_value();
    };
    hooks.startProgram = [](const std::string& program) {
        return platform::StartDetached(program, {}, std::string()).ok;
    };
    hooks.now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    return hooks;
}

void SetLocalRecordHooks(LocalRecordHooks hooks) {
    // Empty hooks are filled from a fresh default set. A test may therefore replace only the
    // clock, for instance with one returning 1000, and keep the real recorder lookup.
    LocalRecordHooks defaults = DefaultLocalRecordHooks();
    if (!hooks.findRecorder) hooks.findRecorder = defaults.findRecorder;
    if (!hooks.sendStop) hooks.sendStop = defaults.sendStop;
    if (!hooks.startProgram) hooks.startProgram = defaults.startProgram;
    if (!hooks.now) hooks.now = defaults.now;
    LocalRecordState& state = State();
    state.hooks = std::move(hooks);
    state.recording = false;
    state.startTime = 0;
}

std::string LocalRecordFolder() {
    // ReadRecordPath() already puts "$HOME\" and "$HOME/" under the Documents folder.
    std::string folder = ReadRecordPath();
    // Any occurrence of "NULL" in the setting selects the Pelta record folder with a trailing
    // slash. An empty record path gives empty text.
    if (folder.find("NULL") != std::string::npos) {
        const std::string record = files::PeltaFolderPath(files::PeltaFolder::Record);
        if (record.empty()) return std::string();
        folder = record + "/";
    }
    return folder;
}

bool StartLocalRecord() {
    LogPrint(0, "[%s:%d]\n", "StartLocalRecord", __LINE__);
    LocalRecordState& state = State();

    // Trouble with the folder is only logged; the start goes on.
    const std::string folder = Utf8ToAnsi(LocalRecordFolder());
    if (folder.empty() || !CreateFullFolder(folder)) {
        LogPrint(0, "[%s:%d]): CreateDirectory(%s) failed!\n", "StartLocalRecord", __LINE__,
                 folder.c_str());
    }

    // The time is taken before the recorder is launched, so the clock counts from the click.
    state.startTime = state.hooks.now();
    const std::string program = SettingsProgramFolder() + "/" + kRecorderProgramName;
    if (!state.hooks.startProgram(program)) {
        // The recorder reports its own troubles; the caption shows "录制" while it has no window.
        LogPrint(0, "[%s:%d]): start(%s) failed!\n", "StartLocalRecord", __LINE__, program.c_str());
    }
    // The flag is set even when the launch failed, which is why the function always returns true.
    state.recording = true;
    return true;
}

void StopLocalRecord() {
    LogPrint(0, "[%s:%d] in\n", "StopLocalRecord", __LINE__);
    LocalRecordState& state = State();
    // If no recorder window is found, the flag stays set. The recording button's next click then
    // calls StopLocalRecord again rather than starting a second recorder.
    if (!state.recording) return;
    const platform::WindowHandle recorder = state.hooks.findRecorder();
    if (recorder == 0) return;
    // A recorder that does not answer within the wait still has the flag cleared.
    if (!state.hooks.sendStop(recorder)) {
        LogPrint(0, "[%s:%d]): the recorder did not answer the stop request!\n", "StopLocalRecord",
                 __LINE__);
    }
    state.recording = false;
}

bool IsLocalRecording() {
    return State().recording;
}

std::int64_t LocalRecordStartTime() {
    return State().startTime;
}

std::string RecordingCaption(std::int64_t elapsedSeconds) {
    // A clock set back during a recording shows zero rather than negative figures.
    if (elapsedSeconds < 0) elapsedSeconds = 0;
    // 3725 seconds: hours 1, minutes (3725 - 3600) / 60 = 2, seconds 3725 - 62 * 60 = 5.
    const std::int64_t hours = elapsedSeconds / 3600;
    const std::int64_t minutes = (elapsedSeconds - hours * 3600) / 60;
    const std::int64_t seconds = elapsedSeconds - (elapsedSeconds / 60) * 60;
    // The buffer is far larger than the longest caption, and snprintf truncates rather than
    // overrunning it.
    char text[256];
    std::snprintf(text, sizeof text, "录制中(%d:%02d:%02d)点击结束", static_cast<int>(hours),
                  static_cast<int>(minutes), static_cast<int>(seconds));
    return text;
}

RecordCaption RefreshRecordCaption() {
    LocalRecordState& state = State();
    // The flag first: while idle there is no need to look for the recorder's window.
    if (state.recording && state.hooks.findRecorder() != 0) {
        const std::int64_t now = state.hooks.now();
        // A start time of 0, which happens when the clock hook returned 0 at the start, is taken
        // as unset, and the count begins at this tick.
        if (state.startTime == 0) state.startTime = now;
        return RecordCaption{RecordingCaption(now - state.startTime), true};
    }
    // Idle, or recording without a recorder window: the caption is the idle text, and clockShown
    // false tells the caller to lay the strip out again.
    return RecordCaption{kRecordIdleCaption, false};
}
