/*
 * Turns a JSON scenario text into a ScenarioData with cJSON and keeps it in one process-wide
 * Scenario, guarded by a mutex. loadText parses the whole text first and swaps the result in only
 * when every check passes, so a rejected text leaves the previous scenario in place. The parsing
 * helpers report the first problem by throwing a std::string, which loadText catches and prints on
 * standard error. Engines then take scripted answers one at a time from per-kind queues, or copy
 * the whole data with snapshot; loadFromEnvironment is the file-based way into loadText.
 */
#include "scenario.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pelta::media {

namespace {

// Absent or non-numeric keys give the fallback; the value comes through cJSON's valueint, so a
// fractional value such as 2.9 comes out as 2.
int intField(const cJSON* obj, const char* key, int fallback) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsNumber(item) ? item->valueint : fallback;
}

double numberField(const cJSON* obj, const char* key, double fallback) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsNumber(item) ? item->valuedouble : fallback;
}

// Any non-string value, even a number, gives the fallback rather than an error.
std::string textField(const cJSON* obj, const char* key, const std::string& fallback) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsString(item) ? std::string(item->valuestring) : fallback;
}

// Only the JSON literals true and false count; a number such as 1 gives the fallback.
bool boolField(const cJSON* obj, const char* key, bool fallback) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsBool(item) ? cJSON_IsTrue(item) : fallback;
}

// Throws std::string with a description of the first problem found.
ScriptedAnswer parseAnswer(const cJSON* item, const std::string& where) {
    ScriptedAnswer answer;
    // A bare number is shorthand for {"code": n}, with empty text, the default delay and no urls.
    if (cJSON_IsNumber(item)) {
        answer.code = item->valueint;
        return answer;
    }
    if (!cJSON_IsObject(item)) throw where + ": an answer is a number or an object";
    answer.code = intField(item, "code", 0);
    // Text defaults to empty for success and to "scripted failure" otherwise, so {"code": 5}
    // carries "scripted failure".
    answer.text = textField(item, "text", answer.code == 0 ? "" : "scripted failure");
    // -1 makes answerDelay fall back to the scenario-wide delay.
    answer.delayMs = intField(item, "delay_ms", -1);
    const cJSON* urls = cJSON_GetObjectItemCaseSensitive(item, "urls");
    // An absent urls key is fine; when present, a single non-text entry rejects the whole
    // scenario.
    if (urls) {
        if (!cJSON_IsArray(urls)) throw where + ".urls: expected an array of texts";
        const cJSON* url;
        cJSON_ArrayForEach(url, urls) {
            if (!cJSON_IsString(url)) throw where + ".urls: expected an array of texts";
            answer.urls.emplace_back(url->valuestring);
        }
    }
    return answer;
}

std::vector<DeviceSpec> parseDevices(const cJSON* list, const std::string& where) {
    if (!cJSON_IsArray(list)) throw where + ": expected an array";
    std::vector<DeviceSpec> out;
    const cJSON* item;
    cJSON_ArrayForEach(item, list) {
        if (!cJSON_IsObject(item)) throw where + ": every device is an object";
        DeviceSpec plan;
        plan.id = textField(item, "id", "");
        // The name falls back to the id, and the empty-id check comes after, so a missing id is
        // still rejected.
        plan.name = textField(item, "name", plan.id);
        if (plan.id.empty()) throw where + ": a device needs a non-empty \"id\"";
        if (plan.id.find('/') != std::string::npos) {
            throw where + ": device ids must not contain '/'";
        }
        plan.image = textField(item, "image", "");
        // -1 keeps the defaults described for DeviceSpec; no range is checked here.
        plan.toneHz = numberField(item, "tone_hz", -1);
        plan.amplitude = numberField(item, "amplitude", -1);
        plan.fail = boolField(item, "fail", false);
        out.push_back(plan);
    }
    return out;
}

ScenarioData parse(const cJSON* root) {
    if (!cJSON_IsObject(root)) throw std::string("the scenario must be a JSON object");
    ScenarioData data;
    data.version = textField(root, "version", "");
    // The default of 20 ms stays unless delay_ms is given.
    data.delayMs = intField(root, "delay_ms", data.delayMs);
    if (data.delayMs < 0) throw std::string("delay_ms must not be negative");

    // Each key of answers names a request kind and holds either one answer or an array of them; a
    // repeated key replaces the earlier queue.
    if (const cJSON* answers = cJSON_GetObjectItemCaseSensitive(root, "answers")) {
        if (!cJSON_IsObject(answers)) throw std::string("answers: expected an object");
        const cJSON* kind;
        cJSON_ArrayForEach(kind, answers) {
            // Gives error messages a path such as "answers.join", or "answers.join.urls" for a
            // urls problem.
            const std::string where = std::string("answers.") + kind->string;
            std::deque<ScriptedAnswer> queue;
            if (cJSON_IsArray(kind)) {
                const cJSON* item;
                cJSON_ArrayForEach(item, kind) queue.push_back(parseAnswer(item, where));
            } else {
                queue.push_back(parseAnswer(kind, where));
            }
            data.answers[kind->string] = std::move(queue);
        }
    }

    if (const cJSON* members = cJSON_GetObjectItemCaseSensitive(root, "members")) {
        if (!cJSON_IsArray(members)) throw std::string("members: expected an array");
        const cJSON* item;
        // Members without a uid (or with 0) continue from the previous member's uid: none, 2000,
        // none gives 1001, 2000, 2001.
        uint32_t nextUid = 1001;
        cJSON_ArrayForEach(item, members) {
            if (!cJSON_IsObject(item)) throw std::string("members: every member is an object");
            MemberSpec m;
            const double uid = numberField(item, "uid", 0);
            if (uid < 0 || uid > 4294967295.0) throw std::string("members: uid out of range");
            m.uid = uid > 0 ? static_cast<uint32_t>(uid) : nextUid;
            nextUid = m.uid + 1;
            // The text id defaults to "user" plus the uid, for example "user1001".
            m.id = textField(item, "id", "user" + std::to_string(m.uid));
            m.joinMs = intField(item, "join_ms", 0);
            m.leaveMs = intField(item, "leave_ms", -1);
            m.video = textField(item, "video", "pattern");
            m.width = intField(item, "width", 640);
            m.height = intField(item, "height", 480);
            m.fps = intField(item, "fps", 15);
            if (m.width < 2 || m.height < 2 || m.width > 4096 || m.height > 4096 || m.fps < 1 ||
                m.fps > 60) {
                throw std::string("members: width/height 2..4096 and fps 1..60");
            }
            // Only checked when leave_ms is given; -1 keeps the member until the local user
            // leaves.
            if (m.leaveMs >= 0 && m.leaveMs < m.joinMs) {
                throw std::string("members: leave_ms comes before join_ms");
            }
            data.members.push_back(m);
        }
    }

    if (const cJSON* q = cJSON_GetObjectItemCaseSensitive(root, "quality")) {
        if (!cJSON_IsObject(q)) throw std::string("quality: expected an object");
        data.quality.intervalMs = intField(q, "interval_ms", data.quality.intervalMs);
        // The interval keeps its default of 2000 ms when absent; anything below 50 is rejected.
        if (data.quality.intervalMs < 50) throw std::string("quality.interval_ms: at least 50");
        // -1 leaves the send and receive rates to be derived from what is sent and received.
        data.quality.sendKbps = intField(q, "send_kbps", -1);
        data.quality.recvKbps = intField(q, "recv_kbps", -1);
        data.quality.rttMs = intField(q, "rtt_ms", data.quality.rttMs);
        data.quality.lossPercent = intField(q, "loss_percent", 0);
        data.quality.lastmileQuality = intField(q, "lastmile", data.quality.lastmileQuality);
        if (const cJSON* c = cJSON_GetObjectItemCaseSensitive(q, "counters")) {
            if (!cJSON_IsArray(c) || cJSON_GetArraySize(c) != 2 ||
                !cJSON_IsNumber(cJSON_GetArrayItem(c, 0)) ||
                !cJSON_IsNumber(cJSON_GetArrayItem(c, 1))) {
                throw std::string("quality.counters: expected two numbers");
            }
            // Only the low 16 bits are kept, so 65537 becomes 1.
            data.quality.counterA = cJSON_GetArrayItem(c, 0)->valueint & 0xFFFF;
            data.quality.counterB = cJSON_GetArrayItem(c, 1)->valueint & 0xFFFF;
        }
    }

    if (const cJSON* d = cJSON_GetObjectItemCaseSensitive(root, "disconnect")) {
        // A bare number sets only the time and keeps the default code and text; in the object form
        // at_ms defaults to 0, right after the entry completes.
        if (cJSON_IsNumber(d)) {
            data.disconnectMs = d->valueint;
        } else if (cJSON_IsObject(d)) {
            data.disconnectMs = intField(d, "at_ms", 0);
            data.disconnectCode = intField(d, "code", data.disconnectCode);
            data.disconnectText = textField(d, "text", data.disconnectText);
        } else {
            throw std::string("disconnect: expected a number of ms or an object");
        }
    }

    if (const cJSON* devices = cJSON_GetObjectItemCaseSensitive(root, "devices")) {
        if (!cJSON_IsObject(devices)) throw std::string("devices: expected an object");
        // An absent list stays unset, while a present but empty array gives an empty list, so the
        // two cases remain distinguishable.
        if (const cJSON* l = cJSON_GetObjectItemCaseSensitive(devices, "cameras")) {
            data.cameras = parseDevices(l, "devices.cameras");
        }
        if (const cJSON* l = cJSON_GetObjectItemCaseSensitive(devices, "mics")) {
            data.mics = parseDevices(l, "devices.mics");
        }
        if (const cJSON* l = cJSON_GetObjectItemCaseSensitive(devices, "speakers")) {
            data.speakers = parseDevices(l, "devices.speakers");
        }
        // real defaults to true and is read only when a devices object is present.
        data.realDevices = boolField(devices, "real", true);
    }

    if (const cJSON* cam = cJSON_GetObjectItemCaseSensitive(root, "camera")) {
        if (!cJSON_IsObject(cam)) throw std::string("camera: expected an object");
        data.cameraImage = textField(cam, "image", "");
        data.cameraWidth = intField(cam, "width", data.cameraWidth);
        data.cameraHeight = intField(cam, "height", data.cameraHeight);
        data.cameraFps = intField(cam, "fps", data.cameraFps);
        // The camera is checked against the same ranges as a member's video.
        if (data.cameraWidth < 2 || data.cameraHeight < 2 || data.cameraWidth > 4096 ||
            data.cameraHeight > 4096 || data.cameraFps < 1 || data.cameraFps > 60) {
            throw std::string("camera: width/height 2..4096 and fps 1..60");
        }
    }
    if (const cJSON* mic = cJSON_GetObjectItemCaseSensitive(root, "microphone")) {
        if (!cJSON_IsObject(mic)) throw std::string("microphone: expected an object");
        data.toneHz = numberField(mic, "tone_hz", data.toneHz);
        data.toneAmplitude = numberField(mic, "amplitude", data.toneAmplitude);
        // The tone checks run only when a microphone object is given; the defaults of 440 Hz and
        // 0.3 would pass them.
        if (data.toneAmplitude < 0 || data.toneAmplitude > 1 || data.toneHz <= 0) {
            throw std::string("microphone: amplitude 0..1 and a positive tone_hz");
        }
    }
    // A fractional uid is truncated by the cast; 0 leaves the choice to the engine.
    const double uid = numberField(root, "local_uid", 0);
    if (uid < 0 || uid > 4294967295.0) throw std::string("local_uid out of range");
    data.localUid = static_cast<uint32_t>(uid);
    return data;
}

}  // namespace

Scenario& Scenario::instance() {
    // Never destroyed: engine threads may still read it while the process exits.
    static Scenario* scenario = new Scenario();
    return *scenario;
}

bool Scenario::loadText(const char* json, const std::string& origin) {
    // Null or empty text clears the scenario and counts as success.
    if (!json || !*json) {
        clear();
        return true;
    }
    cJSON* root = cJSON_Parse(json);
    if (!root) {
        // Prints at most 20 characters from where cJSON stopped, and nothing when it gives no
        // position.
        const char* at = cJSON_GetErrorPtr();
        std::fprintf(stderr, "pelta-sdk: %s: malformed scenario near \"%.20s\"; ignored\n",
                     origin.c_str(), at ? at : "");
        return false;
    }
    try {
        // Parsing happens before the lock is taken, so the mutex is not held during parsing and no
        // half-parsed data is ever stored; the tree is freed on both the success and the error
        // path.
        ScenarioData data = parse(root);
        cJSON_Delete(root);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_data = std::move(data);
        m_active = true;
        return true;
    } catch (const std::string& problem) {
        cJSON_Delete(root);
        std::fprintf(stderr, "pelta-sdk: %s: invalid scenario: %s; ignored\n", origin.c_str(),
                     problem.c_str());
        return false;
    }
}

void Scenario::loadFromEnvironment() {
    const char* path = std::getenv("PELTA_SDK_SCENARIO");
    if (!path || !*path) return;
    // Read in binary so the text reaches the parser byte for byte; the temporary from text.str()
    // lives until loadText returns, so its c_str stays valid.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "pelta-sdk: cannot read scenario file %s; ignored\n", path);
        return;
    }
    std::stringstream text;
    text << in.rdbuf();
    loadText(text.str().c_str(), path);
}

void Scenario::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clearing restores every default, not just the active flag.
    m_data = ScenarioData();
    m_active = false;
}

bool Scenario::active() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_active;
}

ScriptedAnswer Scenario::nextAnswer(const std::string& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_data.answers.find(request);
    // An unknown kind or an emptied queue gives a default answer: code 0, empty text, delay -1.
    // The last scripted answer is not repeated once it is used.
    if (it == m_data.answers.end() || it->second.empty()) return ScriptedAnswer();
    ScriptedAnswer answer = it->second.front();
    it->second.pop_front();
    return answer;
}

int Scenario::answerDelay(const ScriptedAnswer& answer) {
    // An answer's own delay wins, including 0; only -1 reads the scenario's default under the
    // lock.
    if (answer.delayMs >= 0) return answer.delayMs;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data.delayMs;
}

ScenarioData Scenario::snapshot() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so callers read it without holding the lock, and later loads do not change
    // what they hold.
    return m_data;
}

}  // namespace pelta::media
