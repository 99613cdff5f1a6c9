#include "engine_core.h"

#include <cjson/cJSON.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <set>

namespace pelta::agora_sdk {

namespace {

constexpr int kRemoteKbps = 400;  // what one member's picture and sound are said to cost
// Estimated local send rates used by currentStats: video counts only while the camera really
// sends, and the audio rate is also charged once per remote member on the receive side.
constexpr int kVideoKbps = 400;
constexpr int kAudioKbps = 24;

// Serves only as a validity check for setVideoProfile: 0 marks an unknown profile, which is
// rejected; for example VIDEO_PROFILE_360P maps to 640 and is accepted.
int profileWidth(int profile) {
    switch (profile) {
        case VIDEO_PROFILE_120P:
            return 160;
        case VIDEO_PROFILE_180P:
            return 320;
        case VIDEO_PROFILE_240P:
            return 320;
        case VIDEO_PROFILE_360P:
            return 640;
        case VIDEO_PROFILE_480P:
            return 640;
        case VIDEO_PROFILE_720P:
            return 1280;
        default:
            return 0;
    }
}

// Accepts 1 to 64 bytes, each printable ASCII from space to tilde; a null pointer, an empty name,
// a 65-character name or one holding a tab (0x09) or any byte above 0x7e is refused.
bool validChannelName(const char* name) {
    if (!name) return false;
    const size_t len = std::strlen(name);
    if (len == 0 || len > 64) return false;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

// Builds the observer's view of a frame from the frame's plane accessors; the strides assume each
// luma row is exactly the picture width and each chroma row exactly chromaWidth, with no padding,
// and rotation is always reported as 0.
agora::media::IVideoFrameObserver::VideoFrame describe(media::I420Frame& frame) {
    agora::media::IVideoFrameObserver::VideoFrame vf{};
    vf.type = agora::media::IVideoFrameObserver::FRAME_TYPE_YUV420;
    vf.width = frame.width;
    vf.height = frame.height;
    vf.yStride = frame.width;
    vf.uStride = frame.chromaWidth();
    vf.vStride = frame.chromaWidth();
    vf.yBuffer = frame.y();
    vf.uBuffer = frame.u();
    vf.vBuffer = frame.v();
    vf.rotation = 0;
    vf.renderTimeMs = frame.timestampMs;
    return vf;
}

// RENDER_MODE_HIDDEN fills the window (cropping as needed); every other mode fits the whole
// picture inside it.
media::FitMode fitOf(int renderMode) {
    return renderMode == RENDER_MODE_HIDDEN ? media::FitMode::Fill : media::FitMode::Fit;
}

// Reads the aggregate first line of /proc/stat; total is the sum of its first eight counters and
// idle is the fourth plus the fifth (idle and iowait). Returns false if the file cannot be read or
// the first token is not exactly "cpu"; counters that cannot be read stay zero.
bool readCpuTimes(uint64_t& total, uint64_t& idle) {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    uint64_t v[8] = {};
    if (!(stat >> cpu) || cpu != "cpu") return false;
    for (uint64_t& x : v) stat >> x;
    total = 0;
    for (uint64_t x : v) total += x;
    idle = v[3] + v[4];
    return true;
}

}  // namespace

namespace {

// Every engine of the process, so that none calls the application while the process exits.
std::mutex g_enginesMutex;
// The set is allocated and never freed so that it still exists when g_exitGuard's destructor runs
// during static destruction, whatever order other translation units tear down in.
std::set<EngineCore*>& engines() {
    static auto* all = new std::set<EngineCore*>();  // never destroyed
    return *all;
}

// Runs during static destruction and closes the gate of every engine still alive, so no
// application handler runs while the process exits. g_enginesMutex is defined earlier in this same
// translation unit, so it is destroyed after this guard and is still usable here.
struct ExitGuard {
    ~ExitGuard() {
        std::lock_guard<std::mutex> lock(g_enginesMutex);
        for (EngineCore* core : engines()) core->stopCallbacksForExit();
    }
} g_exitGuard;

}  // namespace

// Registers the engine so ExitGuard can reach it; the destructor removes it again.
EngineCore::EngineCore() {
    std::lock_guard<std::mutex> lock(g_enginesMutex);
    engines().insert(this);
}

// The engine leaves the registry first, under the lock, so ExitGuard never touches an engine that
// is half destroyed; the log file is closed last so messages written during shutdown still reach
// it.
EngineCore::~EngineCore() {
    {
        std::lock_guard<std::mutex> lock(g_enginesMutex);
        engines().erase(this);
    }
    shutdown();
    if (m_logFile) std::fclose(m_logFile);
}

// Only silences the engine: later API calls return ERR_NOT_INITIALIZED and gated callbacks are
// skipped, but no thread or device is stopped here.
void EngineCore::stopCallbacksForExit() {
    m_released = true;
    m_gate.close();
}

bool EngineCore::onEngineThread() const {
    return m_events.onWorkerThread();
}

// True on the event worker, on any camera capture thread or on the thread that draws scripted
// remote members.
bool EngineCore::onAnyEngineThread() const {
    return m_events.onWorkerThread() || media::CameraCapture::onAnyCaptureThread() ||
           std::this_thread::get_id() == m_remoteThreadId;
}

// Each message is cut to 1023 characters, stamped with local wall-clock time to the millisecond
// and flushed at once. Holding m_logMutex lets setString swap the file between two lines; with no
// file open nothing is formatted.
void EngineCore::log(const char* format, ...) {
    std::lock_guard<std::mutex> lock(m_logMutex);
    if (!m_logFile) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    std::fprintf(m_logFile, "%04d-%02d-%02d %02d:%02d:%02d.%03ld %s\n", local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                 now.tv_nsec / 1000000, text);
    std::fflush(m_logFile);
}

void EngineCore::emit(std::function<void(IRtcEngineEventHandler&)> call, int delayMs,
                      uint64_t tag) {
    std::weak_ptr<EngineCore> weak = weak_from_this();
    m_events.post(
        [weak, call] {
            auto self = weak.lock();
            if (!self) return;
            IRtcEngineEventHandler* handler;
            {
                std::lock_guard<std::mutex> lock(self->m_mutex);
                handler = self->m_handler;
            }
            if (handler) self->m_gate.run([&] { call(*handler); });
        },
        delayMs, tag);
}

// The app id must be exactly 32 hexadecimal digits: 31 characters, 33 characters or a single 'g'
// gives ERR_INVALID_APP_ID. A later call with a valid id replaces the handler; an engine already
// released cannot be initialized again.
int EngineCore::initialize(const RtcEngineContext& context) {
    if (m_released) return -ERR_NOT_INITIALIZED;
    if (!context.appId || std::strlen(context.appId) != 32 ||
        !std::all_of(context.appId, context.appId + 32,
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
        return -ERR_INVALID_APP_ID;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = context.eventHandler;
    m_initialized = true;
    return 0;
}

// Order matters: the gate closes before anything else so none of the steps below can reach the
// client, the room is left, the camera stop is requested under m_cameraMutex and completed outside
// it, the remote drawing thread is joined (which also clears the members), audio jobs stop, and
// the event worker is stopped last.
void EngineCore::shutdown() {
    m_released = true;
    m_gate.close();  // from here on no callback reaches the client
    endMediaRoom();
    {
        std::lock_guard<std::mutex> lock(m_cameraMutex);
        // false: no onVideoStopped is queued, since the closed gate would drop it anyway.
        stopCameraLocked(false);
    }
    finishCameraStops();
    stopRemoteThread();
    {
        std::lock_guard<std::mutex> lock(m_audioMutex);
        m_recording.stop();
        m_playback.stop();
    }
    m_events.stop();
}

// ---- channel ---------------------------------------------------------------------------

namespace {
// An address inside this library: the media server is read from the deploy.ini beside it.
const int g_libraryAnchor = 0;

// Network quality as the engine reports it: 1 excellent, 2 good, 3 poor, 4 bad, 5 very bad,
// 6 down.
int qualityOfLoss(int lossPercent) {
    // Maps a loss percentage to the quality scale above, for example 0 gives 1, 2 gives 2, 5 gives
    // 3, 14 gives 4, 29 gives 5 and 30 or more gives 6.
    if (lossPercent < 1) return 1;
    if (lossPercent < 3) return 2;
    if (lossPercent < 8) return 3;
    if (lossPercent < 15) return 4;
    if (lossPercent < 30) return 5;
    return 6;
}
}  // namespace

// Hands the media room's events to the engine of the session that made the room.
class RoomEvents final : public media::MediaRoomListener {
public:
    // The session is fixed when the room is made, so every event this listener forwards carries it
    // and EngineCore ignores events of a room whose session has ended.
    RoomEvents(std::weak_ptr<EngineCore> core, uint64_t session)
        : m_core(std::move(core)), m_session(session) {}

    // The room's id argument is unused; onJoined itself checks that the session is current and
    // still Joining.
    void onRoomJoined(uint64_t) override {
        if (auto core = m_core.lock()) core->onJoined(m_session);
    }
    void onRoomJoinFailed(int code, const std::string& why) override {
        if (auto core = m_core.lock()) core->mediaJoinFailed(m_session, code, why);
    }
    void onMemberJoined(const media::RoomMember& member) override {
        if (auto core = m_core.lock()) core->mediaMemberJoins(m_session, member);
    }
    // Events for a member not yet in m_members are dropped, so a video change reported before the
    // member's join event never reaches the application.
    void onMemberVideo(const media::RoomMember& member, bool on) override {
        auto core = m_core.lock();
        if (!core || !known(*core, member)) return;
        const uid_t uid = static_cast<uid_t>(member.id);
        core->log("user %u %s video", uid, on ? "enabled" : "disabled");
        core->emit([uid, on](IRtcEngineEventHandler& h) { h.onUserEnableVideo(uid, on); });
    }
    // The room reports whether sound is on, while the handler expects whether it is muted, hence
    // the negation.
    void onMemberAudio(const media::RoomMember& member, bool on) override {
        auto core = m_core.lock();
        if (!core || !known(*core, member)) return;
        const uid_t uid = static_cast<uid_t>(member.id);
        core->emit([uid, on](IRtcEngineEventHandler& h) { h.onUserMuteAudio(uid, !on); });
    }
    // Frames are handed over on the room's own thread; renderRemote drops frames of uids that are
    // not members.
    void onMemberFrame(const media::RoomMember& member, media::I420Frame& frame) override {
        if (auto core = m_core.lock()) core->renderRemote(static_cast<uid_t>(member.id), frame);
    }
    void onMemberLeft(const media::RoomMember& member) override {
        if (auto core = m_core.lock()) {
            core->memberLeaves(m_session, static_cast<uid_t>(member.id), USER_OFFLINE_QUIT);
        }
    }
    void onRoomLost(const std::string& why) override {
        if (auto core = m_core.lock()) core->mediaRoomLost(m_session, why);
    }

private:
    // Reads the engine's member map under its own mutex.
    bool known(EngineCore& core, const media::RoomMember& member) {
        std::lock_guard<std::mutex> lock(core.m_membersMutex);
        return core.m_members.count(static_cast<uid_t>(member.id)) > 0;
    }
    std::weak_ptr<EngineCore> m_core;
    uint64_t m_session;
};

// Returns a shared copy so the caller can use the room without holding m_roomMutex, even if
// endMediaRoom clears m_room meanwhile.
std::shared_ptr<media::MediaRoom> EngineCore::room() {
    std::lock_guard<std::mutex> lock(m_roomMutex);
    return m_room;
}

// The room receives only a raw pointer to its listener, so m_roomEvents keeps the listener alive
// as long as the room sits in m_room. The room is published before join so room() already finds it
// when its first events arrive, and the devices and sending state are applied before join as well.
// The display name is the uid in decimal.
void EngineCore::startMediaRoom(uint64_t session, const std::string& channel, uid_t uid) {
    auto events = std::make_shared<RoomEvents>(weak_from_this(), session);
    auto mediaRoom = std::make_shared<media::MediaRoom>(events.get());
    media::MediaRoomConfig config;
    config.servers = media::configuredMediaServers(&g_libraryAnchor);
    config.vendor = "agora";
    config.room = channel;
    config.localId = uid;
    config.name = std::to_string(uid);
    {
        std::lock_guard<std::mutex> lock(m_roomMutex);
        m_room = mediaRoom;
        m_roomEvents = events;
    }
    // Set from the local uid here and reset to 0 when the room ends.
    media::setVirtualCameraLabel(uid);
    log("joining %s on the media server %s", channel.c_str(),
        media::chooseMediaServer(config.servers, "agora", channel).c_str());
    mediaRoom->setMicrophone(chosenDevice(DeviceKind::Microphone), &m_recordingVolume);
    mediaRoom->setSpeaker(chosenDevice(DeviceKind::Speaker), &m_playbackVolume);
    // Has no effect on the room's join settings; the video flag for join is computed separately
    // just below.
    updateRoomSending();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        config.video = m_previewing && m_videoEnabled && !m_videoMuted && m_localSend;
    }
    mediaRoom->join(config);
}

// Swapping under the lock means only one caller gets the room: a second call finds nothing and
// returns. leave runs outside m_roomMutex.
void EngineCore::endMediaRoom() {
    std::shared_ptr<media::MediaRoom> mediaRoom;
    std::shared_ptr<RoomEvents> events;
    {
        std::lock_guard<std::mutex> lock(m_roomMutex);
        mediaRoom.swap(m_room);
        events.swap(m_roomEvents);
    }
    if (!mediaRoom) return;
    mediaRoom->leave();
    media::setVirtualCameraLabel(0);
}

// Video is sent only while the camera previews, video is enabled, rtc.video.mute_me is off and
// che.video.local.send is on; muting video therefore turns the room's camera off while the local
// preview keeps running. Called after any of these flags changes.
void EngineCore::updateRoomSending() {
    auto mediaRoom = room();
    if (!mediaRoom) return;
    bool video, muted;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        video = m_previewing && m_videoEnabled && !m_videoMuted && m_localSend;
        muted = m_audioMuted;
    }
    mediaRoom->setCameraOn(video);
    mediaRoom->setMicrophoneMuted(muted);
}

// Takes m_membersMutex and then m_mutex, the same order as memberJoins. Real members get no
// picture source, so the remote drawing thread skips them; their frames arrive through
// onMemberFrame. A uid already present is ignored, so a repeated join event reports onUserJoined
// only once.
void EngineCore::mediaMemberJoins(uint64_t session, const media::RoomMember& member) {
    const uid_t uid = static_cast<uid_t>(member.id);
    {
        std::lock_guard<std::mutex> lock(m_membersMutex);
        {
            std::lock_guard<std::mutex> state(m_mutex);
            if (session != m_session || m_channelState != ChannelState::Joined) return;
        }
        if (m_members.count(uid)) return;
        RemoteMember remote;
        remote.plan.uid = uid;
        remote.real = true;
        m_members[uid] = remote;
    }
    const int elapsed = elapsedSinceJoin();
    log("user %u joined", uid);
    emit([uid, elapsed](IRtcEngineEventHandler& h) { h.onUserJoined(uid, elapsed); });
}

// Acts only while the same session is still Joining: the state goes back to None and the session
// number is bumped, so anything else this room reports afterwards is stale.
void EngineCore::mediaJoinFailed(uint64_t session, int code, const std::string& why) {
    std::string channel;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (session != m_session || m_channelState != ChannelState::Joining) return;
        m_channelState = ChannelState::None;
        channel = m_channel;
        ++m_session;
    }
    log("joinChannel(%s) failed: %s (%d)", channel.c_str(), why.c_str(), code);
    const std::string text = "media server: " + why;
    emit([text](IRtcEngineEventHandler& h) { h.onError(ERR_JOIN_CHANNEL_REJECTED, text.c_str()); });
    // The room is given up on the event thread, never on the room's own.
    std::weak_ptr<EngineCore> weak = weak_from_this();
    // This method runs on the room's callback, so leaving the room is deferred to the event
    // worker.
    m_events.post([weak] {
        if (auto self = weak.lock()) self->endMediaRoom();
    });
}

// The loss is only logged here; ending the room and reporting the drop both happen on the event
// worker, after the room's callback has returned.
void EngineCore::mediaRoomLost(uint64_t session, const std::string& why) {
    log("media server lost: %s", why.c_str());
    std::weak_ptr<EngineCore> weak = weak_from_this();
    m_events.post([weak, session] {
        auto self = weak.lock();
        if (!self) return;
        self->endMediaRoom();
        self->connectionDropped(session);
    });
}

// m_connectionLost makes this run at most once per session. onConnectionInterrupted comes first,
// then onUserOffline with USER_OFFLINE_DROPPED for each member, then onConnectionLost. The channel
// state is left as it is, but joinChannel accepts a new join once the connection is marked lost.
void EngineCore::connectionDropped(uint64_t session) {
    std::vector<uid_t> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (session != m_session || m_connectionLost) return;
        m_connectionLost = true;
    }
    {
        std::lock_guard<std::mutex> lock(m_membersMutex);
        for (const auto& [uid, member] : m_members) dropped.push_back(uid);
    }
    log("connection lost");
    emit([](IRtcEngineEventHandler& h) { h.onConnectionInterrupted(); });
    for (uid_t uid : dropped) memberLeaves(session, uid, USER_OFFLINE_DROPPED);
    emit([](IRtcEngineEventHandler& h) { h.onConnectionLost(); });
}

// Checks run in this order: released, initialized, channel name, channel state, then the scripted
// answer, so a refused name never uses up a scripted answer. A scripted refusal returns the
// negated absolute code, so both 17 and -17 give -17.
int EngineCore::joinChannel(const char* channel, uid_t uid) {
    if (m_released) return -ERR_NOT_INITIALIZED;
    uint64_t session;
    bool real;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_initialized) return -ERR_NOT_INITIALIZED;
        if (!validChannelName(channel)) return -ERR_INVALID_CHANNEL_NAME;
        // A channel whose connection was lost is over: joining again starts a new session (the
        // client re-enters its room this way when the network comes back).
        if (m_channelState != ChannelState::None && !m_connectionLost) {
            return -ERR_JOIN_CHANNEL_REJECTED;
        }
        media::ScriptedAnswer answer = media::Scenario::instance().nextAnswer("join_channel");
        if (answer.code != 0) {
            log("joinChannel(%s) refused by the scenario: %d %s", channel, answer.code,
                answer.text.c_str());
            return -std::abs(answer.code);
        }
        const media::ScenarioData scenario = media::Scenario::instance().snapshot();
        // A uid of 0 takes the scenario's local uid, and if that is 0 too a random one from 100000
        // up to 900099999 is drawn.
        if (uid == 0) uid = scenario.localUid;
        if (uid == 0) {
            std::random_device rd;
            uid = 100000 + rd() % 900000000u;
        }
        // Rejoining after a lost connection drops the pending tasks of the old session before the
        // new one starts.
        if (m_channelState != ChannelState::None) m_events.cancelTag(m_session);
        m_channelState = ChannelState::Joining;
        m_channel = channel;
        m_uid = uid;
        m_connectionLost = false;
        session = ++m_session;
        m_joinRequestMs = media::steadyMs();
        // Without a scenario the channel is a real room on the media server.
        real = !media::Scenario::instance().active();
        log("joinChannel(%s, uid %u)%s", channel, uid, real ? " on the media server" : "");
        if (!real) {
            std::weak_ptr<EngineCore> weak = weak_from_this();
            // Scripted join: success is reported after the scenario's delay for this answer,
            // tagged with the session so a leave before then cancels it.
            m_events.post(
                [weak, session] {
                    if (auto self = weak.lock()) self->onJoined(session);
                },
                media::Scenario::instance().answerDelay(answer), session);
        }
    }
    // Started outside m_mutex because startMediaRoom takes that mutex itself.
    if (real) startMediaRoom(session, channel, uid);
    return 0;
}

// Called for both scripted and real joins; it acts only while the same session is Joining. Byte
// counters restart and the stats clock starts at the join. elapsed is the time since the request,
// for example requested at 1000 ms and joined at 1250 ms gives 250.
void EngineCore::onJoined(uint64_t session) {
    std::string channel;
    uid_t uid;
    int elapsed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (session != m_session || m_channelState != ChannelState::Joining) return;
        m_channelState = ChannelState::Joined;
        m_joinedMs = media::steadyMs();
        m_lastStatsMs = m_joinedMs;
        m_txBytes = m_rxBytes = 0;
        channel = m_channel;
        uid = m_uid;
        elapsed = static_cast<int>(m_joinedMs - m_joinRequestMs);
    }
    log("joined %s as %u after %d ms", channel.c_str(), uid, elapsed);
    emit([channel, uid, elapsed](IRtcEngineEventHandler& h) {
        h.onJoinChannelSuccess(channel.c_str(), uid, elapsed);
    });
    startRoomSimulation(session);
}

// Every task is tagged with the session, so leaveChannel or a rejoin cancels whatever has not run
// yet. joinMs, leaveMs and disconnectMs are delays counted from the join; a negative leaveMs keeps
// the member in the channel and a negative disconnectMs means no scripted disconnect. Also runs
// for a real room, where it still schedules the stats loop.
void EngineCore::startRoomSimulation(uint64_t session) {
    const media::ScenarioData scenario = media::Scenario::instance().snapshot();
    std::weak_ptr<EngineCore> weak = weak_from_this();
    for (const media::MemberSpec& plan : scenario.members) {
        m_events.post(
            [weak, session, plan] {
                if (auto self = weak.lock()) self->memberJoins(session, plan);
            },
            plan.joinMs, session);
        if (plan.leaveMs >= 0) {
            m_events.post(
                [weak, session, uid = plan.uid] {
                    if (auto self = weak.lock())
                        self->memberLeaves(session, uid, USER_OFFLINE_QUIT);
                },
                plan.leaveMs, session);
        }
    }
    const int interval = scenario.quality.intervalMs;
    // The first report comes one interval after joining; statsTick then schedules each following
    // one itself.
    m_events.post(
        [weak, session, interval] {
            if (auto self = weak.lock()) self->statsTick(session, interval);
        },
        interval, session);
    if (scenario.disconnectMs >= 0) {
        // Scripted disconnect: marks the connection lost, then reports interrupted, each member
        // dropped and finally lost.
        m_events.post(
            [weak, session] {
                auto self = weak.lock();
                if (!self) return;
                std::vector<uid_t> dropped;
                {
                    std::lock_guard<std::mutex> lock(self->m_mutex);
                    if (session != self->m_session) return;
                    self->m_connectionLost = true;
                }
                {
                    std::lock_guard<std::mutex> lock(self->m_membersMutex);
                    for (const auto& [uid, member] : self->m_members) dropped.push_back(uid);
                }
                self->log("connection lost");
                self->emit([](IRtcEngineEventHandler& h) { h.onConnectionInterrupted(); });
                for (uid_t uid : dropped) self->memberLeaves(session, uid, USER_OFFLINE_DROPPED);
                self->emit([](IRtcEngineEventHandler& h) { h.onConnectionLost(); });
            },
            scenario.disconnectMs, session);
    }
}

// The picture source is built outside any lock because opening it may take time, which is why the
// session is checked both before and after. A source that fails is replaced by the test pattern at
// the same size, and a plan with video "none" gets no source, so that member never shows a picture
// and gets no onUserEnableVideo.
void EngineCore::memberJoins(uint64_t session, const media::MemberSpec& plan) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (session != m_session || m_channelState != ChannelState::Joined || m_connectionLost) {
            return;
        }
    }
    RemoteMember member;
    member.plan = plan;
    if (plan.video != "none") {
        member.source =
            std::make_shared<media::PictureSource>(plan.video, plan.width, plan.height, plan.uid);
        if (!member.source->valid()) {
            log("member %u: %s; shown as the test picture", plan.uid,
                member.source->error().c_str());
            member.source = std::make_shared<media::PictureSource>("pattern", plan.width,
                                                                   plan.height, plan.uid);
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_membersMutex);
        {
            // Checked again here: a leave in between has cleared the members already.
            std::lock_guard<std::mutex> state(m_mutex);
            if (session != m_session || m_channelState != ChannelState::Joined) return;
        }
        // A uid already present keeps its first plan.
        if (m_members.count(plan.uid)) return;
        m_members[plan.uid] = member;
        // The drawing thread starts with the first member and runs until stopRemoteThread; its id
        // is kept for onAnyEngineThread.
        if (!m_remoteThread.joinable()) {
            m_remoteStop = false;
            m_remoteThread = std::thread([this] { remoteVideoLoop(); });
            m_remoteThreadId = m_remoteThread.get_id();
        }
    }
    const int elapsed = elapsedSinceJoin();
    log("user %u joined", plan.uid);
    emit([uid = plan.uid, elapsed](IRtcEngineEventHandler& h) { h.onUserJoined(uid, elapsed); });
    if (member.source) {
        emit([uid = plan.uid](IRtcEngineEventHandler& h) { h.onUserEnableVideo(uid, true); });
    }
}

// Checks only the session, not the channel state, so scripted leaves and drops work in any state
// of that session. erase returns 0 for an unknown or already removed uid, so onUserOffline is
// reported once per member.
void EngineCore::memberLeaves(uint64_t session, uid_t uid, USER_OFFLINE_REASON_TYPE reason) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (session != m_session) return;
    }
    {
        std::lock_guard<std::mutex> lock(m_membersMutex);
        if (!m_members.erase(uid)) return;
    }
    log("user %u offline (%d)", uid, static_cast<int>(reason));
    emit([uid, reason](IRtcEngineEventHandler& h) { h.onUserOffline(uid, reason); });
}

// 0 before a join and after a leave, since m_joinedMs is 0 then.
int EngineCore::elapsedSinceJoin() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_joinedMs ? static_cast<int>(media::steadyMs() - m_joinedMs) : 0;
}

// Draws scripted members at 15 frames a second, a period of 66666 microseconds. Sources are
// collected under the lock and drawn outside it because renderRemote takes m_membersMutex itself.
// due advances by a fixed period, so after a slow round the following rounds start at once until
// the schedule is caught up; sleeps are capped at 20 ms so a stop request is seen within about
// that time.
void EngineCore::remoteVideoLoop() {
    const auto period = std::chrono::microseconds(1000000 / 15);
    auto due = std::chrono::steady_clock::now();
    media::I420Frame frame;
    while (!m_remoteStop) {
        std::vector<std::pair<uid_t, std::shared_ptr<media::PictureSource>>> sources;
        {
            std::lock_guard<std::mutex> lock(m_membersMutex);
            for (auto& [uid, member] : m_members) {
                if (member.source) sources.emplace_back(uid, member.source);
            }
        }
        for (auto& [uid, source] : sources) {
            if (m_remoteStop) break;
            if (!source->next(frame)) continue;
            frame.timestampMs = media::steadyMs();
            renderRemote(uid, frame);
        }
        due += period;
        while (!m_remoteStop && std::chrono::steady_clock::now() < due) {
            std::this_thread::sleep_until(
                std::min(due, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
        }
    }
}

// Called from the scripted drawing thread and from the room's thread. firstFrameSent makes the
// first-frame callbacks fire once per member.
void EngineCore::renderRemote(uid_t uid, media::I420Frame& frame) {
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_membersMutex);
        auto it = m_members.find(uid);
        if (it == m_members.end()) return;  // gone meanwhile
        first = !it->second.firstFrameSent;
        it->second.firstFrameSent = true;
    }
    if (first) {
        const int elapsed = elapsedSinceJoin();
        const int w = frame.width, h = frame.height;
        emit([uid, w, h, elapsed](IRtcEngineEventHandler& handler) {
            handler.onFirstRemoteVideoDecoded(uid, w, h, elapsed);
            handler.onFirstRemoteVideoFrame(uid, w, h, elapsed);
        });
    }
    {
        // A recursive mutex, so an observer that calls registerObserver from inside its callback
        // on this thread does not deadlock.
        std::lock_guard<std::recursive_mutex> lock(m_observerMutex);
        if (m_observer) {
            auto vf = describe(frame);
            m_gate.run([&] { m_observer->onRenderVideoFrame(uid, vf); });
        }
    }
    // The canvas is copied under the lock and drawn outside it, so setupRemoteVideo is never held
    // up by a slow draw.
    VideoCanvas canvas{};
    {
        std::lock_guard<std::mutex> lock(m_canvasMutex);
        auto it = m_remoteCanvases.find(uid);
        if (it != m_remoteCanvases.end()) canvas = it->second;
    }
    if (!canvas.view) return;
    media::Placement placement;
    placement.mode = fitOf(canvas.renderMode);
    if (!media::X11Renderer::instance().draw(canvas.view, frame, placement)) {
        std::lock_guard<std::mutex> lock(m_canvasMutex);
        auto it = m_remoteCanvases.find(uid);
        // The canvas is removed only if it still names the window that failed, so a canvas set for
        // another window meanwhile is kept.
        if (it != m_remoteCanvases.end() && it->second.view == canvas.view) {
            m_remoteCanvases.erase(it);  // the window is gone
        }
        log("remote canvas of %u dropped: window %lu is gone", uid,
            static_cast<unsigned long>(canvas.view));
    }
}

// The stop flag is set first so the loop ends at its next check. If this runs on the drawing
// thread itself, for example from an observer callback, the thread is detached, since joining
// itself would throw std::system_error. memberJoins clears the flag again when it starts a new
// thread.
void EngineCore::stopRemoteThread() {
    m_remoteStop = true;
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_membersMutex);
        thread.swap(m_remoteThread);
        m_members.clear();
    }
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

// Rates start as estimates from the constants and the member count, scenario sendKbps and recvKbps
// of 0 or more replace them, and a real room replaces both with its measured values. Example:
// sending video and audio with two members, one with video, gives tx 400 + 24 = 424 and rx 400 + 2
// * 24 = 448 kbps, and userCount is 3 since the local user counts.
RtcStats EngineCore::currentStats() {
    const media::ScenarioData scenario = media::Scenario::instance().snapshot();
    RtcStats stats{};
    const int64_t now = media::steadyMs();
    bool sendingVideo, sendingAudio;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stats.duration = m_joinedMs ? static_cast<unsigned>((now - m_joinedMs) / 1000) : 0;
        sendingAudio = !m_audioMuted;
        sendingVideo = m_videoEnabled && !m_videoMuted && m_localSend;
    }
    {
        std::lock_guard<std::mutex> lock(m_cameraMutex);
        sendingVideo = sendingVideo && m_previewing;
    }
    int members = 0, membersWithVideo = 0;
    {
        std::lock_guard<std::mutex> lock(m_membersMutex);
        for (const auto& [uid, member] : m_members) {
            ++members;
            if (member.source) ++membersWithVideo;
        }
    }
    int txVideo = sendingVideo ? kVideoKbps : 0, txAudio = sendingAudio ? kAudioKbps : 0;
    int rxVideo = membersWithVideo * kRemoteKbps, rxAudio = members * kAudioKbps;
    int tx = txVideo + txAudio, rx = rxVideo + rxAudio;
    if (scenario.quality.sendKbps >= 0) tx = scenario.quality.sendKbps;
    if (scenario.quality.recvKbps >= 0) rx = scenario.quality.recvKbps;
    if (auto mediaRoom = room()) {
        // A real room: what actually went out and came in.
        const media::MediaRoom::Stats real = mediaRoom->stats();
        tx = real.txKbps;
        rx = real.rxKbps;
        txAudio = real.txAudioKbps;
        rxAudio = real.rxAudioKbps;
        m_lossPercent = real.lossPercent;
    }
    // Rates are clamped into 16 bits; the audio share is capped at the total and video is the
    // remainder, so a scripted sendKbps of 100 with 24 kbps of audio reports 76 kbps of video, and
    // sendKbps of 10 reports 10 audio and 0 video.
    stats.txKBitRate = static_cast<unsigned short>(std::clamp(tx, 0, 65535));
    stats.rxKBitRate = static_cast<unsigned short>(std::clamp(rx, 0, 65535));
    stats.txAudioKBitRate = static_cast<unsigned short>(std::min(txAudio, tx));
    stats.rxAudioKBitRate = static_cast<unsigned short>(std::min(rxAudio, rx));
    stats.txVideoKBitRate = static_cast<unsigned short>(std::max(0, tx - txAudio));
    stats.rxVideoKBitRate = static_cast<unsigned short>(std::max(0, rx - rxAudio));
    // kbps times milliseconds is bits, so dividing by 8 gives bytes: 424 kbps over 2000 ms adds
    // 106000 bytes. m_lastStatsMs is set at the join and cleared at the leave, so nothing
    // accumulates between channels.
    if (m_lastStatsMs) {
        m_txBytes += static_cast<uint64_t>(tx) * static_cast<uint64_t>(now - m_lastStatsMs) / 8;
        m_rxBytes += static_cast<uint64_t>(rx) * static_cast<uint64_t>(now - m_lastStatsMs) / 8;
    }
    m_lastStatsMs = now;
    stats.txBytes = static_cast<unsigned>(m_txBytes);
    stats.rxBytes = static_cast<unsigned>(m_rxBytes);
    stats.userCount = static_cast<unsigned>(1 + members);
    stats.lastmileQuality = scenario.quality.lastmileQuality;

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const uint64_t cpuUs =
        static_cast<uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 +
        static_cast<uint64_t>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    // CPU microseconds divided by 10 times the elapsed milliseconds gives a percentage: 500000
    // microseconds over 1000 ms gives 50. The first call has no earlier sample and reports 0.
    if (m_lastCpuSampleMs && now > m_lastCpuSampleMs) {
        stats.cpuAppUsage = static_cast<double>(cpuUs - m_lastProcessCpuUs) / 10.0 /
                            static_cast<double>(now - m_lastCpuSampleMs);
    }
    m_lastProcessCpuUs = cpuUs;
    m_lastCpuSampleMs = now;
    uint64_t total = 0, idle = 0;
    if (readCpuTimes(total, idle)) {
        // System usage is the share of non-idle jiffies since the last call: a total delta of 400
        // with an idle delta of 300 gives 25 percent.
        if (m_lastTotalJiffies && total > m_lastTotalJiffies) {
            stats.cpuTotalUsage =
                100.0 * (1.0 - static_cast<double>(idle - m_lastIdleJiffies) /
                                   static_cast<double>(total - m_lastTotalJiffies));
        }
        m_lastTotalJiffies = total;
        m_lastIdleJiffies = idle;
    }
    return stats;
}

// Stops rescheduling once the session changes, the channel is no longer Joined or the connection
// is lost. For a real room the quality comes from the loss percentage currentStats has just
// stored; otherwise it is the scenario's lastmile quality. It is reported for uid 0 (the local
// user) in both directions.
void EngineCore::statsTick(uint64_t session, int intervalMs) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (session != m_session || m_channelState != ChannelState::Joined || m_connectionLost) {
            return;
        }
    }
    const RtcStats stats = currentStats();
    const int quality = room() ? qualityOfLoss(m_lossPercent)
                               : media::Scenario::instance().snapshot().quality.lastmileQuality;
    emit([stats, quality](IRtcEngineEventHandler& h) {
        h.onRtcStats(stats);
        h.onNetworkQuality(0, quality, quality);
    });
    std::weak_ptr<EngineCore> weak = weak_from_this();
    m_events.post(
        [weak, session, intervalMs] {
            if (auto self = weak.lock()) self->statsTick(session, intervalMs);
        },
        intervalMs, session);
}

// Works while Joining or Joined; a scripted refusal leaves the channel untouched. The session is
// bumped under the lock, its tagged tasks are cancelled, and the final stats are taken before the
// room ends so a real room can still report its figures. onLeaveChannel follows after the
// scenario's delay.
int EngineCore::leaveChannel() {
    if (m_released) return -ERR_NOT_INITIALIZED;
    uint64_t session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_initialized) return -ERR_NOT_INITIALIZED;
        if (m_channelState == ChannelState::None) return -ERR_NOT_IN_CHANNEL;
        media::ScriptedAnswer answer = media::Scenario::instance().nextAnswer("leave_channel");
        if (answer.code != 0) return -std::abs(answer.code);
        session = m_session;
        ++m_session;  // late tasks of the old session see a different number
    }
    m_events.cancelTag(session);
    const RtcStats stats = currentStats();
    endMediaRoom();
    stopRemoteThread();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_channelState = ChannelState::None;
        m_joinedMs = 0;
        m_lastStatsMs = 0;
        log("leaveChannel(%s)", m_channel.c_str());
    }
    {
        std::lock_guard<std::mutex> lock(m_canvasMutex);
        m_remoteCanvases.clear();
    }
    emit([stats](IRtcEngineEventHandler& h) { h.onLeaveChannel(stats); },
         media::Scenario::instance().snapshot().delayMs);
    return 0;
}

// ---- video -----------------------------------------------------------------------------

int EngineCore::enableVideo(bool enable) {
    // Disabling also withdraws publishing and stops the camera with onVideoStopped; enabling only
    // allows startPreview and publishLocalVideo again and does not start the camera.
    if (m_released) return -ERR_NOT_INITIALIZED;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_initialized) return -ERR_NOT_INITIALIZED;
        m_videoEnabled = enable;
        if (!enable) m_published = false;
    }
    if (!enable) {
        {
            std::lock_guard<std::mutex> lock(m_cameraMutex);
            stopCameraLocked(true);
        }
        finishCameraStops();
    }
    updateRoomSending();
    return 0;
}

// Only stores the profile, which getInt returns for "che.video.profile".
int EngineCore::setVideoProfile(int profile) {
    if (m_released) return -ERR_NOT_INITIALIZED;
    if (profileWidth(profile) == 0) return -ERR_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_profile = profile;
    return 0;
}

// Refused with ERR_NOT_READY while video is disabled; enableVideo(false) clears the flag again.
int EngineCore::publishLocalVideo() {
    if (m_released) return -ERR_NOT_INITIALIZED;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_videoEnabled) return -ERR_NOT_READY;
    m_published = true;
    return 0;
}

// A chosen id that is empty or no longer found falls back to the default device of that kind,
// which may itself be absent.
std::optional<media::DeviceInfo> EngineCore::chosenDevice(DeviceKind kind) {
    std::string id;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = m_chosen[kind];
    }
    if (!id.empty()) {
        if (auto found = media::findDevice(kind, id)) return found;
    }
    return media::defaultDevice(kind);
}

// An already running preview returns 0 before the scripted answer is drawn, so repeated calls do
// not use up scripted answers.
int EngineCore::startPreview() {
    if (m_released) return -ERR_NOT_INITIALIZED;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_initialized) return -ERR_NOT_INITIALIZED;
        if (!m_videoEnabled) return -ERR_NOT_READY;
    }
    std::lock_guard<std::mutex> lock(m_cameraMutex);
    if (m_previewing) return 0;
    media::ScriptedAnswer answer = media::Scenario::instance().nextAnswer("start_preview");
    if (answer.code != 0) return -std::abs(answer.code);
    return startCameraLocked();
}

// The caller holds m_cameraMutex. m_firstLocalFrame is cleared before start so each start reports
// onFirstLocalVideoFrame once. Frames arrive on the capture thread through onCapturedFrame. A
// start that fails reports the camera as disabled and returns ERR_NO_DEVICE with the preview still
// off.
int EngineCore::startCameraLocked() {
    std::optional<media::DeviceInfo> camera = chosenDevice(DeviceKind::Camera);
    if (!camera) return -ERR_NO_DEVICE;
    const media::ScenarioData scenario = media::Scenario::instance().snapshot();
    std::string error;
    m_firstLocalFrame = false;
    m_previewStartMs = media::steadyMs();
    m_camera = std::make_unique<media::CameraCapture>();
    const bool ok = m_camera->start(
        *camera, scenario.cameraWidth, scenario.cameraHeight, scenario.cameraFps,
        [this](const media::I420Frame& frame) { onCapturedFrame(frame); }, &error);
    if (!ok) {
        log("camera %s: %s", camera->id.c_str(), error.c_str());
        emit([id = camera->id](IRtcEngineEventHandler& h) {
            h.onVideoDeviceStateChanged(id.c_str(), VIDEO_CAPTURE_DEVICE,
                                        MEDIA_DEVICE_STATE_DISABLED);
        });
        return -ERR_NO_DEVICE;
    }
    m_previewing = true;
    updateRoomSending();
    log("camera %s started", camera->id.c_str());
    emit([](IRtcEngineEventHandler& h) { h.onCameraReady(); });
    return 0;
}

// Only asks the capture to stop and parks it in m_stoppedCameras; the completing stop happens in
// finishCameraStops, after the caller has released m_cameraMutex.
void EngineCore::stopCameraLocked(bool notify) {
    if (!m_previewing) return;
    if (m_camera) {
        m_camera->requestStop();
        m_stoppedCameras.push_back(std::move(m_camera));
    }
    m_previewing = false;
    updateRoomSending();
    log("camera stopped");
    if (notify) emit([](IRtcEngineEventHandler& h) { h.onVideoStopped(); });
}

// Captures are swapped out under the lock and stopped outside it, so the camera mutex is not held
// while they finish.
void EngineCore::finishCameraStops() {
    std::vector<std::unique_ptr<media::CameraCapture>> stopped;
    {
        std::lock_guard<std::mutex> lock(m_cameraMutex);
        stopped.swap(m_stoppedCameras);
    }
    for (auto& capture : stopped) capture->stop();  // from its own thread: does not wait
}

// Refused with ERR_NOT_READY when no preview is running.
int EngineCore::stopPreview() {
    if (m_released) return -ERR_NOT_INITIALIZED;
    {
        std::lock_guard<std::mutex> lock(m_cameraMutex);
        if (!m_previewing) return -ERR_NOT_READY;
        stopCameraLocked(true);
    }
    finishCameraStops();
    return 0;
}

void EngineCore::onCapturedFrame(const media::I420Frame& captured) {
    // exchange makes the first-frame callback fire once per camera start, even if frames come in
    // from more than one capture thread.
    if (!m_firstLocalFrame.exchange(true)) {
        const int w = captured.width, h = captured.height;
        const int elapsed = static_cast<int>(media::steadyMs() - m_previewStartMs);
        emit([w, h, elapsed](IRtcEngineEventHandler& handler) {
            handler.onFirstLocalVideoFrame(w, h, elapsed);
        });
    }
    media::I420Frame frame = captured;  // the observer may change the picture
    {
        std::lock_guard<std::recursive_mutex> lock(m_observerMutex);
        if (m_observer) {
            auto vf = describe(frame);
            m_gate.run([&] { m_observer->onCaptureVideoFrame(vf); });
        }
    }
    // The room gets the frame after the observer has run, so changes the observer makes to the
    // picture are sent.
    if (auto mediaRoom = room()) mediaRoom->pushVideo(frame);
    VideoCanvas canvas;
    {
        std::lock_guard<std::mutex> lock(m_canvasMutex);
        canvas = m_localCanvas;
    }
    if (!canvas.view) return;
    media::Placement placement;
    placement.mode = fitOf(canvas.renderMode);
    if (!media::X11Renderer::instance().draw(canvas.view, frame, placement)) {
        std::lock_guard<std::mutex> lock(m_canvasMutex);
        // Cleared only if the canvas still names the window that failed, so a window set meanwhile
        // by setupLocalVideo is kept.
        if (m_localCanvas.view == canvas.view) m_localCanvas.view = 0;  // the window is gone
        log("local canvas dropped: window %lu is gone", static_cast<unsigned long>(canvas.view));
    }
}

// A view of 0 clears the local canvas without further checks; otherwise the window must exist and
// the mode must be hidden or fit.
int EngineCore::setupLocalVideo(const VideoCanvas& canvas) {
    if (m_released) return -ERR_NOT_INITIALIZED;
    if (canvas.view && !media::X11Renderer::instance().windowExists(canvas.view)) {
        return -ERR_INVALID_VIEW;
    }
    if (canvas.view && canvas.renderMode != RENDER_MODE_HIDDEN &&
        canvas.renderMode != RENDER_MODE_FIT) {
        return -ERR_INVALID_ARGUMENT;
    }
    std::lock_guard<std::mutex> lock(m_canvasMutex);
    m_localCanvas = canvas;
    return 0;
}

// uid 0 is refused; a view of 0 removes the member's canvas. All remote canvases are cleared by
// leaveChannel.
int EngineCore::setupRemoteVideo(const VideoCanvas& canvas) {
    if (m_released) return -ERR_NOT_INITIALIZED;
    if (canvas.uid == 0) return -ERR_INVALID_ARGUMENT;
    if (canvas.view && !media::X11Renderer::instance().windowExists(canvas.view)) {
        return -ERR_INVALID_VIEW;
    }
    if (canvas.view && canvas.renderMode != RENDER_MODE_HIDDEN &&
        canvas.renderMode != RENDER_MODE_FIT) {
        return -ERR_INVALID_ARGUMENT;
    }
    std::lock_guard<std::mutex> lock(m_canvasMutex);
    if (canvas.view) {
        m_remoteCanvases[canvas.uid] = canvas;
    } else {
        m_remoteCanvases.erase(canvas.uid);
    }
    return 0;
}

// A null observer unregisters; the recursive mutex lets this be called from inside an observer
// callback.
int EngineCore::registerObserver(IVideoFrameObserver* observer) {
    if (m_released) return -ERR_NOT_INITIALIZED;
    std::lock_guard<std::recursive_mutex> lock(m_observerMutex);
    m_observer = observer;
    return 0;
}

// Every call bumps the generation, so disabling or calling again cancels a report still pending;
// an enabled test reports the scenario's lastmile quality after the scenario's delay.
int EngineCore::lastmileTest(bool enable) {
    if (m_released) return -ERR_NOT_INITIALIZED;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_initialized) return -ERR_NOT_INITIALIZED;
        generation = ++m_lastmileGeneration;
    }
    if (!enable) return 0;
    const int quality = media::Scenario::instance().snapshot().quality.lastmileQuality;
    std::weak_ptr<EngineCore> weak = weak_from_this();
    m_events.post(
        [weak, generation, quality] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard<std::mutex> lock(self->m_mutex);
                if (generation != self->m_lastmileGeneration) return;
            }
            self->emit([quality](IRtcEngineEventHandler& h) { h.onLastmileQuality(quality); });
        },
        media::Scenario::instance().snapshot().delayMs);
    return 0;
}

// ---- devices ---------------------------------------------------------------------------

std::vector<media::DeviceInfo> EngineCore::devices(DeviceKind kind) {
    return media::listDevices(kind);
}

int EngineCore::setDevice(DeviceKind kind, const char* id) {
    if (m_released) return -ERR_NOT_INITIALIZED;
    // The id must be non-empty and shorter than MAX_DEVICE_ID_LENGTH, so it fits getDevice's
    // buffer with its terminator.
    if (!id || !*id || strnlen(id, MAX_DEVICE_ID_LENGTH) == MAX_DEVICE_ID_LENGTH) {
        return -ERR_INVALID_ARGUMENT;
    }
    if (!media::findDevice(kind, id)) return -ERR_NO_DEVICE;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Choosing the device already chosen returns 0 without restarting anything.
        if (m_chosen[kind] == id) return 0;
        m_chosen[kind] = id;
    }
    if (kind == DeviceKind::Camera) {
        // A running camera switches to the new one.
        int result = 0;
        {
            std::lock_guard<std::mutex> lock(m_cameraMutex);
            // The camera is restarted only if it was previewing; the restart result is returned,
            // so a new camera that fails to open gives ERR_NO_DEVICE with the preview stopped.
            if (m_previewing) {
                stopCameraLocked(true);
                result = startCameraLocked();
            }
        }
        finishCameraStops();
        return result;
    } else if (auto mediaRoom = room()) {
        if (kind == DeviceKind::Microphone) {
            mediaRoom->setMicrophone(chosenDevice(kind), &m_recordingVolume);
        } else {
            mediaRoom->setSpeaker(chosenDevice(kind), &m_playbackVolume);
        }
    }
    return 0;
}

// The buffer must hold MAX_DEVICE_ID_LENGTH bytes; longer ids are cut by snprintf. Reports the
// device in effect, so with nothing chosen it gives the default.
int EngineCore::getDevice(DeviceKind kind, char* id) {
    if (m_released) return -ERR_NOT_INITIALIZED;
    if (!id) return -ERR_INVALID_ARGUMENT;
    std::optional<media::DeviceInfo> device = chosenDevice(kind);
    if (!device) return -ERR_NO_DEVICE;
    std::snprintf(id, MAX_DEVICE_ID_LENGTH, "%s", device->id.c_str());
    return 0;
}

// Plays the file on the chosen speaker at the playback volume; any start failure is reported as
// ERR_INVALID_ARGUMENT.
int EngineCore::startPlaybackTest(const char* path) {
    if (m_released) return -ERR_NOT_INITIALIZED;
    if (!path || !*path) return -ERR_INVALID_ARGUMENT;
    media::ScriptedAnswer answer = media::Scenario::instance().nextAnswer("playback_test");
    if (answer.code != 0) return -std::abs(answer.code);
    std::optional<media::DeviceInfo> speaker = chosenDevice(DeviceKind::Speaker);
    if (!speaker) return -ERR_NO_DEVICE;
    std::lock_guard<std::mutex> lock(m_audioMutex);
    std::string error;
    if (!m_playback.start(*speaker, path, &m_playbackVolume, &error)) {
        log("playback test of %s on %s: %s", path, speaker->id.c_str(), error.c_str());
        return -ERR_INVALID_ARGUMENT;
    }
    log("playback test of %s on %s", path, speaker->id.c_str());
    return 0;
}

int EngineCore::stopPlaybackTest() {
    if (m_released) return -ERR_NOT_INITIALIZED;
    std::lock_guard<std::mutex> lock(m_audioMutex);
    // Refused with ERR_NOT_READY when no test is playing.
    if (!m_playback.running()) return -ERR_NOT_READY;
    m_playback.stop();
    log("playback test stopped");
    return 0;
}

int EngineCore::setVolume(bool playback, int volume) {
    if (m_released) return -ERR_NOT_INITIALIZED;
    if (volume < 0) return -ERR_INVALID_ARGUMENT;
    // Percent x 256 / 100 gives 256 at full volume: anything above the top is the top.
    (playback ? m_playbackVolume : m_recordingVolume) = std::min(volume, 255);
    return 0;
}

int EngineCore::getVolume(bool playback, int* volume) {
    if (m_released) return -ERR_NOT_INITIALIZED;
    if (!volume) return -ERR_INVALID_ARGUMENT;
    *volume = (playback ? m_playbackVolume : m_recordingVolume).load();
    return 0;
}

// ---- audio recording and levels --------------------------------------------------------

int EngineCore::startRecording(const std::string& path, int quality) {
    media::ScriptedAnswer answer = media::Scenario::instance().nextAnswer("start_recording");
    if (answer.code != 0) return -std::abs(answer.code);
    std::optional<media::DeviceInfo> mic = chosenDevice(DeviceKind::Microphone);
    if (!mic) return -ERR_NO_DEVICE;
    const int rate = quality <= 0 ? 8000 : quality == 1 ? 16000 : 48000;
    std::lock_guard<std::mutex> lock(m_audioMutex);
    std::string error;
    if (!m_recording.start(*mic, path, rate, &m_recordingVolume, &error)) {
        log("recording %s from %s: %s", path.c_str(), mic->id.c_str(), error.c_str());
        return mic->fail ? -ERR_NO_DEVICE : -ERR_INVALID_ARGUMENT;
    }
    log("recording %s from %s at %d Hz", path.c_str(), mic->id.c_str(), rate);
    return 0;
}

int EngineCore::stopRecording() {
    std::lock_guard<std::mutex> lock(m_audioMutex);
    if (!m_recording.running()) return -ERR_NOT_READY;
    // A recording that stops but cannot finish its file returns ERR_FAILED.
    const bool finished = m_recording.stop();
    log("recording stopped%s", finished ? "" : " (the file could not be finished)");
    return finished ? 0 : -ERR_FAILED;
}

// A loop per setting: the generation check ends it once the interval is changed or turned off.
// level stays -1 when no job has measured anything.
void EngineCore::volumeTick(uint64_t generation, int intervalMs) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (generation != m_volumeGeneration) return;
    }
    int level = -1;
    {
        std::lock_guard<std::mutex> lock(m_audioMutex);
        // Only running jobs that have passed sound already count: a job that has ended
        // contributes nothing, one that has not delivered its first block yet neither.
        if (m_recording.running()) level = std::max(level, m_recording.meter().take());
        if (m_playback.running()) level = std::max(level, m_playback.meter().take());
    }
    auto mediaRoom = room();
    // In a joined real room a report is always sent, with the local level as uid 0 and the largest
    // of all levels as the total.
    if (mediaRoom && mediaRoom->joined()) {
        // In a real room: the local microphone (uid 0) and every member that sends sound.
        std::vector<AudioVolumeInfo> speakers;
        const int local = std::max(level, mediaRoom->localLevel());
        speakers.push_back({0, static_cast<unsigned>(local)});
        int total = local;
        for (const auto& [id, volume] : mediaRoom->memberLevels()) {
            speakers.push_back({static_cast<uid_t>(id), static_cast<unsigned>(volume)});
            total = std::max(total, volume);
        }
        emit([speakers, total](IRtcEngineEventHandler& h) {
            h.onAudioVolumeIndication(speakers.data(), static_cast<unsigned>(speakers.size()),
                                      total);
        });
    } else if (level >= 0) {
        emit([level](IRtcEngineEventHandler& h) {
            AudioVolumeInfo info{0, static_cast<unsigned>(level)};
            h.onAudioVolumeIndication(&info, 1, level);
        });
    }
    std::weak_ptr<EngineCore> weak = weak_from_this();
    // Scheduled again whether or not a report was sent; only a change of m_volumeGeneration ends
    // the loop.
    m_events.post(
        [weak, generation, intervalMs] {
            if (auto self = weak.lock()) self->volumeTick(generation, intervalMs);
        },
        intervalMs);
}

// ---- parameters ------------------------------------------------------------------------

int EngineCore::setBool(const std::string& key, bool value) {
    if (m_released) return -ERR_NOT_INITIALIZED;
    // true stops the recording and returns that result; false does nothing and is not stored.
    if (key == "che.audio.stop_recording") return value ? stopRecording() : 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (key == "rtc.audio.mute_me" || key == "che.audio.mute_me") {
            m_audioMuted = value;
        } else if (key == "rtc.video.mute_me") {
            m_videoMuted = value;
        } else if (key == "che.video.local.send") {
            m_localSend = value;
        } else {
            // Unknown keys are stored as the text "true" or "false" and return without touching
            // the room; getBool reads them back.
            m_otherParameters[key] = value ? "true" : "false";
            return 0;
        }
    }
    updateRoomSending();
    return 0;
}

int EngineCore::setNumber(const std::string& key, double value) {
    if (m_released) return -ERR_NOT_INITIALIZED;
    std::lock_guard<std::mutex> lock(m_mutex);
    char text[64];
    // %.17g keeps enough digits to read the double back exactly; getInt accepts the text only when
    // it is an integer, so 3 can be read back but 2.5 cannot.
    std::snprintf(text, sizeof text, "%.17g", value);
    m_otherParameters[key] = text;
    return 0;
}

int EngineCore::setString(const std::string& key, const std::string& value) {
    if (m_released) return -ERR_NOT_INITIALIZED;
    // The new file opens in append mode before the old one is closed, so a path that cannot be
    // opened leaves the current log in use.
    if (key == "rtc.log_file") {
        FILE* file = std::fopen(value.c_str(), "a");
        if (!file) return -ERR_INVALID_ARGUMENT;
        {
            std::lock_guard<std::mutex> lock(m_logMutex);
            if (m_logFile) std::fclose(m_logFile);
            m_logFile = file;
        }
        log("log opened");
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_otherParameters[key] = value;
    return 0;
}

int EngineCore::setObject(const std::string& key, const std::string& json) {
    if (m_released) return -ERR_NOT_INITIALIZED;
    // cJSON_Parse failing means invalid JSON; the root is freed at the end on every other path.
    cJSON* root = cJSON_Parse(json.c_str());
    if (!root) return -ERR_INVALID_ARGUMENT;
    int result = 0;
    if (key == "che.audio.volume_indication") {
        const cJSON* interval = cJSON_GetObjectItemCaseSensitive(root, "interval");
        if (!cJSON_IsObject(root) || !cJSON_IsNumber(interval) || interval->valueint < 0) {
            result = -ERR_INVALID_ARGUMENT;
        } else {
            // 0 turns the indication off (the generation still moves, ending any running loop);
            // positive values below 10 are raised to 10, so an interval of 5 gives 10 ms.
            const int ms = interval->valueint == 0 ? 0 : std::max(10, interval->valueint);
            uint64_t generation;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                generation = ++m_volumeGeneration;
                m_volumeIntervalMs = ms;
            }
            if (ms > 0) {
                std::weak_ptr<EngineCore> weak = weak_from_this();
                m_events.post(
                    [weak, generation, ms] {
                        if (auto self = weak.lock()) self->volumeTick(generation, ms);
                    },
                    ms);
            }
        }
    } else if (key == "che.audio.start_recording") {
        const cJSON* path = cJSON_GetObjectItemCaseSensitive(root, "filePath");
        const cJSON* quality = cJSON_GetObjectItemCaseSensitive(root, "quality");
        // filePath must be a non-empty string; quality defaults to 1, which records at 16000 Hz.
        if (!cJSON_IsObject(root) || !cJSON_IsString(path) || !*path->valuestring) {
            result = -ERR_INVALID_ARGUMENT;
        } else {
            result =
                startRecording(path->valuestring, cJSON_IsNumber(quality) ? quality->valueint : 1);
        }
    } else {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Any other key keeps the original JSON text.
        m_otherParameters[key] = json;
    }
    cJSON_Delete(root);
    return result;
}

int EngineCore::getBool(const std::string& key, bool& value) {
    if (m_released) return -ERR_NOT_INITIALIZED;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Mute and send keys come from their flags; any other key must hold exactly "true" or "false",
    // so a number stored by setNumber is refused.
    if (key == "rtc.audio.mute_me" || key == "che.audio.mute_me") {
        value = m_audioMuted;
    } else if (key == "rtc.video.mute_me") {
        value = m_videoMuted;
    } else if (key == "che.video.local.send") {
        value = m_localSend;
    } else {
        auto it = m_otherParameters.find(key);
        if (it == m_otherParameters.end() || (it->second != "true" && it->second != "false")) {
            return -ERR_INVALID_ARGUMENT;
        }
        value = it->second == "true";
    }
    return 0;
}

int EngineCore::getInt(const std::string& key, int& value) {
    if (m_released) return -ERR_NOT_INITIALIZED;
    std::lock_guard<std::mutex> lock(m_mutex);
    // These two keys come from their own fields, not from the stored texts.
    if (key == "che.audio.volume_indication") {
        value = m_volumeIntervalMs;
        return 0;
    }
    if (key == "che.video.profile") {
        value = m_profile;
        return 0;
    }
    auto it = m_otherParameters.find(key);
    if (it == m_otherParameters.end()) return -ERR_INVALID_ARGUMENT;
    char* end = nullptr;
    const long v = std::strtol(it->second.c_str(), &end, 10);
    // The whole text must be a base-10 integer: "42" gives 42, while "42x", "2.5" and "true" are
    // refused.
    if (end == it->second.c_str() || *end) return -ERR_INVALID_ARGUMENT;
    value = static_cast<int>(v);
    return 0;
}

// Each top-level member is dispatched by its JSON type: booleans to setBool, numbers to setNumber,
// strings to setString, and objects, arrays and null to setObject as unformatted text. Every
// member is applied even after one fails, and the first non-zero result is returned; for example
// {"rtc.audio.mute_me":true,"che.audio.volume_indication":{"interval":200}} mutes the microphone
// and starts a 200 ms volume report.
int EngineCore::setParameters(const char* json) {
    if (m_released) return -ERR_NOT_INITIALIZED;
    if (!json) return -ERR_INVALID_ARGUMENT;
    cJSON* root = cJSON_Parse(json);
    // A root that is not an object, including a failed parse, is refused.
    if (!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return -ERR_INVALID_ARGUMENT;
    }
    int result = 0;
    const cJSON* item;
    cJSON_ArrayForEach(item, root) {
        int r = 0;
        if (cJSON_IsBool(item)) {
            r = setBool(item->string, cJSON_IsTrue(item));
        } else if (cJSON_IsNumber(item)) {
            r = setNumber(item->string, item->valuedouble);
        } else if (cJSON_IsString(item)) {
            r = setString(item->string, item->valuestring);
        } else {
            char* text = cJSON_PrintUnformatted(item);
            r = setObject(item->string, text ? text : "null");
            cJSON_free(text);
        }
        if (r != 0 && result == 0) result = r;
    }
    cJSON_Delete(root);
    return result;
}

}  // namespace pelta::agora_sdk
