// An engine that answers like the Agora engine and writes down every call it receives, as a line
// of text, so that tests can check exactly what reached the engine.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "agora_rtc_sdk.h"

namespace agoratest {

// One entry of a fake device list: Collection answers getDevice with name and id and matches
// setDevice against id.
struct FakeDevice {
    std::string id;
    std::string name;
};

// Setup fields choose what some calls answer; the mutex guards only the call record, not these
// fields.
class FakeAgoraEngine : public agora::rtc::IRtcEngine {
public:
    // ---- what the test sets up ----
    std::vector<FakeDevice> cameras, mics, speakers;
    bool noParameters = false;     // interface 3 cannot be obtained
    bool noAudioManager = false;   // interface 1 cannot be obtained
    bool failConvertPath = false;  // convertPath answers an error
    // These three are answered by joinChannel, startPreview and the audio manager's
    // startPlaybackDeviceTest, each after recording the call.
    int joinResult = 0;
    int startPreviewResult = 0;
    int playbackResult = 0;
    // Taken from the context by initialize and cleared by release(bool).
    agora::rtc::IRtcEngineEventHandler* handler = nullptr;
    bool released = false;

    // ---- what happened ----
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Returns a copy made under the lock, so callers can walk it while other threads keep
        // recording.
        return m_Calls;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.clear();
    }
    // Exact whole-line match, searched in a copy taken through Calls().
    bool Called(const std::string& call) {
        for (const std::string& c : Calls()) {
            if (c == call) return true;
        }
        return false;
    }
    // Calls that begin with `prefix`.
    std::vector<std::string> CallsStarting(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& c : Calls()) {
            // rfind starting at position 0 can only match at the very start, which makes this a
            // prefix test.
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        }
        return out;
    }
    void Record(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.push_back(call);
    }

    // ---- IRtcEngine ----
    void release(bool sync) override {
        Record(std::string("release(") + (sync ? "true" : "false") + ")");
        // The object is not deleted; released stays readable afterwards.
        released = true;
        handler = nullptr;
    }
    int initialize(const agora::rtc::RtcEngineContext& context) override {
        handler = context.eventHandler;
        // A null appId is recorded as empty, giving "initialize()".
        Record(std::string("initialize(") + (context.appId ? context.appId : "") + ")");
        return 0;
    }
    int queryInterface(agora::rtc::INTERFACE_ID_TYPE iid, void** inter) override;
    const char* getVersion(int* build) override {
        // build may be null; when given it is set to 1.
        if (build) *build = 1;
        return "fake";
    }
    const char* getErrorDescription(int) override { return "fake"; }
    int joinChannel(const char*, const char* channelId, const char*,
                    agora::rtc::uid_t uid) override {
        // Only the channel id and uid are recorded, e.g. "joinChannel(pelta-demo,0)"; the other
        // two string arguments are dropped, and a null channel id is recorded as empty.
        Record("joinChannel(" + std::string(channelId ? channelId : "") + "," +
               std::to_string(uid) + ")");
        return joinResult;
    }
    int leaveChannel() override {
        Record("leaveChannel");
        return 0;
    }
    int enableVideo() override {
        Record("enableVideo");
        return 0;
    }
    int disableVideo() override {
        Record("disableVideo");
        return 0;
    }
    int setVideoProfile(int profile, bool swap) override {
        Record("setVideoProfile(" + std::to_string(profile) + "," + (swap ? "true" : "false") +
               ")");
        return 0;
    }
    int publishLocalVideo() override {
        Record("publishLocalVideo");
        return 0;
    }
    int startPreview() override {
        Record("startPreview");
        return startPreviewResult;
    }
    int stopPreview() override {
        Record("stopPreview");
        return 0;
    }
    int setupLocalVideo(const agora::rtc::VideoCanvas& c) override {
        // Recorded as view, render mode and uid, e.g. "setupLocalVideo(77,1,0)" as the camera test
        // expects.
        Record("setupLocalVideo(" + std::to_string(c.view) + "," + std::to_string(c.renderMode) +
               "," + std::to_string(c.uid) + ")");
        return 0;
    }
    int setupRemoteVideo(const agora::rtc::VideoCanvas& c) override {
        Record("setupRemoteVideo(" + std::to_string(c.view) + "," + std::to_string(c.renderMode) +
               "," + std::to_string(c.uid) + ")");
        return 0;
    }
    int enableLastmileTest() override {
        Record("enableLastmileTest");
        return 0;
    }
    int disableLastmileTest() override {
        Record("disableLastmileTest");
        return 0;
    }

private:
    // Guards m_Calls only, through Record, Calls and ClearCalls.
    std::mutex m_Mutex;
    std::vector<std::string> m_Calls;
};

// The factory the engine object is given in tests: answers the engine set here (null: none).
void SetFakeEngine(FakeAgoraEngine* engine);
agora::rtc::IRtcEngine* CreateFakeEngine();

}  // namespace agoratest
