/*
 * Hands out the fake engine's sub-interfaces. queryInterface builds a new audio or video device
 * manager, parameter object or media engine on each request, and each holds a raw pointer back to
 * the FakeAgoraEngine and writes its calls into that engine's record. The device managers build
 * Collection objects copied from the engine's camera, mic or speaker list at the moment of
 * enumeration, so later edits to those lists do not reach a collection already handed out. Each
 * object deletes itself in release(), so the engine must outlive everything it returned.
 * SetFakeEngine and CreateFakeEngine pass one engine through a file-level pointer to code that
 * only accepts a factory function.
 */
#include "FakeAgoraEngine.h"

#include <cstdio>
#include <cstring>

namespace agoratest {

using namespace agora::rtc;

namespace {

// Set by SetFakeEngine and returned by CreateFakeEngine; it owns nothing and is null until a test
// sets it.
FakeAgoraEngine* g_engine = nullptr;

// One type serves audio and video lists alike; m_Kind prefixes every recorded call, e.g.
// "speakers.setDevice(s2)" or "cameras.release", which is how tests tell the lists apart.
class Collection : public IAudioDeviceCollection, public IVideoDeviceCollection {
public:
    Collection(FakeAgoraEngine* engine, const char* kind, std::vector<FakeDevice> list)
        : m_Engine(engine), m_Kind(kind), m_List(std::move(list)) {}
    int getCount() override { return static_cast<int>(m_List.size()); }
    int getDevice(int index, char name[MAX_DEVICE_ID_LENGTH],
                  char id[MAX_DEVICE_ID_LENGTH]) override {
        // Any index outside 0 to count - 1, negative ones included, returns an error and leaves
        // both buffers untouched.
        if (index < 0 || index >= getCount()) return -ERR_INVALID_ARGUMENT;
        // snprintf cuts text longer than the buffer and terminates it, so a long name or id comes
        // back as at most MAX_DEVICE_ID_LENGTH - 1 characters.
        std::snprintf(name, MAX_DEVICE_ID_LENGTH, "%s", m_List[index].name.c_str());
        std::snprintf(id, MAX_DEVICE_ID_LENGTH, "%s", m_List[index].id.c_str());
        return 0;
    }
    int setDevice(const char id[MAX_DEVICE_ID_LENGTH]) override {
        // The call is recorded before the lookup, so an id that matches no device is written down
        // as well.
        m_Engine->Record(m_Kind + ".setDevice(" + id + ")");
        for (const FakeDevice& d : m_List) {
            // Only an exact id match succeeds; nothing is stored, the call just answers 0.
            if (d.id == id) return 0;
        }
        return -ERR_NO_DEVICE;
    }
    void release() override {
        m_Engine->Record(m_Kind + ".release");
        // The collection must not be touched after release, since it has deleted itself.
        delete this;
    }

private:
    FakeAgoraEngine* m_Engine;
    std::string m_Kind;
    std::vector<FakeDevice> m_List;
};

class AudioManager : public IAudioDeviceManager {
public:
    explicit AudioManager(FakeAgoraEngine* engine) : m_Engine(engine) {}
    IAudioDeviceCollection* enumeratePlaybackDevices() override {
        // A new collection on every call, holding a copy of the engine's list as it is now.
        return new Collection(m_Engine, "speakers", m_Engine->speakers);
    }
    IAudioDeviceCollection* enumerateRecordingDevices() override {
        return new Collection(m_Engine, "mics", m_Engine->mics);
    }
    // These four neither record nor use their arguments, and answer success.
    int setPlaybackDevice(const char*) override { return 0; }
    int setRecordingDevice(const char*) override { return 0; }
    int getPlaybackDevice(char*) override { return 0; }
    int getRecordingDevice(char*) override { return 0; }
    int startPlaybackDeviceTest(const char* path) override {
        m_Engine->Record(std::string("startPlaybackDeviceTest(") + path + ")");
        // Records the path first, then answers whatever the test put in playbackResult.
        return m_Engine->playbackResult;
    }
    int stopPlaybackDeviceTest() override {
        m_Engine->Record("stopPlaybackDeviceTest");
        return 0;
    }
    int setPlaybackDeviceVolume(int volume) override {
        m_Engine->Record("setPlaybackDeviceVolume(" + std::to_string(volume) + ")");
        return 0;
    }
    int getPlaybackDeviceVolume(int*) override { return 0; }
    int setRecordingDeviceVolume(int volume) override {
        m_Engine->Record("setRecordingDeviceVolume(" + std::to_string(volume) + ")");
        return 0;
    }
    int getRecordingDeviceVolume(int*) override { return 0; }
    void release() override {
        m_Engine->Record("audioManager.release");
        delete this;
    }

private:
    FakeAgoraEngine* m_Engine;
};

class VideoManager : public IVideoDeviceManager {
public:
    explicit VideoManager(FakeAgoraEngine* engine) : m_Engine(engine) {}
    IVideoDeviceCollection* enumerateVideoDevices() override {
        return new Collection(m_Engine, "cameras", m_Engine->cameras);
    }
    int setDevice(const char*) override { return 0; }
    int getDevice(char*) override { return 0; }
    void release() override {
        m_Engine->Record("videoManager.release");
        delete this;
    }

private:
    FakeAgoraEngine* m_Engine;
};

class Parameters : public IRtcEngineParameter {
public:
    explicit Parameters(FakeAgoraEngine* engine) : m_Engine(engine) {}
    // Unlike the device objects, releasing this object is not recorded.
    void release() override { delete this; }
    int setBool(const char* key, bool value) override {
        m_Engine->Record(std::string("setBool(") + key + "," + (value ? "true" : "false") + ")");
        return 0;
    }
    int setInt(const char* key, int value) override {
        m_Engine->Record(std::string("setInt(") + key + "," + std::to_string(value) + ")");
        return 0;
    }
    // setNumber, getBool and getInt record nothing and answer 0; the getters leave their
    // out-argument as it was.
    int setNumber(const char*, double) override { return 0; }
    int setString(const char* key, const char* value) override {
        m_Engine->Record(std::string("setString(") + key + "," + value + ")");
        return 0;
    }
    int setObject(const char* key, const char* json) override {
        m_Engine->Record(std::string("setObject(") + key + "," + json + ")");
        return 0;
    }
    int getBool(const char*, bool&) override { return 0; }
    int getInt(const char*, int&) override { return 0; }
    int setParameters(const char* json) override {
        m_Engine->Record(std::string("setParameters(") + json + ")");
        return 0;
    }
    int convertPath(const char* path, char* out, size_t size) override {
        // With failConvertPath set, nothing is written to out and nothing is recorded.
        if (m_Engine->failConvertPath) return -ERR_INVALID_ARGUMENT;
        // The conversion only prefixes the path: "./res/audio/test.wav" becomes
        // "/converted/./res/audio/test.wav", cut to size - 1 characters if longer.
        std::snprintf(out, size, "/converted/%s", path);
        return 0;
    }

private:
    FakeAgoraEngine* m_Engine;
};

class MediaEngine : public agora::media::IMediaEngine {
public:
    explicit MediaEngine(FakeAgoraEngine* engine) : m_Engine(engine) {}
    void release() override { delete this; }
    int registerVideoFrameObserver(agora::media::IVideoFrameObserver* observer) override {
        // Only whether an observer was given is recorded, not which one.
        m_Engine->Record(observer ? "registerVideoFrameObserver(handler)"
                                  : "registerVideoFrameObserver(null)");
        return 0;
    }

private:
    FakeAgoraEngine* m_Engine;
};

}  // namespace

int FakeAgoraEngine::queryInterface(INTERFACE_ID_TYPE iid, void** inter) {
    *inter = nullptr;
    switch (iid) {
        case AGORA_IID_AUDIO_DEVICE_MANAGER:
            // The two flags are checked before allocating; the video manager and the media engine
            // are handed out unconditionally.
            if (noAudioManager) return -ERR_NOT_SUPPORTED;
            *inter = static_cast<IAudioDeviceManager*>(new AudioManager(this));
            return 0;
        case AGORA_IID_VIDEO_DEVICE_MANAGER:
            *inter = static_cast<IVideoDeviceManager*>(new VideoManager(this));
            return 0;
        case AGORA_IID_RTC_ENGINE_PARAMETER:
            if (noParameters) return -ERR_NOT_SUPPORTED;
            *inter = static_cast<IRtcEngineParameter*>(new Parameters(this));
            return 0;
        case AGORA_IID_MEDIA_ENGINE:
            *inter = static_cast<agora::media::IMediaEngine*>(new MediaEngine(this));
            return 0;
    }
    // Any other interface id leaves the switch and ends here.
    return -ERR_INVALID_ARGUMENT;
}

void SetFakeEngine(FakeAgoraEngine* engine) {
    g_engine = engine;
}

IRtcEngine* CreateFakeEngine() {
    // Null when no engine has been set.
    return g_engine;
}

}  // namespace agoratest
