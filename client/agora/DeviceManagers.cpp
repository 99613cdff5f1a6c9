/*
 * Three device managers built on the same pattern. Init stores the engine, gets a device manager
 * through queryInterface and enumerates one collection. The shared templates then list, select and
 * release through that collection, and Close undoes Init. Recording and the volume reports go
 * through AgoraParameters as named JSON or bool settings, while the playback test goes through the
 * audio device manager. Each public method takes the manager's recursive lock. The *Locked helpers
 * expect the caller to hold it already, so StartPreview, StartRecord and Close can run a whole
 * sequence under one lock.
 */
#include "DeviceManagers.h"

#include <cstdio>

#include "AgoraParameters.h"
#include "common/Log.h"
#include "common/Settings.h"

using agora::rtc::MAX_DEVICE_ID_LENGTH;

namespace {

// Keeps collection order but skips entries whose lookup fails or whose id or name is empty, and
// moves the saved device to the front. With devices A, B, C and saved id B, the result is B, A, C.
// A null collection gives an empty list.
template <class Collection>
std::vector<AgoraDevice> ListFrom(Collection* collection, const std::string& savedId) {
    std::vector<AgoraDevice> devices;
    if (!collection) return devices;
    const int count = collection->getCount();
    for (int i = 0; i < count; ++i) {
        // Both buffers start zeroed and their last byte is forced to NUL, so a name that fills the
        // whole buffer still ends inside it.
        char name[MAX_DEVICE_ID_LENGTH] = {};
        char id[MAX_DEVICE_ID_LENGTH] = {};
        if (collection->getDevice(i, name, id) != 0) continue;
        name[MAX_DEVICE_ID_LENGTH - 1] = '\0';
        id[MAX_DEVICE_ID_LENGTH - 1] = '\0';
        if (!id[0] || !name[0]) continue;
        AgoraDevice device{id, name};
        if (!savedId.empty() && device.id == savedId) {
            // If several entries carry the saved id, each is inserted at the front, so the last
            // one found ends up first.
            devices.insert(devices.begin(), std::move(device));
        } else {
            devices.push_back(std::move(device));
        }
    }
    return devices;
}

// An empty request falls back to the id saved under savedKey. The first entry whose id matches
// exactly is handed to setDevice, and the result is true only when that returns 0. It is false
// with no collection, no id or no match.
template <class Collection>
bool SelectIn(Collection* collection, const std::string& requested, const char* savedKey) {
    if (!collection) return false;
    const std::string id = requested.empty() ? ReadExecuteInfo(savedKey) : requested;
    if (id.empty()) return false;  // nothing asked for and nothing saved
    const int count = collection->getCount();
    for (int i = 0; i < count; ++i) {
        char name[MAX_DEVICE_ID_LENGTH] = {};
        char deviceId[MAX_DEVICE_ID_LENGTH] = {};
        if (collection->getDevice(i, name, deviceId) != 0) continue;
        deviceId[MAX_DEVICE_ID_LENGTH - 1] = '\0';
        if (id == deviceId) return collection->setDevice(deviceId) == 0;
    }
    return false;
}

template <class Collection>
void ReleaseCollection(Collection*& collection) {
    if (collection) collection->release();
    collection = nullptr;
}

template <class Manager>
void ReleaseManager(Manager*& manager) {
    if (manager) manager->release();
    manager = nullptr;
}

// A file path as a JSON string body: quotes, backslashes and control characters escaped.
std::string JsonPathText(const std::string& path) {
    std::string out;
    for (char c : path) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// Returns kNoInterface when there is no parameter interface, otherwise the engine's setObject
// result. An interval of 30 sends {"interval":30,"smooth":0}. The stop paths pass 0.
int SetVolumeIndication(AgoraParameters& parameters, int interval) {
    if (!parameters) return AgoraParameters::kNoInterface;
    char area[AgoraParameters::kTextArea];
    AgoraParameters::Format(area, "{\"interval\":%d,\"smooth\":%d}", interval, 0);
    return parameters->setObject("che.audio.volume_indication", area);
}

}  // namespace

std::string DevicesJson(const char* type, const std::vector<AgoraDevice>& devices) {
    std::string json = "{\"type\":\"";
    json += type;
    json += "\",\"list\":[";
    for (size_t i = 0; i < devices.size(); ++i) {
        // A comma goes before every entry except the first, so an empty vector gives "list":[].
        if (i > 0) json += ",";
        json += "{\"id\":\"";
        json += devices[i].id;
        json += "\", \"name\":\"";
        json += devices[i].name;
        json += "\"}";
    }
    json += "]}";
    return json;
}

// ---- camera ----------------------------------------------------------------------------------

CCameraManager::~CCameraManager() {
    // Close also runs here, so the engine objects are released even when no one called Close.
    Close();
}

bool CCameraManager::Init(agora::rtc::IRtcEngine* engine) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Engine = engine;
    // m_Engine is stored before this check, so a null engine clears it and reports failure.
    if (!engine) return false;
    engine->enableVideo();
    void* inter = nullptr;
    if (engine->queryInterface(agora::rtc::AGORA_IID_VIDEO_DEVICE_MANAGER, &inter) == 0 && inter) {
        m_Manager = static_cast<agora::rtc::IVideoDeviceManager*>(inter);
        m_Collection = m_Manager->enumerateVideoDevices();
    }
    // Success depends on the collection alone. The manager may be set even when enumeration
    // returned null.
    return m_Collection != nullptr;
}

void CCameraManager::Close() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // The preview is stopped while m_Engine is still set, because StopPreview needs it to reach
    // the engine. The engine pointer is cleared last for the same reason.
    StopPreview();
    ReleaseCollection(m_Collection);
    ReleaseManager(m_Manager);
    m_Engine = nullptr;
}

std::vector<AgoraDevice> CCameraManager::ListDevices() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // The saved id is read from the settings on every call, so a newly saved device moves to the
    // front of the next list.
    return ListFrom(m_Collection, ReadExecuteInfo(kSavedCameraKey));
}

bool CCameraManager::SelectDevice(const std::string& id) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return SelectDeviceLocked(id);
}

// The caller must already hold m_Lock. StartPreview calls this inside its own lock.
bool CCameraManager::SelectDeviceLocked(const std::string& id) {
    return SelectIn(m_Collection, id, kSavedCameraKey);
}

std::string CCameraManager::GetDevicesJson() {
    return DevicesJson("Camera", ListDevices());
}

bool CCameraManager::StartPreview(platform::WindowHandle window) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // The flag is cleared first, so every failure below leaves it false.
    m_Previewing = false;
    if (!m_Engine) return false;
    // An empty id selects the saved camera. The result is ignored, so the preview still starts on
    // the current device when nothing is saved or the saved id is gone.
    SelectDeviceLocked(std::string());
    agora::rtc::VideoCanvas canvas{};
    canvas.view = window;
    canvas.renderMode = agora::rtc::RENDER_MODE_HIDDEN;
    canvas.uid = 0;
    m_Engine->setupLocalVideo(canvas);
    m_Previewing = m_Engine->startPreview() == 0;
    return m_Previewing;
}

bool CCameraManager::StopPreview() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // Returns false only when no preview ran. A failed engine stopPreview is just printed, and the
    // flag is cleared either way.
    if (!m_Previewing) return false;
    if (m_Engine && m_Engine->stopPreview() == 0) {
        std::printf("(: stopPreview is succ!\n");
    } else {
        std::printf("): stopPreview is failed!\n");
    }
    std::fflush(stdout);
    m_Previewing = false;
    return true;
}

bool CCameraManager::IsPreviewing() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Previewing;
}

// ---- microphone ------------------------------------------------------------------------------

CMicManager::~CMicManager() {
    Close();
}

bool CMicManager::Init(agora::rtc::IRtcEngine* engine) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Engine = engine;
    if (!engine) return false;
    void* inter = nullptr;
    if (engine->queryInterface(agora::rtc::AGORA_IID_AUDIO_DEVICE_MANAGER, &inter) == 0 && inter) {
        m_Manager = static_cast<agora::rtc::IAudioDeviceManager*>(inter);
        // The recording volume is set here and again before every recording in StartRecord.
        m_Manager->setRecordingDeviceVolume(kRecordingVolume);
        m_Collection = m_Manager->enumerateRecordingDevices();
    }
    return m_Collection != nullptr;
}

void CMicManager::Close() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // The recording is finished before the collection and manager are released, while m_Engine is
    // still valid.
    StopRecordLocked();
    ReleaseCollection(m_Collection);
    ReleaseManager(m_Manager);
    m_Engine = nullptr;
}

std::vector<AgoraDevice> CMicManager::ListDevices() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return ListFrom(m_Collection, ReadExecuteInfo(kSavedMicKey));
}

bool CMicManager::SelectDevice(const std::string& id) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return SelectDeviceLocked(id);
}

bool CMicManager::SelectDeviceLocked(const std::string& id) {
    return SelectIn(m_Collection, id, kSavedMicKey);
}

std::string CMicManager::GetDevicesJson() {
    return DevicesJson("Mic", ListDevices());
}

bool CMicManager::StartRecord(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (!m_Manager) return false;
    // Any running recording is finished first, so a second StartRecord restarts the recording into
    // the new path.
    StopRecordLocked();
    AgoraParameters parameters(m_Engine);
    if (!parameters) return false;
    m_Manager->setRecordingDeviceVolume(kRecordingVolume);
    SetVolumeIndication(parameters, 30);
    char converted[AgoraParameters::kTextArea] = {};
    // The engine converts the path before it goes into the JSON. If conversion fails, nothing is
    // recorded.
    if (parameters->convertPath(path.c_str(), converted, sizeof converted) != 0) {
        m_Recording = false;
        return false;
    }
    char area[AgoraParameters::kTextArea];
    // The converted path is escaped so that quotes and backslashes cannot end the JSON string
    // early; C:\a is written as C:\\a.
    if (!AgoraParameters::Format(area, "{\"filePath\":\"%s\",\"quality\":%d}",
                                 JsonPathText(converted).c_str(), 2)) {
        m_Recording = false;  // a cut text would name another file
        return false;
    }
    // m_Recording follows the engine's answer, where 0 means the recording started.
    m_Recording = parameters->setObject("che.audio.start_recording", area) == 0;
    return m_Recording;
}

void CMicManager::StopRecord() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    StopRecordLocked();
}

void CMicManager::StopRecordLocked() {
    // Nothing is sent unless a recording runs, so repeated stops reach the engine only once.
    if (!m_Recording) return;
    AgoraParameters parameters(m_Engine);
    if (parameters) {
        parameters->setBool("che.audio.stop_recording", true);
        SetVolumeIndication(parameters, 0);
    }
    // The flag is cleared even when no parameter interface could be obtained.
    m_Recording = false;
}

bool CMicManager::IsRecording() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Recording;
}

// ---- speaker ---------------------------------------------------------------------------------

CSpeakerManager::~CSpeakerManager() {
    Close();
}

bool CSpeakerManager::Init(agora::rtc::IRtcEngine* engine) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Engine = engine;
    if (!engine) return false;
    void* inter = nullptr;
    if (engine->queryInterface(agora::rtc::AGORA_IID_AUDIO_DEVICE_MANAGER, &inter) == 0 && inter) {
        m_Manager = static_cast<agora::rtc::IAudioDeviceManager*>(inter);
        m_Collection = m_Manager->enumeratePlaybackDevices();
    }
    return m_Collection != nullptr;
}

void CSpeakerManager::Close() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    StopLocked();
    ReleaseCollection(m_Collection);
    ReleaseManager(m_Manager);
    m_Engine = nullptr;
}

std::vector<AgoraDevice> CSpeakerManager::ListDevices() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return ListFrom(m_Collection, ReadExecuteInfo(kSavedSpeakerKey));
}

bool CSpeakerManager::SelectDevice(const std::string& id) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return SelectDeviceLocked(id);
}

bool CSpeakerManager::SelectDeviceLocked(const std::string& id) {
    return SelectIn(m_Collection, id, kSavedSpeakerKey);
}

std::string CSpeakerManager::GetDevicesJson() {
    return DevicesJson("Speaker", ListDevices());
}

bool CSpeakerManager::Play(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // A test that still plays is stopped before the flag is given up, so that it can never be
    // left running unnoticed.
    StopLocked();
    // m_Playing stays false until the test has started, so any failure below reports false.
    m_Playing = false;
    if (!m_Manager) return false;
    m_Manager->setPlaybackDeviceVolume(kPlaybackTestVolume);
    // The test volume is set before the start, and a failed start leaves it at that level.
    if (m_Manager->startPlaybackDeviceTest(path.c_str()) != 0) {
        std::printf("[%s:%d]): failed!\n", "CSpeakerManager::Play", __LINE__);
        std::fflush(stdout);
        return false;
    }
    AgoraParameters parameters(m_Engine);
    // The result of the volume report request is ignored, so playback counts as running even
    // without a parameter interface.
    SetVolumeIndication(parameters, 20);
    m_Playing = true;
    return m_Playing;
}

void CSpeakerManager::Stop() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    StopLocked();
}

void CSpeakerManager::StopLocked() {
    if (!m_Playing) return;
    // A failed stop is only printed. The reports, the volume and the flag are still reset.
    if (!m_Manager || m_Manager->stopPlaybackDeviceTest() != 0) {
        std::printf("[%s:%d]): failed!\n", "CSpeakerManager::Stop", __LINE__);
        std::fflush(stdout);
    }
    AgoraParameters parameters(m_Engine);
    SetVolumeIndication(parameters, 0);
    // The playback volume drops from the test level 230 back to 153.
    if (m_Manager) m_Manager->setPlaybackDeviceVolume(kPlaybackRestVolume);
    m_Playing = false;
}

bool CSpeakerManager::IsPlaying() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Playing;
}
