// Public interface of libagora_rtc_sdk.so, the Agora RTC engine of the Pelta Linux build.
//
// The library exports one factory, createAgoraRtcEngine (no argument; returns the engine or
// null), meant to be found with dlsym after dlopen. Everything else is reached through the
// engine's interfaces. Results are 0 for success and a negative ERROR_CODE otherwise.
// Callbacks of IRtcEngineEventHandler and IVideoFrameObserver arrive on the engine's own
// threads, never on the caller's; after release() returns no callback is made any more.
#pragma once

#include <cstddef>
#include <cstdint>

#define AGORA_SDK_API extern "C" __attribute__((visibility("default")))

namespace agora {
namespace rtc {

typedef unsigned int uid_t;
// A native X11 window id; 0 means no window.
typedef uintptr_t view_t;

enum { MAX_DEVICE_ID_LENGTH = 512 };

enum ERROR_CODE {
    ERR_OK = 0,
    ERR_FAILED = 1,
    ERR_INVALID_ARGUMENT = 2,
    ERR_NOT_READY = 3,  // the request does not fit the engine's state (leave before join, ...)
    ERR_NOT_SUPPORTED = 4,
    ERR_REFUSED = 5,
    ERR_BUFFER_TOO_SMALL = 6,
    ERR_NOT_INITIALIZED = 7,
    ERR_INVALID_VIEW = 8,  // the window does not exist
    ERR_NOT_IN_CHANNEL = 9,
    ERR_NO_DEVICE = 10,  // no such device, or it cannot be opened
    ERR_JOIN_CHANNEL_REJECTED = 17,
    ERR_INVALID_APP_ID = 101,
    ERR_INVALID_CHANNEL_NAME = 102,
    ERR_CONNECTION_LOST = 111,
};

enum INTERFACE_ID_TYPE {
    AGORA_IID_AUDIO_DEVICE_MANAGER = 1,
    AGORA_IID_VIDEO_DEVICE_MANAGER = 2,
    AGORA_IID_RTC_ENGINE_PARAMETER = 3,
    AGORA_IID_MEDIA_ENGINE = 4,
};

enum RENDER_MODE_TYPE {
    RENDER_MODE_HIDDEN = 1,  // fill the window, cropping the picture
    RENDER_MODE_FIT = 2,     // whole picture, black bars
};

enum USER_OFFLINE_REASON_TYPE {
    USER_OFFLINE_QUIT = 0,
    USER_OFFLINE_DROPPED = 1,
};

enum MEDIA_DEVICE_TYPE {
    UNKNOWN_AUDIO_DEVICE = -1,
    AUDIO_PLAYOUT_DEVICE = 0,
    AUDIO_RECORDING_DEVICE = 1,
    VIDEO_RENDER_DEVICE = 2,
    VIDEO_CAPTURE_DEVICE = 3,
};

enum MEDIA_DEVICE_STATE_TYPE {
    MEDIA_DEVICE_STATE_ACTIVE = 1,
    MEDIA_DEVICE_STATE_DISABLED = 2,
    MEDIA_DEVICE_STATE_NOT_PRESENT = 4,
    MEDIA_DEVICE_STATE_UNPLUGGED = 8,
};

// Video profiles: 0 160x120, 10 320x180, 20 320x240, 30 640x360, 40 640x480, 50 1280x720,
// all 15 fps. The profile sets what is sent; the local camera keeps its own size.
enum VIDEO_PROFILE_TYPE {
    VIDEO_PROFILE_120P = 0,
    VIDEO_PROFILE_180P = 10,
    VIDEO_PROFILE_240P = 20,
    VIDEO_PROFILE_360P = 30,
    VIDEO_PROFILE_480P = 40,
    VIDEO_PROFILE_720P = 50,
};

// Call statistics, 48 bytes.
struct RtcStats {
    unsigned int duration;  // seconds in the channel
    unsigned int txBytes;
    unsigned int rxBytes;
    unsigned short txKBitRate;  // offset 12, kbit/s sent
    unsigned short rxKBitRate;  // offset 14, kbit/s received
    unsigned short txAudioKBitRate;
    unsigned short rxAudioKBitRate;
    unsigned short txVideoKBitRate;
    unsigned short rxVideoKBitRate;
    unsigned int userCount;  // people in the channel, the local user included
    int lastmileQuality;     // 1 excellent .. 6 down
    double cpuAppUsage;      // percent of this process
    double cpuTotalUsage;    // offset 40, percent of the machine
};
static_assert(sizeof(RtcStats) == 48, "RtcStats is 48 bytes");
static_assert(offsetof(RtcStats, txKBitRate) == 12 && offsetof(RtcStats, rxKBitRate) == 14 &&
                  offsetof(RtcStats, cpuTotalUsage) == 40,
              "RtcStats layout");

// One speaker of a volume indication, 8 bytes. uid 0 is the local user; volume 0..255.
struct AudioVolumeInfo {
    uid_t uid;
    unsigned int volume;
};
static_assert(sizeof(AudioVolumeInfo) == 8, "AudioVolumeInfo is 8 bytes");

struct VideoCanvas {
    view_t view;     // the window to draw into; 0 detaches
    int renderMode;  // RENDER_MODE_TYPE
    uid_t uid;       // 0 for the local user
    void* priv;      // unused, keep null
};

class IRtcEngineEventHandler;

struct RtcEngineContext {
    IRtcEngineEventHandler* eventHandler;
    const char* appId;  // 32 hexadecimal characters
};

// Engine callbacks. Every operation has an empty default; override what you need. The order
// of the declarations is part of the interface.
class IRtcEngineEventHandler {
public:
    virtual ~IRtcEngineEventHandler() {}
    virtual void onJoinChannelSuccess(const char* channel, uid_t uid, int elapsed) {}
    virtual void onRejoinChannelSuccess(const char* channel, uid_t uid, int elapsed) {}
    virtual void onWarning(int warn, const char* msg) {}
    virtual void onError(int err, const char* msg) {}
    virtual void onAudioQuality(uid_t uid, int quality, unsigned short delay, unsigned short lost) {
    }
    // speakers: speakerNumber entries; totalVolume 0..255 (the loudest of them).
    virtual void onAudioVolumeIndication(const AudioVolumeInfo* speakers,
                                         unsigned int speakerNumber, int totalVolume) {}
    virtual void onLeaveChannel(const RtcStats& stats) {}
    virtual void onRtcStats(const RtcStats& stats) {}
    virtual void onAudioDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) {}
    virtual void onAudioMixingFinished() {}
    virtual void onAudioEffectFinished(int soundId) {}
    virtual void onPlaybackDeviceTestFinished() {}
    virtual void onRecordingFinished(const char* filePath, int error) {}
    virtual void onVideoDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) {}
    virtual void onNetworkQuality(uid_t uid, int txQuality, int rxQuality) {}
    virtual void onLastmileQuality(int quality) {}
    virtual void onFirstLocalVideoFrame(int width, int height, int elapsed) {}
    virtual void onFirstRemoteVideoDecoded(uid_t uid, int width, int height, int elapsed) {}
    virtual void onVideoSizeChanged(uid_t uid, int width, int height, int rotation) {}
    virtual void onFirstRemoteVideoFrame(uid_t uid, int width, int height, int elapsed) {}
    virtual void onUserJoined(uid_t uid, int elapsed) {}
    virtual void onUserOffline(uid_t uid, USER_OFFLINE_REASON_TYPE reason) {}
    virtual void onUserMuteAudio(uid_t uid, bool muted) {}
    virtual void onUserMuteVideo(uid_t uid, bool muted) {}
    virtual void onUserEnableVideo(uid_t uid, bool enabled) {}
    virtual void onApiCallExecuted(const char* api, int error) {}
    virtual void onLocalVideoStats(int sentBitrate, int sentFrameRate) {}
    virtual void onRemoteVideoStats(uid_t uid, int delay, int receivedBitrate,
                                    int receivedFrameRate) {}
    virtual void onFirstRemoteAudioFrame(uid_t uid, int elapsed) {}
    virtual void onCameraReady() {}
    virtual void onVideoStopped() {}
    virtual void onConnectionLost() {}
    virtual void onConnectionInterrupted() {}
    virtual void onConnectionBanned() {}
    virtual void onRefreshRecordingServiceStatus(int status) {}
    virtual void onStreamMessage(uid_t uid, int streamId, const char* data, size_t length) {}
    virtual void onStreamMessageError(uid_t uid, int streamId, int code, int missed, int cached) {}
    virtual void onRequestChannelKey() {}
    virtual void onActiveSpeaker(uid_t uid) {}
    virtual void onClientRoleChanged(int oldRole, int newRole) {}
    virtual void onAudioDeviceVolumeChanged(int deviceType, int volume, bool muted) {}
    virtual void onStreamPublished(const char* url, int error) {}
    virtual void onStreamUnpublished(const char* url) {}
    virtual void onTranscodingUpdated() {}
    virtual void onFirstLocalAudioFrame(int elapsed) {}
    virtual void onRemoteAudioTransportStats(uid_t uid, unsigned short delay, unsigned short lost) {
    }
    virtual void onRemoteVideoTransportStats(uid_t uid, unsigned short delay, unsigned short lost) {
    }
};

// A list of devices, from a device manager.
class IAudioDeviceCollection {
public:
    virtual int getCount() = 0;
    // Copies the name and the id (zero-terminated) of entry `index`.
    virtual int getDevice(int index, char deviceName[MAX_DEVICE_ID_LENGTH],
                          char deviceId[MAX_DEVICE_ID_LENGTH]) = 0;
    // Makes the device with this id the current one of its kind.
    virtual int setDevice(const char deviceId[MAX_DEVICE_ID_LENGTH]) = 0;
    virtual void release() = 0;

protected:
    virtual ~IAudioDeviceCollection() {}
};

class IAudioDeviceManager {
public:
    virtual IAudioDeviceCollection* enumeratePlaybackDevices() = 0;
    virtual IAudioDeviceCollection* enumerateRecordingDevices() = 0;
    virtual int setPlaybackDevice(const char deviceId[MAX_DEVICE_ID_LENGTH]) = 0;
    virtual int setRecordingDevice(const char deviceId[MAX_DEVICE_ID_LENGTH]) = 0;
    virtual int getPlaybackDevice(char deviceId[MAX_DEVICE_ID_LENGTH]) = 0;
    virtual int getRecordingDevice(char deviceId[MAX_DEVICE_ID_LENGTH]) = 0;
    // Plays a WAV file on the current playback device, from the start again when it ends,
    // until stopped. Volume indications report its level while it plays.
    virtual int startPlaybackDeviceTest(const char* testAudioFilePath) = 0;
    virtual int stopPlaybackDeviceTest() = 0;
    // Volumes 0..255 (larger values count as 255, negative ones are refused).
    virtual int setPlaybackDeviceVolume(int volume) = 0;
    virtual int getPlaybackDeviceVolume(int* volume) = 0;
    virtual int setRecordingDeviceVolume(int volume) = 0;
    virtual int getRecordingDeviceVolume(int* volume) = 0;
    virtual void release() = 0;

protected:
    virtual ~IAudioDeviceManager() {}
};

class IVideoDeviceCollection {
public:
    virtual int getCount() = 0;
    virtual int getDevice(int index, char deviceName[MAX_DEVICE_ID_LENGTH],
                          char deviceId[MAX_DEVICE_ID_LENGTH]) = 0;
    virtual int setDevice(const char deviceId[MAX_DEVICE_ID_LENGTH]) = 0;
    virtual void release() = 0;

protected:
    virtual ~IVideoDeviceCollection() {}
};

class IVideoDeviceManager {
public:
    virtual IVideoDeviceCollection* enumerateVideoDevices() = 0;
    virtual int setDevice(const char deviceId[MAX_DEVICE_ID_LENGTH]) = 0;
    virtual int getDevice(char deviceId[MAX_DEVICE_ID_LENGTH]) = 0;
    virtual void release() = 0;

protected:
    virtual ~IVideoDeviceManager() {}
};

// Engine parameters by key. Known keys:
//   "rtc.log_file" (string)            the engine's log file
//   "rtc.audio.mute_me", "che.audio.mute_me" (bool)      stop sending the microphone
//   "rtc.video.mute_me" (bool), "che.video.local.send" (bool)  stop / resume sending video
//   "che.audio.volume_indication" (object {"interval":ms,"smooth":n})  0 switches it off
//   "che.audio.start_recording" (object {"filePath":"...","quality":0|1|2})  record the
//       current microphone into a WAV file (8, 16 or 48 kHz mono 16-bit)
//   "che.audio.stop_recording" (bool true)  finish that file
// Unknown keys are kept and answer 0.
class IRtcEngineParameter {
public:
    virtual void release() = 0;
    virtual int setBool(const char* key, bool value) = 0;
    virtual int setInt(const char* key, int value) = 0;
    virtual int setNumber(const char* key, double value) = 0;
    virtual int setString(const char* key, const char* value) = 0;
    virtual int setObject(const char* key, const char* json) = 0;
    virtual int getBool(const char* key, bool& value) = 0;
    virtual int getInt(const char* key, int& value) = 0;
    // Sets every key of a JSON object, e.g. {"rtc.audio.mute_me":true,"che.audio.mute_me":true}.
    virtual int setParameters(const char* json) = 0;
    // Turns a file path into the engine's form: an absolute path in an existing folder.
    // ERR_INVALID_ARGUMENT for an empty path or a missing folder, ERR_BUFFER_TOO_SMALL when
    // the result does not fit into `size` bytes.
    virtual int convertPath(const char* filePath, char* convertedPath, size_t size) = 0;

protected:
    virtual ~IRtcEngineParameter() {}
};

class IRtcEngine;

}  // namespace rtc

namespace media {

class IVideoFrameObserver {
public:
    enum VIDEO_FRAME_TYPE { FRAME_TYPE_YUV420 = 0 };
    // An I420 picture; planes are valid only during the callback.
    struct VideoFrame {
        VIDEO_FRAME_TYPE type;
        int width;
        int height;
        int yStride;
        int uStride;
        int vStride;
        void* yBuffer;
        void* uBuffer;
        void* vBuffer;
        int rotation;
        int64_t renderTimeMs;
    };
    // Every frame of the local camera, on the engine's capture thread, before it is shown.
    virtual bool onCaptureVideoFrame(VideoFrame& videoFrame) = 0;
    // Every frame of a remote user, on the engine's remote video thread, before it is shown.
    virtual bool onRenderVideoFrame(unsigned int uid, VideoFrame& videoFrame) = 0;

protected:
    virtual ~IVideoFrameObserver() {}
};

class IMediaEngine {
public:
    virtual void release() = 0;
    // Null unregisters. After the call returns, the previous observer receives no frame.
    virtual int registerVideoFrameObserver(IVideoFrameObserver* observer) = 0;

protected:
    virtual ~IMediaEngine() {}
};

}  // namespace media

namespace rtc {

class IRtcEngine {
public:
    // Stops every thread of the engine and deletes it. With sync false the threads are
    // joined in the background; either way no callback is made once release returns.
    virtual void release(bool sync = false) = 0;
    virtual int initialize(const RtcEngineContext& context) = 0;
    // Interface 1 audio device manager, 2 video device manager, 3 parameters, 4 media
    // engine. On 0 `*inter` is valid and the caller releases it.
    virtual int queryInterface(INTERFACE_ID_TYPE iid, void** inter) = 0;
    virtual const char* getVersion(int* build) = 0;
    virtual const char* getErrorDescription(int code) = 0;

    // Joins asynchronously: 0 means the request was taken, onJoinChannelSuccess follows.
    // uid 0 lets the engine choose one.
    virtual int joinChannel(const char* token, const char* channelId, const char* info,
                            uid_t uid) = 0;
    // ERR_NOT_IN_CHANNEL when neither joined nor joining; onLeaveChannel follows.
    virtual int leaveChannel() = 0;

    virtual int enableVideo() = 0;
    virtual int disableVideo() = 0;
    virtual int setVideoProfile(int profile, bool swapWidthAndHeight) = 0;
    // Publishes the local video in the channel (made after enableVideo).
    virtual int publishLocalVideo() = 0;
    // Starts the current camera: frames go to the local canvas and the frame observer;
    // onCameraReady when it runs, onVideoStopped when it stops.
    virtual int startPreview() = 0;
    virtual int stopPreview() = 0;
    // ERR_INVALID_VIEW when the window does not exist.
    virtual int setupLocalVideo(const VideoCanvas& canvas) = 0;
    virtual int setupRemoteVideo(const VideoCanvas& canvas) = 0;
    // Network probe: onLastmileQuality follows.
    virtual int enableLastmileTest() = 0;
    virtual int disableLastmileTest() = 0;

protected:
    virtual ~IRtcEngine() {}
};

}  // namespace rtc
}  // namespace agora

// The factory: a new engine, or null.
AGORA_SDK_API agora::rtc::IRtcEngine* createAgoraRtcEngine();
typedef agora::rtc::IRtcEngine* (*PFN_createAgoraRtcEngine)();

// Test control: replaces the scenario with a JSON text (see sdk/README.md); null or empty
// clears it. Returns 0, or -1 when the text is malformed (then nothing changes).
AGORA_SDK_API int agoraSdkSetScenario(const char* json);

// Names the media server(s) for channels entered without a scenario (comma-separated Janus
// addresses), in place of PELTA_MEDIA_SERVER and deploy.ini's MediaServer; null or empty goes
// back to those.
AGORA_SDK_API void agoraSdkSetMediaServer(const char* servers);

// Hands every remote user's decoded sound (16-bit mono at `rate` Hz) to `callback`, on the
// decoding threads, for tools that check what each user sends. Null switches it off.
typedef void (*AgoraRemoteSoundCallback)(unsigned int uid, const short* samples, size_t count,
                                         int rate, void* user);
AGORA_SDK_API void agoraSdkSetRemoteSoundCallback(AgoraRemoteSoundCallback callback, void* user);
