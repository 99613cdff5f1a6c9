// The engine object and the interfaces it hands out; the work is done by EngineCore.
#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "engine_core.h"
#include "media_room.h"

namespace pelta::agora_sdk {

namespace {

// Returned by getVersion when the scenario gives no version of its own.
const char* const kVersion = "2.9.1.pelta";
constexpr int kBuild = 2901;

using Core = std::shared_ptr<EngineCore>;

// An index outside the list, or a null buffer, gives -ERR_INVALID_ARGUMENT. Otherwise snprintf
// copies the name and id, each cut to MAX_DEVICE_ID_LENGTH - 1 characters plus the terminator.
int copyDevice(const std::vector<media::DeviceInfo>& list, int index, char* name, char* id) {
    if (index < 0 || index >= static_cast<int>(list.size()) || !name || !id) {
        return -ERR_INVALID_ARGUMENT;
    }
    std::snprintf(name, MAX_DEVICE_ID_LENGTH, "%s", list[static_cast<size_t>(index)].name.c_str());
    std::snprintf(id, MAX_DEVICE_ID_LENGTH, "%s", list[static_cast<size_t>(index)].id.c_str());
    return 0;
}

class AudioCollection : public IAudioDeviceCollection {
public:
    // The list is copied once, at construction, so later device changes in the core do not show
    // here; setDevice still goes to the live core. m_list is initialised from m_core after the
    // move, so m_core must stay declared before m_list.
    AudioCollection(Core core, DeviceKind kind)
        : m_core(std::move(core)), m_kind(kind), m_list(m_core->devices(kind)) {}
    int getCount() override { return static_cast<int>(m_list.size()); }
    int getDevice(int index, char name[MAX_DEVICE_ID_LENGTH],
                  char id[MAX_DEVICE_ID_LENGTH]) override {
        return copyDevice(m_list, index, name, id);
    }
    int setDevice(const char id[MAX_DEVICE_ID_LENGTH]) override {
        return m_core->setDevice(m_kind, id);
    }
    // The destructor is protected, so release is the only way to free the collection; it must not
    // be used afterwards.
    void release() override { delete this; }

private:
    // Each handed-out object keeps its own shared_ptr to the core. The core therefore outlives
    // RtcEngine::release until every such object has been released.
    Core m_core;
    DeviceKind m_kind;
    std::vector<media::DeviceInfo> m_list;
};

class VideoCollection : public IVideoDeviceCollection {
public:
    explicit VideoCollection(Core core)
        : m_core(std::move(core)), m_list(m_core->devices(DeviceKind::Camera)) {}
    int getCount() override { return static_cast<int>(m_list.size()); }
    int getDevice(int index, char name[MAX_DEVICE_ID_LENGTH],
                  char id[MAX_DEVICE_ID_LENGTH]) override {
        return copyDevice(m_list, index, name, id);
    }
    int setDevice(const char id[MAX_DEVICE_ID_LENGTH]) override {
        return m_core->setDevice(DeviceKind::Camera, id);
    }
    void release() override { delete this; }

private:
    Core m_core;
    std::vector<media::DeviceInfo> m_list;
};

class AudioDeviceManager : public IAudioDeviceManager {
public:
    explicit AudioDeviceManager(Core core) : m_core(std::move(core)) {}
    IAudioDeviceCollection* enumeratePlaybackDevices() override {
        // When the core is not alive this returns null, not an empty collection.
        if (!m_core->alive()) return nullptr;
        return new AudioCollection(m_core, DeviceKind::Speaker);
    }
    IAudioDeviceCollection* enumerateRecordingDevices() override {
        if (!m_core->alive()) return nullptr;
        return new AudioCollection(m_core, DeviceKind::Microphone);
    }
    int setPlaybackDevice(const char id[MAX_DEVICE_ID_LENGTH]) override {
        return m_core->setDevice(DeviceKind::Speaker, id);
    }
    int setRecordingDevice(const char id[MAX_DEVICE_ID_LENGTH]) override {
        return m_core->setDevice(DeviceKind::Microphone, id);
    }
    int getPlaybackDevice(char id[MAX_DEVICE_ID_LENGTH]) override {
        return m_core->getDevice(DeviceKind::Speaker, id);
    }
    int getRecordingDevice(char id[MAX_DEVICE_ID_LENGTH]) override {
        return m_core->getDevice(DeviceKind::Microphone, id);
    }
    int startPlaybackDeviceTest(const char* path) override {
        return m_core->startPlaybackTest(path);
    }
    int stopPlaybackDeviceTest() override { return m_core->stopPlaybackTest(); }
    // The bool tells the core which volume to use: true for playback, false for recording.
    int setPlaybackDeviceVolume(int volume) override { return m_core->setVolume(true, volume); }
    int getPlaybackDeviceVolume(int* volume) override { return m_core->getVolume(true, volume); }
    int setRecordingDeviceVolume(int volume) override { return m_core->setVolume(false, volume); }
    int getRecordingDeviceVolume(int* volume) override { return m_core->getVolume(false, volume); }
    void release() override { delete this; }

private:
    Core m_core;
};

class VideoDeviceManager : public IVideoDeviceManager {
public:
    explicit VideoDeviceManager(Core core) : m_core(std::move(core)) {}
    IVideoDeviceCollection* enumerateVideoDevices() override {
        if (!m_core->alive()) return nullptr;
        return new VideoCollection(m_core);
    }
    int setDevice(const char id[MAX_DEVICE_ID_LENGTH]) override {
        return m_core->setDevice(DeviceKind::Camera, id);
    }
    int getDevice(char id[MAX_DEVICE_ID_LENGTH]) override {
        return m_core->getDevice(DeviceKind::Camera, id);
    }
    void release() override { delete this; }

private:
    Core m_core;
};

class Parameters : public IRtcEngineParameter {
public:
    explicit Parameters(Core core) : m_core(std::move(core)) {}
    void release() override { delete this; }
    int setBool(const char* key, bool value) override {
        // Null keys are refused here. setInt goes through setNumber, so whole and fractional
        // numbers share one path in the core.
        return key ? m_core->setBool(key, value) : -ERR_INVALID_ARGUMENT;
    }
    int setInt(const char* key, int value) override {
        return key ? m_core->setNumber(key, value) : -ERR_INVALID_ARGUMENT;
    }
    int setNumber(const char* key, double value) override {
        return key ? m_core->setNumber(key, value) : -ERR_INVALID_ARGUMENT;
    }
    int setString(const char* key, const char* value) override {
        return key && value ? m_core->setString(key, value) : -ERR_INVALID_ARGUMENT;
    }
    int setObject(const char* key, const char* json) override {
        return key && json ? m_core->setObject(key, json) : -ERR_INVALID_ARGUMENT;
    }
    int getBool(const char* key, bool& value) override {
        return key ? m_core->getBool(key, value) : -ERR_INVALID_ARGUMENT;
    }
    int getInt(const char* key, int& value) override {
        return key ? m_core->getInt(key, value) : -ERR_INVALID_ARGUMENT;
    }
    int setParameters(const char* json) override { return m_core->setParameters(json); }
    // Only the folder must exist; the file itself need not. For example, "data/a.wav" run in
    // /home/u gives slash 4, folder "data" and name "a.wav"; realpath turns the folder into
    // "/home/u/data", and the result is "/home/u/data/a.wav". A path with no slash uses ".";
    // "/a.wav" uses folder "/".
    int convertPath(const char* filePath, char* out, size_t size) override {
        if (!m_core->alive()) return -ERR_NOT_INITIALIZED;
        if (!filePath || !*filePath || !out) return -ERR_INVALID_ARGUMENT;
        std::string path = filePath;
        // Rejecting a trailing slash guarantees the file name after the last slash is not empty.
        if (path.back() == '/') return -ERR_INVALID_ARGUMENT;  // a folder, not a file
        const size_t slash = path.rfind('/');
        const std::string folder =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        char resolved[PATH_MAX];
        if (!realpath(folder.c_str(), resolved)) return -ERR_INVALID_ARGUMENT;
        std::string result = resolved;
        // The root folder already ends in a slash, so "/a.wav" does not become "//a.wav".
        if (result != "/") result += "/";
        result += name;
        // size must also cover the terminator: a result of 18 characters needs size 19 or more.
        if (result.size() + 1 > size) return -ERR_BUFFER_TOO_SMALL;
        std::memcpy(out, result.c_str(), result.size() + 1);
        return 0;
    }

private:
    Core m_core;
};

class MediaEngine : public agora::media::IMediaEngine {
public:
    explicit MediaEngine(Core core) : m_core(std::move(core)) {}
    void release() override { delete this; }
    int registerVideoFrameObserver(agora::media::IVideoFrameObserver* observer) override {
        return m_core->registerObserver(observer);
    }

private:
    Core m_core;
};

class RtcEngine : public IRtcEngine {
public:
    RtcEngine() : m_core(std::make_shared<EngineCore>()) {}

    void release(bool sync) override {
        // Moving the pointer out leaves this object with no core. The copy captured by the reaper
        // keeps the core alive after delete this.
        Core core = std::move(m_core);
        core->markReleased();
        // Once the gate is closed no callback reaches the client; calls already under way on
        // other threads have returned by then.
        core->closeGate();
        // The threads are stopped by a helper thread, so that the core is never destroyed on
        // one of its own threads (release may be called from a callback).
        std::thread reaper([core] { core->shutdown(); });
        // On one of the core's own threads the reaper is detached even when sync is true, so the
        // caller never waits for a shutdown of the thread it is running on.
        if (sync && !core->onAnyEngineThread()) {
            reaper.join();
        } else {
            reaper.detach();
        }
        // This must be the last step, because nothing of this object may be touched after it.
        delete this;
    }
    int initialize(const RtcEngineContext& context) override { return m_core->initialize(context); }
    // Each successful call allocates a new object, which the caller frees with its release.
    int queryInterface(INTERFACE_ID_TYPE iid, void** inter) override {
        if (!inter) return -ERR_INVALID_ARGUMENT;
        *inter = nullptr;
        if (!m_core->alive()) return -ERR_NOT_INITIALIZED;
        switch (iid) {
            case AGORA_IID_AUDIO_DEVICE_MANAGER:
                *inter = static_cast<IAudioDeviceManager*>(new AudioDeviceManager(m_core));
                break;
            case AGORA_IID_VIDEO_DEVICE_MANAGER:
                *inter = static_cast<IVideoDeviceManager*>(new VideoDeviceManager(m_core));
                break;
            case AGORA_IID_RTC_ENGINE_PARAMETER:
                *inter = static_cast<IRtcEngineParameter*>(new Parameters(m_core));
                break;
            case AGORA_IID_MEDIA_ENGINE:
                *inter = static_cast<agora::media::IMediaEngine*>(new MediaEngine(m_core));
                break;
            default:
                return -ERR_INVALID_ARGUMENT;
        }
        return 0;
    }
    const char* getVersion(int* build) override {
        if (build) *build = kBuild;
        // Being thread_local keeps the returned pointer valid until the same thread calls
        // getVersion again. An empty scenario version falls back to kVersion.
        static thread_local std::string version;
        version = media::Scenario::instance().snapshot().version;
        return version.empty() ? kVersion : version.c_str();
    }
    const char* getErrorDescription(int code) override {
        // Taking the absolute value lets both -2 and 2 give "invalid argument". Any code not
        // listed here, ERR_CONNECTION_LOST (111) included, gives "scripted failure".
        switch (std::abs(code)) {
            case ERR_OK:
                return "success";
            case ERR_FAILED:
                return "general failure";
            case ERR_INVALID_ARGUMENT:
                return "invalid argument";
            case ERR_NOT_READY:
                return "not ready for this request";
            case ERR_NOT_SUPPORTED:
                return "not supported";
            case ERR_REFUSED:
                return "refused";
            case ERR_BUFFER_TOO_SMALL:
                return "buffer too small";
            case ERR_NOT_INITIALIZED:
                return "engine not initialised or released";
            case ERR_INVALID_VIEW:
                return "the window does not exist";
            case ERR_NOT_IN_CHANNEL:
                return "not in a channel";
            case ERR_NO_DEVICE:
                return "no such device, or it cannot be opened";
            case ERR_JOIN_CHANNEL_REJECTED:
                return "already in a channel";
            case ERR_INVALID_APP_ID:
                return "invalid application identifier";
            case ERR_INVALID_CHANNEL_NAME:
                return "invalid channel name";
            default:
                return "scripted failure";
        }
    }
    // The token and info arguments are ignored; only the channel id and the uid reach the core.
    int joinChannel(const char*, const char* channelId, const char*, uid_t uid) override {
        return m_core->joinChannel(channelId, uid);
    }
    int leaveChannel() override { return m_core->leaveChannel(); }
    int enableVideo() override { return m_core->enableVideo(true); }
    int disableVideo() override { return m_core->enableVideo(false); }
    // swapWidthAndHeight is ignored; only the profile number is passed on.
    int setVideoProfile(int profile, bool) override { return m_core->setVideoProfile(profile); }
    int publishLocalVideo() override { return m_core->publishLocalVideo(); }
    int startPreview() override { return m_core->startPreview(); }
    int stopPreview() override { return m_core->stopPreview(); }
    int setupLocalVideo(const VideoCanvas& canvas) override {
        return m_core->setupLocalVideo(canvas);
    }
    int setupRemoteVideo(const VideoCanvas& canvas) override {
        return m_core->setupRemoteVideo(canvas);
    }
    int enableLastmileTest() override { return m_core->lastmileTest(true); }
    int disableLastmileTest() override { return m_core->lastmileTest(false); }

private:
    Core m_core;
};

}  // namespace

}  // namespace pelta::agora_sdk

AGORA_SDK_API agora::rtc::IRtcEngine* createAgoraRtcEngine() {
    static std::once_flag loaded;
    // call_once loads the scenario from the environment a single time, even when engines are
    // created on several threads.
    std::call_once(loaded, [] { pelta::media::Scenario::instance().loadFromEnvironment(); });
    pelta::media::ScriptedAnswer answer =
        pelta::media::Scenario::instance().nextAnswer("create_engine");
    // A nonzero scripted code for "create_engine" makes the factory return null, as a failed
    // creation would.
    if (answer.code != 0) return nullptr;
    return new pelta::agora_sdk::RtcEngine();
}

AGORA_SDK_API int agoraSdkSetScenario(const char* json) {
    // The second argument names the source of the text for loadText. A false result becomes -1.
    return pelta::media::Scenario::instance().loadText(json, "agoraSdkSetScenario") ? 0 : -1;
}

AGORA_SDK_API void agoraSdkSetMediaServer(const char* servers) {
    pelta::media::setMediaServerOverride(servers);
}

namespace {
// forwardRemoteSound reads this on the decoding threads.
AgoraRemoteSoundCallback g_remoteSound = nullptr;
// Adapts the hook's signature to the public callback: the 64-bit id is narrowed to unsigned int
// and the text argument is dropped.
void forwardRemoteSound(uint64_t id, const char*, const int16_t* samples, size_t count, int rate,
                        void* user) {
    g_remoteSound(static_cast<unsigned int>(id), samples, count, rate, user);
}
}  // namespace

AGORA_SDK_API void agoraSdkSetRemoteSoundCallback(AgoraRemoteSoundCallback callback, void* user) {
    // The hook is removed before g_remoteSound changes and reinstalled only for a non-null
    // callback, so forwardRemoteSound is installed only while g_remoteSound is set.
    pelta::media::setRemoteSoundHook(nullptr, nullptr);
    g_remoteSound = callback;
    if (callback) pelta::media::setRemoteSoundHook(forwardRemoteSound, user);
}
