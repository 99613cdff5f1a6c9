// The iLive interface object: login, rooms, members, quality, cloud recording, devices and
// frames. Answers and room callbacks go to the application's main loop (main_loop.cpp).
#include <stdarg.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"
#include "camera.h"
#include "devices.h"
#include "ilive_sdk.h"
#include "main_loop.h"
#include "media_room.h"
#include "root_view.h"
#include "scenario.h"
#include "scheduler.h"
#include "stamp.h"

namespace pelta::ilive_sdk {

using namespace ilive;
using media::DeviceKind;

namespace {

// Reported by getVersion when the scenario names no version of its own.
const char* const kVersion = "1.9.6.pelta";
// An address inside this library: the media server is read from the deploy.ini beside it.
const int g_libraryAnchor = 0;

// Exact, case-sensitive match against the three roles; enterRoom also accepts an empty role,
// changeRole does not.
bool isRole(const String& role) {
    return role == "teacher" || role == "student" || role == "audience";
}

// Frames handed to the application in the colour format it chose.
void fillFrame(const media::I420Frame& picture, E_ColorFormat format, std::vector<uint8_t>& rgb,
               LiveVideoFrame& out) {
    // Every frame is labelled as camera and unrotated; width, height and timestamp come from the
    // I420 picture.
    out.desc.colorFormat = format;
    out.desc.width = static_cast<uint32_t>(picture.width);
    out.desc.height = static_cast<uint32_t>(picture.height);
    out.desc.rotate = 0;
    out.desc.srcType = VIDEO_SRC_CAMERA;
    out.timestamp = static_cast<uint64_t>(picture.timestampMs);
    // RGB24 is converted into the caller's rgb buffer, so out.data stays valid only while that
    // vector lives unchanged; I420 points straight into the picture's own bytes, valid only while
    // the picture is.
    if (format == COLOR_FORMAT_RGB24) {
        media::i420ToRgb(picture, rgb);
        out.data = rgb.data();
        out.dataSize = static_cast<uint32_t>(rgb.size());
    } else {
        out.data = const_cast<uint8_t*>(picture.data.data());
        out.dataSize = static_cast<uint32_t>(picture.byteSize());
    }
}

// Local time as year, month, day, a dash, then hours, minutes, seconds (15 characters, inside the
// 32-byte buffer); used for default recording addresses.
std::string timestampText() {
    const std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace

class LiveImpl final : public iLive {
public:
    LiveImpl() = default;

    // The scenario's version is read on every call and wins over kVersion; the returned pointer
    // points into m_versionText and is replaced by the next getVersion call, so callers copy it if
    // they keep it.
    const char* getVersion() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_versionText = media::Scenario::instance().snapshot().version;
        if (m_versionText.empty()) m_versionText = kVersion;
        return m_versionText.c_str();
    }

    // The SDK writes "iLiveSDK.log" into this folder (made when missing).
    int setLogPath(const String& directory) override {
        // An empty folder name is refused before any file work.
        if (directory.empty()) return ERR_INVALID_PARAM;
        std::error_code ec;
        // Errors from making the folders are ignored here; a folder that cannot be made shows up
        // as the fopen failure below.
        std::filesystem::create_directories(directory.c_str(), ec);
        const std::string path = std::string(directory.c_str()) + "/iLiveSDK.log";
        // Opened for appending, so lines of earlier runs stay in the file.
        FILE* file = std::fopen(path.c_str(), "a");
        if (!file) return ERR_INVALID_PARAM;
        {
            std::lock_guard<std::mutex> lock(m_logMutex);
            // A second setLogPath closes the previous file and switches to the new one.
            if (m_log) std::fclose(m_log);
            m_log = file;
        }
        // Called after m_logMutex is released, since note takes that non-recursive mutex itself;
        // getVersion takes m_mutex.
        note("log opened, version %s", getVersion());
        return NO_ERR;
    }

    // Formats one line into a 1024-byte buffer (longer text is cut off by vsnprintf), prefixes
    // local date and time and flushes after every line; without setLogPath it writes nothing.
    void note(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        std::lock_guard<std::mutex> lock(m_logMutex);
        if (!m_log) return;
        char text[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        const std::time_t now = std::time(nullptr);
        std::tm local;
        localtime_r(&now, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        std::fprintf(m_log, "%s %s\n", stamp, text);
        std::fflush(m_log);
    }

    void setForceOfflineCallback(ForceOfflineCallback callback) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_forceOffline = callback;
    }

    void setMessageCallBack(MessageCallback callback, void* data) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_message = callback;
        m_messageData = data;
    }

    // The recursive mutex is held while a frame callback runs, so a frame callback that replaces
    // or removes a callback locks it again on the same thread instead of deadlocking.
    void setLocalVideoCallBack(VideoFrameCallback callback, void* data) override {
        std::lock_guard<std::recursive_mutex> lock(m_frameMutex);  // waits for a frame under way
        m_localFrame = callback;
        m_localFrameData = data;
    }

    void setRemoteVideoCallBack(VideoFrameCallback callback, void* data) override {
        std::lock_guard<std::recursive_mutex> lock(m_frameMutex);
        m_remoteFrame = callback;
        m_remoteFrameData = data;
    }

    // Only appId and accountType are checked; the two other arguments are ignored. A non-zero
    // scripted "init" answer is returned as it is and leaves the SDK uninitialised, so later
    // logins get ERR_NOT_INITIALISED until an init succeeds.
    int init(int appId, int accountType, bool, int) override {
        if (appId <= 0 || accountType <= 0) return ERR_INVALID_PARAM;
        media::ScriptedAnswer answer = media::Scenario::instance().nextAnswer("init");
        if (answer.code != 0) return answer.code;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_initialised = true;
        return NO_ERR;
    }

    // The argument text is ignored; any non-negative mode is stored once init has succeeded.
    int setChannelMode(int mode, const String&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_initialised) return ERR_NOT_INITIALISED;
        if (mode < 0) return ERR_INVALID_PARAM;
        m_channelMode = mode;
        return NO_ERR;
    }

    // No lock and no init check: the atomic m_colorFormat is read as each frame is built, so a
    // change applies from the next frame on every thread.
    int setVideoColorFormat(E_ColorFormat format) override {
        if (format != COLOR_FORMAT_I420 && format != COLOR_FORMAT_RGB24) return ERR_INVALID_PARAM;
        m_colorFormat = format;
        return NO_ERR;
    }

    // ---- login ---------------------------------------------------------------------------

    void login(const String& identifier, const String& signature, SuccessCallback success,
               ErrorCallback error, void* data, const String&) override {
        // code and text hold either a local refusal or the scripted answer; both reach the
        // application only through answerLater.
        int code = NO_ERR;
        std::string text;
        media::ScriptedAnswer answer;
        uint64_t generation = 0;  // non-zero: this request is the login under way
        {
            // Refusals are checked in order: init, arguments, a login under way, an existing
            // login; a refused request keeps generation 0 and changes no state.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_initialised) {
                code = ERR_NOT_INITIALISED;
                text = "init has not succeeded";
            } else if (identifier.empty() || signature.empty()) {
                code = ERR_INVALID_PARAM;
                text = "identifier and signature are required";
            } else if (m_loginPending) {
                code = ERR_BUSY;
                text = "a login is under way";
            } else if (m_loggedIn) {
                code = ERR_ALREADY_DONE;
                text = "already logged in";
            } else {
                // Only an accepted request consumes a scripted "login" answer; it stays pending
                // until that answer is delivered and gets its own generation.
                answer = media::Scenario::instance().nextAnswer("login");
                code = answer.code;
                text = answer.text;
                m_loginPending = true;
                generation = ++m_loginGeneration;
            }
        }
        // Copied into a std::string because the lambda runs after this call returns, when the
        // caller's String may be gone.
        const std::string id = identifier.c_str();
        answerLater("login", code, text, answer,
                    [this, code, text, id, success, error, data, generation] {
                        // Only the accepted request touches the login state; refusals just call
                        // back.
                        if (generation != 0) {
                            std::lock_guard<std::mutex> lock(m_mutex);
                            if (generation != m_loginGeneration) return;  // a logout came first
                            m_loginPending = false;
                            // "Already logged in" leaves the user logged in.
                            if (code == NO_ERR || code == ERR_ALREADY_DONE) {
                                m_loggedIn = true;
                                m_identifier = id;
                            }
                        }
                        // Called after m_mutex is released, so the application's callback may call
                        // into the SDK again.
                        finish(code, text, success, error, data);
                    });
    }

    void logout(SuccessCallback success, ErrorCallback error, void* data) override {
        int code = NO_ERR;
        std::string text;
        media::ScriptedAnswer answer;
        // Set when the scripted answer ends the login, so the room is left as well.
        bool ended = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_loggedIn) {
                code = ERR_NOT_LOGIN;
                text = "not logged in";
            } else {
                answer = media::Scenario::instance().nextAnswer("logout");
                code = answer.code;
                text = answer.text;
                // 6012 and 8024 mean the login was not valid any more: it ends too.
                if (code == NO_ERR || code == ERR_LOGIN_EXPIRED || code == ERR_ALREADY_DONE) {
                    m_loggedIn = false;
                    m_identifier.clear();
                    // The bump makes a login answer still queued under the old generation drop
                    // itself.
                    ++m_loginGeneration;
                    ended = true;
                }
            }
        }
        // Outside m_mutex, since leaveRoomSilently takes it itself; the room ends before the
        // logout answer is even scheduled, and without a disconnect callback.
        if (ended) leaveRoomSilently();
        answerLater("logout", code, text, answer,
                    [=] { finish(code, text, success, error, data); });
    }

    // ---- rooms ---------------------------------------------------------------------------

    void createRoom(const iLiveRoomOption& option, SuccessCallback success, ErrorCallback error,
                    void* data) override {
        enterRoom(option, true, success, error, data);
    }

    void joinRoom(const iLiveRoomOption& option, SuccessCallback success, ErrorCallback error,
                  void* data) override {
        enterRoom(option, false, success, error, data);
    }

    void quitRoom(SuccessCallback success, ErrorCallback error, void* data) override {
        int code = NO_ERR;
        std::string text;
        media::ScriptedAnswer answer;
        bool inRoom;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Entering counts as in a room, so a quit also gives up an entry whose answer has not
            // arrived; the generation bump in leaveRoomSilently then drops that answer and its
            // callbacks are never called.
            inRoom = m_room != RoomState::None;
        }
        if (!inRoom) {
            code = ERR_NOT_IN_ROOM;
            text = "not in a room";
        } else {
            // The scripted answer is taken after the lock is released; only its code and text
            // reach the application.
            answer = media::Scenario::instance().nextAnswer("quit_room");
            code = answer.code;
            text = answer.text;
            leaveRoomSilently();  // the room is left locally whatever the server answers
        }
        answerLater("quitRoom", code, text, answer,
                    [=] { finish(code, text, success, error, data); });
    }

    void changeRole(const String& role, SuccessCallback success, ErrorCallback error,
                    void* data) override {
        int code = NO_ERR;
        std::string text;
        media::ScriptedAnswer answer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Only a fully entered room qualifies; Entering gives ERR_NOT_IN_ROOM.
            if (m_room != RoomState::InRoom) {
                code = ERR_NOT_IN_ROOM;
                text = "not in a room";
            } else if (!isRole(role)) {
                code = ERR_INVALID_PARAM;
                text = "unknown role";
            } else {
                answer = media::Scenario::instance().nextAnswer("change_role");
                code = answer.code;
                text = answer.text;
                // A refused change keeps the old role.
                if (code == NO_ERR) m_role = role.c_str();
            }
        }
        answerLater("changeRole", code, text, answer,
                    [=] { finish(code, text, success, error, data); });
    }

    // ---- cloud recording -------------------------------------------------------------------

    void startRecordVideo(const RecordOption&, RecordSuccessCallback success, ErrorCallback error,
                          void* data) override {
        int code = NO_ERR;
        std::string text;
        media::ScriptedAnswer answer;
        // Filled only on success; each address becomes one RecordResult.
        std::vector<std::string> urls;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_room != RoomState::InRoom) {
                code = ERR_NOT_IN_ROOM;
                text = "not in a room";
            } else if (m_recording) {
                // A second start while recording is refused without consuming a scripted answer.
                code = ERR_ALREADY_DONE;
                text = "the room is already being recorded";
            } else {
                answer = media::Scenario::instance().nextAnswer("start_record");
                code = answer.code;
                text = answer.text;
                if (code == NO_ERR) {
                    m_recording = true;
                    // The scenario's addresses are used as given; with none, one is made from room
                    // id, local time and identifier, e.g. room 42 for user "u1" ends in
                    // /record/42/<time>_u1.mp4.
                    urls = answer.urls;
                    if (urls.empty()) {
                        urls.push_back("http://127.0.0.1:18080/record/" + std::to_string(m_roomId) +
                                       "/" + timestampText() + "_" + m_identifier + ".mp4");
                    }
                }
            }
        }
        answerLater("startRecordVideo", code, text, answer, [=] {
            // Errors go straight to the error callback; success passes a RecordResult array
            // instead of going through finish.
            if (code != NO_ERR) {
                if (error) error(code, text.c_str(), data);
                return;
            }
            // The results and their Strings live only until this lambda returns, so the
            // application copies what it keeps; file ids are the 1-based position, "1", "2" and so
            // on.
            std::vector<RecordResult> results;
            for (size_t i = 0; i < urls.size(); ++i) {
                results.push_back(
                    RecordResult{String(std::to_string(i + 1).c_str()), String(urls[i].c_str())});
            }
            if (success) success(results.data(), static_cast<int>(results.size()), data);
        });
    }

    void stopRecordVideo(int, int, int, SuccessCallback success, ErrorCallback error,
                         void* data) override {
        int code = NO_ERR;
        std::string text;
        media::ScriptedAnswer answer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Only the recording flag is checked, not the room: leaveRoomSilently clears it, so
            // after leaving a room this gives ERR_NO_RECORDING. The three int arguments are
            // ignored.
            if (!m_recording) {
                code = ERR_NO_RECORDING;
                text = "no recording runs";
            } else {
                answer = media::Scenario::instance().nextAnswer("stop_record");
                code = answer.code;
                text = answer.text;
                // A failed scripted stop keeps the recording marked as running.
                if (code == NO_ERR) m_recording = false;
            }
        }
        answerLater("stopRecordVideo", code, text, answer,
                    [=] { finish(code, text, success, error, data); });
    }

    // ---- devices -------------------------------------------------------------------------

    int getCameraList(DevicePair** list, int* count) override {
        // The three lists share deviceList; only the device kind differs.
        return deviceList(DeviceKind::Camera, list, count);
    }
    int getMicList(DevicePair** list, int* count) override {
        return deviceList(DeviceKind::Microphone, list, count);
    }
    int getPlayerList(DevicePair** list, int* count) override {
        return deviceList(DeviceKind::Speaker, list, count);
    }

    int openCamera(const String& id) override {
        // The id must name a listed camera; an unknown one fails before any scripted answer is
        // consumed.
        std::optional<media::DeviceInfo> device = media::findDevice(DeviceKind::Camera, id.c_str());
        if (!device) return ERR_DEVICE;
        media::ScriptedAnswer answer = media::Scenario::instance().nextAnswer("open_camera");
        // A non-zero scripted answer becomes the result and the running camera, if any, keeps
        // running.
        if (answer.code != 0) return answer.code;
        int result = NO_ERR;
        {
            std::lock_guard<std::mutex> camera(m_cameraMutex);
            // Opening the camera already running returns NO_ERR with no event; a different camera
            // is retired first, so a failed start below leaves no camera open.
            if (m_camera && m_camera->running()) {
                if (m_cameraId == device->id) return NO_ERR;
                retireCameraLocked();
            }
            // Capture size and frame rate come from the scenario; each captured frame goes to
            // onLocalFrame on the capture thread.
            const media::ScenarioData scenario = media::Scenario::instance().snapshot();
            std::string problem;
            m_camera = std::make_unique<media::CameraCapture>();
            if (!m_camera->start(
                    *device, scenario.cameraWidth, scenario.cameraHeight, scenario.cameraFps,
                    [this](const media::I420Frame& frame) { onLocalFrame(frame); }, &problem)) {
                std::fprintf(stderr, "iLiveSDK: camera %s: %s\n", device->id.c_str(),
                             problem.c_str());
                m_cameraOpen = false;
                result = ERR_DEVICE;
            } else {
                m_cameraId = device->id;
                m_cameraOpen = true;
            }
        }
        // Retired captures are stopped only after m_cameraMutex is released; this also runs when
        // the new start failed.
        finishCameraStops();
        if (result != NO_ERR) return result;
        // The media room and the member event are reached after the lock, never with m_cameraMutex
        // held.
        if (auto mediaRoom = room()) mediaRoom->setCameraOn(true);
        // The event reaches the application only while a room is fully entered (see
        // localMemberEvent).
        localMemberEvent(EVENT_CAMERA_OPENED);
        return NO_ERR;
    }

    // Safe from a frame callback too: the capture thread is only asked to end under the lock
    // and waited for after it, so a callback that closes the camera while another thread
    // closes it as well never waits for a thread that waits for it.
    int closeCamera() override {
        {
            std::lock_guard<std::mutex> camera(m_cameraMutex);
            // Closing a closed camera gives ERR_DEVICE.
            if (!m_cameraOpen) return ERR_DEVICE;
            retireCameraLocked();
            m_cameraOpen = false;
            m_cameraId.clear();
        }
        finishCameraStops();
        // A media room, if any, stops sending video before the camera-closed event is queued.
        if (auto mediaRoom = room()) mediaRoom->setCameraOn(false);
        localMemberEvent(EVENT_CAMERA_CLOSED);
        return NO_ERR;
    }

    // Reads the atomic flag without a lock.
    bool isOpenCamera() override { return m_cameraOpen; }

    int openMic(const String& id) override {
        std::optional<media::DeviceInfo> device =
            media::findDevice(DeviceKind::Microphone, id.c_str());
        if (!device) return ERR_DEVICE;
        media::ScriptedAnswer answer = media::Scenario::instance().nextAnswer("open_mic");
        if (answer.code != 0) return answer.code;
        std::lock_guard<std::mutex> lock(m_micMutex);
        // Any previous microphone is stopped and its reading thread joined first, under
        // m_micMutex, so at most one reading thread exists and a failed open leaves no microphone
        // running.
        stopMicLocked();
        std::string problem;
        std::shared_ptr<media::AudioSource> source =
            media::openAudioSource(*device, 16000, 1, &problem);
        if (!source) {
            std::fprintf(stderr, "iLiveSDK: microphone %s: %s\n", device->id.c_str(),
                         problem.c_str());
            return ERR_DEVICE;
        }
        // Cleared before the thread starts, since stopMicLocked left it set.
        m_micStop = false;
        m_micOpen = true;
        m_micDevice = *device;
        // A media room, if any, switches to the new microphone right away.
        if (auto mediaRoom = room()) mediaRoom->setMicrophone(*device, nullptr);
        // The microphone runs as it would while sending: its samples are read and dropped.
        m_micThread = std::thread([this, source] {
            // The lambda holds its own copy of the shared source, so the device stays open until
            // the loop ends; a failed read also ends the loop while m_micOpen stays true.
            std::vector<int16_t> block(320);
            while (!m_micStop && source->read(block.data(), block.size())) {
            }
        });
        localMemberEvent(EVENT_MIC_OPENED);
        return NO_ERR;
    }

    int closeMic() override {
        {
            std::lock_guard<std::mutex> lock(m_micMutex);
            // Closing twice gives ERR_DEVICE; the device is forgotten so a room entered later
            // starts without a microphone.
            if (!m_micOpen) return ERR_DEVICE;
            stopMicLocked();
            m_micDevice.reset();
        }
        // Outside m_micMutex: the media room is told there is no microphone.
        if (auto mediaRoom = room()) mediaRoom->setMicrophone(std::nullopt, nullptr);
        localMemberEvent(EVENT_MIC_CLOSED);
        return NO_ERR;
    }

    bool isOpenMic() override { return m_micOpen; }

    int openPlayer(const String& id) override {
        std::optional<media::DeviceInfo> device =
            media::findDevice(DeviceKind::Speaker, id.c_str());
        // Same order as the other devices: a listed device, then the scripted answer, then the
        // device itself.
        if (!device) return ERR_DEVICE;
        media::ScriptedAnswer answer = media::Scenario::instance().nextAnswer("open_player");
        if (answer.code != 0) return answer.code;
        std::string problem;
        // Only whether this succeeds is used here.
        if (!media::openAudioSink(*device, 48000, 2, &problem)) {
            std::fprintf(stderr, "iLiveSDK: player %s: %s\n", device->id.c_str(), problem.c_str());
            return ERR_DEVICE;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_playerOpen = true;
            m_playerId = device->id;
            // Remembered so a room entered later gets the same speaker (see enterMediaRoom).
            m_playerDevice = *device;
        }
        // The room gets the address of m_playerLevel, which setPlayerVolume updates in place.
        if (auto mediaRoom = room()) mediaRoom->setSpeaker(*device, &m_playerLevel);
        return NO_ERR;
    }

    int closePlayer() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Closing twice gives ERR_DEVICE.
            if (!m_playerOpen) return ERR_DEVICE;
            m_playerOpen = false;
            m_playerId.clear();
            m_playerDevice.reset();
        }
        if (auto mediaRoom = room()) mediaRoom->setSpeaker(std::nullopt, nullptr);
        return NO_ERR;
    }

    bool isOpenPlayer() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_playerOpen;
    }

    // Called from ExitGuard while the process exits: clears both frame callbacks once any frame
    // under way has finished, then marks the room left and bumps the generation so queued room
    // callbacks and entry answers drop themselves. No thread is stopped or joined here.
    void stopCallbacksForExit() {
        {
            std::lock_guard<std::recursive_mutex> lock(m_frameMutex);  // waits for a frame
            m_localFrame = nullptr;
            m_remoteFrame = nullptr;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_room = RoomState::None;
        ++m_roomGeneration;
    }

    // Values above 100 are refused; the percent becomes a 0..255 level, e.g. 50 gives 50 * 255 /
    // 100 = 127. Refused while no player is open, so a volume cannot be set before openPlayer.
    int setPlayerVolume(uint32_t percent) override {
        if (percent > 100) return ERR_INVALID_PARAM;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_playerOpen) return ERR_DEVICE;
        m_playerVolume = percent;
        m_playerLevel = static_cast<int>(percent * 255 / 100);
        return NO_ERR;
    }

private:
    // Entering: the entry was accepted and its answer (scripted delay or media server) is awaited;
    // room callbacks are delivered only in InRoom.
    enum class RoomState { None, Entering, InRoom };

    // Scripted members carry a PictureSource drawn by remoteVideoLoop; members reported by the
    // media server have none and send frames through onMemberFrame.
    struct RemoteMember {
        media::MemberSpec plan;
        std::shared_ptr<media::PictureSource> source;
        bool video = false;  // a member on the media server with its camera open
    };

    // Hands `call` to the application's main loop, or to our dispatcher thread when the
    // process has no Qt application. Once the application is shutting down, calls are dropped.
    void toMain(std::function<void()> call) {
        if (postToMainLoop(call) == MainLoopDelivery::NoMainLoop)
            m_dispatcher.post(std::move(call));
    }

    // Runs `deliver` on the main loop after the answer's delay.
    void answerLater(const char* request, int code, const std::string& text,
                     const media::ScriptedAnswer& answer, std::function<void()> deliver) {
        // Each request is logged with its code and text when it is accepted or refused, not when
        // it is answered.
        note("%s: %d %s", request, code, text.c_str());
        // The dispatcher waits the scripted delay on its own thread, then passes deliver to
        // toMain.
        const int delay = media::Scenario::instance().answerDelay(answer);
        m_dispatcher.post([this, deliver] { toMain(deliver); }, delay);
    }

    // Success calls success(data), any other code calls error with the text; either callback may
    // be null.
    static void finish(int code, const std::string& text, SuccessCallback success,
                       ErrorCallback error, void* data) {
        if (code == NO_ERR) {
            if (success) success(data);
        } else if (error) {
            error(code, text.c_str(), data);
        }
    }

    // Shared by createRoom and joinRoom; create changes only the scripted answer name, the default
    // role and whether ERR_ALREADY_DONE counts as entered.
    void enterRoom(const iLiveRoomOption& option, bool create, SuccessCallback success,
                   ErrorCallback error, void* data) {
        int code = NO_ERR;
        std::string text;
        media::ScriptedAnswer answer;
        uint64_t generation = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_loggedIn) {
                code = ERR_NOT_LOGIN;
                text = "not logged in";
            } else if (option.roomId == 0 || (!option.role.empty() && !isRole(option.role))) {
                code = ERR_INVALID_PARAM;
                text = "a room id and a known role are required";
            } else if (m_room != RoomState::None) {
                // Asking again for the room entered or being entered gives ERR_ALREADY_DONE, any
                // other room ERR_ALREADY_IN_ROOM; neither consumes a scripted answer.
                code = m_roomId == option.roomId ? ERR_ALREADY_DONE : ERR_ALREADY_IN_ROOM;
                text =
                    m_roomId == option.roomId ? "already in this room" : "already in another room";
            } else {
                answer =
                    media::Scenario::instance().nextAnswer(create ? "create_room" : "join_room");
                code = answer.code;
                text = answer.text;
                // A join answered "already in this room" is in the room all the same.
                if (code == NO_ERR || (!create && code == ERR_ALREADY_DONE)) {
                    // Example: a join answered 8024 enters the room, yet the application gets the
                    // error callback with 8024, since finish treats any non-zero code as an error.
                    m_room = RoomState::Entering;
                    m_roomId = option.roomId;
                    // With no role given, createRoom enters as teacher and joinRoom as student.
                    m_role = option.role.empty() ? (create ? "teacher" : "student")
                                                 : option.role.c_str();
                    m_roomOption = option;
                    // Each accepted entry gets a fresh generation above 1, so 0 keeps meaning
                    // refused and a later quit can invalidate this entry.
                    generation = ++m_roomGeneration;
                }
            }
        }
        // Without a scenario the room is a real one on the media server; its answer comes
        // when the server has let us in.
        if (generation != 0 && !media::Scenario::instance().active()) {
            // The scripted answer taken above is not delivered on this path; finishMediaEntry
            // answers once the server reports the result.
            enterMediaRoom(generation, create, success, error, data);
            return;
        }
        // Refusals, failed scripted answers and entries under a scenario are all answered here
        // after the scripted delay.
        answerLater(create ? "createRoom" : "joinRoom", code, text, answer,
                    [this, code, text, success, error, data, generation] {
                        if (generation != 0) {
                            {
                                std::lock_guard<std::mutex> lock(m_mutex);
                                if (generation != m_roomGeneration)
                                    return;  // quit before the answer
                                // InRoom starts here, on the main loop, and the member, quality
                                // and disconnect timers start with it.
                                m_room = RoomState::InRoom;
                                m_roomEnteredMs = media::steadyMs();
                            }
                            startRoomSimulation(generation);
                        }
                        finish(code, text, success, error, data);
                    });
    }

    // Ends the room on this side: no more room callbacks or remote frames.
    void leaveRoomSilently() {
        {
            // Returns at once when no room is entered, so a second call does nothing.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_room == RoomState::None) return;
            m_room = RoomState::None;
            m_roomId = 0;
            // Recording ends with the room, so stopRecordVideo afterwards gives ERR_NO_RECORDING.
            m_recording = false;
            m_roomOption = iLiveRoomOption();
            // cancelTag gets the generation the room's timers were posted with; the bump makes
            // anything already queued fail its generation check.
            m_dispatcher.cancelTag(m_roomGeneration);
            ++m_roomGeneration;
        }
        // Called after m_mutex is released: stopRemoteThread takes m_membersMutex, and memberJoins
        // takes m_membersMutex before m_mutex, so holding m_mutex here would reverse that order.
        endMediaRoom();
        stopRemoteThread();
    }

    // Delivers a room callback on the main loop if the room is still the same.
    void roomCallback(uint64_t generation, std::function<void(const iLiveRoomOption&)> call) {
        // The check runs on the main loop at delivery time, so callbacks queued before a quit or a
        // new room are dropped; the option is copied under the lock and the application is called
        // without it, so the listener may call into the SDK.
        toMain([this, generation, call] {
            iLiveRoomOption option;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (generation != m_roomGeneration || m_room != RoomState::InRoom) return;
                option = m_roomOption;
            }
            call(option);
        });
    }

    void memberEvent(uint64_t generation, int event, const std::string& id) {
        // One identifier per event, made as a String on the delivering thread and passed with
        // count 1.
        roomCallback(generation, [event, id](const iLiveRoomOption& option) {
            if (!option.memberStatusListener) return;
            String identifier(id.c_str());
            option.memberStatusListener(event, &identifier, 1, option.data);
        });
    }

    void localMemberEvent(int event) {
        uint64_t generation;
        std::string id;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Local device changes are reported only while a room is fully entered, under the
            // local identifier.
            if (m_room != RoomState::InRoom) return;
            generation = m_roomGeneration;
            id = m_identifier;
        }
        memberEvent(generation, event, id);
    }

    // Starts the timed room events of one generation: each scripted member's join and leave at its
    // own delay, a quality report every interval and an optional disconnect, all posted with the
    // generation as tag.
    void startRoomSimulation(uint64_t generation) {
        const media::ScenarioData scenario = media::Scenario::instance().snapshot();
        for (const media::MemberSpec& plan : scenario.members) {
            // Delays count from the moment the room was entered, e.g. joinMs 2000 and leaveMs 9000
            // show the member from 2 s to 9 s.
            m_dispatcher.post([this, generation, plan] { memberJoins(generation, plan); },
                              plan.joinMs, generation);
            // A negative leaveMs keeps the member until the room ends.
            if (plan.leaveMs >= 0) {
                m_dispatcher.post(
                    [this, generation, id = plan.id] { memberLeaves(generation, id); },
                    plan.leaveMs, generation);
            }
        }
        const int interval = scenario.quality.intervalMs;
        // The first report comes one interval after entry; each tick posts the next.
        m_dispatcher.post([this, generation, interval] { qualityTick(generation, interval); },
                          interval, generation);
        // A negative disconnectMs means the scenario never drops the room.
        if (scenario.disconnectMs >= 0) {
            const int code = scenario.disconnectCode;
            const std::string text = scenario.disconnectText;
            m_dispatcher.post(
                [this, generation, code, text] {
                    // Checked on the main loop, so a room left before the timer fired is not
                    // disconnected again.
                    toMain([this, generation, code, text] {
                        iLiveRoomOption option;
                        {
                            std::lock_guard<std::mutex> lock(m_mutex);
                            if (generation != m_roomGeneration || m_room != RoomState::InRoom) {
                                return;
                            }
                            option = m_roomOption;
                        }
                        // Left before the listener runs, so the application already sees no room
                        // when it hears of the disconnect and may enter another.
                        leaveRoomSilently();  // the room is gone
                        if (option.roomDisconnectListener) {
                            option.roomDisconnectListener(code, text.c_str(), option.data);
                        }
                    });
                },
                scenario.disconnectMs, generation);
        }
    }

    void memberJoins(uint64_t generation, const media::MemberSpec& plan) {
        RemoteMember member;
        member.plan = plan;
        // A member with video "none" has no source: no frames and no camera-opened event.
        if (plan.video != "none") {
            // The source is built before any lock is taken; the locks below cover only the
            // bookkeeping.
            member.source = std::make_shared<media::PictureSource>(plan.video, plan.width,
                                                                   plan.height, plan.uid);
            // A picture that cannot be loaded falls back to the "pattern" source at the same size,
            // after a line on stderr.
            if (!member.source->valid()) {
                std::fprintf(stderr, "iLiveSDK: member %s: %s; shown as the test picture\n",
                             plan.id.c_str(), member.source->error().c_str());
                member.source = std::make_shared<media::PictureSource>("pattern", plan.width,
                                                                       plan.height, plan.uid);
            }
        }
        {
            // Lock order is m_membersMutex, then m_mutex, as in RoomEvents::onMemberJoined; taking
            // them the other way round elsewhere could deadlock.
            std::lock_guard<std::mutex> lock(m_membersMutex);
            {
                std::lock_guard<std::mutex> state(m_mutex);
                // A member timer that fires after the room was left or replaced adds nothing.
                if (generation != m_roomGeneration || m_room != RoomState::InRoom) return;
            }
            // A second join of the same id is ignored, so the first member's source stays.
            if (m_members.count(plan.id)) return;
            m_members[plan.id] = member;
            // The remote frame thread starts with the first member and keeps running until
            // stopRemoteThread, even after all members have left.
            if (!m_remoteThread.joinable()) {
                m_remoteStop = false;
                m_remoteThread = std::thread([this] { remoteVideoLoop(); });
            }
        }
        // Events are queued after the locks are released; camera-opened follows enter only for
        // members with a picture.
        memberEvent(generation, EVENT_MEMBER_ENTER, plan.id);
        if (member.source) memberEvent(generation, EVENT_CAMERA_OPENED, plan.id);
    }

    void memberLeaves(uint64_t generation, const std::string& id) {
        bool hadVideo;
        {
            std::lock_guard<std::mutex> lock(m_membersMutex);
            auto it = m_members.find(id);
            // Unknown ids, including members already cleared by leaveRoomSilently, produce no
            // events.
            if (it == m_members.end()) return;
            // Scripted members count as having video through their source, server members through
            // the flag set by onMemberVideo.
            hadVideo = it->second.source != nullptr || it->second.video;
            m_members.erase(it);
        }
        // Camera-closed comes before the leave event, the reverse of the order on joining.
        if (hadVideo) memberEvent(generation, EVENT_CAMERA_CLOSED, id);
        memberEvent(generation, EVENT_MEMBER_LEAVE, id);
    }

    // Builds one report from scripted values or, in a media room, measured ones, queues it and
    // schedules the next tick. Example: camera and microphone open, two scripted members of whom
    // one has a picture, no overrides: send 400 + 24 = 424, receive 400 + 2 * 24 = 448,
    // memberCount 3.
    void qualityTick(uint64_t generation, int intervalMs) {
        iLiveRoomStatParam report{};
        media::ScenarioData scenario = media::Scenario::instance().snapshot();
        int members = 0, membersWithVideo = 0;
        {
            std::lock_guard<std::mutex> lock(m_membersMutex);
            for (const auto& [id, member] : m_members) {
                ++members;
                if (member.source) ++membersWithVideo;
            }
        }
        // The device flags are atomics read without a lock; a device opened mid-report counts from
        // the next tick.
        const bool camera = m_cameraOpen, mic = m_micOpen;
        report.sendVideoKbps = camera ? 400 : 0;
        report.sendAudioKbps = mic ? 24 : 0;
        // A non-negative scenario rate replaces the sum of the parts; the part rates stay as
        // computed.
        report.sendKbps = scenario.quality.sendKbps >= 0
                              ? static_cast<uint32_t>(scenario.quality.sendKbps)
                              : report.sendVideoKbps + report.sendAudioKbps;
        report.recvVideoKbps = static_cast<uint32_t>(membersWithVideo * 400);
        report.recvAudioKbps = static_cast<uint32_t>(members * 24);
        report.recvKbps = scenario.quality.recvKbps >= 0
                              ? static_cast<uint32_t>(scenario.quality.recvKbps)
                              : report.recvVideoKbps + report.recvAudioKbps;
        // A media room overrides every rate and the loss and round-trip values with its measured
        // stats.
        if (auto mediaRoom = room()) {
            // A real room: what actually went out and came in.
            const media::MediaRoom::Stats real = mediaRoom->stats();
            report.sendKbps = static_cast<uint32_t>(real.txKbps);
            report.recvKbps = static_cast<uint32_t>(real.rxKbps);
            report.sendAudioKbps = static_cast<uint32_t>(real.txAudioKbps);
            // Video is what remains after audio, clamped at 0 so a total below the audio rate
            // cannot wrap the unsigned field.
            report.sendVideoKbps =
                static_cast<uint32_t>(std::max(0, real.txKbps - real.txAudioKbps));
            report.recvAudioKbps = static_cast<uint32_t>(real.rxAudioKbps);
            report.recvVideoKbps =
                static_cast<uint32_t>(std::max(0, real.rxKbps - real.rxAudioKbps));
            scenario.quality.lossPercent = real.lossPercent;
            scenario.quality.rttMs = real.rttMs;
        }
        // The scenario's two counters fill the packet fields, truncated to 16 bits.
        report.lostPackets = static_cast<uint16_t>(scenario.quality.counterA);
        report.totalPackets = static_cast<uint16_t>(scenario.quality.counterB);
        // One loss figure fills both directions.
        report.sendLossRate = report.recvLossRate =
            static_cast<uint32_t>(scenario.quality.lossPercent);
        report.rttMs = static_cast<uint32_t>(scenario.quality.rttMs);
        // Plus one for the local user.
        report.memberCount = static_cast<uint32_t>(members + 1);
        // Picture size and rate are reported only while the camera is open; otherwise they stay 0.
        if (camera) {
            report.videoWidth = static_cast<uint32_t>(scenario.cameraWidth);
            report.videoHeight = static_cast<uint32_t>(scenario.cameraHeight);
            report.videoFps = static_cast<uint32_t>(scenario.cameraFps);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A stale tick returns before reporting or rescheduling, which ends that generation's
            // chain of ticks.
            if (generation != m_roomGeneration || m_room != RoomState::InRoom) return;
            // Whole seconds since InRoom was set, e.g. entered at 10000 ms and now 73500 ms gives
            // 63.
            report.durationSec =
                static_cast<uint32_t>((media::steadyMs() - m_roomEnteredMs) / 1000);
        }
        roomCallback(generation, [report](const iLiveRoomOption& option) {
            if (option.qualityListener) option.qualityListener(report, option.data);
        });
        // Rescheduled after the report is queued, under the same generation tag as the other room
        // timers.
        m_dispatcher.post([this, generation, intervalMs] { qualityTick(generation, intervalMs); },
                          intervalMs, generation);
    }

    // Draws every scripted member's picture at about 15 frames a second on its own thread and
    // hands each frame to the remote frame callback.
    void remoteVideoLoop() {
        // One period is 1000000 / 15 = 66666 microseconds.
        const auto period = std::chrono::microseconds(1000000 / 15);
        auto due = std::chrono::steady_clock::now();
        media::I420Frame picture;
        std::vector<uint8_t> rgb;
        while (!m_remoteStop) {
            // The sources are copied out under m_membersMutex and drawn without it, so members may
            // join or leave meanwhile; a removed member's source stays alive until this pass ends.
            std::vector<std::pair<std::string, std::shared_ptr<media::PictureSource>>> sources;
            {
                std::lock_guard<std::mutex> lock(m_membersMutex);
                for (auto& [id, member] : m_members) {
                    if (member.source) sources.emplace_back(id, member.source);
                }
            }
            for (auto& [id, source] : sources) {
                // A source with no picture this time is skipped; a stop request skips the rest of
                // the pass.
                if (m_remoteStop || !source->next(picture)) continue;
                picture.timestampMs = media::steadyMs();
                LiveVideoFrame frame{};
                frame.identifier = String(id.c_str());
                // The colour format is read per frame, so setVideoColorFormat applies from the
                // next frame.
                fillFrame(picture, m_colorFormat, rgb, frame);
                // Held while the application runs, so setRemoteVideoCallBack on another thread
                // waits until this frame is done.
                std::lock_guard<std::recursive_mutex> lock(m_frameMutex);
                const FrameDelivery delivery;
                if (m_remoteFrame && !m_remoteStop) m_remoteFrame(&frame, m_remoteFrameData);
            }
            // due moves by whole periods, so a late pass is followed by shorter waits until the
            // schedule is met again.
            due += period;
            // Sleeps in slices of at most 20 ms, so a stop request is seen within about 20 ms.
            while (!m_remoteStop && std::chrono::steady_clock::now() < due) {
                std::this_thread::sleep_until(std::min(
                    due, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
            }
        }
    }

    // Stops the remote frame thread and forgets all members; m_remoteStop stays set until
    // memberJoins starts a new thread.
    void stopRemoteThread() {
        m_remoteStop = true;
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(m_membersMutex);
            // Swapped out under m_membersMutex so memberJoins never sees a joinable thread that is
            // being stopped; the join happens outside the lock, since the loop takes that mutex on
            // every pass.
            thread.swap(m_remoteThread);
            m_members.clear();
        }
        if (thread.joinable()) {
            // When a remote frame callback itself ends the room, this runs on the remote thread;
            // joining itself would throw std::system_error, so the thread is detached and leaves
            // its loop on m_remoteStop.
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else {
                thread.join();
            }
        }
    }

    // Runs on the capture thread: the frame goes to the media room first, if any, then to the
    // local frame callback under the local identifier, which is empty before login.
    void onLocalFrame(const media::I420Frame& picture) {
        if (auto mediaRoom = room()) mediaRoom->pushVideo(picture);
        std::string id;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            id = m_identifier;
        }
        LiveVideoFrame frame{};
        frame.identifier = String(id.c_str());
        // A fresh rgb buffer per frame, used only when RGB24 is chosen.
        std::vector<uint8_t> rgb;
        fillFrame(picture, m_colorFormat, rgb, frame);
        // Same lock as remote frames, so setLocalVideoCallBack waits for this frame to finish.
        std::lock_guard<std::recursive_mutex> lock(m_frameMutex);
        const FrameDelivery delivery;
        if (m_localFrame) m_localFrame(&frame, m_localFrameData);
    }

    // ---- the room on the media server ------------------------------------------------------

    class RoomEvents final : public media::MediaRoomListener {
    public:
        // Listens to one media-room entry: keeps the entry's generation and callbacks, answers the
        // entry, and turns server member reports into member events of that generation.
        RoomEvents(LiveImpl* live, uint64_t generation, bool create, SuccessCallback success,
                   ErrorCallback error, void* data)
            : m_live(live),
              m_generation(generation),
              m_create(create),
              m_success(success),
              m_error(error),
              m_data(data) {}

        // Success and failure both answer on the main loop through finishMediaEntry; a failure
        // becomes ERR_MEDIA_SERVER whatever the server's code, which is only logged.
        void onRoomJoined(uint64_t) override { answer(NO_ERR, ""); }
        void onRoomJoinFailed(int code, const std::string& why) override {
            m_live->note("%s: media server (%d): %s", m_create ? "createRoom" : "joinRoom", code,
                         why.c_str());
            answer(ERR_MEDIA_SERVER, "media server: " + why);
        }
        // Members the server reports are stored without a picture source, so remoteVideoLoop
        // ignores them; their frames arrive through onMemberFrame.
        void onMemberJoined(const media::RoomMember& member) override {
            {
                std::lock_guard<std::mutex> lock(m_live->m_membersMutex);
                {
                    std::lock_guard<std::mutex> state(m_live->m_mutex);
                    // Reports for a room already left or replaced are ignored.
                    if (m_generation != m_live->m_roomGeneration) return;
                }
                // Repeated reports of the same name do not repeat the enter event.
                if (m_live->m_members.count(member.name)) return;
                RemoteMember remote;
                remote.plan.id = member.name;
                m_live->m_members[member.name] = remote;
            }
            m_live->memberEvent(m_generation, EVENT_MEMBER_ENTER, member.name);
        }
        void onMemberVideo(const media::RoomMember& member, bool on) override {
            {
                std::lock_guard<std::mutex> lock(m_live->m_membersMutex);
                auto it = m_live->m_members.find(member.name);
                // Video changes for unknown members are dropped; the flag decides whether
                // memberLeaves sends camera-closed.
                if (it == m_live->m_members.end()) return;
                it->second.video = on;
            }
            m_live->memberEvent(m_generation, on ? EVENT_CAMERA_OPENED : EVENT_CAMERA_CLOSED,
                                member.name);
        }
        // Audio changes are forwarded without looking the member up; roomCallback's generation
        // check still drops them after the room is left.
        void onMemberAudio(const media::RoomMember& member, bool on) override {
            m_live->memberEvent(m_generation, on ? EVENT_MIC_OPENED : EVENT_MIC_CLOSED,
                                member.name);
        }
        // Called on whatever thread the media room delivers frames on; there is no generation
        // check, only the current remote callback under m_frameMutex.
        void onMemberFrame(const media::RoomMember& member, media::I420Frame& picture) override {
            LiveVideoFrame frame{};
            frame.identifier = String(member.name.c_str());
            std::vector<uint8_t> rgb;
            fillFrame(picture, m_live->m_colorFormat, rgb, frame);
            std::lock_guard<std::recursive_mutex> lock(m_live->m_frameMutex);
            const FrameDelivery delivery;
            if (m_live->m_remoteFrame) m_live->m_remoteFrame(&frame, m_live->m_remoteFrameData);
        }
        void onMemberLeft(const media::RoomMember& member) override {
            // Shares memberLeaves with scripted members, so the events come in the same order.
            m_live->memberLeaves(m_generation, member.name);
        }
        // Handled on the main loop like a scripted disconnect: the room is left first, then the
        // listener gets ERR_MEDIA_SERVER with the server's reason.
        void onRoomLost(const std::string& why) override {
            LiveImpl* live = m_live;
            const uint64_t generation = m_generation;
            live->toMain([live, generation, why] {
                iLiveRoomOption option;
                {
                    std::lock_guard<std::mutex> lock(live->m_mutex);
                    if (generation != live->m_roomGeneration || live->m_room != RoomState::InRoom) {
                        return;
                    }
                    option = live->m_roomOption;
                }
                live->note("room lost: %s", why.c_str());
                live->leaveRoomSilently();  // the room is gone
                if (option.roomDisconnectListener) {
                    const std::string text = "media server lost: " + why;
                    option.roomDisconnectListener(ERR_MEDIA_SERVER, text.c_str(), option.data);
                }
            });
        }

    private:
        // The entry's answer, on the main loop.
        void answer(int code, const std::string& text) {
            // Everything the lambda needs is copied out, so it never touches this listener, which
            // endMediaRoom may release before the queued call runs.
            LiveImpl* live = m_live;
            const uint64_t generation = m_generation;
            const bool create = m_create;
            const SuccessCallback success = m_success;
            const ErrorCallback error = m_error;
            void* data = m_data;
            live->toMain([live, generation, create, code, text, success, error, data] {
                live->finishMediaEntry(generation, create, code, text, success, error, data);
            });
        }

        LiveImpl* m_live;
        uint64_t m_generation;
        bool m_create;
        SuccessCallback m_success;
        ErrorCallback m_error;
        void* m_data;
    };

    // Returns a shared copy, so a caller keeps the room alive while using it even if endMediaRoom
    // swaps it out meanwhile.
    std::shared_ptr<media::MediaRoom> room() {
        std::lock_guard<std::mutex> lock(m_roomMutex);
        return m_mediaRoom;
    }

    // Ends an entry into a room on the media server, on the main loop: in the room, or out of
    // it again when the server did not let us in. Nothing when the entry was given up meanwhile.
    void finishMediaEntry(uint64_t generation, bool create, int code, const std::string& text,
                          SuccessCallback success, ErrorCallback error, void* data) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A quit, logout or exit meanwhile has moved the generation on, so the answer is
            // dropped with no callback.
            if (generation != m_roomGeneration || m_room != RoomState::Entering) return;
            if (code == NO_ERR) {
                m_room = RoomState::InRoom;
                m_roomEnteredMs = media::steadyMs();
            } else {
                // A refused entry goes back to no room and bumps the generation, so anything
                // posted for it is ignored.
                m_room = RoomState::None;
                m_roomId = 0;
                m_roomOption = iLiveRoomOption();
                ++m_roomGeneration;
            }
        }
        note("%s: %d %s", create ? "createRoom" : "joinRoom", code, text.c_str());
        if (code == NO_ERR) {
            // The same timers as a scripted room start once the server lets us in.
            startRoomSimulation(generation);
        } else {
            // The media room is left and released before the error callback.
            endMediaRoom();
        }
        finish(code, text, success, error, data);
    }

    // Builds the connection for the room being entered: the local identifier as name, the room id
    // as text, servers from configuredMediaServers and the current camera and microphone state.
    void enterMediaRoom(uint64_t generation, bool create, SuccessCallback success,
                        ErrorCallback error, void* data) {
        media::MediaRoomConfig config;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            config.name = m_identifier;
            config.room = std::to_string(m_roomId);
        }
        config.servers = media::configuredMediaServers(&g_libraryAnchor);
        config.vendor = "ilive";
        config.video = m_cameraOpen;
        config.audio = m_micOpen;
        // The room is given only events.get(), so m_roomEvents owns the listener while m_mediaRoom
        // is set.
        auto events = std::make_shared<RoomEvents>(this, generation, create, success, error, data);
        auto mediaRoom = std::make_shared<media::MediaRoom>(events.get());
        {
            // Stored before join, so room() already returns it while devices are set up and
            // callbacks start.
            std::lock_guard<std::mutex> lock(m_roomMutex);
            m_mediaRoom = mediaRoom;
            m_roomEvents = events;
        }
        media::setVirtualCameraLabel(media::labelOf(config.name), config.name);
        // chooseMediaServer is called here only for the log line.
        note("%s: room %s on the media server %s", create ? "createRoom" : "joinRoom",
             config.room.c_str(),
             media::chooseMediaServer(config.servers, "ilive", config.room).c_str());
        {
            // The microphone, possibly none, is read under m_micMutex so it cannot change halfway.
            std::lock_guard<std::mutex> lock(m_micMutex);
            mediaRoom->setMicrophone(m_micDevice, nullptr);
        }
        std::optional<media::DeviceInfo> player;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            player = m_playerDevice;
        }
        if (player) mediaRoom->setSpeaker(player, &m_playerLevel);
        mediaRoom->setCameraOn(m_cameraOpen);
        // Devices are set before join so the room starts with the current camera, microphone and
        // speaker.
        mediaRoom->join(config);
    }

    // Detaches the room under m_roomMutex and leaves it outside the lock, with events holding the
    // listener until leave() returns; nothing happens when no media room exists.
    void endMediaRoom() {
        std::shared_ptr<media::MediaRoom> mediaRoom;
        std::shared_ptr<media::MediaRoomListener> events;
        {
            std::lock_guard<std::mutex> lock(m_roomMutex);
            mediaRoom.swap(m_mediaRoom);
            events.swap(m_roomEvents);
        }
        if (!mediaRoom) return;
        mediaRoom->leave();
        media::setVirtualCameraLabel(0);
    }

    // Caller holds m_cameraMutex: the capture is only asked to stop and parked in
    // m_stoppedCameras; finishCameraStops waits for it later, outside the lock.
    void retireCameraLocked() {
        if (!m_camera) return;
        m_camera->requestStop();
        m_stoppedCameras.push_back(std::move(m_camera));
    }

    // Takes every parked capture under the lock and stops them after releasing it, so a capture
    // thread whose frame callback closes the camera is not stuck on m_cameraMutex while being
    // waited for.
    void finishCameraStops() {
        std::vector<std::unique_ptr<media::CameraCapture>> stopped;
        {
            std::lock_guard<std::mutex> lock(m_cameraMutex);
            stopped.swap(m_stoppedCameras);
        }
        for (auto& capture : stopped) capture->stop();  // from its own thread: does not wait
    }

    // Caller holds m_micMutex; the join waits for the reading loop to see m_micStop after its
    // current read.
    void stopMicLocked() {
        m_micStop = true;
        if (m_micThread.joinable()) m_micThread.join();
        m_micOpen = false;
    }

    // Fills *list with an iliveMalloc array of DevicePair built in place and *count with its
    // length; null out-pointers give ERR_INVALID_PARAM, no devices NO_ERR with a null list and 0,
    // a failed allocation ERR_DEVICE.
    int deviceList(DeviceKind kind, DevicePair** list, int* count) {
        if (!list || !count) return ERR_INVALID_PARAM;
        *list = nullptr;
        *count = 0;
        const std::vector<media::DeviceInfo> devices = media::listDevices(kind);
        if (devices.empty()) return NO_ERR;
        auto* array = static_cast<DevicePair*>(iliveMalloc(sizeof(DevicePair) * devices.size()));
        if (!array) return ERR_DEVICE;
        for (size_t i = 0; i < devices.size(); ++i) {
            // Placement new, since the block is raw memory; the Strings use the library's
            // allocator, so releaseDeviceList in the application can release them.
            new (&array[i])
                DevicePair{String(devices[i].id.c_str()), String(devices[i].name.c_str())};
        }
        *list = array;
        *count = static_cast<int>(devices.size());
        return NO_ERR;
    }

    // Guards login, room and player state; held only for short checks, not while calling the
    // application.
    std::mutex m_mutex;
    // Runs delayed answers and room timers, and main-loop calls when there is no Qt application.
    media::Scheduler m_dispatcher{"ilive-dispatch"};
    std::string m_versionText;
    std::mutex m_logMutex;
    FILE* m_log = nullptr;
    ForceOfflineCallback m_forceOffline = nullptr;
    MessageCallback m_message = nullptr;
    void* m_messageData = nullptr;
    bool m_initialised = false;
    int m_channelMode = 0;
    // Atomic because frame threads read it without a lock.
    std::atomic<E_ColorFormat> m_colorFormat{COLOR_FORMAT_I420};

    bool m_loggedIn = false;
    bool m_loginPending = false;
    // Bumped by each accepted login and each logout that ends the login; a login answer applies
    // only while it still matches.
    uint64_t m_loginGeneration = 0;
    std::string m_identifier;

    RoomState m_room = RoomState::None;
    uint32_t m_roomId = 0;
    std::string m_role;
    iLiveRoomOption m_roomOption;
    // Starts at 1 so the first accepted entry gets 2 and 0 can mean no entry in enterRoom.
    uint64_t m_roomGeneration = 1;
    int64_t m_roomEnteredMs = 0;
    bool m_recording = false;

    // Held around every frame callback; recursive so the application may change frame callbacks
    // from inside one.
    std::recursive_mutex m_frameMutex;
    VideoFrameCallback m_localFrame = nullptr;
    void* m_localFrameData = nullptr;
    VideoFrameCallback m_remoteFrame = nullptr;
    void* m_remoteFrameData = nullptr;

    std::mutex m_cameraMutex;
    std::unique_ptr<media::CameraCapture> m_camera;
    std::vector<std::unique_ptr<media::CameraCapture>> m_stoppedCameras;  // see closeCamera
    std::atomic<bool> m_cameraOpen{false};
    std::string m_cameraId;

    std::mutex m_micMutex;
    std::thread m_micThread;
    std::atomic<bool> m_micStop{false};
    std::atomic<bool> m_micOpen{false};
    std::optional<media::DeviceInfo> m_micDevice;

    bool m_playerOpen = false;
    std::string m_playerId;
    std::optional<media::DeviceInfo> m_playerDevice;
    uint32_t m_playerVolume = 100;
    // Speaker level 0..255 set by setPlayerVolume; the media room gets its address.
    std::atomic<int> m_playerLevel{255};

    std::mutex m_roomMutex;  // the pointers only; never held while calling the room
    std::shared_ptr<media::MediaRoomListener> m_roomEvents;
    std::shared_ptr<media::MediaRoom> m_mediaRoom;

    // Guards m_members and m_remoteThread; taken before m_mutex where both are held.
    std::mutex m_membersMutex;
    std::map<std::string, RemoteMember> m_members;
    std::thread m_remoteThread;
    std::atomic<bool> m_remoteStop{false};
};

namespace {
// Lets ExitGuard reach the instance without calling instance(), which would build one during exit.
std::atomic<LiveImpl*> g_live{nullptr};

// Runs while the process exits: threads that are still running stop calling the application,
// whose code and data are being torn down.
struct ExitGuard {
    // Main-loop delivery stops first, then frame callbacks and room state; runs during static
    // destruction.
    ~ExitGuard() {
        stopMainLoopDelivery();
        if (LiveImpl* live = g_live.load()) live->stopCallbacksForExit();
    }
} g_exitGuard;
}  // namespace

iLive* instance() {
    // Made once and kept for the life of the process, like the SDK's own singleton.
    static LiveImpl* live = [] {
        // The scenario is loaded from the environment before the object exists, so the first
        // requests already see it.
        media::Scenario::instance().loadFromEnvironment();
        auto* made = new LiveImpl();
        // Published for ExitGuard; the function-local static lets concurrent first calls build
        // only one LiveImpl.
        g_live = made;
        return made;
    }();
    return live;
}

}  // namespace pelta::ilive_sdk
