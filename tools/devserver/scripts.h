// Scripted answers: a test queues what the next requests of a route get instead of (or on top
// of) the service's own answer.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json_util.h"

namespace devserver {

struct ScriptedAnswer {
    int delayMs = 0;       // wait this long before answering
    bool drop = false;     // close the connection without any answer
    int status = 0;        // answer with this HTTP status (0: the route's own)
    bool hasBody = false;  // answer with exactly `body`
    std::string body;
    std::string contentType;    // for `body`, default "application/json"
    bool malformed = false;     // answer with JSON text that is cut off
    std::string errorCodeJson;  // replacement "errorCode" value as JSON text (number or string)
    bool hasErrorInfo = false;
    std::string errorInfo;
    std::vector<std::string> omit;  // top-level keys removed from the answer
    std::string replaceJson;        // object whose keys replace top-level keys of the answer
    int times = 1;                  // how many requests in a row get this answer
    std::string text;               // the answer as it was queued, for the record

    // True when the service's own work is skipped and this answer is sent instead: a drop, an
    // HTTP status, a body of its own, malformed text or a non-zero numeric errorCode.
    bool ReplacesAnswer() const;
    // The replacement answer (only when ReplacesAnswer()).
    void BuildReplacement(int* status, std::string* contentType, std::string* body) const;
    // Changes the service's own JSON answer (errorCode given as a string or 0, errorInfo, omit,
    // replace).
    void Transform(cJSON* answer) const;

    static bool FromJson(const cJSON* item, ScriptedAnswer* out, std::string* error);
};

// The text every "malformed" answer sends: JSON cut off in the middle of an object.
extern const char kMalformedJson[];

// True for route names that can be scripted: "<svc>/<cmd>" of the room service, "clientupdate",
// "download", "destroy_group" and "docs".
bool IsScriptableRoute(const std::string& route);

class ScriptBook {
public:
    void Queue(const std::string& route, std::vector<ScriptedAnswer> answers);
    // The next answer for `route`, removed from the queue; nothing when none is queued.
    std::optional<ScriptedAnswer> Take(const std::string& route);
    void Clear();
    JsonPtr ToJson() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<ScriptedAnswer>> queues_;
};

}  // namespace devserver
