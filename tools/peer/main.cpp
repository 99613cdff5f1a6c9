// pelta-peer: a lesson member on the command line. It joins a room through one of the engine
// libraries (Agora or iLive), sends the virtual camera (its uid drawn large, with a time mark)
// and a tone, and prints once a second, for every remote member, what arrived:
//     uid=<U> frames=<N> fps=<F> latency_ms=<L> level=<A> tone_hz=<H> picture_uid=<P>
// and "sent frames=<N>", the local pictures sent so far. Events print one line each:
// "joined ...", "member_joined uid=<U>", "member_video uid=<U> on=<0|1>",
// "member_left uid=<U> reason=<R>", "connection_lost ...", "join_failed ...".
// --frame-log FILE writes one line per received picture: "<uid> <latency_ms> <picture_uid>".
// --name ID logs in to iLive as ID instead of the uid.
// It leaves cleanly on SIGTERM or SIGINT, or after --seconds.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "agora_rtc_sdk.h"
#include "frame.h"
#include "ilive_sdk.h"
#include "member_meter.h"
#include "stamp.h"

namespace {

using pelta::peer::MemberMeter;

// Written only by onSignal. reportLoop polls it every 50 ms, and Waiter::wait checks it whenever
// it wakes.
std::atomic<bool> g_stop{false};
// Incremented on engine threads by the capture and local-frame callbacks, and read by reportLoop
// on the main thread, hence atomic.
std::atomic<uint64_t> g_sentFrames{0};  // local camera frames since the start
void onSignal(int) {
    g_stop = true;
}

struct Options {
    std::string engine;
    std::string room;
    uint32_t uid = 0;
    std::string mediaServer;
    double seconds = 0;  // 0: until a signal
    int toneHz = 0;
    std::string frameLog;
    std::string name;  // iLive identifier (default: the uid)
};

// Guards g_frameLog, so logFrame calls from engine threads never write to the file while main
// closes it.
std::mutex g_frameLogMutex;
FILE* g_frameLog = nullptr;

// Does nothing without --frame-log. A mark-less picture logs latency -1 and sender -1.
void logFrame(const std::string& uid, int latencyMs, int64_t sender) {
    std::lock_guard<std::mutex> lock(g_frameLogMutex);
    if (g_frameLog) {
        std::fprintf(g_frameLog, "%s %d %lld\n", uid.c_str(), latencyMs,
                     static_cast<long long>(sender));
    }
}

void usage() {
    std::fprintf(stderr,
                 "usage: pelta-peer --engine agora|ilive --room N --uid U [--media-server URL]\n"
                 "                  [--seconds S] [--tone HZ] [--frame-log FILE] [--name ID]\n");
}

// strtod must consume the whole text. end == text rejects "", *end rejects "12x", and the negated
// range test also rejects NaN, because every comparison with NaN is false.
bool parseNumber(const char* text, double low, double high, double* out) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (!end || *end || end == text || !(value >= low && value <= high)) return false;
    *out = value;
    return true;
}

// Every option takes a value, so arguments are read in pairs, and a repeated option overwrites the
// earlier one. Fractions are truncated: "--uid 7.9" gives 7.
bool parse(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A final flag without a value is reported this way even when the flag itself is unknown.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "pelta-peer: %s needs a value\n", arg.c_str());
            return false;
        }
        const char* value = argv[++i];
        double number = 0;
        if (arg == "--engine") {
            options->engine = value;
        } else if (arg == "--room") {
            if (!parseNumber(value, 1, 4294967295.0, &number)) {
                std::fprintf(stderr, "pelta-peer: --room takes a room number, not '%s'\n", value);
                return false;
            }
            // The room is kept as decimal text made from the number, so "007" and "7e0" both
            // become "7". The upper bound keeps it within uint32_t for the iLive room id.
            options->room = std::to_string(static_cast<uint64_t>(number));
        } else if (arg == "--uid") {
            if (!parseNumber(value, 1, 4294967295.0, &number)) {
                std::fprintf(stderr, "pelta-peer: --uid takes a positive number, not '%s'\n",
                             value);
                return false;
            }
            options->uid = static_cast<uint32_t>(number);
        } else if (arg == "--name") {
            options->name = value;
            if (options->name.empty() || options->name.size() > 64 ||
                options->name.find_first_of(" |\t\r\n") != std::string::npos) {
                std::fprintf(stderr, "pelta-peer: --name takes an identifier without blanks\n");
                return false;
            }
        } else if (arg == "--frame-log") {
            options->frameLog = value;
        } else if (arg == "--media-server") {
            options->mediaServer = value;
        } else if (arg == "--seconds") {
            // The range is 0.1 s to one day. An explicit 0 is refused, since 0 is the default
            // meaning "until a signal".
            if (!parseNumber(value, 0.1, 86400, &options->seconds)) {
                std::fprintf(stderr, "pelta-peer: --seconds takes a duration, not '%s'\n", value);
                return false;
            }
        } else if (arg == "--tone") {
            if (!parseNumber(value, 20, 20000, &number)) {
                std::fprintf(stderr, "pelta-peer: --tone takes 20..20000 Hz, not '%s'\n", value);
                return false;
            }
            options->toneHz = static_cast<int>(number);
        } else {
            std::fprintf(stderr, "pelta-peer: unknown option %s\n", arg.c_str());
            return false;
        }
    }
    // The required options are checked after the loop, so options may come in any order.
    if (options->engine != "agora" && options->engine != "ilive") {
        std::fprintf(stderr, "pelta-peer: --engine must be agora or ilive\n");
        return false;
    }
    // parseNumber already refuses a uid of 0, so this fires only when --uid was never given.
    if (options->room.empty() || options->uid == 0) {
        std::fprintf(stderr, "pelta-peer: --room and --uid are required\n");
        return false;
    }
    return true;
}

// MediaServer of the deploy.ini in the folder of this program, when it has one.
std::string programFolderMediaServer() {
    char path[4096];
    // readlink does not add a terminator, so one byte is kept free for it. A failed or empty read
    // means no ini is looked at.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = 0;
    std::string folder = path;
    // "/opt/p/bin/pelta-peer" becomes "/opt/p/bin".
    folder = folder.substr(0, folder.rfind('/'));
    // A missing file leaves the stream failed, the loop below ends at once and the result is "".
    std::ifstream in(folder + "/deploy.ini");
    std::string line;
    bool inDeploy = false;
    auto trim = [](std::string text) {
        const char* blank = " \t\r";
        text.erase(0, text.find_first_not_of(blank));
        // For an all-blank text, find_last_not_of returns npos and npos + 1 wraps to 0, so
        // everything is erased and the line becomes empty.
        text.erase(text.find_last_not_of(blank) + 1);
        return text;
    };
    while (std::getline(in, line)) {
        line = trim(line);
        if (!line.empty() && line[0] == '[') {
            // Headers are compared by prefix and without case, so "[Deploy]" opens the section and
            // any other header closes it.
            inDeploy = strncasecmp(line.c_str(), "[deploy]", 8) == 0;
        } else if (inDeploy && strncasecmp(line.c_str(), "mediaserver", 11) == 0) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos && trim(line.substr(0, eq)).size() == 11) {
                return trim(line.substr(eq + 1));
            }
        }
    }
    return "";
}

// Reads the mark of a picture given as planes.
void readMark(const uint8_t* y, int width, int height, int stride, int* latencyMs,
              int64_t* sender) {
    // Only the luma rows are copied into a tightly packed frame, which drops stride padding. With
    // width 640 and stride 704, each row copies 640 of its 704 bytes.
    pelta::media::I420Frame copy;
    copy.allocate(width, height);
    for (int row = 0; row < height; ++row) {
        std::memcpy(copy.y() + static_cast<size_t>(row) * width,
                    y + static_cast<size_t>(row) * stride, static_cast<size_t>(width));
    }
    uint32_t label = 0, stamp = 0;
    // Negative elapsed times are raised to 0, so -1 stays reserved for "no readable mark".
    if (pelta::media::readStamp(copy, &label, &stamp)) {
        *latencyMs = std::max<int32_t>(0, pelta::media::msSince(stamp));
        *sender = label;
    } else {
        *latencyMs = -1;
        *sender = -1;
    }
}

// Waits for an answer flag set from an engine thread.
struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    // set may overwrite a result already stored; wait reads only the latest.
    int state = 0;  // 0 waiting, 1 success, -1 failure
    int code = 0;
    std::string text;
    // Notifies every waiter under the lock, so a wait that is just starting cannot miss the
    // change.
    void set(int result, int errorCode = 0, const std::string& why = "") {
        std::lock_guard<std::mutex> lock(mutex);
        state = result;
        code = errorCode;
        text = why;
        cv.notify_all();
    }
    // The predicate is checked before sleeping, so an answer set before wait is returned at once.
    // It returns 0 on timeout, or when it wakes to find g_stop set.
    int wait(int ms) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return state != 0 || g_stop; });
        return state;
    }
    // Must come before each new request that reuses this Waiter, or the previous success is
    // returned at once. code and text keep their old values.
    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        state = 0;
    }
};

// Prints the members' reports once a second until the end; false when the connection was lost.
bool reportLoop(const Options& options, MemberMeter& meter, const std::atomic<bool>& lost) {
    // Steps of 50 ms notice a stop or loss quickly. Reports fall about every second, and fps
    // divides by the measured period, e.g. 1.04 s, not by exactly 1.
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    while (!g_stop && !lost) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto now = std::chrono::steady_clock::now();
        if (now - last >= std::chrono::seconds(1)) {
            const double period = std::chrono::duration<double>(now - last).count();
            last = now;
            std::printf("sent frames=%llu\n", static_cast<unsigned long long>(g_sentFrames.load()));
            // take also starts the meter's next period.
            for (const auto& report : meter.take(period)) {
                std::printf("%s\n", pelta::peer::formatReport(report).c_str());
            }
        }
        // Measured from start, so --seconds 2.5 ends after about 2.5 s with two reports printed. A
        // stop ends the loop too but still returns true unless lost is also set.
        if (options.seconds > 0 &&
            std::chrono::duration<double>(now - start).count() >= options.seconds) {
            break;
        }
    }
    return !lost;
}

// ---- Agora ---------------------------------------------------------------------------------

class AgoraMember final : public agora::rtc::IRtcEngineEventHandler,
                          public agora::media::IVideoFrameObserver {
public:
    // Engine events and frames arrive on engine threads. The joined and left Waiters carry the
    // join and leave answers to runAgora.
    explicit AgoraMember(MemberMeter& meter) : m_meter(meter) {}
    Waiter joined;
    Waiter left;
    std::atomic<bool> lost{false};

    void onJoinChannelSuccess(const char* channel, agora::rtc::uid_t uid, int elapsed) override {
        std::printf("joined engine=agora room=%s uid=%u elapsed_ms=%d\n", channel, uid, elapsed);
        joined.set(1);
    }
    // Every engine error is printed as join_failed and stored in joined. After the join nothing
    // waits on joined again, so later errors only print.
    void onError(int err, const char* msg) override {
        std::printf("join_failed code=%d reason=%s\n", err, msg ? msg : "");
        joined.set(-1, err, msg ? msg : "");
    }
    void onUserJoined(agora::rtc::uid_t uid, int) override {
        std::printf("member_joined uid=%u\n", uid);
    }
    void onUserEnableVideo(agora::rtc::uid_t uid, bool enabled) override {
        std::printf("member_video uid=%u on=%d\n", uid, enabled ? 1 : 0);
    }
    void onUserOffline(agora::rtc::uid_t uid,
                       agora::rtc::USER_OFFLINE_REASON_TYPE reason) override {
        std::printf("member_left uid=%u reason=%d\n", uid, static_cast<int>(reason));
        // The member's counters are dropped, so it vanishes from the next report and starts again
        // from zero if it returns.
        m_meter.forget(std::to_string(uid));
    }
    void onConnectionInterrupted() override { std::printf("connection_interrupted\n"); }
    void onConnectionLost() override {
        std::printf("connection_lost\n");
        lost = true;
    }
    void onLeaveChannel(const agora::rtc::RtcStats&) override { left.set(1); }

    bool onCaptureVideoFrame(VideoFrame&) override {
        ++g_sentFrames;
        return true;
    }
    // Agora's numeric uid becomes text, so both engines key the meter by strings.
    bool onRenderVideoFrame(unsigned int uid, VideoFrame& frame) override {
        int latency;
        int64_t sender;
        readMark(static_cast<const uint8_t*>(frame.yBuffer), frame.width, frame.height,
                 frame.yStride, &latency, &sender);
        m_meter.onFrame(std::to_string(uid), latency, sender);
        logFrame(std::to_string(uid), latency, sender);
        return true;
    }

private:
    MemberMeter& m_meter;
};

// user is the MemberMeter handed to agoraSdkSetRemoteSoundCallback.
void agoraSound(unsigned int uid, const short* samples, size_t count, int rate, void* user) {
    static_cast<MemberMeter*>(user)->onSound(std::to_string(uid), samples, count, rate);
}

// Returns 1 when no engine can be made, 3 when the join is refused, fails or gets no answer, 4
// when the connection is lost, and 0 otherwise, including a stop during the join.
int runAgora(const Options& options, MemberMeter& meter) {
    if (!options.mediaServer.empty()) agoraSdkSetMediaServer(options.mediaServer.c_str());
    agoraSdkSetRemoteSoundCallback(agoraSound, &meter);
    agora::rtc::IRtcEngine* engine = createAgoraRtcEngine();
    if (!engine) {
        std::fprintf(stderr, "pelta-peer: the Agora engine could not be made\n");
        return 1;
    }
    AgoraMember member(meter);
    agora::rtc::RtcEngineContext context{&member, "0123456789abcdef0123456789abcdef"};
    int rc = engine->initialize(context);
    void* inter = nullptr;
    // The frame observer is registered only after a successful initialize, and only when the media
    // engine interface is returned.
    if (rc == 0 && engine->queryInterface(agora::rtc::AGORA_IID_MEDIA_ENGINE, &inter) == 0 &&
        inter) {
        static_cast<agora::media::IMediaEngine*>(inter)->registerVideoFrameObserver(&member);
    }
    // Each step runs only while the ones before it returned 0, so rc holds the first failure code.
    if (rc == 0) rc = engine->enableVideo();
    if (rc == 0) rc = engine->startPreview();
    if (rc == 0) rc = engine->joinChannel(nullptr, options.room.c_str(), nullptr, options.uid);
    if (rc != 0) {
        std::printf("join_failed code=%d reason=request refused\n", rc);
        engine->release(true);
        return 3;
    }
    if (member.joined.wait(20000) != 1) {
        // State 0 after the wait means a timeout or a stop. A stop prints nothing and exits with
        // 0.
        if (member.joined.state == 0 && !g_stop)
            std::printf("join_failed code=0 reason=no answer\n");
        engine->release(true);
        return g_stop ? 0 : 3;
    }
    const bool kept = reportLoop(options, meter, member.lost);
    // Leaves only while still connected, then waits up to 3 s for onLeaveChannel and ignores the
    // result.
    if (kept) {
        engine->leaveChannel();
        member.left.wait(3000);
    }
    // The observer is detached before the engine is released, so no frame callback reaches member,
    // a local of this function.
    if (inter) {
        static_cast<agora::media::IMediaEngine*>(inter)->registerVideoFrameObserver(nullptr);
        static_cast<agora::media::IMediaEngine*>(inter)->release();
    }
    engine->release(true);
    agoraSdkSetRemoteSoundCallback(nullptr, nullptr);
    std::printf("left\n");
    return kept ? 0 : 4;
}

// ---- iLive ---------------------------------------------------------------------------------

struct ILiveMember {
    // One Waiter serves login, join, quit and logout in turn, with a reset before each request.
    MemberMeter* meter;
    Waiter answer;
    std::atomic<bool> lost{false};
};

void iliveSuccess(void* data) {
    static_cast<ILiveMember*>(data)->answer.set(1);
}

void iliveError(int code, const char* desc, void* data) {
    static_cast<ILiveMember*>(data)->answer.set(-1, code, desc ? desc : "");
}

// One call may carry several ids for the same event.
void iliveMembers(int event, const ilive::String* ids, int count, void* data) {
    auto* member = static_cast<ILiveMember*>(data);
    for (int i = 0; i < count; ++i) {
        const char* id = ids[i].c_str();
        switch (event) {
            case ilive::EVENT_MEMBER_ENTER:
                std::printf("member_joined uid=%s\n", id);
                break;
            case ilive::EVENT_MEMBER_LEAVE:
                // iLive passes no leave reason, so 0 is printed.
                std::printf("member_left uid=%s reason=0\n", id);
                member->meter->forget(id);
                break;
            case ilive::EVENT_CAMERA_OPENED:
            case ilive::EVENT_CAMERA_CLOSED:
                std::printf("member_video uid=%s on=%d\n", id,
                            event == ilive::EVENT_CAMERA_OPENED ? 1 : 0);
                break;
            default:
                break;
        }
    }
}

void iliveDisconnect(int reason, const char* desc, void* data) {
    std::printf("connection_lost reason=%d text=%s\n", reason, desc ? desc : "");
    static_cast<ILiveMember*>(data)->lost = true;
}

void iliveRemoteFrame(const ilive::LiveVideoFrame* frame, void* data) {
    auto* member = static_cast<ILiveMember*>(data);
    int latency = -1;
    int64_t sender = -1;
    // Only I420 frames with data are read. The luma stride is taken as the width. Other frames
    // still count, with latency and sender -1.
    if (frame->desc.colorFormat == ilive::COLOR_FORMAT_I420 && frame->data) {
        readMark(frame->data, static_cast<int>(frame->desc.width),
                 static_cast<int>(frame->desc.height), static_cast<int>(frame->desc.width),
                 &latency, &sender);
    }
    member->meter->onFrame(frame->identifier.c_str(), latency, sender);
    logFrame(frame->identifier.c_str(), latency, sender);
}

// Needs no user data, since only the global counter moves.
void iliveLocalFrame(const ilive::LiveVideoFrame*, void*) {
    ++g_sentFrames;
}

void iliveSound(const char* identifier, const short* samples, size_t count, int rate, void* user) {
    static_cast<MemberMeter*>(user)->onSound(identifier, samples, count, rate);
}

// The member-function pointer selects the camera, mic or player list, so one helper serves all
// three. The id is empty when listing fails or finds nothing, and the list is released in either
// case.
std::string firstDevice(ilive::iLive* live, int (ilive::iLive::*list)(ilive::DevicePair**, int*)) {
    ilive::DevicePair* devices = nullptr;
    int count = 0;
    std::string id;
    if ((live->*list)(&devices, &count) == 0 && count > 0) id = devices[0].id.c_str();
    ilive::releaseDeviceList(devices, count, iliveFree);
    return id;
}

int runILive(const Options& options, MemberMeter& meter) {
    // The allocator is set first, so every ilive::String made afterwards uses it.
    ilive::String::setAllocator(&iliveMalloc, &iliveFree);
    if (!options.mediaServer.empty()) iLiveSetMediaServer(options.mediaServer.c_str());
    iLiveSetRemoteSoundCallback(iliveSound, &meter);
    ilive::iLive* live = GetILive();
    // member lives on this stack frame and is the data pointer of every callback below.
    ILiveMember member{&meter, {}, {false}};
    live->init(1400000000, 1, false, 0);
    live->setVideoColorFormat(ilive::COLOR_FORMAT_I420);
    live->setRemoteVideoCallBack(iliveRemoteFrame, &member);
    live->setLocalVideoCallBack(iliveLocalFrame, nullptr);
    // Logs in under --name, or else under the uid as decimal text.
    const std::string identifier =
        options.name.empty() ? std::to_string(options.uid) : options.name;
    live->login(ilive::String(identifier.c_str()), ilive::String("pelta-peer"), iliveSuccess,
                iliveError, &member, ilive::String(""));
    // A login timeout prints code 0 with an empty reason.
    if (member.answer.wait(10000) != 1) {
        std::printf("join_failed code=%d reason=login: %s\n", member.answer.code,
                    member.answer.text.c_str());
        return 3;
    }
    live->openCamera(ilive::String(firstDevice(live, &ilive::iLive::getCameraList).c_str()));
    live->openMic(ilive::String(firstDevice(live, &ilive::iLive::getMicList).c_str()));
    live->openPlayer(ilive::String(firstDevice(live, &ilive::iLive::getPlayerList).c_str()));
    ilive::iLiveRoomOption room;
    room.audioCategory = 1;
    // The room text was made from a number of at most 4294967295, so stoul and the cast keep it
    // unchanged.
    room.roomId = static_cast<uint32_t>(std::stoul(options.room));
    room.role = ilive::String("student");
    room.roomDisconnectListener = iliveDisconnect;
    room.memberStatusListener = iliveMembers;
    room.data = &member;
    // Without this reset, the stored login success would satisfy the join wait at once.
    member.answer.reset();
    live->joinRoom(room, iliveSuccess, iliveError, &member);
    if (member.answer.wait(20000) != 1) {
        if (!g_stop) {
            std::printf("join_failed code=%d reason=%s\n", member.answer.code,
                        member.answer.state == 0 ? "no answer" : member.answer.text.c_str());
        }
        live->closeCamera();
        live->closeMic();
        live->closePlayer();
        return g_stop ? 0 : 3;
    }
    std::printf("joined engine=ilive room=%s uid=%s\n", options.room.c_str(), identifier.c_str());
    const bool kept = reportLoop(options, meter, member.lost);
    // quitRoom is sent only while still connected. Logout below is sent either way, and its answer
    // is awaited for up to 3 s.
    if (kept) {
        member.answer.reset();
        live->quitRoom(iliveSuccess, iliveError, &member);
        member.answer.wait(3000);
    }
    // Frame callbacks are cleared before the devices close and before member goes out of scope.
    live->setRemoteVideoCallBack(nullptr, nullptr);
    live->setLocalVideoCallBack(nullptr, nullptr);
    live->closeCamera();
    live->closeMic();
    live->closePlayer();
    member.answer.reset();
    live->logout(iliveSuccess, iliveError, &member);
    member.answer.wait(3000);
    iLiveSetRemoteSoundCallback(nullptr, nullptr);
    std::printf("left\n");
    return kept ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering sends each event line out as soon as it is printed, even to a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    if (!parse(argc, argv, &options)) {
        usage();
        return 2;
    }
    // --media-server takes precedence over deploy.ini. With neither, the engines are not given
    // one.
    if (options.mediaServer.empty()) options.mediaServer = programFolderMediaServer();
    // The tone is handed over through the environment before any engine starts.
    if (options.toneHz > 0)
        setenv("PELTA_VIRTUAL_MIC_HZ", std::to_string(options.toneHz).c_str(), 1);
    // A member without a scenario holds a real room.
    unsetenv("PELTA_SDK_SCENARIO");
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Opened before the engine starts, so the first picture can be logged. "w" empties an existing
    // file.
    if (!options.frameLog.empty()) {
        g_frameLog = std::fopen(options.frameLog.c_str(), "w");
        if (!g_frameLog) {
            std::fprintf(stderr, "pelta-peer: cannot write %s\n", options.frameLog.c_str());
            return 2;
        }
    }
    MemberMeter meter;
    const int result =
        options.engine == "agora" ? runAgora(options, meter) : runILive(options, meter);
    // Closing under the mutex means a late logFrame sees a null file instead of a closed one. The
    // lock is held until main returns.
    std::lock_guard<std::mutex> lock(g_frameLogMutex);
    if (g_frameLog) std::fclose(g_frameLog);
    g_frameLog = nullptr;
    return result;
}
