// The three device managers inside CAgoraObject: the camera, the microphone and the speaker.
// They list the engine's devices (the saved device first) as JSON for the device-check page,
// select the saved device, run the camera preview, record the microphone into a WAV file and play
// a WAV file through the speaker.
//
// Every operation of a manager is guarded by the manager's own lock, so the microphone test
// thread and the main thread may call the same manager.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "agora_rtc_sdk.h"
#include "platform/Messages.h"

struct AgoraDevice {
    std::string id;
    std::string name;
};

// The device list JSON of the device pages: the list in order, ids and names inserted as they
// are, e.g. {"type":"Camera","list":[{"id":"A", "name":"N1"},{"id":"B", "name":"N2"}]}.
std::string DevicesJson(const char* type, const std::vector<AgoraDevice>& devices);

// Saved device ids: [ExecuteInfo] of the program configuration, keys "camera", "mic",
// "speaker" (key case does not matter).
inline constexpr char kSavedCameraKey[] = "camera";
inline constexpr char kSavedMicKey[] = "mic";
inline constexpr char kSavedSpeakerKey[] = "speaker";

inline constexpr int kRecordingVolume = 230;
inline constexpr int kPlaybackTestVolume = 230;
inline constexpr int kPlaybackRestVolume = 153;

class CCameraManager {
public:
    CCameraManager() = default;
    ~CCameraManager();
    CCameraManager(const CCameraManager&) = delete;
    CCameraManager& operator=(const CCameraManager&) = delete;

    // Enables video, obtains the video device manager and its collection. False when no
    // collection came back (every later call then finds nothing).
    bool Init(agora::rtc::IRtcEngine* engine);
    // Stops a running preview, releases the collection and the device manager.
    void Close();

    std::vector<AgoraDevice> ListDevices();
    // Makes the device with `id` current (empty: the saved one). True when the engine took it.
    bool SelectDevice(const std::string& id);
    std::string GetDevicesJson();

    // Selects the saved camera, points the local canvas at `window` (render mode 1) and starts
    // the preview. True when it runs.
    bool StartPreview(platform::WindowHandle window);
    // Stops a running preview; false when none ran.
    bool StopPreview();
    bool IsPreviewing();

private:
    bool SelectDeviceLocked(const std::string& id);

    std::recursive_mutex m_Lock;
    agora::rtc::IRtcEngine* m_Engine = nullptr;
    agora::rtc::IVideoDeviceManager* m_Manager = nullptr;
    agora::rtc::IVideoDeviceCollection* m_Collection = nullptr;
    bool m_Previewing = false;
};

class CMicManager {
public:
    CMicManager() = default;
    ~CMicManager();
    CMicManager(const CMicManager&) = delete;
    CMicManager& operator=(const CMicManager&) = delete;

    // Obtains the audio device manager, sets the recording volume (230) and creates the
    // recording collection. False when no collection came back.
    bool Init(agora::rtc::IRtcEngine* engine);
    // Stops a recording, releases the collection and the device manager.
    void Close();

    std::vector<AgoraDevice> ListDevices();
    bool SelectDevice(const std::string& id);
    std::string GetDevicesJson();

    // Records the current microphone into the WAV file `path` (quality 2) with volume reports
    // every 30 ms. True when the recording runs.
    bool StartRecord(const std::string& path);
    // Finishes a running recording and switches the volume reports off.
    void StopRecord();
    bool IsRecording();

private:
    bool SelectDeviceLocked(const std::string& id);
    void StopRecordLocked();

    std::recursive_mutex m_Lock;
    agora::rtc::IRtcEngine* m_Engine = nullptr;
    agora::rtc::IAudioDeviceManager* m_Manager = nullptr;
    agora::rtc::IAudioDeviceCollection* m_Collection = nullptr;
    bool m_Recording = false;
};

class CSpeakerManager {
public:
    CSpeakerManager() = default;
    ~CSpeakerManager();
    CSpeakerManager(const CSpeakerManager&) = delete;
    CSpeakerManager& operator=(const CSpeakerManager&) = delete;

    // Obtains the audio device manager and creates the playback collection. False when no
    // collection came back.
    bool Init(agora::rtc::IRtcEngine* engine);
    // Stops a playback test, releases the collection and the device manager.
    void Close();

    std::vector<AgoraDevice> ListDevices();
    bool SelectDevice(const std::string& id);
    std::string GetDevicesJson();

    // Plays the WAV file `path` on the current speaker at volume 230, over and over, with volume
    // reports every 20 ms. A playback already running is stopped first. True when it plays.
    bool Play(const std::string& path);
    // Stops a running playback test (nothing reaches the engine otherwise), switches the volume
    // reports off and sets the playback volume to 153.
    void Stop();
    bool IsPlaying();

private:
    bool SelectDeviceLocked(const std::string& id);
    void StopLocked();

    std::recursive_mutex m_Lock;
    agora::rtc::IRtcEngine* m_Engine = nullptr;
    agora::rtc::IAudioDeviceManager* m_Manager = nullptr;
    agora::rtc::IAudioDeviceCollection* m_Collection = nullptr;
    bool m_Playing = false;
};
