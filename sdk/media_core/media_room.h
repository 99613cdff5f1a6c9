// One engine's membership of a room on the media server (Janus VideoRoom): it publishes the
// local picture and sound, subscribes to every other member, mixes their sound into the
// chosen speaker and reports who comes, goes, opens or closes a camera, and what arrives.
// Both engines use it; each maps these events onto its own callbacks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"
#include "devices.h"
#include "frame.h"
#include "janus_client.h"
#include "scheduler.h"
#include "webrtc.h"

namespace pelta::media {

// A remote member as the room knows it.
struct RoomMember {
    uint64_t id = 0;   // the member's number in the room (an Agora uid)
    std::string name;  // the member's identifier (an iLive identifier)
    bool video = false;
    bool audio = false;
};

// What a room reports. Calls come from the room's own thread, except onMemberFrame and
// onMemberSound, which come from the decoding threads.
class MediaRoomListener {
public:
    virtual ~MediaRoomListener() = default;
    virtual void onRoomJoined(uint64_t localId) = 0;
    virtual void onRoomJoinFailed(int code, const std::string& why) = 0;
    virtual void onMemberJoined(const RoomMember& member) = 0;
    virtual void onMemberVideo(const RoomMember& member, bool on) = 0;
    virtual void onMemberAudio(const RoomMember& member, bool on) = 0;
    virtual void onMemberFrame(const RoomMember& member, I420Frame& frame) = 0;
    virtual void onMemberSound(const RoomMember&, const int16_t*, size_t) {}
    virtual void onMemberLeft(const RoomMember& member) = 0;
    // The server stopped answering; the room is over (members are not reported as left).
    virtual void onRoomLost(const std::string& why) = 0;
};

// Error codes of a failed join.
enum MediaRoomError {
    kMediaServerUnreachable = 1,  // no session could be opened
    kMediaServerRefused = 2,      // the server refused the room or the entry
    kMediaNegotiationFailed = 3,  // the connection could not be set up
    kMediaNoServer = 4,           // no media server is configured
};

struct MediaRoomConfig {
    std::string servers;   // the media servers, comma-separated
    std::string vendor;    // "agora" or "ilive": rooms of the two never meet
    std::string room;      // the channel name or room number
    uint64_t localId = 0;  // 0: the server chooses
    std::string name;
    int width = 640;
    int height = 480;
    int fps = 15;
    int videoKbps = 400;
    bool video = false;  // whether the camera is on at entry
    bool audio = true;
};

// The server a room goes to: one of the comma-separated list, by a stable hash of vendor, room
// and server, so that every member of a room meets on the same server whatever the order of
// its list.
std::string chooseMediaServer(const std::string& servers, const std::string& vendor,
                              const std::string& room);
// The server's room number for a vendor's room (never 0, below 2^52).
uint64_t mediaRoomNumber(const std::string& vendor, const std::string& room);

// The media server the engines use: the one set by the library's control call, else
// PELTA_MEDIA_SERVER, else deploy.ini's MediaServer in the folder of the library, else the
// local default.
std::string configuredMediaServers(const void* addressInLibrary);
void setMediaServerOverride(const char* servers);

// Receives every member's decoded sound (48 kHz mono) on the decoding threads, for tools that
// listen to members one by one. Null switches it off.
using RemoteSoundHook = void (*)(uint64_t id, const char* name, const int16_t* samples,
                                 size_t count, int rate, void* user);
void setRemoteSoundHook(RemoteSoundHook hook, void* user);

// One entry into one room: join() once, leave() (or destroy) once.
class MediaRoom {
public:
    explicit MediaRoom(MediaRoomListener* listener);
    ~MediaRoom();
    MediaRoom(const MediaRoom&) = delete;
    MediaRoom& operator=(const MediaRoom&) = delete;

    // Enters the room in the background; the listener hears onRoomJoined or onRoomJoinFailed.
    void join(const MediaRoomConfig& config);
    // Leaves (bounded in time). No listener call runs after it returns. Not from a listener.
    void leave();

    // The local camera's state as the other members see it; pictures go in by pushVideo.
    void setCameraOn(bool on);
    void pushVideo(const I420Frame& frame);
    // Sends the chosen microphone (none: silence, shown as closed to the others).
    void setMicrophone(std::optional<DeviceInfo> mic, const std::atomic<int>* volume);
    void setMicrophoneMuted(bool muted);
    // Plays the members' sound on the chosen speaker (none: dropped).
    void setSpeaker(std::optional<DeviceInfo> speaker, const std::atomic<int>* volume);

    struct Stats {
        int txKbps = 0;
        int rxKbps = 0;
        int txAudioKbps = 0;
        int rxAudioKbps = 0;
        uint64_t txBytes = 0;
        uint64_t rxBytes = 0;
        int lossPercent = 0;
        int rttMs = 0;
        int members = 0;
        int membersWithVideo = 0;
    };
    // Rates since the previous call.
    Stats stats();
    // Each member's sound level (0..255) since the previous call, and the local microphone's.
    std::vector<std::pair<uint64_t, int>> memberLevels();
    int localLevel();
    bool joined() const { return m_joined; }

private:
    struct Member {
        RoomMember info;
        uint64_t handle = 0;
        std::mutex peerMutex;  // the subscriber against statistics and removal
        std::unique_ptr<WebRtcSubscriber> subscriber;
        LevelMeter level;
        std::mutex soundMutex;
        std::deque<int16_t> sound;  // waiting for the speaker
    };

    void doJoin(MediaRoomConfig config);
    void onPublisherEvent(const JanusMessage& message);
    void addMember(uint64_t id, const std::string& display);
    void updateMember(uint64_t id, const std::string& display);
    void removeMember(uint64_t id);
    void stopMember(Member& member);
    void subscribe(const std::shared_ptr<Member>& member);
    void announce();
    std::string display() const;
    void micLoop();
    void speakerLoop();
    void startAudioThreadsLocked();
    void stopAudioThreads();
    void lost(const std::string& why);

    MediaRoomListener* m_listener;
    Scheduler m_worker{"media-room"};
    std::unique_ptr<JanusSession> m_session = std::make_unique<JanusSession>();
    uint64_t m_roomNumber = 0;
    uint64_t m_publisherHandle = 0;
    uint64_t m_localId = 0;
    std::string m_name;
    std::atomic<bool> m_joined{false};
    std::atomic<bool> m_leaving{false};
    std::atomic<bool> m_cameraOn{false};
    std::atomic<bool> m_micOn{false};
    std::atomic<bool> m_micMuted{false};
    std::string m_announced;
    WebRtcPublisher m_publisher;

    std::mutex m_membersMutex;
    std::map<uint64_t, std::shared_ptr<Member>> m_members;

    std::mutex m_audioMutex;  // devices and their threads
    std::optional<DeviceInfo> m_mic;
    const std::atomic<int>* m_micVolume = nullptr;
    std::optional<DeviceInfo> m_speaker;
    const std::atomic<int>* m_speakerVolume = nullptr;
    std::thread m_micThread;
    std::thread m_speakerThread;
    std::atomic<bool> m_audioStop{false};
    LevelMeter m_localLevel;

    std::mutex m_statsMutex;
    int64_t m_lastStatsMs = 0;
    uint64_t m_lastTx = 0, m_lastRx = 0, m_lastRxPackets = 0;
    int64_t m_lastLost = 0;
    std::atomic<uint64_t> m_rxAudioBytes{0};
    std::atomic<uint64_t> m_txAudioBytes{0};
    uint64_t m_lastRxAudio = 0, m_lastTxAudio = 0;
};

}  // namespace pelta::media
