// Local screen recording through the recorder program CalyxCapture: making sure the output
// folder exists, starting the recorder, the running clock on the recording button, and the stop
// request to the recorder's window "CalyxRecorder".
//
// How the main window uses it (everything on the main thread):
//   - button 1100: IsLocalRecording() ? StopLocalRecord() : StartLocalRecord(); then lay out
//     the title strip (the recording button is 200 pixels wide while IsLocalRecording());
//   - after every timer tick: `RecordCaption c = RefreshRecordCaption();` set the button's text
//     to c.text and repaint it; when !c.clockShown also lay out the title strip;
//   - the leave-room confirmation and WM_DESTROY call StopLocalRecord(); WM_DESTROY then ends
//     every "CalyxCapture" process (KillOtherInstances).
// The recorder finder, the stop sender, the program starter and the clock are replaceable
// (SetLocalRecordHooks) so that tests need neither a recorder nor a display.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Messages.h"

inline constexpr char kRecorderProgramName[] = "CalyxCapture";
inline constexpr char kRecorderWindowTitle[] = "CalyxRecorder";
inline constexpr char kRecordIdleCaption[] = "录制";
// Data word of the copy-data request that tells the recorder to stop.
inline constexpr std::uintptr_t kRecorderStopDataWord = 1000;

struct LocalRecordHooks {
    // The recorder's top-level window, 0 when none is open.
    std::function<platform::WindowHandle()> findRecorder;
    // Sends the stop request synchronously (bounded wait); true when the recorder answered.
    std::function<bool(platform::WindowHandle recorder)> sendStop;
    // Starts the program detached; true when it could be started.
    std::function<bool(const std::string& program)> startProgram;
    // Seconds since the epoch.
    std::function<std::int64_t()> now;
};

// The real ones: X11 window search by title, the X11 copy-data request with data word 1000 and
// a wait of a few seconds at most, a detached program start, time().
LocalRecordHooks DefaultLocalRecordHooks();
// Replaces the hooks; a hook left empty keeps the real one. Also clears the recording state.
void SetLocalRecordHooks(LocalRecordHooks hooks);

// The folder recordings go to, from "Path" of [Output] in recorder.ini: "$HOME\..." and
// "$HOME/..." lie under the Documents folder; a value that contains "NULL" anywhere (also the
// default when the key is missing) means Documents + "/Pelta/record/". Empty text when the
// Documents folder cannot be found and is needed.
std::string LocalRecordFolder();

// Creates the output folder, notes the start time, starts program folder + "/CalyxCapture" and
// sets the recording flag. Always true.
bool StartLocalRecord();
// When recording and the recorder's window exists: sends it the stop request and clears the
// flag. Without a recorder window nothing is sent and the flag stays set.
void StopLocalRecord();

bool IsLocalRecording();
// Seconds since the epoch when the recording started (0 when never started).
std::int64_t LocalRecordStartTime();

// "录制中(%d:%02d:%02d)点击结束" for the elapsed seconds (3725 gives "录制中(1:02:05)点击结束").
std::string RecordingCaption(std::int64_t elapsedSeconds);

struct RecordCaption {
    std::string text;         // the running clock, or "录制"
    bool clockShown = false;  // false: the caller lays the title strip out again
};
// The recording button's caption for this tick: the clock while recording and the recorder's
// window exists, else "录制" (the flag is not changed here).
RecordCaption RefreshRecordCaption();
