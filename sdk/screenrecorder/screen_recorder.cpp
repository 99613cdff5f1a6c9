// The library's entry points: handles, options and the capture threads of a recording.
#include <strings.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/log.h>
}

#include "ScreenRecorderLib.h"
#include "audio_pipeline.h"
#include "library_log.h"
#include "media_sink.h"
#include "option_text.h"
#include "video_pipeline.h"

namespace screenrecorder {
namespace {

// Size of the video in the embedded-video mode.
constexpr int kPeltaVideoWidth = 480;
constexpr int kPeltaVideoHeight = 360;

// One running recording: the two capture threads and what they share.
struct Session {
    explicit Session(SRecorder_MediaCallback callback) : sink(callback) {}

    // Set once by StopSession. Both capture loops poll it.
    std::atomic<bool> stop{false};
    MediaSink sink;
    VideoPipeline video;
    // Stays null in the embedded-video mode, which records no sound.
    std::unique_ptr<AudioPipeline> audio;
    std::thread videoThread;
    std::thread audioThread;
    std::mutex beginMutex;
    std::condition_variable beginSignal;
    // Guarded by beginMutex. It turns true after the video thread has delivered the headers and
    // SR_MEDIA_STREAM_BEGIN.
    bool begun = false;
};

struct Handle {
    std::mutex mutex;  // serialises the calls on one handle
    SRecorder_MediaCallback callback = nullptr;
    // Defaults used when the caller sets no options: 8 fps, AAC, and the AudioSettings defaults.
    int fps = 8;
    std::string audioEncoding = "AAC";
    AudioSettings audio;
    std::string x264Param;
    bool peltaVideo = false;
    // Non-null exactly while a recording runs. SRecorder_Handle_Start checks it to refuse a second
    // start.
    std::unique_ptr<Session> session;
};

// Never destroyed: a program that exits while recording must not have its capture threads
// handles torn down under them by the static destructors.
std::mutex& g_handlesMutex = *new std::mutex;
std::map<int, std::shared_ptr<Handle>>& g_handles = *new std::map<int, std::shared_ptr<Handle>>;
// Handle ids start at 1 and grow with each SRecorder_Handle_Create.
int g_nextHandle = 1;
std::once_flag g_registerDevices;

// FFmpeg's own messages (warnings and errors) go to the library's log, not to the terminal of
// the program that uses the library.
void ForwardFfmpegLog(void* object, int level, const char* format, va_list args) {
    // In FFmpeg, lower levels are more severe. Everything less severe than a warning (info,
    // verbose, debug) is dropped.
    if (level > AV_LOG_WARNING) return;
    char line[1024];
    int prefix = 1;
    // Setting prefix to 1 asks FFmpeg to put the emitting context's name in front of the message.
    av_log_format_line2(object, level, format, args, line, sizeof line, &prefix);
    size_t length = std::strlen(line);
    while (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
    if (length > 0) Log("ffmpeg: %s", line);
}

void RegisterDevices() {
    // Device registration and the log hook run only once, however many times Init or Create is
    // called.
    std::call_once(g_registerDevices, [] {
        avdevice_register_all();
        av_log_set_callback(ForwardFfmpegLog);
    });
}

// Returning a shared_ptr keeps the Handle alive for this call even if another thread destroys the
// id meanwhile.
std::shared_ptr<Handle> FindHandle(int id) {
    std::lock_guard lock(g_handlesMutex);
    auto it = g_handles.find(id);
    return it == g_handles.end() ? nullptr : it->second;
}

void StartThreads(Session& s) {
    // Both threads hold a reference to the Session. StopSession joins them before the Session is
    // destroyed.
    s.videoThread = std::thread([&s] {
        const auto& videoHeader = s.video.Header();
        // Delivery order is video header, then audio header, then stream begin, then frames. Audio
        // frames wait on beginSignal so they cannot come earlier.
        s.sink.Deliver(SR_MEDIA_VIDEO_HEADER, videoHeader.data(),
                       static_cast<int>(videoHeader.size()));
        if (s.audio) {
            const auto& audioHeader = s.audio->Header();
            s.sink.Deliver(SR_MEDIA_AUDIO_HEADER, audioHeader.data(),
                           static_cast<int>(audioHeader.size()));
        }
        s.sink.Deliver(SR_MEDIA_STREAM_BEGIN, nullptr, 0);
        {
            std::lock_guard lock(s.beginMutex);
            s.begun = true;
        }
        s.beginSignal.notify_all();
        s.video.Run(s.stop, s.sink);
    });
    if (s.audio) {
        s.audioThread = std::thread([&s] {
            {
                // Frames never come before the stream has begun.
                std::unique_lock lock(s.beginMutex);
                s.beginSignal.wait(lock, [&s] { return s.begun; });
            }
            s.audio->Run(s.stop, s.sink);
        });
    }
}

void StopSession(Handle& handle) {
    if (!handle.session) return;
    Session& s = *handle.session;
    // The release store pairs with the acquire load in the capture loops.
    s.stop.store(true, std::memory_order_release);
    if (s.videoThread.joinable()) s.videoThread.join();
    if (s.audioThread.joinable()) s.audioThread.join();
    // The pipelines are destroyed only after both threads have returned.
    handle.session.reset();
}

}  // namespace
}  // namespace screenrecorder

using namespace screenrecorder;

extern "C" {

int SRecorder_Init(void) {
    RegisterDevices();
    return SR_OK;
}

int SRecorder_SetOptions(const char* name, const char* value, int extra) {
    if (!name) return SR_ERR_ARGUMENT;
    if (std::strcmp(name, SRAPP_Set_StartLog) == 0) {
        if (!value) return SR_ERR_ARGUMENT;
        // The result of ConfigureLog is ignored. When no log is open, the following Log call does
        // nothing.
        ConfigureLog(value);  // no log when the folder cannot be made: not an error
        Log("ScreenRecorderLib started");
        return SR_OK;
    }
    return SR_ERR_UNSUPPORTED;
}

int SRecorder_Handle_Create(void) {
    RegisterDevices();
    std::lock_guard lock(g_handlesMutex);
    int id = g_nextHandle++;
    if (g_nextHandle <= 0) g_nextHandle = 1;
    g_handles[id] = std::make_shared<Handle>();
    Log("handle %d created", id);
    return id;
}

int SRecorder_Handle_SetOptions(int id, const char* name, const char* text, void* pointer) {
    auto handle = FindHandle(id);
    if (!handle) return SR_ERR_HANDLE;
    if (!name) return SR_ERR_ARGUMENT;
    std::lock_guard lock(handle->mutex);
    std::string value = text ? text : "";
    if (std::strcmp(name, SR_Set_MediaCallback) == 0) {
        // The callback is copied into the MediaSink at SRecorder_Handle_Start, so changing it
        // later does not affect a running recording.
        handle->callback = reinterpret_cast<SRecorder_MediaCallback>(pointer);
    } else if (std::strcmp(name, SR_Set_Video_Fps) == 0) {
        // atoi gives 0 for non-numeric text, which the range check rejects. For example, "30" is
        // kept and "75" is refused.
        int fps = std::atoi(value.c_str());
        if (fps < 1 || fps > 60) return SR_ERR_ARGUMENT;
        handle->fps = fps;
    } else if (std::strcmp(name, SR_Set_Audio_EncType) == 0) {
        if (strcasecmp(value.c_str(), "AAC") != 0) return SR_ERR_UNSUPPORTED;
        handle->audioEncoding = "AAC";
    } else if (std::strcmp(name, SR_Set_Audio_Cap_Param) == 0) {
        // A missing element falls back to its default, so a text with only channel also resets
        // samplerate to 48000.
        handle->audio.channels = static_cast<int>(OptionNumber(value, "channel", 1));
        handle->audio.sampleRate = static_cast<int>(OptionNumber(value, "samplerate", 48000));
    } else if (std::strcmp(name, SR_Set_Audio_Cap_Dev) == 0) {
        handle->audio.microphone = OptionNumber(value, "mic", 1) != 0;
        handle->audio.speaker = OptionNumber(value, "speaker", 1) != 0;
    } else if (std::strcmp(name, SR_Set_Video_X264_Param) == 0) {
        handle->x264Param = value;
    } else if (std::strcmp(name, SR_Set_Pelta_Video) == 0) {
        // The mode is switched on whatever the text says, and no option switches it off.
        handle->peltaVideo = true;
    } else {
        Log("handle %d: unknown option %s", id, name);
        return SR_ERR_UNSUPPORTED;
    }
    Log("handle %d: %s %s", id, name, value.c_str());
    return SR_OK;
}

int SRecorder_Handle_GetOptions(int id, const char* name, char* buffer, int size) {
    auto handle = FindHandle(id);
    if (!handle) return SR_ERR_HANDLE;
    if (!name || !buffer || size <= 0) return SR_ERR_ARGUMENT;
    if (std::strcmp(name, SR_Get_Resolution) == 0) {
        int width = 0, height = 0;
        int rc = QueryScreenSize(&width, &height);
        if (rc < 0) return rc;
        // snprintf truncates to size, so a small buffer receives a cut-off but terminated string.
        std::snprintf(buffer, static_cast<size_t>(size), "%dx%d", width, height);
        return SR_OK;
    }
    return SR_ERR_UNSUPPORTED;
}

int SRecorder_Handle_Start(int id) {
    auto handle = FindHandle(id);
    if (!handle) return SR_ERR_HANDLE;
    std::lock_guard lock(handle->mutex);
    if (handle->session) return SR_ERR_STATE;
    // The session is fully opened before the handle takes it. On a failed Open, the unique_ptr
    // destroys it and the handle stays idle.
    auto session = std::make_unique<Session>(handle->callback);
    VideoSettings video;
    video.fps = handle->fps;
    // The x264 parameter text is used only in this mode. Otherwise VideoSettings keeps its empty
    // default.
    if (handle->peltaVideo) {
        video.outputWidth = kPeltaVideoWidth;
        video.outputHeight = kPeltaVideoHeight;
        video.x264Param = handle->x264Param;
    }
    int rc = session->video.Open(video);
    if (rc < 0) return rc;
    if (!handle->peltaVideo) {
        session->audio = std::make_unique<AudioPipeline>();
        rc = session->audio->Open(handle->audio);
        if (rc < 0) return rc;
    }
    handle->session = std::move(session);
    // Threads start only after the handle owns the session, so StopSession can always find them.
    StartThreads(*handle->session);
    Log("handle %d: recording", id);
    return SR_OK;
}

int SRecorder_Handle_Stop(int id) {
    auto handle = FindHandle(id);
    if (!handle) return SR_ERR_HANDLE;
    std::lock_guard lock(handle->mutex);
    if (!handle->session) return SR_ERR_STATE;
    StopSession(*handle);
    Log("handle %d: stopped", id);
    return SR_OK;
}

// The id is removed from the registry first, so later lookups fail. The handle mutex then waits
// for any call already running on it before stopping.
int SRecorder_Handle_Destory(int id) {
    std::shared_ptr<Handle> handle;
    {
        std::lock_guard lock(g_handlesMutex);
        auto it = g_handles.find(id);
        if (it == g_handles.end()) return SR_ERR_HANDLE;
        handle = it->second;
        g_handles.erase(it);
    }
    std::lock_guard lock(handle->mutex);
    StopSession(*handle);
    Log("handle %d destroyed", id);
    return SR_OK;
}

int SRecorder_Terminate(void) {
    std::map<int, std::shared_ptr<Handle>> handles;
    {
        std::lock_guard lock(g_handlesMutex);
        // Swapping empties the registry in one step under the lock. Handles are then stopped
        // without holding g_handlesMutex.
        handles.swap(g_handles);
    }
    for (auto& [id, handle] : handles) {
        std::lock_guard lock(handle->mutex);
        StopSession(*handle);
    }
    Log("ScreenRecorderLib terminated");
    // The log is closed last so that the terminated line is written.
    CloseLog();
    return SR_OK;
}

}  // extern "C"
