// Small helpers around cJSON: owning pointers, parsing with a length, and byte-exact string
// output that cJSON's own printer cannot give (it stops at a zero byte).
#pragma once

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <string_view>

namespace devserver {

struct JsonDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Parses exactly `text` (no terminating zero needed). Null when it is not JSON.
JsonPtr ParseJson(std::string_view text);

// Unformatted JSON text of `item`.
std::string PrintJson(const cJSON* item);

// `bytes` as a quoted JSON string. Control bytes, DEL and bytes that are not part of valid UTF-8
// are written as \u00XX; valid UTF-8 passes through.
std::string QuoteJsonBytes(std::string_view bytes);

// Lower-case hexadecimal text of `bytes`.
std::string ToHex(std::string_view bytes);

// Adds `bytes` to `object` under `key` as an exact JSON string (see QuoteJsonBytes).
void AddBytesString(cJSON* object, const char* key, std::string_view bytes);

// The string value of `key` in `object`, or nullptr when absent or not a string.
const char* StringItem(const cJSON* object, const char* key);

// True when `item` is a JSON number holding an integer that fits 53 bits; stores it.
bool IntegerItem(const cJSON* item, long long* value);

// {"errorCode": code, "errorInfo": info}
JsonPtr ErrorAnswer(int code, const std::string& info);

}  // namespace devserver
