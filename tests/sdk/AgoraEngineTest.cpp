// The Agora engine stand-in, loaded as the client loads it: dlopen and the factory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SdkTestSupport.h"
#include "agora_rtc_sdk.h"
#include "wav.h"

using namespace agora::rtc;
using agora::media::IMediaEngine;
using agora::media::IVideoFrameObserver;
using sdktest::waitFor;

namespace {

// Application id passed to initialize by the fixture and by the release test; the factory test
// shows that initialize refuses an id of another shape with -ERR_INVALID_APP_ID, so this one must
// keep the form the library accepts.
const char* const kAppId = "5b1e0c7d93a24f6e8d0b4c2a71f9e836";

// Opens the staged library and resolves the factory and the scenario entry. Members are
// initialized in declaration order, so handle is set before create and setScenario read it. Both
// pointers stay null when the open fails, which is why every user asserts on them before calling.
struct Library {
    void* handle = sdktest::openStaged("libagora_rtc_sdk.so");
    PFN_createAgoraRtcEngine create =
        handle ? reinterpret_cast<PFN_createAgoraRtcEngine>(dlsym(handle, "createAgoraRtcEngine"))
               : nullptr;
    int (*setScenario)(const char*) =
        handle ? reinterpret_cast<int (*)(const char*)>(dlsym(handle, "agoraSdkSetScenario"))
               : nullptr;
};

// A function-local static, so the library is opened on first use and stays open for the whole run;
// all tests share one handle and therefore one scenario held inside the library.
Library& library() {
    static Library lib;
    return lib;
}

// Records what the engine reports and on which threads.
class Events : public IRtcEngineEventHandler {
public:
    // Guards every container below and channel and uid. Callbacks arrive on engine threads, so
    // tests read these fields under this lock or through the locked helpers; count is atomic and
    // is not covered by it.
    std::mutex mutex;
    // One entry per callback in arrival order, such as "join" or "offline 2001"; has() searches it
    // by exact text.
    std::vector<std::string> names;
    // Ids of the threads that delivered callbacks; tests check that the test thread is never among
    // them.
    std::set<std::thread::id> threads;
    std::string channel;
    uid_t uid = 0;
    std::vector<RtcStats> stats;
    std::vector<int> volumes;
    // Width and height of the first decoded picture per remote uid; a member without video never
    // gets an entry.
    std::map<uid_t, std::pair<int, int>> firstRemote;
    std::vector<std::pair<uid_t, int>> offline;
    std::atomic<int> count{0};

    // Called after any per-event data is stored, so a waiter that sees the name through has() also
    // finds the data the callback saved.
    void note(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        names.push_back(name);
        threads.insert(std::this_thread::get_id());
        ++count;
    }
    bool has(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    size_t statsCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return stats.size();
    }

    // Channel and uid are written under the lock before note(), so once "join" is visible they
    // hold the values of that join.
    void onJoinChannelSuccess(const char* ch, uid_t u, int) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            channel = ch;
            uid = u;
        }
        note("join");
    }
    void onLeaveChannel(const RtcStats&) override { note("leave"); }
    void onRtcStats(const RtcStats& s) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stats.push_back(s);
        }
        note("stats");
    }
    // Keeps one number per indication: the level when the report holds exactly one speaker whose
    // uid is 0, otherwise -1; the entry becomes -2 when total differs from it. Example: one
    // speaker, uid 0, volume 37 and total 37 stores 37; total 40 stores -2. Tests that require
    // every level to be at least 0 thus also check the shape of the report.
    void onAudioVolumeIndication(const AudioVolumeInfo* speakers, unsigned int n,
                                 int total) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            volumes.push_back(n == 1 && speakers[0].uid == 0 ? static_cast<int>(speakers[0].volume)
                                                             : -1);
            if (total != volumes.back()) volumes.back() = -2;
        }
        note("volume");
    }
    void onUserJoined(uid_t u, int) override { note("joined " + std::to_string(u)); }
    // The reason is stored as an int so it compares with the casted enum values in the scenario
    // test.
    void onUserOffline(uid_t u, USER_OFFLINE_REASON_TYPE reason) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            offline.emplace_back(u, reason);
        }
        note("offline " + std::to_string(u));
    }
    // A later first-picture report for the same uid overwrites the earlier size.
    void onFirstRemoteVideoDecoded(uid_t u, int w, int h, int) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            firstRemote[u] = {w, h};
        }
        note("first remote " + std::to_string(u));
    }
    void onCameraReady() override { note("camera ready"); }
    void onVideoStopped() override { note("video stopped"); }
    void onConnectionLost() override { note("connection lost"); }
    void onLastmileQuality(int quality) override { note("lastmile " + std::to_string(quality)); }
};

// Channels here are simulated: an empty scenario still is one (without any, channels are real
// rooms on the media server, tested in tests/media).
class AgoraEngine : public testing::Test {
protected:
    // Resets to the empty scenario before creating the engine, so each test starts with simulated
    // channels and default answers, then initializes with events as the handler. A failed
    // assertion returns from SetUp with engine possibly null, which TearDown allows for.
    void SetUp() override {
        ASSERT_NE(library().handle, nullptr) << dlerror();
        ASSERT_NE(library().create, nullptr);
        ASSERT_NE(library().setScenario, nullptr);
        library().setScenario("{}");
        engine = library().create();
        ASSERT_NE(engine, nullptr);
        ASSERT_EQ(engine->initialize(RtcEngineContext{&events, kAppId}), 0);
    }
    // Releases synchronously and resets the scenario so no test's script reaches the next one;
    // tests that release the engine themselves set engine to null to skip this.
    void TearDown() override {
        if (engine) engine->release(true);
        library().setScenario("{}");
    }
    // Fetches an interface by id; a failing call is recorded as a non-fatal failure and the
    // pointer may then be null, so callers assert on it. The caller releases what it gets.
    template <typename T>
    T* query(INTERFACE_ID_TYPE id) {
        void* p = nullptr;
        EXPECT_EQ(engine->queryInterface(id, &p), 0);
        return static_cast<T*>(p);
    }

    // The engine holds a pointer to events, which stays valid because TearDown releases the engine
    // before the fixture's members are destroyed.
    Events events;
    IRtcEngine* engine = nullptr;
};

// Runs without the fixture because it needs an engine that has not been initialized yet and drives
// the factory's scripted failure itself.
TEST(AgoraFactory, MakesEnginesAndHandsOutTheFourInterfaces) {
    ASSERT_NE(library().create, nullptr) << dlerror();
    library().setScenario("{}");
    IRtcEngine* engine = library().create();
    ASSERT_NE(engine, nullptr);
    Events events;
    // A malformed app id fails and leaves the engine uninitialized, which the join below confirms
    // with -ERR_NOT_INITIALIZED.
    EXPECT_EQ(engine->initialize(RtcEngineContext{&events, "not-an-app-id"}), -ERR_INVALID_APP_ID);
    EXPECT_EQ(engine->joinChannel(nullptr, "1", nullptr, 0), -ERR_NOT_INITIALIZED);
    ASSERT_EQ(engine->initialize(RtcEngineContext{&events, kAppId}), 0);
    // Each of the four ids must give a non-null object, which is then released through its own
    // interface type.
    for (INTERFACE_ID_TYPE id : {AGORA_IID_AUDIO_DEVICE_MANAGER, AGORA_IID_VIDEO_DEVICE_MANAGER,
                                 AGORA_IID_RTC_ENGINE_PARAMETER, AGORA_IID_MEDIA_ENGINE}) {
        void* p = nullptr;
        ASSERT_EQ(engine->queryInterface(id, &p), 0) << id;
        ASSERT_NE(p, nullptr) << id;
        switch (id) {
            case AGORA_IID_AUDIO_DEVICE_MANAGER:
                static_cast<IAudioDeviceManager*>(p)->release();
                break;
            case AGORA_IID_VIDEO_DEVICE_MANAGER:
                static_cast<IVideoDeviceManager*>(p)->release();
                break;
            case AGORA_IID_RTC_ENGINE_PARAMETER:
                static_cast<IRtcEngineParameter*>(p)->release();
                break;
            case AGORA_IID_MEDIA_ENGINE:
                static_cast<IMediaEngine*>(p)->release();
                break;
        }
    }
    // The out pointer is preset to a non-null value so the check below shows that an unknown id
    // also clears it, not only that it returns an error.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(engine->queryInterface(static_cast<INTERFACE_ID_TYPE>(9), &p), -ERR_INVALID_ARGUMENT);
    EXPECT_EQ(p, nullptr);
    // getVersion returns a non-empty string and writes a positive build number through its
    // pointer.
    int build = 0;
    EXPECT_STRNE(engine->getVersion(&build), "");
    EXPECT_GT(build, 0);

    // A scripted factory failure gives no engine.
    ASSERT_EQ(library().setScenario(R"({"answers":{"create_engine":1}})"), 0);
    // The scripted answer 1 for create_engine makes exactly the next create return null; the one
    // after it gets an engine again.
    EXPECT_EQ(library().create(), nullptr);
    IRtcEngine* again = library().create();  // the scripted answer is used once
    EXPECT_NE(again, nullptr);
    if (again) again->release(true);
    // This engine is local, so it is released here and the scenario reset as TearDown would do.
    engine->release(true);
    library().setScenario("{}");
}

// delay_ms of 300 holds back the join answer, local_uid sets the uid it reports, and interval_ms
// of 100 sets how often statistics arrive.
TEST_F(AgoraEngine, JoinAndLeaveAnswerOnEngineThreads) {
    // A slow answer, so that "not answered inside the call" cannot pass or fail by chance.
    ASSERT_EQ(
        library().setScenario(R"({"quality":{"interval_ms":100},"local_uid":4242,"delay_ms":300})"),
        0);
    EXPECT_EQ(engine->leaveChannel(), -ERR_NOT_IN_CHANNEL);  // leave before join
    EXPECT_EQ(engine->joinChannel(nullptr, "", nullptr, 0), -ERR_INVALID_CHANNEL_NAME);
    ASSERT_EQ(engine->joinChannel(nullptr, "4711", nullptr, 0), 0);
    // The join call returned 0 but, with a 300 ms delay, its callback cannot have run yet.
    EXPECT_FALSE(events.has("join"));  // answered later, not inside the call
    // A second join of the same channel while the first is still unanswered is rejected, so the
    // engine counts the channel as joined from the call on.
    EXPECT_EQ(engine->joinChannel(nullptr, "4711", nullptr, 0), -ERR_JOIN_CHANNEL_REJECTED);
    ASSERT_TRUE(waitFor([&] { return events.has("join"); }));
    EXPECT_EQ(events.channel, "4711");
    EXPECT_EQ(events.uid, 4242u);

    // At an interval of 100 ms, two reports arrive about 200 ms after the join.
    ASSERT_TRUE(waitFor([&] { return events.statsCount() >= 2; }));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        // userCount of 1 because this scenario has no members.
        EXPECT_EQ(events.stats.back().userCount, 1u);  // only the local user
        EXPECT_EQ(events.threads.count(std::this_thread::get_id()), 0u);
    }
    EXPECT_EQ(engine->leaveChannel(), 0);
    ASSERT_TRUE(waitFor([&] { return events.has("leave"); }));
    // Three intervals of 300 ms without a new report show that statistics stop once the channel is
    // left.
    const size_t statsAfterLeave = events.statsCount();
    sdktest::sleepMs(300);
    EXPECT_EQ(events.statsCount(), statsAfterLeave);  // no statistics outside a channel
    EXPECT_EQ(engine->leaveChannel(), -ERR_NOT_IN_CHANNEL);

    // The last-mile test runs outside a channel; the simulated result reported is quality 1.
    EXPECT_EQ(engine->enableLastmileTest(), 0);
    EXPECT_TRUE(waitFor([&] { return events.has("lastmile 1"); }));
}

TEST_F(AgoraEngine, DeviceCollectionsListVirtualDevicesWithoutSlashes) {
    auto* audio = query<IAudioDeviceManager>(AGORA_IID_AUDIO_DEVICE_MANAGER);
    auto* video = query<IVideoDeviceManager>(AGORA_IID_VIDEO_DEVICE_MANAGER);
    ASSERT_TRUE(audio && video);
    // Results of one collection, kept so the checks after the lambda can compare kinds and ids.
    struct Listing {
        const char* kind;
        int count;
        std::vector<std::string> ids;
    };
    std::vector<Listing> listings;
    // A generic lambda, so one body serves the video and audio collection types. An ASSERT inside
    // it returns only from the lambda, which then skips push_back; the size check after the three
    // calls catches that.
    auto collect = [&](const char* kind, auto* collection) {
        ASSERT_NE(collection, nullptr);
        Listing l{kind, collection->getCount(), {}};
        for (int i = 0; i < l.count; ++i) {
            // Zero-filled fixed-size buffers, since getDevice writes name and id into arrays of
            // MAX_DEVICE_ID_LENGTH bytes.
            char name[MAX_DEVICE_ID_LENGTH] = {}, id[MAX_DEVICE_ID_LENGTH] = {};
            ASSERT_EQ(collection->getDevice(i, name, id), 0);
            EXPECT_STRNE(name, "");
            EXPECT_EQ(std::string(id).find('/'), std::string::npos) << id;
            l.ids.push_back(id);
        }
        char name[MAX_DEVICE_ID_LENGTH], id[MAX_DEVICE_ID_LENGTH];
        // An index equal to the count is one past the last device and is refused.
        EXPECT_EQ(collection->getDevice(l.count, name, id), -ERR_INVALID_ARGUMENT);
        EXPECT_EQ(collection->setDevice("no such device"), -ERR_NO_DEVICE);
        // The first listed id must be accepted, so ids read back serve as setDevice input; an
        // unknown name gives -ERR_NO_DEVICE.
        EXPECT_EQ(collection->setDevice(l.ids.front().c_str()), 0);
        collection->release();
        listings.push_back(l);
    };
    collect("camera", video->enumerateVideoDevices());
    collect("mic", audio->enumerateRecordingDevices());
    collect("speaker", audio->enumeratePlaybackDevices());
    ASSERT_EQ(listings.size(), 3u);
    for (const Listing& l : listings) EXPECT_GE(l.count, 1) << l.kind;
    // The first camera's id contains a backslash while no id contains a slash.
    EXPECT_NE(listings[0].ids.front().find('\\'), std::string::npos);  // Windows-like camera id

    // Volumes: 0..255, a value above the top (100 % x 256 / 100) is the top.
    int volume = 0;
    // 256 lies above the range 0..255 and reads back as 255, not as an error.
    EXPECT_EQ(audio->setPlaybackDeviceVolume(256), 0);
    ASSERT_EQ(audio->getPlaybackDeviceVolume(&volume), 0);
    EXPECT_EQ(volume, 255);
    EXPECT_EQ(audio->setRecordingDeviceVolume(230), 0);
    ASSERT_EQ(audio->getRecordingDeviceVolume(&volume), 0);
    EXPECT_EQ(volume, 230);
    // Only a negative value is refused; values inside the range are stored exactly, as 230 shows.
    EXPECT_EQ(audio->setRecordingDeviceVolume(-1), -ERR_INVALID_ARGUMENT);

    // The video manager reports the camera chosen by setDevice in collect, the first listed one.
    char current[MAX_DEVICE_ID_LENGTH] = {};
    ASSERT_EQ(video->getDevice(current), 0);
    EXPECT_EQ(current, listings[0].ids.front());

    // A scenario without cameras: the list is empty and the preview cannot start.
    ASSERT_EQ(library().setScenario(R"({"devices":{"cameras":[]}})"), 0);
    IVideoDeviceCollection* none = video->enumerateVideoDevices();
    EXPECT_EQ(none->getCount(), 0);
    none->release();
    // enableVideo does not need a camera; the missing device shows only when the preview starts.
    EXPECT_EQ(engine->enableVideo(), 0);
    EXPECT_EQ(engine->startPreview(), -ERR_NO_DEVICE);

    // Interfaces that outlive the engine answer instead of crashing.
    engine->release(true);
    engine = nullptr;
    EXPECT_EQ(audio->setRecordingDeviceVolume(230), -ERR_NOT_INITIALIZED);
    EXPECT_EQ(video->enumerateVideoDevices(), nullptr);
    audio->release();
    video->release();
}

// Collects the levels reported while an audio job runs.
std::vector<int> levelsWhile(Events& events, int ms) {
    {
        // Cleared under the lock so only indications delivered during the sleep are returned; the
        // result is a copy taken under the lock.
        std::lock_guard<std::mutex> lock(events.mutex);
        events.volumes.clear();
    }
    sdktest::sleepMs(ms);
    std::lock_guard<std::mutex> lock(events.mutex);
    return events.volumes;
}

TEST_F(AgoraEngine, RecordingWritesAWavFileThatSoxReads) {
    sdktest::TempDir dir;
    auto* params = query<IRtcEngineParameter>(AGORA_IID_RTC_ENGINE_PARAMETER);
    ASSERT_NE(params, nullptr);
    char converted[1024];
    // convertPath drops the "/./" step, so dir/./rec.wav becomes dir/rec.wav; a folder that does
    // not exist is refused, and a 4-byte buffer is too small for any path here.
    ASSERT_EQ(params->convertPath((dir.path() + "/./rec.wav").c_str(), converted, sizeof converted),
              0);
    EXPECT_EQ(std::string(converted), dir.file("rec.wav"));
    EXPECT_EQ(params->convertPath("/no/such/folder/rec.wav", converted, sizeof converted),
              -ERR_INVALID_ARGUMENT);
    EXPECT_EQ(params->convertPath(dir.file("rec.wav").c_str(), converted, 4),
              -ERR_BUFFER_TOO_SMALL);

    // The log file is accepted only in a folder that exists.
    ASSERT_EQ(params->setString("rtc.log_file", dir.file("AgoraSDK.log").c_str()), 0);
    EXPECT_EQ(params->setString("rtc.log_file", "/no/such/folder/AgoraSDK.log"),
              -ERR_INVALID_ARGUMENT);
    // Stopping before any recording runs gives -ERR_NOT_READY.
    EXPECT_EQ(params->setBool("che.audio.stop_recording", true), -ERR_NOT_READY);  // nothing runs
    // The path is inserted into the JSON text as it stands, so it must hold no quote or backslash.
    const std::string start = std::string(R"({"filePath":")") + converted + R"(","quality":1})";
    // Indications every 50 ms without smoothing, set before recording starts, give about 14
    // reports in 700 ms; at least 5 are required.
    ASSERT_EQ(params->setObject("che.audio.volume_indication", R"({"interval":50,"smooth":0})"), 0);
    ASSERT_EQ(params->setObject("che.audio.start_recording", start.c_str()), 0);
    const std::vector<int> levels = levelsWhile(events, 700);
    ASSERT_EQ(params->setBool("che.audio.stop_recording", true), 0);

    EXPECT_GE(levels.size(), 5u);
    for (int level : levels) EXPECT_GT(level, 0);  // the virtual microphone plays a tone
    EXPECT_EQ(sdktest::run("soxi -r " + std::string(converted) + " 2>&1"), "16000");
    // 700 ms of recording must give a file lasting between 0.5 and 2.0 seconds.
    const double seconds = std::atof(sdktest::run("soxi -D " + std::string(converted)).c_str());
    EXPECT_GT(seconds, 0.5);
    EXPECT_LT(seconds, 2.0);
    // The file holds the tone, not silence.
    const std::string stat =
        sdktest::run("sox " + std::string(converted) + " -n stat 2>&1 | grep 'Maximum amplitude'");
    EXPECT_GT(std::atof(stat.substr(stat.find(':') + 1).c_str()), 0.1) << stat;
    // The engine's log names what it did.
    const std::string log = sdktest::run("cat " + dir.file("AgoraSDK.log"));
    EXPECT_NE(log.find("recording " + std::string(converted)), std::string::npos) << log;
    EXPECT_NE(log.find("recording stopped"), std::string::npos) << log;
    params->release();
}

TEST_F(AgoraEngine, VolumeLevelsComeFromTheActualSamples) {
    sdktest::TempDir dir;
    // Sound files for the playback test: a tone and silence.
    auto writeWav = [&](const std::string& name, double amplitude) {
        pelta::media::WavWriter writer;
        writer.open(dir.file(name), 16000, 2);
        std::vector<int16_t> samples(16000 * 2);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<int16_t>(amplitude * 32767 *
                                              std::sin(2 * 3.14159265 * 330 * (i / 2) / 16000.0));
        }
        writer.write(samples.data(), 16000);
        writer.close();
        return dir.file(name);
    };
    const std::string tone = writeWav("tone.wav", 0.5), silence = writeWav("silence.wav", 0);

    auto* params = query<IRtcEngineParameter>(AGORA_IID_RTC_ENGINE_PARAMETER);
    auto* audio = query<IAudioDeviceManager>(AGORA_IID_AUDIO_DEVICE_MANAGER);
    ASSERT_TRUE(params && audio);
    // Indications every 40 ms give about 10 reports in 400 ms; each case requires at least 4.
    ASSERT_EQ(params->setObject("che.audio.volume_indication", R"({"interval":40,"smooth":0})"), 0);

    // A case with an empty file records the microphone under its scenario's amplitude; a case with
    // a file runs the playback test on it.
    struct Case {
        const char* name;
        std::string scenario;  // microphone cases
        std::string file;      // playback cases
        bool expectSound;
    } cases[] = {
        {"microphone tone", R"({"microphone":{"amplitude":0.4}})", "", true},
        {"microphone silence", R"({"microphone":{"amplitude":0}})", "", false},
        {"playback of a tone", "", tone, true},
        {"playback of silence", "", silence, false},
    };
    for (const Case& c : cases) {
        if (c.file.empty()) {
            // The microphone scenario is set before recording starts so the recording uses its
            // amplitude.
            ASSERT_EQ(library().setScenario(c.scenario.c_str()), 0);
            const std::string start = R"({"filePath":")" + dir.file("m.wav") + R"(","quality":2})";
            ASSERT_EQ(params->setObject("che.audio.start_recording", start.c_str()), 0) << c.name;
        } else {
            ASSERT_EQ(audio->startPlaybackDeviceTest(c.file.c_str()), 0) << c.name;
        }
        const std::vector<int> levels = levelsWhile(events, 400);
        if (c.file.empty()) {
            EXPECT_EQ(params->setBool("che.audio.stop_recording", true), 0);
        } else {
            EXPECT_EQ(audio->stopPlaybackDeviceTest(), 0);
        }
        ASSERT_GE(levels.size(), 4u) << c.name;
        for (int level : levels) {
            // Requiring at least 0 also rules out the -1 and -2 that Events stores for a report of
            // another shape.
            EXPECT_GE(level, 0) << c.name;
            if (c.expectSound) {
                EXPECT_GT(level, 0) << c.name;
            } else {
                EXPECT_EQ(level, 0) << c.name;
            }
        }
    }
    // Nothing runs: no indications, and stopping again is refused.
    EXPECT_TRUE(levelsWhile(events, 200).empty());
    EXPECT_EQ(audio->stopPlaybackDeviceTest(), -ERR_NOT_READY);
    EXPECT_EQ(audio->startPlaybackDeviceTest(dir.file("missing.wav").c_str()),
              -ERR_INVALID_ARGUMENT);
    params->release();
    audio->release();
}

class FrameCounter : public IVideoFrameObserver {
public:
    std::mutex mutex;
    int frames = 0;
    // Values of the latest frame, read by the test under mutex once capture has stopped.
    int width = 0, height = 0, yStride = 0, uStride = 0;
    bool planesOk = true;
    std::set<std::thread::id> threads;
    std::vector<uint32_t> sums;

    bool onCaptureVideoFrame(VideoFrame& f) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++frames;
        width = f.width;
        height = f.height;
        yStride = f.yStride;
        uStride = f.uStride;
        // Stays true only while every frame is I420 with all three planes and the U plane starts
        // right after width x height luma bytes; for 320 x 240 that is an offset of 76800.
        planesOk = planesOk && f.type == FRAME_TYPE_YUV420 && f.yBuffer && f.uBuffer && f.vBuffer &&
                   static_cast<uint8_t*>(f.uBuffer) ==
                       static_cast<uint8_t*>(f.yBuffer) + f.width * f.height;
        // A position-weighted sum of the luma plane with weights cycling 1..251, so two different
        // pictures rarely give the same sum; distinct sums show that the picture moves.
        uint32_t sum = 0;
        const auto* y = static_cast<const uint8_t*>(f.yBuffer);
        for (int i = 0; i < f.width * f.height; ++i)
            sum += y[i] * static_cast<uint32_t>(i % 251 + 1);
        sums.push_back(sum);
        threads.insert(std::this_thread::get_id());
        return true;
    }
    bool onRenderVideoFrame(unsigned int, VideoFrame&) override { return true; }
    int count() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
};

// The scenario camera delivers 320 x 240 at 15 frames per second.
TEST_F(AgoraEngine, FrameObserverReceivesI420FramesOfTheConfiguredSize) {
    ASSERT_EQ(library().setScenario(R"({"camera":{"width":320,"height":240,"fps":15}})"), 0);
    auto* media = query<IMediaEngine>(AGORA_IID_MEDIA_ENGINE);
    ASSERT_NE(media, nullptr);
    FrameCounter observer;
    ASSERT_EQ(media->registerVideoFrameObserver(&observer), 0);
    // The preview is refused until video is enabled.
    EXPECT_EQ(engine->startPreview(), -ERR_NOT_READY);  // video not enabled yet
    ASSERT_EQ(engine->enableVideo(), 0);
    // The library accepts profile 20 and refuses 7.
    ASSERT_EQ(engine->setVideoProfile(20, false), 0);
    EXPECT_EQ(engine->setVideoProfile(7, false), -ERR_INVALID_ARGUMENT);
    ASSERT_EQ(engine->startPreview(), 0);
    ASSERT_TRUE(waitFor([&] { return events.has("camera ready"); }));
    // At 15 frames per second, 8 frames take about half a second.
    ASSERT_TRUE(waitFor([&] { return observer.count() >= 8; }));
    EXPECT_EQ(engine->stopPreview(), 0);
    ASSERT_TRUE(waitFor([&] { return events.has("video stopped"); }));
    // A second stop of a stopped preview is refused.
    EXPECT_EQ(engine->stopPreview(), -ERR_NOT_READY);
    {
        std::lock_guard<std::mutex> lock(observer.mutex);
        EXPECT_EQ(observer.width, 320);
        EXPECT_EQ(observer.height, 240);
        EXPECT_EQ(observer.yStride, 320);
        // The U stride is half the luma stride for I420: 160 for a width of 320.
        EXPECT_EQ(observer.uStride, 160);
        EXPECT_TRUE(observer.planesOk);
        EXPECT_EQ(observer.threads.count(std::this_thread::get_id()), 0u);
        // Every frame came from one thread, and not from the test thread.
        EXPECT_EQ(observer.threads.size(), 1u);  // one capture thread
        std::set<uint32_t> distinct(observer.sums.begin(), observer.sums.end());
        // More than half of the checksums must differ, which a still picture would not give.
        EXPECT_GT(distinct.size(), observer.sums.size() / 2);  // a moving picture
    }
    // After unregistering, no frame reaches the observer.
    ASSERT_EQ(engine->startPreview(), 0);
    ASSERT_TRUE(waitFor([&] { return observer.count() >= 12; }));
    ASSERT_EQ(media->registerVideoFrameObserver(nullptr), 0);
    const int seen = observer.count();
    sdktest::sleepMs(300);
    EXPECT_EQ(observer.count(), seen);
    media->release();
}

TEST_F(AgoraEngine, ScenarioDrivesErrorsMembersQualityAndDisconnect) {
    // The first join gets the scripted code 110 from a one-entry list. Member 2001 joins at 50 ms
    // with 320 x 180 video and leaves at 600 ms; 2002 joins at 80 ms without video and never
    // leaves; the connection drops at 900 ms.
    ASSERT_EQ(library().setScenario(R"({
        "answers": {"join_channel": [{"code": 110, "text": "token expired"}]},
        "members": [{"uid": 2001, "join_ms": 50, "leave_ms": 600, "width": 320, "height": 180},
                    {"uid": 2002, "join_ms": 80, "video": "none"}],
        "quality": {"interval_ms": 100, "send_kbps": 60, "recv_kbps": 63},
        "disconnect": {"at_ms": 900}
    })"),
              0);
    // The scripted code comes back negated, 110 as -110; the list is then used up, so the next
    // join succeeds.
    EXPECT_EQ(engine->joinChannel(nullptr, "99", nullptr, 0), -110);
    ASSERT_EQ(engine->joinChannel(nullptr, "99", nullptr, 0), 0);
    ASSERT_TRUE(waitFor([&] { return events.has("joined 2001") && events.has("joined 2002"); }));
    ASSERT_TRUE(waitFor([&] { return events.has("first remote 2001"); }));
    ASSERT_TRUE(waitFor([&] { return events.has("offline 2001"); }));
    ASSERT_TRUE(waitFor([&] { return events.has("connection lost"); }));
    // A channel whose connection was lost is over: the client re-enters with a new join.
    ASSERT_EQ(library().setScenario("{}"), 0);
    EXPECT_EQ(engine->joinChannel(nullptr, "room-9", nullptr, 0), 0);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(events.mutex);
        return events.channel == "room-9";
    }));
    EXPECT_EQ(engine->joinChannel(nullptr, "room-9", nullptr, 0), -ERR_JOIN_CHANNEL_REJECTED)
        << "a channel that is still connected refuses a second join";
    std::lock_guard<std::mutex> lock(events.mutex);
    // The lock from the line above stays held for every check below.
    EXPECT_EQ(events.firstRemote[2001], std::make_pair(320, 180));
    EXPECT_EQ(events.firstRemote.count(2002), 0u);  // no picture
    ASSERT_EQ(events.offline.size(), 2u);
    // 2001 left at its leave_ms and is reported as quit; 2002 was still present at the disconnect
    // and is reported as dropped.
    EXPECT_EQ(events.offline[0], std::make_pair(2001u, static_cast<int>(USER_OFFLINE_QUIT)));
    EXPECT_EQ(events.offline[1], std::make_pair(2002u, static_cast<int>(USER_OFFLINE_DROPPED)));
    ASSERT_FALSE(events.stats.empty());
    // The first report carries the scripted sending and receiving rates.
    EXPECT_EQ(events.stats.front().txKBitRate, 60);
    EXPECT_EQ(events.stats.front().rxKBitRate, 63);
    bool sawBoth = false;
    // Some report counts three users, the local one and both members, which can only happen
    // between 80 ms and 600 ms.
    for (const RtcStats& s : events.stats) sawBoth = sawBoth || s.userCount == 3;
    EXPECT_TRUE(sawBoth);
}

TEST_F(AgoraEngine, MalformedScenarioIsReportedAndIgnored) {
    // A valid scenario set first so the test can show that it survives the malformed one.
    ASSERT_EQ(library().setScenario(R"({"local_uid": 777})"), 0);
    testing::internal::CaptureStderr();
    // Text that cannot be parsed is refused with -1 and a message on stderr, and the earlier
    // scenario stays in force.
    EXPECT_EQ(library().setScenario("{\"members\": [ oops"), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("malformed scenario"), std::string::npos) << err;
    ASSERT_EQ(engine->joinChannel(nullptr, "5", nullptr, 0), 0);
    ASSERT_TRUE(waitFor([&] { return events.has("join"); }));
    EXPECT_EQ(events.uid, 777u);  // the earlier scenario still holds
    // A scripted version replaces the reported one; getVersion also accepts a null build pointer.
    ASSERT_EQ(library().setScenario(R"({"version": "9.9 scripted"})"), 0);
    EXPECT_STREQ(engine->getVersion(nullptr), "9.9 scripted");
}

// A handler that is slow, so that release() meets callbacks under way.
class SlowEvents : public IRtcEngineEventHandler, public IVideoFrameObserver {
public:
    std::atomic<bool> released{false};
    std::atomic<int> afterRelease{0};
    std::atomic<int> calls{0};
    // Counts the call and sleeps 30 ms; afterRelease grows when released is seen at the start or
    // the end. released is set only after release() returns, so any increment means a callback
    // started, or was still running, after release() returned.
    void slow() {
        if (released) ++afterRelease;
        ++calls;
        sdktest::sleepMs(30);
        if (released) ++afterRelease;  // still running when release() returned
    }
    void onRtcStats(const RtcStats&) override { slow(); }
    void onNetworkQuality(uid_t, int, int) override { slow(); }
    bool onCaptureVideoFrame(VideoFrame&) override {
        slow();
        return true;
    }
    bool onRenderVideoFrame(unsigned int, VideoFrame&) override {
        slow();
        return true;
    }
};

// Both release modes are checked with the same load of callbacks.
TEST(AgoraRelease, NoCallbackRunsOnceReleaseReturns) {
    for (bool sync : {false, true}) {
        // Statistics every 50 ms, a member present from the start and a 30 fps camera, so
        // statistics, network quality, capture and render callbacks all run during release.
        library().setScenario(R"({"quality":{"interval_ms":50},
            "members":[{"uid":5,"join_ms":0}], "camera":{"fps":30}})");
        // Heap-allocated and deleted right after release, so a callback arriving later would use
        // freed memory.
        auto* handler = new SlowEvents;
        IRtcEngine* engine = library().create();
        ASSERT_EQ(engine->initialize(RtcEngineContext{handler, kAppId}), 0);
        void* p = nullptr;
        ASSERT_EQ(engine->queryInterface(AGORA_IID_MEDIA_ENGINE, &p), 0);
        auto* media = static_cast<IMediaEngine*>(p);
        ASSERT_EQ(media->registerVideoFrameObserver(handler), 0);
        ASSERT_EQ(engine->enableVideo(), 0);
        ASSERT_EQ(engine->startPreview(), 0);
        ASSERT_EQ(engine->joinChannel(nullptr, "77", nullptr, 0), 0);
        // Ten calls show that callbacks are flowing before release is called.
        ASSERT_TRUE(waitFor([&] { return handler->calls >= 10; }));
        engine->release(sync);
        handler->released = true;
        // 200 ms leave room for any callback still queued to run and be counted.
        sdktest::sleepMs(200);
        EXPECT_EQ(handler->afterRelease.load(), 0) << (sync ? "sync" : "async");
        // The media interface outlives the engine and answers -ERR_NOT_INITIALIZED.
        EXPECT_EQ(media->registerVideoFrameObserver(nullptr), -ERR_NOT_INITIALIZED);
        media->release();
        delete handler;  // the client may free its handler at once
    }
    library().setScenario("{}");
}

}  // namespace

namespace {

// Remembers the last captured picture.
class LastFrame : public IVideoFrameObserver {
public:
    std::mutex mutex;
    int frames = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> y, u, v;
    // Copies each plane of the latest frame: Y is yStride x height bytes, U and V stride x half
    // the height rounded up. For 320 x 240 that is 76800 luma bytes and 19200 per chroma plane.
    bool onCaptureVideoFrame(VideoFrame& f) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++frames;
        width = f.width;
        height = f.height;
        const auto* yp = static_cast<const uint8_t*>(f.yBuffer);
        const auto* up = static_cast<const uint8_t*>(f.uBuffer);
        const auto* vp = static_cast<const uint8_t*>(f.vBuffer);
        y.assign(yp, yp + f.yStride * f.height);
        u.assign(up, up + f.uStride * ((f.height + 1) / 2));
        v.assign(vp, vp + f.vStride * ((f.height + 1) / 2));
        return true;
    }
    bool onRenderVideoFrame(unsigned int, VideoFrame&) override { return true; }
};

TEST_F(AgoraEngine, CameraShowsTheScenarioImage) {
    sdktest::TempDir dir;
    // A red square picture, 120 x 120, as a binary PPM.
    const std::string image = dir.file("red.ppm");
    {
        // A binary PPM: header with width, height and maximum value, then one RGB triple per
        // pixel, here full red with no green or blue.
        std::ofstream out(image, std::ios::binary);
        out << "P6\n120 120\n255\n";
        for (int i = 0; i < 120 * 120; ++i) out << '\xff' << '\0' << '\0';
    }
    auto* media = query<IMediaEngine>(AGORA_IID_MEDIA_ENGINE);
    ASSERT_NE(media, nullptr);
    LastFrame frame;
    ASSERT_EQ(media->registerVideoFrameObserver(&frame), 0);
    // Video is enabled first; the scenario is set before startPreview so the camera opens with its
    // image.
    ASSERT_EQ(engine->enableVideo(), 0);

    const std::string scenario =
        R"({"camera":{"width":320,"height":240,"image":")" + image + R"("}})";
    ASSERT_EQ(library().setScenario(scenario.c_str()), 0);
    ASSERT_EQ(engine->startPreview(), 0);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(frame.mutex);
        return frame.frames >= 2;
    }));
    ASSERT_EQ(engine->stopPreview(), 0);
    {
        std::lock_guard<std::mutex> lock(frame.mutex);
        ASSERT_EQ(frame.width, 320);
        ASSERT_EQ(frame.height, 240);
        // Fitted: the square fills the height, black bars left and right.
        EXPECT_LT(frame.y[120 * 320 + 10], 20);        // bar: black
        // The chroma planes are 160 x 120, so row 60, column 80 is the centre of the picture.
        EXPECT_GT(frame.v[60 * 160 + 80], 200);        // centre: red (high V)
        // Full red has a luma of about 16 + 0.257 x 255, roughly 81, in limited-range BT.601.
        EXPECT_NEAR(frame.y[120 * 320 + 160], 81, 3);  // luma of red
    }
    // A picture that cannot be read: the camera does not start.
    ASSERT_EQ(library().setScenario(R"({"camera":{"image":"/no/such/picture.png"}})"), 0);
    EXPECT_EQ(engine->startPreview(), -ERR_NO_DEVICE);
    media->release();
}

}  // namespace

namespace {
// Stops the camera from its own frame, as a client does that may not show the picture.
class StoppingObserver : public IVideoFrameObserver {
public:
    explicit StoppingObserver(IRtcEngine* engine) : m_engine(engine) {}
    std::atomic<int> frames{0};
    bool onCaptureVideoFrame(VideoFrame&) override {
        // The pre-increment makes exactly the second frame stop the preview, once per observer.
        if (++frames == 2) m_engine->stopPreview();
        return true;
    }
    bool onRenderVideoFrame(unsigned int, VideoFrame&) override { return true; }

private:
    IRtcEngine* m_engine;
};
}  // namespace

TEST_F(AgoraEngine, PreviewStoppedFromItsFrameObserverWhileTheMainThreadStopsItToo) {
    // At 60 fps the second frame, and with it the observer's stop, follows the first within about
    // 17 ms.
    ASSERT_EQ(library().setScenario(R"({"camera":{"width":160,"height":120,"fps":60}})"), 0);
    auto* media = query<IMediaEngine>(AGORA_IID_MEDIA_ENGINE);
    ASSERT_NE(media, nullptr);
    ASSERT_EQ(engine->enableVideo(), 0);
    for (int round = 0; round < 20; ++round) {
        // A new observer per round, registered before the start so it sees the round's first
        // frames.
        StoppingObserver observer(engine);
        ASSERT_EQ(media->registerVideoFrameObserver(&observer), 0);
        ASSERT_EQ(engine->startPreview(), 0);
        ASSERT_TRUE(waitFor([&] { return observer.frames >= 1; })) << round;
        // The test thread's stop runs on another thread so a hang shows as a timeout; either stop
        // may come first, so its return value is not checked.
        auto mainStop = std::async(std::launch::async, [this] { return engine->stopPreview(); });
        ASSERT_EQ(mainStop.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "stopPreview hangs (round " << round << ")";
        // Removed before the observer goes out of scope at the end of the round.
        ASSERT_EQ(media->registerVideoFrameObserver(nullptr), 0);
        // Whichever stop came first ended the preview, so a further stop is refused.
        EXPECT_EQ(engine->stopPreview(), -ERR_NOT_READY) << "the preview ended";
    }
    media->release();
}
