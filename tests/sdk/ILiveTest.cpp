// The iLive SDK stand-in: answers on the Qt main loop, rooms, members, quality, recording,
// devices and frames.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SdkTestSupport.h"
#include "ilive_sdk.h"

using namespace ilive;

namespace {

// One QCoreApplication, built on first use; argc and argv are static because the application keeps
// referring to them for its lifetime. Every helper calls this before using the event loop.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "sdk_ilive_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Runs the main loop until `done` or the time is up.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    // Makes sure the application exists before its events are processed.
    app();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        // Delivers posted events for at most 10 ms per turn, so answers the SDK posts to the main
        // loop run on this thread; done is checked after each turn and once more after the
        // deadline.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// Keeps the loop running for the given time so callbacks that should not come would be delivered
// and counted.
void spinFor(int ms) {
    spinUntil([] { return false; }, ms);
}

// One answer: which callback, the code, and whether it came on the main thread.
struct Answer {
    // Set by both callbacks; success only by onSuccess, code and text only by onError.
    bool arrived = false;
    bool success = false;
    int code = 0;
    std::string text;
    bool onMainThread = false;
};

// data is the Answer the request was given as its user pointer.
void onSuccess(void* data) {
    auto* a = static_cast<Answer*>(data);
    a->arrived = a->success = true;
    a->onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
}

void onError(int code, const char* text, void* data) {
    auto* a = static_cast<Answer*>(data);
    a->arrived = true;
    a->code = code;
    // A null text is stored as an empty string.
    a->text = text ? text : "";
    a->onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The result of a request, after running the loop until it came.
template <typename Request>
Answer ask(Request request) {
    // Lives on the stack; ask waits up to three seconds for the callback that writes into it.
    Answer answer;
    request(&answer);
    // Every answer must be posted to the main loop, never delivered from inside the request.
    EXPECT_FALSE(answer.arrived) << "answered inside the call";
    EXPECT_TRUE(spinUntil([&] { return answer.arrived; }));
    return answer;
}

// One iLive for the process, initialized once with these two ids; the first test shows that init
// with 0 as the first argument is refused.
iLive& live() {
    static iLive* instance = [] {
        app();
        iLive* l = GetILive();
        EXPECT_EQ(l->init(1455502718, 30589, true, 0), NO_ERR);
        return l;
    }();
    return *instance;
}

// Logs in with signature "sig"; the signature must be non-empty, as an empty one is refused.
Answer login(const char* id = "teacher1") {
    return ask([&](Answer* a) { live().login(id, "sig", onSuccess, onError, a, ""); });
}

// The answer is ignored: without a login, logout answers an error, which is fine here.
void logoutIfNeeded() {
    Answer a;
    live().logout(onSuccess, onError, &a);
    spinUntil([&] { return a.arrived; });
}

// data becomes the user pointer the room listeners receive; role is kept as given.
iLiveRoomOption roomOption(uint32_t roomId, const char* role, void* data) {
    iLiveRoomOption option;
    option.audioCategory = 1;
    option.roomId = roomId;
    option.role = role;
    option.data = data;
    return option;
}

// Rooms here are simulated: an empty scenario still is one (without any, rooms are real ones
// on the media server, tested in tests/media).
class ILive : public testing::Test {
protected:
    // Starts every test with the empty scenario, an initialized SDK and no login or room.
    void SetUp() override {
        iLiveSetScenario("{}");
        live();
        logoutIfNeeded();  // also leaves any room
    }
    void TearDown() override {
        logoutIfNeeded();
        iLiveSetScenario("{}");
    }
};

TEST(ILiveExports, LibraryExportsItsEntriesAndSharedStrings) {
    // The test also links the library directly, so the handle from dlopen refers to the same
    // loaded library.
    void* handle = sdktest::openStaged("libiLiveSDK.so");
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const char* name : {"GetILive", "iLiveCreateRootView", "iliveMalloc", "iliveFree",
                             "iliveStrLen", "iliveStrCmp", "iliveMemCpy", "iLiveSetScenario"}) {
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
    }
    auto get = reinterpret_cast<PFN_GetILive>(dlsym(handle, "GetILive"));
    app();
    // GetILive through dlsym and through the link return one object.
    EXPECT_EQ(get(), GetILive());  // one interface object
    EXPECT_STRNE(get()->getVersion(), "");

    // A null string has length 0 and compares unequal to a non-null one.
    EXPECT_EQ(iliveStrLen(nullptr), 0u);
    EXPECT_EQ(iliveStrLen("abc"), 3u);
    EXPECT_EQ(iliveStrCmp("a", "a"), 0);
    EXPECT_LT(iliveStrCmp("a", "b"), 0);
    EXPECT_NE(iliveStrCmp(nullptr, "b"), 0);
    char buffer[4] = {};
    // Copies four bytes, the terminator included.
    iliveMemCpy(buffer, "xyz", 4);
    EXPECT_STREQ(buffer, "xyz");

    // Default, "" and null strings all share one empty representation whose count is -1.
    String empty1, empty2(""), empty3(nullptr);
    EXPECT_TRUE(empty1.sharesWith(empty2) && empty2.sharesWith(empty3));
    EXPECT_EQ(empty1.useCount(), -1);  // the shared empty string is never counted or freed
    // Set before any non-empty string is made. A copy shares the buffer and raises the count to 2;
    // the count falls back to 1 when the copy ends, and a move leaves the source empty.
    String::setAllocator(&iliveMalloc, &iliveFree);
    String a("local");
    {
        String b = a;
        EXPECT_TRUE(b.sharesWith(a));
        EXPECT_EQ(a.useCount(), 2);
    }
    EXPECT_EQ(a.useCount(), 1);
    String moved = std::move(a);
    EXPECT_EQ(moved, "local");
    EXPECT_TRUE(a.empty());
}

TEST_F(ILive, AnswersArriveLaterOnTheMainLoop) {
    // init with 0 as the first argument is refused.
    EXPECT_EQ(live().init(0, 30589, true, 0), ERR_INVALID_PARAM);
    sdktest::TempDir dir;
    // The log folder is created when missing.
    ASSERT_EQ(live().setLogPath((dir.path() + "/txlog").c_str()), NO_ERR);
    const Answer first = login();
    EXPECT_TRUE(first.success);
    EXPECT_TRUE(first.onMainThread);
    // A second login answers ERR_ALREADY_DONE, also on the main thread.
    const Answer again = login();
    EXPECT_EQ(again.code, ERR_ALREADY_DONE);
    EXPECT_TRUE(again.onMainThread);
    const Answer out = ask([](Answer* a) { live().logout(onSuccess, onError, a); });
    EXPECT_TRUE(out.success);
    EXPECT_TRUE(out.onMainThread);
    // The SDK's log in the folder it was given (made when missing) names the requests.
    const std::string log = sdktest::run("cat " + dir.path() + "/txlog/iLiveSDK.log");
    EXPECT_NE(log.find("login: 0"), std::string::npos) << log;
    EXPECT_NE(log.find("login: 8024 already logged in"), std::string::npos) << log;
}

TEST_F(ILive, RequestsOutOfOrderAnswerWithErrors) {
    // Each request made out of order must fail with its code and a non-empty text.
    const struct {
        const char* name;
        std::function<void(Answer*)> request;
        int code;
    } cases[] = {
        {"logout without login", [](Answer* a) { live().logout(onSuccess, onError, a); },
         ERR_NOT_LOGIN},
        {"join before login",
         [](Answer* a) {
             live().joinRoom(roomOption(5, "student", nullptr), onSuccess, onError, a);
         },
         ERR_NOT_LOGIN},
        {"quit without a room", [](Answer* a) { live().quitRoom(onSuccess, onError, a); },
         ERR_NOT_IN_ROOM},
        {"role without a room",
         [](Answer* a) { live().changeRole("student", onSuccess, onError, a); }, ERR_NOT_IN_ROOM},
        {"stop recording that never started",
         [](Answer* a) { live().stopRecordVideo(0, 0, 0, onSuccess, onError, a); },
         ERR_NO_RECORDING},
        {"login without signature",
         [](Answer* a) { live().login("x", "", onSuccess, onError, a, ""); }, ERR_INVALID_PARAM},
    };
    for (const auto& c : cases) {
        const Answer a = ask(c.request);
        EXPECT_FALSE(a.success) << c.name;
        EXPECT_EQ(a.code, c.code) << c.name;
        EXPECT_FALSE(a.text.empty()) << c.name;
    }
    // After login and creating room 31, joining the same room gives ERR_ALREADY_DONE and another
    // room ERR_ALREADY_IN_ROOM; the role "pilot" is refused and "audience" accepted.
    ASSERT_TRUE(login().success);
    const Answer created = ask([](Answer* a) {
        live().createRoom(roomOption(31, "teacher", nullptr), onSuccess, onError, a);
    });
    ASSERT_TRUE(created.success);
    EXPECT_EQ(ask([](Answer* a) {
                  live().joinRoom(roomOption(31, "student", nullptr), onSuccess, onError, a);
              }).code,
              ERR_ALREADY_DONE);
    EXPECT_EQ(ask([](Answer* a) {
                  live().joinRoom(roomOption(32, "student", nullptr), onSuccess, onError, a);
              }).code,
              ERR_ALREADY_IN_ROOM);
    EXPECT_EQ(ask([](Answer* a) { live().changeRole("pilot", onSuccess, onError, a); }).code,
              ERR_INVALID_PARAM);
    EXPECT_TRUE(
        ask([](Answer* a) { live().changeRole("audience", onSuccess, onError, a); }).success);
    EXPECT_TRUE(ask([](Answer* a) { live().quitRoom(onSuccess, onError, a); }).success);
}

TEST_F(ILive, ScenarioScriptsErrorCodes) {
    const struct {
        const char* name;
        const char* scenario;
        int code;
        // Only the scripted 8024 on join leaves the room entered.
        bool inRoomAfter;  // the room counts as entered (quit succeeds)
    } cases[] = {
        {"join with an expired login",
         R"({"answers":{"join_room":{"code":6014,"text":"sig expired"}}})", 6014, false},
        {"join of a room one is in", R"({"answers":{"join_room":8024}})", 8024, true},
        {"create while the group exists", R"({"answers":{"create_room":10021}})", 10021, false},
        {"create of an existing room", R"({"answers":{"create_room":8024}})", 8024, false},
    };
    for (const auto& c : cases) {
        // Each scenario scripts one answer; whether create or join is asked depends on whether the
        // scenario names create_room.
        ASSERT_EQ(iLiveSetScenario(c.scenario), 0) << c.name;
        ASSERT_TRUE(login().success) << c.name;
        const bool create = std::strstr(c.scenario, "create_room") != nullptr;
        const Answer a = ask([&](Answer* out) {
            if (create) {
                live().createRoom(roomOption(7, "teacher", nullptr), onSuccess, onError, out);
            } else {
                live().joinRoom(roomOption(7, "student", nullptr), onSuccess, onError, out);
            }
        });
        EXPECT_EQ(a.code, c.code) << c.name;
        EXPECT_TRUE(a.onMainThread) << c.name;
        const Answer quit = ask([](Answer* out) { live().quitRoom(onSuccess, onError, out); });
        EXPECT_EQ(quit.success, c.inRoomAfter) << c.name;
        // Also leaves the room when one was entered.
        logoutIfNeeded();
    }
    // A list of answers is used in order, one per request.
    ASSERT_EQ(
        iLiveSetScenario(
            R"({"version":"1.0 scripted","answers":{"login":8024,"logout":[8008,{"code":6012}]}})"),
        0);
    EXPECT_STREQ(live().getVersion(), "1.0 scripted");
    // 8024 comes back as an error, yet the session is logged in.
    EXPECT_EQ(login().code, 8024);  // "already logged in": logged in all the same
    EXPECT_EQ(ask([](Answer* a) { live().logout(onSuccess, onError, a); }).code, 8008);
    EXPECT_EQ(ask([](Answer* a) { live().logout(onSuccess, onError, a); }).code, 6012);
    // With both scripted answers used up, the third logout finds no login, so the session did not
    // survive the scripted errors.
    EXPECT_EQ(ask([](Answer* a) { live().logout(onSuccess, onError, a); }).code, ERR_NOT_LOGIN);
}

// Room callbacks of one room, with the thread each came on.
struct RoomLog {
    // No mutex: the room listeners are expected on the main loop, which check() records.
    std::vector<std::pair<int, std::string>> members;
    std::vector<std::vector<uint8_t>> reports;
    std::vector<std::pair<int, std::string>> disconnects;
    bool allOnMain = true;
    // Clears allOnMain for good once any callback runs off the main thread.
    void check() {
        allOnMain = allOnMain && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
};

// One entry per member id of the event.
void onMembers(int event, const String* ids, int count, void* data) {
    auto* log = static_cast<RoomLog*>(data);
    log->check();
    for (int i = 0; i < count; ++i) log->members.emplace_back(event, ids[i].c_str());
}

// Copies the raw bytes so the test can check fields by offset.
void onQuality(const iLiveRoomStatParam& report, void* data) {
    auto* log = static_cast<RoomLog*>(data);
    log->check();
    const auto* bytes = reinterpret_cast<const uint8_t*>(&report);
    log->reports.emplace_back(bytes, bytes + sizeof report);
}

void onDisconnect(int code, const char* text, void* data) {
    auto* log = static_cast<RoomLog*>(data);
    log->check();
    log->disconnects.emplace_back(code, text);
}

struct Frames {
    // Frame callbacks come on another thread, so every field is read and written under this mutex.
    std::mutex mutex;
    int count = 0;
    std::set<std::string> ids;
    std::set<std::thread::id> threads;
    uint32_t width = 0, height = 0, size = 0;
    E_ColorFormat format = COLOR_FORMAT_I420;
};

// Keeps the size, data size and format of the latest frame, and every identifier and thread seen.
void onFrame(const LiveVideoFrame* frame, void* data) {
    auto* f = static_cast<Frames*>(data);
    std::lock_guard<std::mutex> lock(f->mutex);
    ++f->count;
    f->ids.insert(frame->identifier.c_str());
    f->threads.insert(std::this_thread::get_id());
    f->width = frame->desc.width;
    f->height = frame->desc.height;
    f->size = frame->dataSize;
    f->format = frame->desc.colorFormat;
}

TEST_F(ILive, ScenarioMembersQualityAndCloudRecording) {
    // student7 joins at 50 ms and leaves at 1200 ms; quality reports come every 100 ms with
    // counters 3 and 100; start_record is answered with two scripted urls.
    ASSERT_EQ(iLiveSetScenario(R"({
        "members": [{"id": "student7", "join_ms": 50, "leave_ms": 1200}],
        "quality": {"interval_ms": 100, "send_kbps": 60, "recv_kbps": 63, "counters": [3, 100]},
        "answers": {"start_record": {"urls": ["http://rec/a/b.mp4", "http://rec/c/d.mp4"]}}
    })"),
              0);
    Frames remote;
    // Set before the room exists so the first remote frames are caught.
    live().setRemoteVideoCallBack(onFrame, &remote);
    ASSERT_TRUE(login().success);
    RoomLog log;
    iLiveRoomOption option = roomOption(4711, "teacher", &log);
    option.memberStatusListener = onMembers;
    option.qualityListener = onQuality;
    option.roomDisconnectListener = onDisconnect;
    ASSERT_TRUE(ask([&](Answer* a) { live().createRoom(option, onSuccess, onError, a); }).success);

    // Five frames show student7's video is flowing.
    ASSERT_TRUE(spinUntil([&] {
        std::lock_guard<std::mutex> lock(remote.mutex);
        return remote.count >= 5;
    }));
    ASSERT_TRUE(spinUntil([&] { return log.members.size() >= 4; }));
    // The member events must come in exactly this order.
    const std::vector<std::pair<int, std::string>> expected = {{EVENT_MEMBER_ENTER, "student7"},
                                                               {EVENT_CAMERA_OPENED, "student7"},
                                                               {EVENT_CAMERA_CLOSED, "student7"},
                                                               {EVENT_MEMBER_LEAVE, "student7"}};
    EXPECT_EQ(log.members, expected);
    {
        std::lock_guard<std::mutex> lock(remote.mutex);
        EXPECT_EQ(remote.ids, std::set<std::string>{"student7"});
        EXPECT_EQ(remote.threads.count(std::this_thread::get_id()), 0u);
        EXPECT_EQ(remote.width, 640u);
        EXPECT_EQ(remote.height, 480u);
        // 640 x 480 in I420 is 460800 bytes.
        EXPECT_EQ(remote.size, 640u * 480u * 3u / 2u);
    }
    ASSERT_FALSE(log.reports.empty());
    const std::vector<uint8_t>& r = log.reports.front();
    auto u16 = [&](size_t at) {
        uint16_t v;
        std::memcpy(&v, &r[at], 2);
        return v;
    };
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, &r[at], 4);
        return v;
    };
    // Two 16-bit counters at offsets 0 and 2, the sending rate as 32 bits at 4, the receiving rate
    // at 20; the whole report is at least 76 bytes.
    EXPECT_EQ(u16(0), 3);  // counters first
    EXPECT_EQ(u16(2), 100);
    EXPECT_EQ(u32(4), 60u);   // sending rate
    EXPECT_EQ(u32(20), 63u);  // receiving rate, 16 bytes further
    EXPECT_GE(r.size(), 76u);

    struct Rec {
        Answer answer;
        std::vector<std::string> urls;
    } rec;
    // A captureless lambda converts to a plain function pointer; it copies the urls before marking
    // the answer.
    live().startRecordVideo(
        RecordOption{0, 5, 0, false, 1, 0},
        [](const RecordResult* results, int count, void* data) {
            auto* out = static_cast<Rec*>(data);
            for (int i = 0; i < count; ++i) out->urls.emplace_back(results[i].url.c_str());
            onSuccess(&out->answer);
        },
        onError, &rec);
    // Waits directly rather than through ask, whose request takes the onSuccess callback shape.
    ASSERT_TRUE(spinUntil([&] { return rec.answer.arrived; }));
    EXPECT_TRUE(rec.answer.onMainThread);
    EXPECT_EQ(rec.urls, (std::vector<std::string>{"http://rec/a/b.mp4", "http://rec/c/d.mp4"}));
    EXPECT_TRUE(
        ask([](Answer* a) { live().stopRecordVideo(0, 0, 0, onSuccess, onError, a); }).success);

    ASSERT_TRUE(ask([](Answer* a) { live().quitRoom(onSuccess, onError, a); }).success);
    const size_t reports = log.reports.size(), members = log.members.size();
    // 350 ms is more than three quality intervals.
    spinFor(350);
    EXPECT_EQ(log.reports.size(), reports);  // nothing after the quit
    EXPECT_EQ(log.members.size(), members);
    EXPECT_TRUE(log.allOnMain);
    // A normal quit calls no disconnect listener.
    EXPECT_TRUE(log.disconnects.empty());
    // Cleared so no later frame writes into remote after it goes out of scope.
    live().setRemoteVideoCallBack(nullptr, nullptr);
}

TEST_F(ILive, DisconnectEndsTheRoom) {
    // The scripted disconnect comes 100 ms after the room is entered, with its code and text.
    ASSERT_EQ(
        iLiveSetScenario(R"({"disconnect": {"at_ms": 100, "code": 1001, "text": "network down"}})"),
        0);
    ASSERT_TRUE(login().success);
    RoomLog log;
    iLiveRoomOption option = roomOption(8, "student", &log);
    option.roomDisconnectListener = onDisconnect;
    ASSERT_TRUE(ask([&](Answer* a) { live().joinRoom(option, onSuccess, onError, a); }).success);
    ASSERT_TRUE(spinUntil([&] { return !log.disconnects.empty(); }));
    EXPECT_EQ(log.disconnects.front(), std::make_pair(1001, std::string("network down")));
    EXPECT_TRUE(log.allOnMain);
    // After the disconnect the room is gone, so quitting it is refused.
    EXPECT_EQ(ask([](Answer* a) { live().quitRoom(onSuccess, onError, a); }).code, ERR_NOT_IN_ROOM);
}

TEST_F(ILive, DevicesListsOpenCloseAndLocalFrames) {
    ASSERT_EQ(iLiveSetScenario(R"({"camera":{"width":160,"height":120}})"), 0);
    using Getter = int (iLive::*)(DevicePair**, int*);
    std::string cameraId;
    // Pointers to members let one loop check all three lists; each must hold at least one device
    // with a non-empty id and name and no slash, and is freed with iliveFree.
    for (Getter get : {&iLive::getCameraList, &iLive::getMicList, &iLive::getPlayerList}) {
        DevicePair* list = nullptr;
        int count = 0;
        ASSERT_EQ((live().*get)(&list, &count), NO_ERR);
        ASSERT_GE(count, 1);
        for (int i = 0; i < count; ++i) {
            EXPECT_FALSE(list[i].id.empty());
            EXPECT_FALSE(list[i].name.empty());
            EXPECT_EQ(std::string(list[i].id.c_str()).find('/'), std::string::npos);
        }
        // The first camera's id is kept for openCamera below.
        if (get == &iLive::getCameraList) cameraId = list[0].id.c_str();
        releaseDeviceList(list, count, iliveFree);
    }
    EXPECT_NE(cameraId.find('\\'), std::string::npos);

    // Local frames carry the logged-in id, here teacher9.
    ASSERT_TRUE(login("teacher9").success);
    Frames local;
    live().setLocalVideoCallBack(onFrame, &local);
    EXPECT_EQ(live().openCamera("no such camera"), ERR_DEVICE);
    EXPECT_FALSE(live().isOpenCamera());
    // The format is set before the camera opens; the count is reset after it opens, and the wait
    // asks for three frames in that format. I420 is 160 x 120 x 3 / 2 = 28800 bytes, RGB24 57600.
    for (E_ColorFormat format : {COLOR_FORMAT_I420, COLOR_FORMAT_RGB24}) {
        ASSERT_EQ(live().setVideoColorFormat(format), NO_ERR);
        ASSERT_EQ(live().openCamera(cameraId.c_str()), NO_ERR);
        EXPECT_TRUE(live().isOpenCamera());
        {
            std::lock_guard<std::mutex> lock(local.mutex);
            local.count = 0;
        }
        ASSERT_TRUE(sdktest::waitFor([&] {
            std::lock_guard<std::mutex> lock(local.mutex);
            return local.count >= 3 && local.format == format;
        }));
        EXPECT_EQ(live().closeCamera(), NO_ERR);
        std::lock_guard<std::mutex> lock(local.mutex);
        EXPECT_EQ(local.ids, std::set<std::string>{"teacher9"});
        EXPECT_EQ(local.width, 160u);
        EXPECT_EQ(local.size,
                  format == COLOR_FORMAT_RGB24 ? 160u * 120u * 3u : 160u * 120u * 3u / 2u);
        EXPECT_EQ(local.threads.count(std::this_thread::get_id()), 0u);
    }
    // 5 is refused; the format is then set back to I420 for later tests.
    EXPECT_EQ(live().setVideoColorFormat(static_cast<E_ColorFormat>(5)), ERR_INVALID_PARAM);
    live().setVideoColorFormat(COLOR_FORMAT_I420);
    EXPECT_FALSE(live().isOpenCamera());
    EXPECT_EQ(live().closeCamera(), ERR_DEVICE);
    live().setLocalVideoCallBack(nullptr, nullptr);

    // Volume needs an open player; 60 is accepted and 160 refused.
    EXPECT_EQ(live().setPlayerVolume(60), ERR_DEVICE);  // no player open
    DevicePair* players = nullptr;
    int count = 0;
    ASSERT_EQ(live().getPlayerList(&players, &count), NO_ERR);
    ASSERT_EQ(live().openPlayer(players[0].id), NO_ERR);
    releaseDeviceList(players, count, iliveFree);
    EXPECT_TRUE(live().isOpenPlayer());
    EXPECT_EQ(live().setPlayerVolume(60), NO_ERR);
    EXPECT_EQ(live().setPlayerVolume(160), ERR_INVALID_PARAM);
    EXPECT_EQ(live().closePlayer(), NO_ERR);

    DevicePair* mics = nullptr;
    ASSERT_EQ(live().getMicList(&mics, &count), NO_ERR);
    EXPECT_EQ(live().openMic(mics[0].id), NO_ERR);
    releaseDeviceList(mics, count, iliveFree);
    EXPECT_TRUE(live().isOpenMic());
    EXPECT_EQ(live().closeMic(), NO_ERR);
    // A second close of the closed microphone is refused.
    EXPECT_EQ(live().closeMic(), ERR_DEVICE);
}

// Runs in a child process whose application object outlives main: app() is a function-local
// static, destroyed during static destruction, after Qt has dropped its list of post routines.
// Answers are being posted to it all the while (a logout without a login is answered 6014).
void exitWhileAnswersArePosted() {
    // The first answer is awaited so the loop is known to work; exit code 3 marks a missing
    // answer.
    Answer first;
    live().logout(onSuccess, onError, &first);
    if (!spinUntil([&] { return first.arrived; })) std::exit(3);
    // A detached thread keeps requesting logouts without callbacks every 200 microseconds for the
    // rest of the process.
    std::thread([] {
        for (;;) {
            GetILive()->logout(nullptr, nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }).detach();
    spinFor(50);
    // exit runs the static destructors, the application's included, while answers are still being
    // posted; code 0 is seen only if that shutdown completes.
    std::exit(0);
}

TEST(ILiveExit, ApplicationThatOutlivesMainEndsCleanlyWhileAnswersArePosted) {
    // The threadsafe style re-runs the test binary for each child; five rounds because the race
    // need not show every time.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < 5; ++round) {
        EXPECT_EXIT(exitWhileAnswersArePosted(), testing::ExitedWithCode(0), "")
            << "round " << round;
    }
}

}  // namespace

namespace {
struct Closer {
    // frames counts every local frame; closes counts the closes made from the callback.
    std::atomic<int> frames{0};
    std::atomic<int> closes{0};
};
// Closes the camera from its own callback at the second frame, once per Closer.
void closeFromFrame(const LiveVideoFrame*, void* data) {
    auto* closer = static_cast<Closer*>(data);
    if (++closer->frames == 2) {
        live().closeCamera();  // what a listener does when it may not show its picture
        ++closer->closes;
    }
}
}  // namespace

TEST_F(ILive, CameraClosedFromItsFrameCallbackWhileTheMainThreadClosesItToo) {
    ASSERT_EQ(iLiveSetScenario(R"({"camera":{"width":160,"height":120,"fps":60}})"), 0);
    ASSERT_TRUE(login("listener1").success);
    DevicePair* cameras = nullptr;
    int count = 0;
    ASSERT_EQ(live().getCameraList(&cameras, &count), NO_ERR);
    // The id is copied before the list is freed.
    const std::string cameraId = cameras[0].id.c_str();
    releaseDeviceList(cameras, count, iliveFree);
    for (int round = 0; round < 20; ++round) {
        Closer closer;
        // A new Closer per round, set before the camera opens.
        live().setLocalVideoCallBack(closeFromFrame, &closer);
        ASSERT_EQ(live().openCamera(cameraId.c_str()), NO_ERR);
        ASSERT_TRUE(sdktest::waitFor([&] { return closer.frames >= 1; })) << round;
        // Both close at about the same moment; neither may wait for the other forever.
        auto mainClose = std::async(std::launch::async, [] { return live().closeCamera(); });
        ASSERT_EQ(mainClose.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "closeCamera hangs (round " << round << ")";
        // Waits until the callback's close ran or the camera is reported closed.
        ASSERT_TRUE(sdktest::waitFor([&] { return closer.closes >= 1 || !live().isOpenCamera(); }));
        EXPECT_FALSE(live().isOpenCamera());
        // Cleared before closer goes out of scope at the end of the round.
        live().setLocalVideoCallBack(nullptr, nullptr);
    }
}
