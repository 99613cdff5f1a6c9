// The recorder's binding to the screen-capture library and the stream-out plug-in: starting
// and stopping a recording, and turning the library's media callbacks into plug-in writes.
//
// The window side owns one CaptureBinding for the life of the program:
//   InitCaptureLibrary();
//   StreamOutPlugin plugin; plugin.Load(programDir);
//   CaptureBinding binding(LinkedCaptureLibrary(), hooks);
//   binding.SetPlugin(&plugin); binding.SetOutputFolder(...); ...
//   binding.StartRecording(); ... binding.StopRecording();
//   TerminateCaptureLibrary();
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "ScreenRecorderLib.h"
#include "stream_out_plugin.h"

namespace calyx {

// Handed to the capture library once at start, unchanged.
inline constexpr char kCaptureLogConfig[] =
    "<LogConfig> <EnableMaks       val=\"0xFFFFFFFF\" /><PrintLevel       val=\"0\" />"
    "<NetLevel         val=\"0\" /><FileLevel        val=\"0xFFFFFFFF\" />"
    "<CallbackLevel    val=\"0\" /><NetPort          val=\"0\" /><NetAddr          val=\"\" />"
    "<FilePath         val=\"d:\\Log\" /></LogConfig>";

inline constexpr char kCaptureErrorCaption[] = "Calyx Error";

// Frame flags handed to the plug-in.
inline constexpr uint32_t kVideoFrameFlags = 0x1000000;
inline constexpr uint32_t kKeyMarkFrameFlags = 0x1000010;
inline constexpr uint32_t kAudioFrameFlags = 0x2000000;

inline constexpr size_t kVideoHeaderCapacity = 1024;
inline constexpr size_t kAudioHeaderCapacity = 256;
inline constexpr uint64_t kKeyMarkIntervalMs = 2000;
inline constexpr uint64_t kAudioSampleRate = 48000;
inline constexpr uint32_t kAudioFrameSamples = 1024;
inline constexpr int kSmallestVideoSide = 320;
inline constexpr int kLargestVideoSide = 4096;
inline constexpr int kVideoOnlyWidth = 480;
inline constexpr int kVideoOnlyHeight = 360;

// The per-recording calls into the capture library. LinkedCaptureLibrary() gives the real
// library; tests put their own functions in.
struct CaptureLibrary {
    int (*handleCreate)();
    int (*handleSetOptions)(int handle, const char* name, const char* text, void* pointer);
    int (*handleGetOptions)(int handle, const char* name, char* buffer, int size);
    int (*handleStart)(int handle);
    int (*handleStop)(int handle);
    int (*handleDestroy)(int handle);
};
CaptureLibrary LinkedCaptureLibrary();

// Once at program start: initialises the capture library and hands it the log configuration.
int InitCaptureLibrary();
// Once at program end.
void TerminateCaptureLibrary();

struct CaptureHooks {
    // The capture failure box: text and caption ("Calyx Error"), one OK button.
    std::function<void(const std::string& text, const std::string& caption)> showMessage;
    // Called after a recording has stopped (the window closes itself in hook mode).
    std::function<void()> recordingStopped;
    // Milliseconds of a monotonic system timer; steady clock when unset.
    std::function<uint64_t()> nowMs;
    // Wall-clock time for file names; time() when unset.
    std::function<std::time_t()> wallClock;
};

class CaptureBinding {
    friend void StopRecordingAtExit();

public:
    // The library's media callback has no context: one binding serves the process at a time,
    // the last one constructed. A recording still running when the process exits (exit() or
    // a return from main) is stopped then, so that its file is finished.
    CaptureBinding(CaptureLibrary library, CaptureHooks hooks);
    ~CaptureBinding();
    CaptureBinding(const CaptureBinding&) = delete;
    CaptureBinding& operator=(const CaptureBinding&) = delete;

    // The plug-in that writes the file; null or one without entry points writes nothing.
    void SetPlugin(const StreamOutPlugin* plugin) { plugin_ = plugin; }
    // 480 x 360 video with the embedded-video encoder parameters.
    void SetVideoOnly(bool videoOnly) { videoOnly_ = videoOnly; }
    // The "-filename=" name; empty uses "rec_<date>_<time>.mp4" in the output folder.
    void SetOutputFileName(std::string name) { fileName_ = std::move(name); }
    void SetOutputFolder(std::string folder) { folder_ = std::move(folder); }

    // Returns 0 (also when a recording runs already), or -1 after showing the failure box.
    int StartRecording();
    // Returns 0, or -1 when no recording runs. The file is complete when it returns.
    int StopRecording();
    bool IsRecording() const { return recording_; }

    // The media callback's work, for the binding that is active.
    int HandleMedia(const SRecorder_MediaInfo* info, const uint8_t* data, int length);
    static int MediaCallback(const SRecorder_MediaInfo* info, const uint8_t* data, int length);

    // The file the current or last recording writes ("" when none was opened).
    const std::string& CurrentFile() const { return currentFile_; }
    int VideoWidth() const { return videoWidth_; }
    int VideoHeight() const { return videoHeight_; }

private:
    int Fail(const std::string& text);
    void BeginStream();
    uint64_t Now() const;

    CaptureLibrary library_;
    CaptureHooks hooks_;
    const StreamOutPlugin* plugin_ = nullptr;
    bool videoOnly_ = false;
    std::string fileName_;
    std::string folder_;

    // Recording state.
    int captureHandle_ = -1;
    bool recording_ = false;
    int videoWidth_ = 0;
    int videoHeight_ = 0;
    int streamHandle_ = 0;
    uint8_t videoHeader_[kVideoHeaderCapacity] = {};
    size_t videoHeaderLength_ = 0;
    uint8_t audioHeader_[kAudioHeaderCapacity] = {};
    size_t audioHeaderLength_ = 0;
    uint64_t audioSamples_ = 0;
    uint64_t startMs_ = 0;
    uint64_t keyMarkMs_ = 0;
    std::string currentFile_;
};

}  // namespace calyx
