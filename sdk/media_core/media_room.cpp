/*
 * Joins a room of the Janus VideoRoom plugin, publishes the local camera and microphone, and
 * subscribes to every other publisher in the room. The server is picked from a comma-separated
 * list by highest random weight, and the room number is hashed from vendor and room, so every
 * member of the same room reaches the same server and room. Public calls only set flags and post
 * work to m_worker; joining, server events, subscriptions and display announcements all run on
 * that thread. Subscriber callbacks fill per-member sound queues, which the speaker thread drains
 * and mixes while the microphone thread feeds the publisher. leave() cancels requests, joins every
 * thread and clears state in that order.
 */
#include "media_room.h"

#include <cjson/cJSON.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace pelta::media {

namespace {

constexpr const char* kVideoRoom = "janus.plugin.videoroom";
constexpr const char* kDefaultServer = "http://127.0.0.1:18088/janus";
constexpr size_t kMaxQueuedSound = kPeerAudioRate / 5;  // 200 ms per member
constexpr int kRoomExists = 427;                        // VideoRoom: the room already exists

// 64-bit FNV-1a hash; its stable output is what makes the server choice and the room number the
// same on every client.
uint64_t fnv1a64(const std::string& text) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Strips leading and trailing whitespace; an all-space string becomes empty.
std::string trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Splits on commas, trims each item and drops empty ones: "a, ,b," gives {"a","b"}, and an empty
// string gives an empty list.
std::vector<std::string> splitServers(const std::string& servers) {
    std::vector<std::string> list;
    size_t start = 0;
    while (start <= servers.size()) {
        const size_t comma = servers.find(',', start);
        const std::string item = trim(
            servers.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!item.empty()) list.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return list;
}

// Numbers such as room and member ids go out as exact integers: a double of 16 digits can be
// printed in exponent form, which the server refuses as a room or member id.
void addInteger(cJSON* object, const char* key, uint64_t value) {
    // The digits go in as raw JSON text, so they reach the server without passing through a
    // double.
    cJSON_AddRawToObject(object, key, std::to_string(value).c_str());
}

// Anything that is not a number of at least 1 reads as 0, which callers treat as "no id"; a string
// such as "leaving":"ok" is therefore skipped.
uint64_t readId(const cJSON* item) {
    return cJSON_IsNumber(item) && item->valuedouble >= 1 ? static_cast<uint64_t>(item->valuedouble)
                                                          : 0;
}

std::string readString(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : "";
}

// Display text of a member: its identifier, then "|" and its camera and microphone state.
std::string makeDisplay(const std::string& name, bool video, bool audio) {
    // For example, "alice" with camera on and microphone off gives "alice|v1a0".
    return name + "|v" + (video ? "1" : "0") + "a" + (audio ? "1" : "0");
}

// Only a suffix of exactly four characters after the last "|", shaped "vXaY", counts as device
// state; "bob|v0a1" gives name "bob", video off, audio on.
void parseDisplay(const std::string& display, RoomMember& member) {
    const size_t bar = display.rfind('|');
    if (bar == std::string::npos || display.size() - bar != 5 || display[bar + 1] != 'v' ||
        display[bar + 3] != 'a') {
        // A member that says nothing about its devices is taken as sending both.
        member.name = display;
        member.video = member.audio = true;
        return;
    }
    member.name = display.substr(0, bar);
    member.video = display[bar + 2] == '1';
    member.audio = display[bar + 4] == '1';
}

// Reads [Deploy] MediaServer from an INI file; empty when absent.
std::string deployMediaServer(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    bool inDeploy = false;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            // Without a closing "]" find gives npos, and the rest of the line is taken as the
            // section name.
            std::string section = line.substr(1, line.find(']') - 1);
            std::transform(section.begin(), section.end(), section.begin(), ::tolower);
            inDeploy = trim(section) == "deploy";
            continue;
        }
        const size_t eq = line.find('=');
        if (!inDeploy || eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq));
        std::transform(key.begin(), key.end(), key.begin(), ::tolower);
        if (key == "mediaserver") return trim(line.substr(eq + 1));
    }
    return "";
}

}  // namespace

// An empty or all-blank list returns an empty string, which doJoin reports as kMediaNoServer.
std::string chooseMediaServer(const std::string& servers, const std::string& vendor,
                              const std::string& room) {
    // Highest random weight: each server gets a weight from the room and its own address, the
    // heaviest wins. The choice does not depend on the order of the list, and a server added
    // to the list takes over only its share of the rooms.
    std::string chosen;
    uint64_t heaviest = 0;
    for (const std::string& server : splitServers(servers)) {
        const uint64_t weight = fnv1a64(vendor + ":" + room + "@" + server);
        // Equal weights go to the lexically smaller address, so the result does not depend on list
        // order even then.
        if (chosen.empty() || weight > heaviest || (weight == heaviest && server < chosen)) {
            chosen = server;
            heaviest = weight;
        }
    }
    return chosen;
}

uint64_t mediaRoomNumber(const std::string& vendor, const std::string& room) {
    // Masking to 52 bits keeps the number exact in a double, which is how readId reads ids back; 0
    // is mapped to 1 so the result is always in 1..2^52-1.
    const uint64_t number = fnv1a64("room:" + vendor + ":" + room) & ((1ull << 52) - 1);
    return number ? number : 1;
}

namespace {
// Never destroyed: decoding threads may still reach them while the process exits.
struct Globals {
    std::mutex overrideMutex;
    std::string override;
    std::mutex soundHookMutex;
    RemoteSoundHook soundHook = nullptr;
    void* soundHookUser = nullptr;
};
Globals& globals() {
    static auto* all = new Globals();
    return *all;
}

// The hook runs under soundHookMutex, so once setRemoteSoundHook returns, no call of the previous
// hook is still running.
void callSoundHook(const RoomMember& member, const int16_t* samples, size_t count) {
    Globals& g = globals();
    std::lock_guard<std::mutex> lock(g.soundHookMutex);
    if (g.soundHook) {
        g.soundHook(member.id, member.name.c_str(), samples, count, kPeerAudioRate,
                    g.soundHookUser);
    }
}
}  // namespace

void setRemoteSoundHook(RemoteSoundHook hook, void* user) {
    Globals& g = globals();
    std::lock_guard<std::mutex> lock(g.soundHookMutex);
    g.soundHook = hook;
    g.soundHookUser = user;
}

void setMediaServerOverride(const char* servers) {
    Globals& g = globals();
    std::lock_guard<std::mutex> lock(g.overrideMutex);
    g.override = servers ? servers : "";
}

// Precedence: the process-wide override, then the PELTA_MEDIA_SERVER environment variable, then
// deploy.ini in the folder of the shared object that contains addressInLibrary, then the local
// default. The result may be a comma-separated list, as splitServers reads it.
std::string configuredMediaServers(const void* addressInLibrary) {
    {
        Globals& g = globals();
        std::lock_guard<std::mutex> lock(g.overrideMutex);
        if (!g.override.empty()) return g.override;
    }
    if (const char* env = std::getenv("PELTA_MEDIA_SERVER"); env && *env) return env;
    Dl_info info{};
    if (addressInLibrary && dladdr(addressInLibrary, &info) && info.dli_fname) {
        std::string folder = info.dli_fname;
        const size_t slash = folder.rfind('/');
        // A bare file name with no "/" is looked up in the current directory.
        folder = slash == std::string::npos ? "." : folder.substr(0, slash);
        const std::string configured = deployMediaServer(folder + "/deploy.ini");
        if (!configured.empty()) return configured;
    }
    return kDefaultServer;
}

MediaRoom::MediaRoom(MediaRoomListener* listener) : m_listener(listener) {}

// leave() joins the worker and audio threads before the members and publisher they use are
// destroyed.
MediaRoom::~MediaRoom() {
    leave();
    m_worker.stop();
}

void MediaRoom::join(const MediaRoomConfig& config) {
    // Clearing m_leaving lets the room be joined again after a leave(); the camera flag is set at
    // once so pushVideo and display() see it before doJoin runs.
    m_leaving = false;
    m_cameraOn = config.video;
    m_worker.post([this, config] { doJoin(config); });
}

std::string MediaRoom::display() const {
    // The microphone counts as on only when a device is chosen and not muted.
    return makeDisplay(m_name, m_cameraOn, m_micOn && !m_micMuted);
}

// Runs on the worker thread. Each step needs the one before it: session, publisher handle, room,
// local offer, handlers, entry with the offer, then the server's answer.
void MediaRoom::doJoin(MediaRoomConfig config) {
    if (m_leaving) return;
    // Every failure path tears down the session and the publisher; the listener hears of it only
    // if no leave() has begun.
    auto fail = [&](int code, const std::string& why) {
        m_session->destroy();
        m_publisher.stop();
        if (!m_leaving) m_listener->onRoomJoinFailed(code, why);
    };
    const std::string server = chooseMediaServer(config.servers, config.vendor, config.room);
    if (server.empty()) return fail(kMediaNoServer, "no media server is configured");
    m_name = config.name;
    m_roomNumber = mediaRoomNumber(config.vendor, config.room);
    // Each request is limited to 3 s and each wait for an asynchronous answer to 8 s.
    m_session->setTimeouts(3000, 8000);
    std::string error;
    if (!m_session->create(server, &error)) {
        return fail(kMediaServerUnreachable, server + ": " + error);
    }
    m_publisherHandle = m_session->attach(kVideoRoom, &error);
    if (!m_publisherHandle) return fail(kMediaServerRefused, error);

    Json create(cJSON_CreateObject());
    cJSON_AddStringToObject(create.get(), "request", "create");
    addInteger(create.get(), "room", m_roomNumber);
    cJSON_AddNumberToObject(create.get(), "publishers", 32);
    // The room's cap is twice the configured video rate, in bits per second: 800 kbps gives
    // 1600000.
    cJSON_AddNumberToObject(create.get(), "bitrate", config.videoKbps * 1000 * 2);
    cJSON_AddNumberToObject(create.get(), "fir_freq", 5);
    cJSON_AddStringToObject(create.get(), "videocodec", "vp8");
    cJSON_AddStringToObject(create.get(), "audiocodec", "opus");
    cJSON_AddStringToObject(create.get(), "description",
                            (config.vendor + " " + config.room).c_str());
    JanusMessage answer;
    // Every member computes the same room number, so each one asks to create the room and all but
    // the first get kRoomExists, which still lets them go on to join.
    if (!m_session->message(m_publisherHandle, create.get(), nullptr, &answer, &error) &&
        answer.errorCode() != kRoomExists) {
        return fail(kMediaServerRefused, "room: " + error);
    }

    WebRtcPublisher::Options options;
    options.width = config.width;
    options.height = config.height;
    options.fps = config.fps;
    options.videoKbps = config.videoKbps;
    std::string offer;
    if (!m_publisher.start(options, &offer, &error)) {
        return fail(kMediaNegotiationFailed, error);
    }
    // Handlers are installed before joinandconfigure so that events arriving right after the entry
    // are not missed.
    m_session->setEventHandler(m_publisherHandle, [this](const JanusMessage& message) {
        // Copy what is needed: the message lives only during this call.
        auto copy = std::make_shared<JanusMessage>();
        copy->janus = message.janus;
        copy->sender = message.sender;
        copy->whole = Json(cJSON_Duplicate(message.whole.get(), true));
        // Handing the event to the worker keeps every membership change on one thread, after the
        // join has finished.
        m_worker.post([this, copy] { onPublisherEvent(*copy); });
    });
    m_session->setLostHandler(
        [this](const std::string& why) { m_worker.post([this, why] { lost(why); }); });
    // Set before display() below so the first announced state already includes the microphone.
    m_micOn = config.audio;
    Json join(cJSON_CreateObject());
    cJSON_AddStringToObject(join.get(), "request", "joinandconfigure");
    cJSON_AddStringToObject(join.get(), "ptype", "publisher");
    addInteger(join.get(), "room", m_roomNumber);
    // When no local id is configured, the field is left out.
    if (config.localId) addInteger(join.get(), "id", config.localId);
    // m_announced records the display the server has, so announce() sends only changes.
    m_announced = display();
    cJSON_AddStringToObject(join.get(), "display", m_announced.c_str());
    Json jsep(cJSON_CreateObject());
    cJSON_AddStringToObject(jsep.get(), "type", "offer");
    cJSON_AddStringToObject(jsep.get(), "sdp", offer.c_str());
    if (!m_session->message(m_publisherHandle, join.get(), jsep.get(), &answer, &error)) {
        return fail(kMediaServerRefused, "entry: " + error);
    }
    const cJSON* answerJsep = answer.jsep();
    const std::string answerSdp = readString(answerJsep, "sdp");
    if (answerSdp.empty() || !m_publisher.setAnswer(answerSdp, &error)) {
        return fail(kMediaNegotiationFailed, error.empty() ? "no answer to the offer" : error);
    }
    m_localId = readId(cJSON_GetObjectItemCaseSensitive(answer.data(), "id"));
    m_joined = true;
    // A leave() that started during the entry ends here without notifying the listener.
    if (m_leaving) return;
    m_listener->onRoomJoined(m_localId);
    const cJSON* publishers = cJSON_GetObjectItemCaseSensitive(answer.data(), "publishers");
    const cJSON* publisher = nullptr;
    // The publishers already in the room come with the answer; each becomes a member and is
    // subscribed to.
    cJSON_ArrayForEach(publisher, publishers) {
        addMember(readId(cJSON_GetObjectItemCaseSensitive(publisher, "id")),
                  readString(publisher, "display"));
    }
    announce();  // the devices may have changed while the entry was under way
}

// Ignores events before the join completes or after leaving. One event may both add and remove
// members.
void MediaRoom::onPublisherEvent(const JanusMessage& message) {
    if (m_leaving || !m_joined) return;
    if (message.janus == "hangup") {
        lost("the media server closed our connection");
        return;
    }
    const cJSON* data = message.data();
    if (!data) return;
    const cJSON* publishers = cJSON_GetObjectItemCaseSensitive(data, "publishers");
    const cJSON* publisher = nullptr;
    cJSON_ArrayForEach(publisher, publishers) {
        addMember(readId(cJSON_GetObjectItemCaseSensitive(publisher, "id")),
                  readString(publisher, "display"));
    }
    for (const char* key : {"unpublished", "leaving", "kicked"}) {
        if (const uint64_t id = readId(cJSON_GetObjectItemCaseSensitive(data, key))) {
            removeMember(id);
        }
    }
    const cJSON* display = cJSON_GetObjectItemCaseSensitive(data, "display");
    // A display with no publishers array in the same event is a change of an existing member's
    // devices; unknown ids are ignored by updateMember.
    if (cJSON_IsString(display) && !publishers) {
        updateMember(readId(cJSON_GetObjectItemCaseSensitive(data, "id")), display->valuestring);
    }
}

void MediaRoom::addMember(uint64_t id, const std::string& display) {
    // Id 0 (unreadable) and our own feed are never members.
    if (!id || id == m_localId) return;
    std::shared_ptr<Member> member;
    {
        std::lock_guard<std::mutex> lock(m_membersMutex);
        if (!m_members.count(id)) {
            member = std::make_shared<Member>();
            member->info.id = id;
            parseDisplay(display, member->info);
            m_members[id] = member;
        }
    }
    // The listener and subscribe run outside m_membersMutex, so the speaker and stats threads are
    // not held up by them.
    if (!member) {
        // Already known (published again): only its devices may have changed.
        updateMember(id, display);
        return;
    }
    // Membership changes only on this thread, so the member stays until removeMember.
    m_listener->onMemberJoined(member->info);
    if (member->info.video) m_listener->onMemberVideo(member->info, true);
    if (member->info.audio) m_listener->onMemberAudio(member->info, true);
    subscribe(member);
}

// Only flags that actually changed are reported: "bob|v1a1" then "bob|v0a1" gives one
// onMemberVideo(false) call. A change of name alone fires nothing.
void MediaRoom::updateMember(uint64_t id, const std::string& display) {
    RoomMember before, after;
    {
        std::lock_guard<std::mutex> lock(m_membersMutex);
        auto it = m_members.find(id);
        if (it == m_members.end()) return;
        before = it->second->info;
        parseDisplay(display, it->second->info);
        after = it->second->info;
    }
    if (before.video != after.video) m_listener->onMemberVideo(after, after.video);
    if (before.audio != after.audio) m_listener->onMemberAudio(after, after.audio);
}

// Each member gets its own handle that joins as a subscriber to that member's feed. The server's
// offer is answered locally and the answer is sent back with "start". Any failure leaves the
// member listed but without a subscriber, so it shows no media.
void MediaRoom::subscribe(const std::shared_ptr<Member>& member) {
    std::string error;
    member->handle = m_session->attach(kVideoRoom, &error);
    if (!member->handle) return;
    Json join(cJSON_CreateObject());
    cJSON_AddStringToObject(join.get(), "request", "join");
    cJSON_AddStringToObject(join.get(), "ptype", "subscriber");
    addInteger(join.get(), "room", m_roomNumber);
    cJSON* streams = cJSON_AddArrayToObject(join.get(), "streams");
    cJSON* feed = cJSON_CreateObject();
    addInteger(feed, "feed", member->info.id);
    cJSON_AddItemToArray(streams, feed);
    JanusMessage answer;
    if (!m_session->message(member->handle, join.get(), nullptr, &answer, &error)) return;
    const std::string offer = readString(answer.jsep(), "sdp");
    if (offer.empty()) return;
    // Callbacks hold only a weak reference, so after removeMember drops the last strong one they
    // do nothing.
    std::weak_ptr<Member> weak = member;
    auto subscriber = std::make_unique<WebRtcSubscriber>();
    std::string sdp;
    const bool started = subscriber->start(
        offer,
        [this, weak](I420Frame& frame) {
            auto self = weak.lock();
            if (!self || m_leaving) return;
            // Frames are stamped with the local arrival time before they reach the listener.
            frame.timestampMs = steadyMs();
            m_listener->onMemberFrame(self->info, frame);
        },
        [this, weak](const int16_t* samples, size_t count) {
            auto self = weak.lock();
            if (!self || m_leaving) return;
            self->level.feed(audioLevel(samples, count));
            m_rxAudioBytes += count * sizeof(int16_t) / 20;  // about Opus's share of PCM
            {
                std::lock_guard<std::mutex> lock(self->soundMutex);
                self->sound.insert(self->sound.end(), samples, samples + count);
                while (self->sound.size() > kMaxQueuedSound) self->sound.pop_front();
            }
            m_listener->onMemberSound(self->info, samples, count);
            callSoundHook(self->info, samples, count);
        },
        &sdp, &error);
    if (!started) return;
    {
        // peerMutex guards the subscriber because stats() and stopMember() read it from other
        // threads.
        std::lock_guard<std::mutex> lock(member->peerMutex);
        member->subscriber = std::move(subscriber);
    }
    Json start(cJSON_CreateObject());
    cJSON_AddStringToObject(start.get(), "request", "start");
    Json jsep(cJSON_CreateObject());
    cJSON_AddStringToObject(jsep.get(), "type", "answer");
    cJSON_AddStringToObject(jsep.get(), "sdp", sdp.c_str());
    m_session->message(member->handle, start.get(), jsep.get(), nullptr, &error);
}

// The member is erased under the lock but stopped and detached outside it; the listener is silent
// while leaving.
void MediaRoom::removeMember(uint64_t id) {
    std::shared_ptr<Member> member;
    {
        std::lock_guard<std::mutex> lock(m_membersMutex);
        auto it = m_members.find(id);
        if (it == m_members.end()) return;
        member = it->second;
        m_members.erase(it);
    }
    stopMember(*member);
    if (member->handle) m_session->detach(member->handle);
    if (!m_leaving) m_listener->onMemberLeft(member->info);
}

void MediaRoom::announce() {
    // Runs on the worker thread; before the join completes, doJoin's own announce() call at its
    // end sends any change made meanwhile.
    if (!m_joined || m_leaving || !m_session) return;
    const std::string now = display();
    if (now == m_announced) return;
    m_announced = now;
    Json configure(cJSON_CreateObject());
    cJSON_AddStringToObject(configure.get(), "request", "configure");
    cJSON_AddStringToObject(configure.get(), "display", now.c_str());
    std::string error;
    m_session->message(m_publisherHandle, configure.get(), nullptr, nullptr, &error);
}

void MediaRoom::setCameraOn(bool on) {
    // exchange returns the old value, so setting the same state twice posts nothing.
    if (m_cameraOn.exchange(on) == on) return;
    m_worker.post([this] { announce(); });
}

void MediaRoom::pushVideo(const I420Frame& frame) {
    // Frames are dropped unless joined, not leaving and the camera is on.
    if (m_joined && !m_leaving && m_cameraOn) m_publisher.pushVideo(frame);
}

void MediaRoom::setMicrophoneMuted(bool muted) {
    if (m_micMuted.exchange(muted) == muted) return;
    m_worker.post([this] { announce(); });
}

void MediaRoom::setMicrophone(std::optional<DeviceInfo> mic, const std::atomic<int>* volume) {
    {
        std::lock_guard<std::mutex> lock(m_audioMutex);
        m_mic = std::move(mic);
        m_micVolume = volume;
        // Choosing no device turns the microphone off in the announced display.
        m_micOn = m_mic.has_value();
        startAudioThreadsLocked();
    }
    m_worker.post([this] { announce(); });
}

void MediaRoom::setSpeaker(std::optional<DeviceInfo> speaker, const std::atomic<int>* volume) {
    std::lock_guard<std::mutex> lock(m_audioMutex);
    m_speaker = std::move(speaker);
    m_speakerVolume = volume;
    startAudioThreadsLocked();
}

// Caller holds m_audioMutex. Both threads start and stop together, so checking the microphone
// thread is enough.
void MediaRoom::startAudioThreadsLocked() {
    if (m_micThread.joinable()) return;  // both run until leave()
    m_audioStop = false;
    m_micThread = std::thread([this] { micLoop(); });
    m_speakerThread = std::thread([this] { speakerLoop(); });
}

namespace {
// Keeps `device` on the chosen one: opened again when the choice changes, closed when there is
// none. A device that failed stays closed until another one is chosen.
template <typename Device, typename Open>
void followChoice(const std::optional<DeviceInfo>& wanted, std::optional<DeviceInfo>& opened,
                  std::unique_ptr<Device>& device, Open open) {
    if (!wanted) {
        device.reset();
        opened.reset();
    } else if (!opened || opened->id != wanted->id) {
        std::string error;
        // On a failed open, opened is still set, so the same device is not retried on every block.
        device = open(*wanted, kPeerAudioRate, 1, &error);
        opened = wanted;
    }
}
}  // namespace

void MediaRoom::micLoop() {
    std::vector<int16_t> block(kPeerAudioBlock);
    std::unique_ptr<AudioSource> source;
    std::optional<DeviceInfo> opened;
    auto next = std::chrono::steady_clock::now();
    // Reads the current device choice each block, so setMicrophone takes effect without restarting
    // the thread.
    while (!m_audioStop) {
        std::optional<DeviceInfo> wanted;
        const std::atomic<int>* volume;
        {
            std::lock_guard<std::mutex> lock(m_audioMutex);
            wanted = m_mic;
            volume = m_micVolume;
        }
        followChoice(wanted, opened, source, openAudioSource);
        bool got = false;
        if (source) {
            got = source->read(block.data(), block.size());
            if (!got) source.reset();  // the device failed; silence from now on
        }
        if (!got) {
            // Silence keeps the sound track alive; pace it like a device would.
            std::fill(block.begin(), block.end(), 0);
            // Sleeping to an absolute deadline advanced by 20 ms keeps the pace free of drift.
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        } else {
            // After a real read the clock restarts from now, so a later stretch of silence is
            // paced from there.
            next = std::chrono::steady_clock::now();
        }
        if (volume) applyVolume(block.data(), block.size(), volume->load());
        const bool send = got && !m_micMuted;
        // Muted or deviceless blocks are zeroed after the volume step, so the level meter and the
        // publisher both see silence.
        if (!send) std::fill(block.begin(), block.end(), 0);
        m_localLevel.feed(audioLevel(block.data(), block.size()));
        if (m_joined && !m_leaving) {
            m_publisher.pushAudio(block.data(), block.size());
            // Estimated bytes, like the receive side, feeding txAudioKbps in stats().
            m_txAudioBytes += block.size() * sizeof(int16_t) / 20;
        }
    }
}

// Mixes one block from every member's queue and writes it to the chosen speaker, or paces itself
// at 20 ms per block when there is none.
void MediaRoom::speakerLoop() {
    std::vector<int16_t> mix(kPeerAudioBlock);
    std::vector<int32_t> sum(kPeerAudioBlock);
    std::unique_ptr<AudioSink> sink;
    std::optional<DeviceInfo> opened;
    auto next = std::chrono::steady_clock::now();
    while (!m_audioStop) {
        std::optional<DeviceInfo> wanted;
        const std::atomic<int>* volume;
        {
            std::lock_guard<std::mutex> lock(m_audioMutex);
            wanted = m_speaker;
            volume = m_speakerVolume;
        }
        followChoice(wanted, opened, sink, openAudioSink);
        std::fill(sum.begin(), sum.end(), 0);
        std::vector<std::shared_ptr<Member>> members;
        {
            // The members are copied out so m_membersMutex is not held while each queue is drained
            // under its own lock.
            std::lock_guard<std::mutex> lock(m_membersMutex);
            for (auto& [id, member] : m_members) members.push_back(member);
        }
        for (auto& member : members) {
            std::lock_guard<std::mutex> lock(member->soundMutex);
            // A member with less than a block queued contributes what it has; the rest of its
            // share is silence.
            const size_t n = std::min(member->sound.size(), sum.size());
            for (size_t i = 0; i < n; ++i) sum[i] += member->sound[i];
            member->sound.erase(member->sound.begin(), member->sound.begin() + n);
        }
        for (size_t i = 0; i < sum.size(); ++i) {
            // Sums are kept in 32 bits and then clamped: two members at 30000 give 60000, played
            // as 32767.
            mix[i] = static_cast<int16_t>(std::clamp(sum[i], -32768, 32767));
        }
        if (volume) applyVolume(mix.data(), mix.size(), volume->load());
        if (sink && sink->write(mix.data(), mix.size())) {
            next = std::chrono::steady_clock::now();
        } else {
            // A failed write drops the sink; followChoice reopens it only when another speaker is
            // chosen.
            sink.reset();
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
    }
}

void MediaRoom::stopAudioThreads() {
    std::thread mic, speaker;
    {
        std::lock_guard<std::mutex> lock(m_audioMutex);
        m_audioStop = true;
        mic.swap(m_micThread);
        // The threads are joined outside m_audioMutex because both loops take it on every block.
        speaker.swap(m_speakerThread);
    }
    if (mic.joinable()) mic.join();
    if (speaker.joinable()) speaker.join();
    // Cleared so a later startAudioThreadsLocked can run its threads again.
    m_audioStop = false;
}

void MediaRoom::lost(const std::string& why) {
    // Reports the loss once per join: clearing m_joined makes later calls and events return early.
    // Members are stopped without detaching their handles.
    if (m_leaving || !m_joined) return;
    m_joined = false;
    std::map<uint64_t, std::shared_ptr<Member>> members;
    {
        std::lock_guard<std::mutex> lock(m_membersMutex);
        members.swap(m_members);
    }
    for (auto& [id, member] : members) stopMember(*member);
    m_publisher.stop();
    m_listener->onRoomLost(why);
}

void MediaRoom::stopMember(Member& member) {
    std::unique_ptr<WebRtcSubscriber> subscriber;
    {
        std::lock_guard<std::mutex> lock(member.peerMutex);
        // Swapping the subscriber out lets stop() run without peerMutex held.
        subscriber.swap(member.subscriber);
    }
    if (subscriber) subscriber->stop();
}

// Order matters: m_leaving makes callbacks bail out, cancel() frees the worker from blocking
// requests so it can be stopped, and only then are the audio threads, members, publisher and
// session torn down.
void MediaRoom::leave() {
    m_leaving = true;
    // Requests under way return at once; the room's thread then ends.
    m_session->cancel();
    m_worker.stop();
    stopAudioThreads();
    std::map<uint64_t, std::shared_ptr<Member>> members;
    {
        std::lock_guard<std::mutex> lock(m_membersMutex);
        members.swap(m_members);
    }
    for (auto& [id, member] : members) stopMember(*member);
    m_publisher.stop();
    m_session->destroy();
    m_joined = false;
    m_localId = 0;
    m_announced.clear();
    // Clearing the baseline makes the first stats() after a rejoin report totals with no rates.
    std::lock_guard<std::mutex> lock(m_statsMutex);
    m_lastStatsMs = 0;
    m_lastTx = m_lastRx = m_lastRxPackets = 0;
    m_lastLost = 0;
}

MediaRoom::Stats MediaRoom::stats() {
    Stats stats;
    PeerStats sent = m_publisher.stats();
    uint64_t received = 0, receivedPackets = 0;
    int64_t lostPackets = 0;
    std::vector<std::shared_ptr<Member>> members;
    {
        std::lock_guard<std::mutex> lock(m_membersMutex);
        for (auto& [id, member] : m_members) members.push_back(member);
    }
    for (auto& member : members) {
        ++stats.members;
        if (member->info.video) ++stats.membersWithVideo;
    }
    {
        for (auto& member : members) {
            std::lock_guard<std::mutex> lock(member->peerMutex);
            if (!member->subscriber) continue;
            PeerStats peer = member->subscriber->stats();
            received += peer.bytes;
            receivedPackets += peer.packets;
            // Negative loss counts are treated as none.
            lostPackets += std::max<int64_t>(0, peer.packetsLost);
        }
    }
    std::lock_guard<std::mutex> lock(m_statsMutex);
    const int64_t now = steadyMs();
    stats.txBytes = sent.bytes;
    stats.rxBytes = received;
    stats.rttMs = sent.roundTripMs > 0 ? static_cast<int>(sent.roundTripMs) : 0;
    // Rates come from the change since the last call: 250000 bytes over 2 s gives 250000*8/1000/2
    // = 1000 kbps. A counter that went down yields 0.
    if (m_lastStatsMs && now > m_lastStatsMs) {
        const double seconds = static_cast<double>(now - m_lastStatsMs) / 1000.0;
        auto kbps = [seconds](uint64_t bytes) {
            return static_cast<int>(static_cast<double>(bytes) * 8.0 / 1000.0 / seconds + 0.5);
        };
        stats.txKbps = kbps(sent.bytes >= m_lastTx ? sent.bytes - m_lastTx : 0);
        stats.rxKbps = kbps(received >= m_lastRx ? received - m_lastRx : 0);
        // Audio rates are estimates and are capped at the measured total rate.
        stats.txAudioKbps = std::min(stats.txKbps, kbps(m_txAudioBytes - m_lastTxAudio));
        stats.rxAudioKbps = std::min(stats.rxKbps, kbps(m_rxAudioBytes - m_lastRxAudio));
        const int64_t lostNow = std::max<int64_t>(0, lostPackets - m_lastLost);
        const int64_t gotNow = receivedPackets >= m_lastRxPackets
                                   ? static_cast<int64_t>(receivedPackets - m_lastRxPackets)
                                   : 0;
        if (lostNow + gotNow > 0) {
            // Loss counts only packets since the last call: 5 lost and 95 received give 5 percent.
            stats.lossPercent = static_cast<int>(100 * lostNow / (lostNow + gotNow));
        }
    }
    m_lastStatsMs = now;
    m_lastTx = sent.bytes;
    m_lastRx = received;
    m_lastRxPackets = receivedPackets;
    m_lastLost = lostPackets;
    m_lastTxAudio = m_txAudioBytes;
    m_lastRxAudio = m_rxAudioBytes;
    return stats;
}

std::vector<std::pair<uint64_t, int>> MediaRoom::memberLevels() {
    std::vector<std::pair<uint64_t, int>> levels;
    std::lock_guard<std::mutex> lock(m_membersMutex);
    for (auto& [id, member] : m_members) {
        const int level = member->level.take();
        // Negative levels are reported as 0.
        levels.emplace_back(id, std::max(0, level));
    }
    return levels;
}

int MediaRoom::localLevel() {
    return std::max(0, m_localLevel.take());
}

}  // namespace pelta::media
