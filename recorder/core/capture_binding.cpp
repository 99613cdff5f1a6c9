/*
 * Runs one recording at a time through the capture library's function table and writes what the
 * library's callback delivers into the stream-out plug-in. StartRecording configures and starts a
 * capture handle. The library then calls MediaCallback, which reaches the active binding through a
 * process-wide pointer, stores the codec headers, opens the output stream at stream begin and
 * writes timed video and audio frames. StopRecording stops the library before it closes the stream
 * and calls the stop hook; an exit handler stops a recording still running at process end.
 */
#include "capture_binding.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "recording_file.h"

namespace calyx {
namespace {

constexpr char kAudioCapParam[] =
    "<AudioCap> <channel val=\"1\" /> <samplerate  val=\"%d\" /> </AudioCap>";
constexpr char kAudioCapDevices[] = "<AudioDev> <mic val=\"1\"/><speaker  val=\"1\"/></AudioDev>";
constexpr char kVideoOnlyX264Param[] =
    "<X264> <i_keyint_max val=\"30\" /> <i_bframe  val=\"0\" /> <b_repeat_headers  val=\"1\" /> "
    "<rc_i_rc_method  val=\"0\" /> <rc_i_qp_constant  val=\"23\" /> <rc_i_qp_min  val=\"10\" /> "
    "<rc_i_qp_max  val=\"30\" /> <rc_i_bitrate  val=\"500\" /> </X264>";
constexpr char kStreamOptions[] =
    "video_width=%d;video_height=%d;video_fps=15;video_bitrate=0;audio_bitrate=0;"
    "audio_samplerate=48000;audio_channels=1;";

// Set by the latest constructor and cleared only by the destructor of the binding it still names;
// the static callback and the exit handler find the binding through it.
std::atomic<CaptureBinding*> g_activeBinding{nullptr};
// Makes sure the atexit handler is registered only once, however many bindings are made.
std::once_flag g_exitHandler;

}  // namespace

// The program may end while recording, for instance when its parent window went away.
void StopRecordingAtExit() {
    CaptureBinding* binding = g_activeBinding.load();
    if (!binding || !binding->recording_) return;
    // Cleared first so that the stop at exit does not call into the window side.
    binding->hooks_.recordingStopped = nullptr;
    binding->StopRecording();
}

CaptureLibrary LinkedCaptureLibrary() {
    return CaptureLibrary{&SRecorder_Handle_Create,     &SRecorder_Handle_SetOptions,
                          &SRecorder_Handle_GetOptions, &SRecorder_Handle_Start,
                          &SRecorder_Handle_Stop,       &SRecorder_Handle_Destory};
}

int InitCaptureLibrary() {
    // The log options are set whatever Init returned, and Init's code is passed on.
    int rc = SRecorder_Init();
    SRecorder_SetOptions(SRAPP_Set_StartLog, kCaptureLogConfig, 0);
    return rc;
}

void TerminateCaptureLibrary() {
    SRecorder_Terminate();
}

CaptureBinding::CaptureBinding(CaptureLibrary library, CaptureHooks hooks)
    : library_(library), hooks_(std::move(hooks)) {
    g_activeBinding.store(this);
    std::call_once(g_exitHandler, [] { std::atexit(StopRecordingAtExit); });
}

CaptureBinding::~CaptureBinding() {
    // A recording still running is stopped so that its file is finished; the program is
    // going away, so the stop hook is not called.
    hooks_.recordingStopped = nullptr;
    if (recording_) StopRecording();
    CaptureBinding* self = this;
    // Clears the pointer only if it still names this binding, so a newer binding stays active.
    g_activeBinding.compare_exchange_strong(self, nullptr);
}

uint64_t CaptureBinding::Now() const {
    // The hook lets tests set the clock that drives the timestamps and key marks.
    if (hooks_.nowMs) return hooks_.nowMs();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

int CaptureBinding::Fail(const std::string& text) {
    // Destroys a handle that was only partly configured; after a failed create the handle is
    // already -1 and is left alone.
    if (captureHandle_ >= 0) library_.handleDestroy(captureHandle_);
    captureHandle_ = -1;
    if (hooks_.showMessage) hooks_.showMessage(text, kCaptureErrorCaption);
    return -1;
}

int CaptureBinding::StartRecording() {
    // A second start would leave the running capture and its open file behind.
    if (recording_) return 0;
    videoHeaderLength_ = 0;
    audioHeaderLength_ = 0;
    streamHandle_ = 0;
    audioSamples_ = 0;
    startMs_ = 0;
    recording_ = false;

    captureHandle_ = library_.handleCreate();
    if (captureHandle_ < 0) {
        captureHandle_ = -1;
        return Fail("Failed to create handle");
    }
    int h = captureHandle_;
    library_.handleSetOptions(h, SR_Set_MediaCallback, nullptr,
                              reinterpret_cast<void*>(&CaptureBinding::MediaCallback));
    library_.handleSetOptions(h, SR_Set_Video_Fps, "8", nullptr);
    library_.handleSetOptions(h, SR_Set_Audio_EncType, "AAC", nullptr);
    char audioCap[256];
    // The sample rate goes into the capture parameter string as an integer, here 48000.
    std::snprintf(audioCap, sizeof audioCap, kAudioCapParam, static_cast<int>(kAudioSampleRate));
    library_.handleSetOptions(h, SR_Set_Audio_Cap_Param, audioCap, nullptr);
    library_.handleSetOptions(h, SR_Set_Audio_Cap_Dev, kAudioCapDevices, nullptr);
    // Video-only mode fixes the size at 480 x 360 on every start and adds its encoder parameters.
    if (videoOnly_) {
        videoWidth_ = kVideoOnlyWidth;
        videoHeight_ = kVideoOnlyHeight;
        library_.handleSetOptions(h, SR_Set_Video_X264_Param, kVideoOnlyX264Param, nullptr);
        library_.handleSetOptions(h, SR_Set_Pelta_Video, nullptr, nullptr);
    }
    // The library is asked for its resolution only when no size is known yet; a size found by an
    // earlier recording is kept. The answer is read as "WIDTHxHEIGHT", so "1920x1080" gives 1920
    // and 1080, and the forced final zero keeps the scan inside the buffer.
    if (videoWidth_ == 0 || videoHeight_ == 0) {
        char answer[1024] = {};
        library_.handleGetOptions(h, SR_Get_Resolution, answer, sizeof answer);
        answer[sizeof answer - 1] = '\0';
        std::sscanf(answer, "%dx%d", &videoWidth_, &videoHeight_);
    }
    // Each side must lie in 320..4096. 1920 x 1080 passes, while an unparsed answer that leaves 0
    // x 0 fails and shows the box.
    if (videoWidth_ < kSmallestVideoSide || videoWidth_ > kLargestVideoSide ||
        videoHeight_ < kSmallestVideoSide || videoHeight_ > kLargestVideoSide) {
        char text[128];
        std::snprintf(text, sizeof text, "Invalid Video Resulotion: %d x %d", videoWidth_,
                      videoHeight_);
        return Fail(text);
    }
    if (library_.handleStart(h) < 0) return Fail("Failed to Start Record");
    // Set only after the library has started, so after any failure recording_ stays false and
    // StopRecording returns -1.
    recording_ = true;
    return 0;
}

int CaptureBinding::StopRecording() {
    if (!recording_) return -1;
    // The library delivers nothing after its stop returns, so the stream can be closed
    // with every frame in it.
    library_.handleStop(captureHandle_);
    library_.handleDestroy(captureHandle_);
    captureHandle_ = -1;
    videoHeaderLength_ = 0;
    audioHeaderLength_ = 0;
    audioSamples_ = 0;
    startMs_ = 0;
    recording_ = false;
    // With no plug-in, no close entry or no open stream, nothing is closed here; StartRecording
    // resets the stream handle anyway.
    const StreamOutEntries* entries = plugin_ ? &plugin_->Entries() : nullptr;
    if (entries && entries->close && streamHandle_ > 0) {
        entries->close(streamHandle_);
        streamHandle_ = 0;
    }
    // The hook runs last, after the file is complete; the destructor and the exit handler clear it
    // beforehand.
    if (hooks_.recordingStopped) hooks_.recordingStopped();
    return 0;
}

int CaptureBinding::MediaCallback(const SRecorder_MediaInfo* info, const uint8_t* data,
                                  int length) {
    CaptureBinding* binding = g_activeBinding.load();
    // With no active binding the media is dropped; the result is always 0.
    if (binding) binding->HandleMedia(info, data, length);
    return 0;
}

int CaptureBinding::HandleMedia(const SRecorder_MediaInfo* info, const uint8_t* data, int length) {
    if (!info) return 0;
    const StreamOutEntries* entries = plugin_ ? &plugin_->Entries() : nullptr;
    switch (info->media_type) {
        case SR_MEDIA_STREAM_BEGIN:
            BeginStream();
            break;
        case SR_MEDIA_VIDEO_HEADER:
            if (data && length > 0) {
                // A longer header than the buffer keeps its first part only.
                videoHeaderLength_ = std::min(static_cast<size_t>(length), kVideoHeaderCapacity);
                std::memcpy(videoHeader_, data, videoHeaderLength_);
            }
            break;
        case SR_MEDIA_AUDIO_HEADER:
            if (data && length > 0) {
                audioHeaderLength_ = std::min(static_cast<size_t>(length), kAudioHeaderCapacity);
                std::memcpy(audioHeader_, data, audioHeaderLength_);
            }
            break;
        case SR_MEDIA_VIDEO_FRAME:
            if (entries && entries->writeFrame && streamHandle_ > 0) {
                uint64_t now = Now();
                uint32_t flags = kVideoFrameFlags;
                // A video frame gets the key-mark flags when more than 2000 ms have passed since
                // the last mark. With the stream starting at 0, a frame at 2001 is marked and a
                // frame at 4000 is not.
                if (now - keyMarkMs_ > kKeyMarkIntervalMs) {
                    flags = kKeyMarkFrameFlags;
                    keyMarkMs_ = now;
                }
                // Video timestamps are milliseconds since the stream began.
                entries->writeFrame(streamHandle_, data, length, flags,
                                    static_cast<int64_t>(now - startMs_));
            }
            break;
        case SR_MEDIA_AUDIO_FRAME:
            if (entries && entries->writeFrame && streamHandle_ > 0) {
                // Audio timestamps come from the sample count: after three frames of 1024 samples,
                // 3072 * 1000 / 48000 = 64 ms.
                auto stamp = static_cast<int64_t>(audioSamples_ * 1000 / kAudioSampleRate);
                entries->writeFrame(streamHandle_, data, length, kAudioFrameFlags, stamp);
            }
            // The count advances for every audio frame, whether it was written or not.
            audioSamples_ += kAudioFrameSamples;
            break;
        default:
            break;
    }
    return 0;
}

void CaptureBinding::BeginStream() {
    const StreamOutEntries* entries = plugin_ ? &plugin_->Entries() : nullptr;
    if (entries && entries->open) {
        // A stream begin that arrives while a stream is open closes the old stream first.
        if (streamHandle_ > 0 && entries->close) entries->close(streamHandle_);
        streamHandle_ = 0;
        char options[256];
        std::snprintf(options, sizeof options, kStreamOptions, videoWidth_, videoHeight_);
        bool claimed = false;
        std::string name = fileName_;
        // With no -filename, a name is claimed in the output folder from the local time; if the
        // claim returns empty, no stream is opened.
        if (name.empty()) {
            std::time_t now = hooks_.wallClock ? hooks_.wallClock() : std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            name = ClaimRecordingFile(folder_, local);
            claimed = !name.empty();
        }
        if (!name.empty()) {
            streamHandle_ = entries->open(name.c_str(), options);
            if (streamHandle_ > 0) {
                currentFile_ = name;
                // The headers passed are the ones stored by earlier callbacks of this recording;
                // their lengths are zero if none has arrived yet.
                if (entries->startWrite)
                    entries->startWrite(streamHandle_, videoHeader_,
                                        static_cast<int>(videoHeaderLength_), audioHeader_,
                                        static_cast<int>(audioHeaderLength_), 0);
            } else if (claimed) {
                // Only a file this binding claimed is removed when the plug-in cannot open it; a
                // -filename name is left alone.
                std::remove(name.c_str());
            }
        }
    }
    // Timing restarts here even without a plug-in, so video timestamps and key marks both count
    // from the stream begin.
    startMs_ = Now();
    keyMarkMs_ = startMs_;
}

}  // namespace calyx
