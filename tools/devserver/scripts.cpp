/*
 * Scripted answers that tests queue per route. FromJson checks one JSON object and turns it into a
 * ScriptedAnswer that keeps the object's printed text. ScriptBook keeps a FIFO queue for each
 * route under a mutex; Take hands out a copy of the front answer and counts down its uses.
 * ReplacesAnswer tells whether an answer stands in for the whole answer, BuildReplacement then
 * produces its status, content type and body, and Transform patches the fields of a JSON answer
 * object in place. IsScriptableRoute limits which route names can take scripts.
 */
#include "scripts.h"

#include <set>

namespace devserver {

// A JSON text cut off in the middle of an object, so a client's JSON parser fails on it.
const char kMalformedJson[] = "{\"errorCode\":0,\"errorInfo\":\"\",\"data\":{\"userSig\":";

bool ScriptedAnswer::ReplacesAnswer() const {
    // A delay, omit, replace or errorInfo alone does not replace the answer.
    if (drop || status != 0 || hasBody || malformed) return true;
    if (!errorCodeJson.empty()) {
        JsonPtr code = ParseJson(errorCodeJson);
        // Only a numeric, non-zero errorCode replaces: 0 or a code given as a string only patches
        // the answer.
        return cJSON_IsNumber(code.get()) && code->valuedouble != 0;
    }
    return false;
}

void ScriptedAnswer::BuildReplacement(int* outStatus, std::string* outType,
                                      std::string* outBody) const {
    *outStatus = status != 0 ? status : 200;
    *outType = contentType.empty() ? "application/json" : contentType;
    // Precedence is body, then malformed, then errorCode, then a plain-text note; e.g.
    // {"status":503} alone gives 503, text/plain and "scripted answer with status 503\n", whatever
    // contentType says.
    if (hasBody) {
        *outBody = body;
    } else if (malformed) {
        *outBody = kMalformedJson;
    } else if (!errorCodeJson.empty()) {
        JsonPtr answer(cJSON_CreateObject());
        cJSON_AddItemToObject(answer.get(), "errorCode", ParseJson(errorCodeJson).release());
        cJSON_AddStringToObject(answer.get(), "errorInfo",
                                hasErrorInfo ? errorInfo.c_str() : "scripted failure");
        // Also applies replace and omit to the built answer; errorCode and errorInfo are rewritten
        // with the same values.
        Transform(answer.get());
        *outBody = PrintJson(answer.get());
    } else {
        *outType = "text/plain";
        *outBody = "scripted answer with status " + std::to_string(*outStatus) + "\n";
    }
}

void ScriptedAnswer::Transform(cJSON* answer) const {
    if (!cJSON_IsObject(answer)) return;
    // Takes ownership of `value` and keeps the key's position when it already exists.
    auto replace = [answer](const char* key, cJSON* value) {
        if (cJSON_GetObjectItemCaseSensitive(answer, key)) {
            cJSON_ReplaceItemInObjectCaseSensitive(answer, key, value);
        } else {
            cJSON_AddItemToObject(answer, key, value);
        }
    };
    // Applied in the order errorCode, errorInfo, replace, omit, so replace can override the code
    // and omit removes any key, even one just replaced.
    if (!errorCodeJson.empty()) replace("errorCode", ParseJson(errorCodeJson).release());
    if (hasErrorInfo) replace("errorInfo", cJSON_CreateString(errorInfo.c_str()));
    if (!replaceJson.empty()) {
        JsonPtr patch = ParseJson(replaceJson);
        // replaceJson was printed from an object, so each child has a key name.
        for (cJSON* item = patch ? patch->child : nullptr; item; item = item->next) {
            replace(item->string, cJSON_Duplicate(item, true));
        }
    }
    for (const auto& key : omit) cJSON_DeleteItemFromObjectCaseSensitive(answer, key.c_str());
}

bool ScriptedAnswer::FromJson(const cJSON* item, ScriptedAnswer* out, std::string* error) {
    if (!cJSON_IsObject(item)) {
        *error = "each answer must be a JSON object";
        return false;
    }
    ScriptedAnswer a;
    // Kept so ToJson can list the answer as it was written.
    a.text = PrintJson(item);
    // One bad key or value rejects the whole answer and leaves `*out` unchanged; a repeated key
    // overwrites, except "omit", whose lists add up.
    for (const cJSON* field = item->child; field; field = field->next) {
        const std::string key = field->string ? field->string : "";
        long long n = 0;
        if (key == "delayMs") {
            if (!IntegerItem(field, &n) || n < 0 || n > 60000) {
                *error = "delayMs must be an integer from 0 to 60000";
                return false;
            }
            a.delayMs = static_cast<int>(n);
        } else if (key == "drop" || key == "malformed") {
            if (!cJSON_IsBool(field)) {
                *error = key + " must be true or false";
                return false;
            }
            (key == "drop" ? a.drop : a.malformed) = cJSON_IsTrue(field);
        } else if (key == "status") {
            if (!IntegerItem(field, &n) || n < 200 || n > 599) {
                *error = "status must be an HTTP status from 200 to 599";
                return false;
            }
            a.status = static_cast<int>(n);
        } else if (key == "body" || key == "contentType" || key == "errorInfo") {
            if (!cJSON_IsString(field)) {
                *error = key + " must be a string";
                return false;
            }
            if (key == "body") {
                a.hasBody = true;
                a.body = field->valuestring;
            } else if (key == "contentType") {
                a.contentType = field->valuestring;
            } else {
                a.hasErrorInfo = true;
                a.errorInfo = field->valuestring;
            }
        } else if (key == "errorCode") {
            if (!cJSON_IsNumber(field) && !cJSON_IsString(field)) {
                *error = "errorCode must be a number or a string";
                return false;
            }
            // Stored as printed JSON so a code given as a string stays a string in the answer.
            a.errorCodeJson = PrintJson(field);
        } else if (key == "omit") {
            if (!cJSON_IsArray(field)) {
                *error = "omit must be an array of key names";
                return false;
            }
            for (const cJSON* name = field->child; name; name = name->next) {
                if (!cJSON_IsString(name)) {
                    *error = "omit must be an array of key names";
                    return false;
                }
                a.omit.emplace_back(name->valuestring);
            }
        } else if (key == "replace") {
            if (!cJSON_IsObject(field)) {
                *error = "replace must be an object";
                return false;
            }
            a.replaceJson = PrintJson(field);
        } else if (key == "times") {
            if (!IntegerItem(field, &n) || n < 1 || n > 100000) {
                *error = "times must be an integer from 1 to 100000";
                return false;
            }
            a.times = static_cast<int>(n);
        } else {
            *error = "unknown key in answer: " + key;
            return false;
        }
    }
    *out = std::move(a);
    return true;
}

bool IsScriptableRoute(const std::string& route) {
    static const std::set<std::string> fixed = {"clientupdate", "download", "destroy_group",
                                                "docs"};
    // Beyond the fixed names, a route must be exactly two non-empty parts around one slash:
    // "account/login" passes, "/login", "account/" and "a/b/c" do not.
    if (fixed.count(route)) return true;
    size_t slash = route.find('/');
    return slash != std::string::npos && slash > 0 && slash + 1 < route.size() &&
           route.find('/', slash + 1) == std::string::npos;
}

void ScriptBook::Queue(const std::string& route, std::vector<ScriptedAnswer> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    // New answers go behind any already queued for the route.
    auto& queue = queues_[route];
    for (auto& a : answers) queue.push_back(std::move(a));
}

std::optional<ScriptedAnswer> ScriptBook::Take(const std::string& route) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = queues_.find(route);
    if (it == queues_.end() || it->second.empty()) return std::nullopt;
    ScriptedAnswer& front = it->second.front();
    ScriptedAnswer taken = front;
    // The copy keeps the count from before the decrement; an answer with times 3 is served three
    // times, then removed. An empty queue is removed so ToJson lists only routes with answers
    // left.
    if (--front.times <= 0) it->second.erase(it->second.begin());
    if (it->second.empty()) queues_.erase(it);
    return taken;
}

void ScriptBook::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    queues_.clear();
}

JsonPtr ScriptBook::ToJson() const {
    std::lock_guard<std::mutex> lock(mutex_);
    JsonPtr out(cJSON_CreateObject());
    for (const auto& [route, queue] : queues_) {
        cJSON* list = cJSON_AddArrayToObject(out.get(), route.c_str());
        for (const auto& a : queue) {
            JsonPtr item = ParseJson(a.text);
            if (cJSON_IsObject(item.get())) {
                // Shows the remaining count instead of the written one; deleted first so the key
                // is not duplicated.
                cJSON_DeleteItemFromObjectCaseSensitive(item.get(), "times");
                cJSON_AddNumberToObject(item.get(), "times", a.times);
            }
            cJSON_AddItemToArray(list, item.release());
        }
    }
    return out;
}

}  // namespace devserver
