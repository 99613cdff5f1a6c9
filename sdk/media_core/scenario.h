// Scenario control: what the stand-in engines answer and simulate. A scenario is a JSON text,
// read from the file named by PELTA_SDK_SCENARIO when an engine starts, or handed over by a
// library's exported control function. The format is described in sdk/README.md.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelta::media {

// The answer to one request: code 0 is success.
struct ScriptedAnswer {
    int code = 0;
    std::string text;
    int delayMs = -1;               // -1: the scenario's default delay
    std::vector<std::string> urls;  // cloud recording addresses
};

// A simulated remote member of every room the local user enters.
struct MemberSpec {
    uint32_t uid = 0;               // numeric id (Agora)
    std::string id;                 // text id (iLive)
    int joinMs = 0;                 // after the local entry completed
    int leaveMs = -1;               // -1: stays until the local user leaves
    std::string video = "pattern";  // "pattern", "none" or an image file
    int width = 640;
    int height = 480;
    int fps = 15;
};

struct DeviceSpec {
    std::string id;
    std::string name;
    std::string image;      // cameras: picture source instead of the moving test picture
    double toneHz = -1;     // microphones: tone frequency (-1: default)
    double amplitude = -1;  // microphones: 0..1 (-1: default, 0: silence)
    bool fail = false;      // opening the device fails
};

struct QualitySpec {
    int intervalMs = 2000;
    int sendKbps = -1;  // -1: derived from what is being sent
    int recvKbps = -1;  // -1: derived from the members' video
    int counterA = 0;   // iLive: first 16-bit counter
    int counterB = 0;   // iLive: second 16-bit counter
    int rttMs = 20;
    int lossPercent = 0;
    int lastmileQuality = 1;  // Agora network test result (1 excellent .. 6 down)
};

struct ScenarioData {
    std::string version;  // empty: the library's own version text
    int delayMs = 20;     // default answer delay
    std::map<std::string, std::deque<ScriptedAnswer>> answers;
    std::vector<MemberSpec> members;
    QualitySpec quality;
    int disconnectMs = -1;  // after the local entry completed; -1: never
    int disconnectCode = 1001;
    std::string disconnectText = "network disconnected";
    std::optional<std::vector<DeviceSpec>> cameras;
    std::optional<std::vector<DeviceSpec>> mics;
    std::optional<std::vector<DeviceSpec>> speakers;
    bool realDevices = true;
    std::string cameraImage;  // picture of the virtual camera (empty: moving test picture)
    int cameraWidth = 640;
    int cameraHeight = 480;
    int cameraFps = 15;
    double toneHz = 440;
    double toneAmplitude = 0.3;
    uint32_t localUid = 0;  // Agora uid given on join (0: chosen by the engine)
};

class Scenario {
public:
    static Scenario& instance();

    // Replaces the scenario with the parsed text; a malformed text is reported on standard
    // error (prefixed by `origin`) and leaves the scenario as it was. Null or empty clears it.
    bool loadText(const char* json, const std::string& origin);
    // Reads the file named by PELTA_SDK_SCENARIO, when set.
    void loadFromEnvironment();
    void clear();

    // The answer to the next request of the kind (scripted answers are used once, in order).
    ScriptedAnswer nextAnswer(const std::string& request);
    int answerDelay(const ScriptedAnswer& answer);
    ScenarioData snapshot();
    // Whether a scenario was given: the engines then simulate the room as it says; without
    // one they hold real rooms on the media server.
    bool active();

private:
    std::mutex m_mutex;
    ScenarioData m_data;
    bool m_active = false;
};

}  // namespace pelta::media
