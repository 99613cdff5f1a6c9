/*
 * Parses raw request bytes into a RecordedRequest and keeps the recorded requests in a bounded
 * deque guarded by one mutex, for tests to read back. ParseRawRequest splits the request line, the
 * header lines and the body. Add stamps each entry with the next id and appends it, and
 * AppendToBody grows a stored body later on. Both call Trim, which drops the oldest entries until
 * the entry count and the total body bytes fit their limits. Since and LastId let a reader poll
 * for entries newer than an id it has already seen, and ToJson turns one entry into a cJSON
 * object.
 */
#include "request_record.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>

namespace devserver {

size_t RecordedRequest::TrailingBytes() const {
    // Zero when there is no valid Content-Length or the body is no longer than it announced; e.g.
    // contentLength 5 with a 7-byte body gives 2.
    if (contentLength < 0 || body.size() <= static_cast<size_t>(contentLength)) return 0;
    return body.size() - static_cast<size_t>(contentLength);
}

namespace {

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Next line ending in "\n" (a preceding "\r" is dropped) starting at `*pos`; false at the end
// of the text or when the rest has no line end.
bool NextLine(std::string_view text, size_t* pos, std::string_view* line) {
    // Without a '\n' the rest stays unread, so a last request or header line with no line end is
    // never parsed.
    size_t end = text.find('\n', *pos);
    if (end == std::string_view::npos) return false;
    std::string_view l = text.substr(*pos, end - *pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    *line = l;
    *pos = end + 1;
    return true;
}

}  // namespace

void ParseRawRequest(std::string_view raw, RecordedRequest* out) {
    size_t pos = 0;
    std::string_view line;
    if (!NextLine(raw, &pos, &line)) {
        // Not even a complete request line: keep what came as the "method" text for diagnosis.
        out->method = std::string(raw.substr(0, std::min<size_t>(raw.size(), 64)));
        return;
    }
    // Splits at the first two spaces: "GET /a HTTP/1.1" gives method "GET", target "/a" and
    // version "HTTP/1.1". With one space the rest is the target, with none the whole line is the
    // method, and any further spaces stay in the version.
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos) {
        out->method = std::string(line);
    } else {
        out->method = std::string(line.substr(0, sp1));
        if (sp2 == std::string_view::npos) {
            out->target = std::string(line.substr(sp1 + 1));
        } else {
            out->target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
            out->version = std::string(line.substr(sp2 + 1));
        }
    }
    bool headerEnded = false;
    // Headers end at the first empty line; if the text runs out first, headerEnded stays false and
    // no body is stored.
    while (NextLine(raw, &pos, &line)) {
        if (line.empty()) {
            headerEnded = true;
            break;
        }
        size_t colon = line.find(':');
        // A header line without ':' becomes a name with an empty value.
        std::string name(colon == std::string_view::npos ? line : line.substr(0, colon));
        std::string value(colon == std::string_view::npos ? std::string_view()
                                                          : TrimSpaces(line.substr(colon + 1)));
        if (strcasecmp(name.c_str(), "Content-Length") == 0) {
            char* end = nullptr;
            long long n = std::strtoll(value.c_str(), &end, 10);
            // The value must parse in full as a non-negative decimal number, so "12abc", an empty
            // value or "-3" give -1; a later Content-Length header overwrites an earlier one.
            out->contentLength = (!value.empty() && *end == '\0' && n >= 0) ? n : -1;
        }
        out->headers.emplace_back(std::move(name), std::move(value));
    }
    // Everything after the blank line, including bytes past Content-Length, which TrailingBytes
    // later reports.
    if (headerEnded) out->body = std::string(raw.substr(pos));
}

uint64_t RequestRecord::Add(RecordedRequest entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entry.id = nextId_++;
    // Copied before the move, because `entry` is moved into the deque next.
    const uint64_t id = entry.id;
    bytes_ += entry.body.size();
    entries_.push_back(std::move(entry));
    Trim();
    return id;
}

void RequestRecord::Trim() {
    // Caller must hold mutex_. Evicts from the oldest end until both limits hold, so an entry
    // whose body alone exceeds byteCapacity_ evicts itself, and Add still returns its id.
    while (!entries_.empty() && (entries_.size() > capacity_ || bytes_ > byteCapacity_)) {
        bytes_ -= entries_.front().body.size();
        entries_.pop_front();
    }
}

void RequestRecord::AppendToBody(uint64_t id, std::string_view bytes, size_t keepLimit) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Searches from the newest end; an id that was evicted or never added is silently ignored.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->id != id) continue;
        // Caps the stored body at keepLimit: with keepLimit 10, an 8-byte body and 5 arriving
        // bytes, room is 2, two bytes are kept, bytes_ grows by 2 and bodyTruncated is set.
        size_t room = it->body.size() < keepLimit ? keepLimit - it->body.size() : 0;
        it->body.append(bytes.substr(0, room));
        bytes_ += std::min(room, bytes.size());
        if (bytes.size() > room) it->bodyTruncated = true;
        // The appended bytes can push the total past byteCapacity_, so older entries, or this one,
        // may be evicted.
        Trim();
        return;
    }
}

std::vector<RecordedRequest> RequestRecord::Since(uint64_t since) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const auto& e : entries_) {
        // Copies under the lock, so the caller gets a snapshot; entries come out in id order
        // because ids only grow and are appended at the back.
        if (e.id > since) out.push_back(e);
    }
    return out;
}

void RequestRecord::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    bytes_ = 0;
}

uint64_t RequestRecord::LastId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clear does not reset nextId_, so ids keep growing after a clear; before any Add this returns
    // 0.
    return nextId_ - 1;
}

JsonPtr RequestRecord::ToJson(const RecordedRequest& e) {
    JsonPtr o(cJSON_CreateObject());
    cJSON* obj = o.get();
    cJSON_AddNumberToObject(obj, "id", static_cast<double>(e.id));
    cJSON_AddStringToObject(obj, "time", e.time.c_str());
    cJSON_AddStringToObject(obj, "scheme", e.scheme.c_str());
    cJSON_AddStringToObject(obj, "remote", e.remote.c_str());
    AddBytesString(obj, "method", e.method);
    AddBytesString(obj, "target", e.target);
    AddBytesString(obj, "version", e.version);
    cJSON* headers = cJSON_AddArrayToObject(obj, "headers");
    for (const auto& [name, value] : e.headers) {
        cJSON* pair = cJSON_CreateArray();
        // Each header becomes a two-element [name, value] array, so order and repeated names
        // survive.
        cJSON_AddItemToArray(pair, cJSON_CreateRaw(QuoteJsonBytes(name).c_str()));
        cJSON_AddItemToArray(pair, cJSON_CreateRaw(QuoteJsonBytes(value).c_str()));
        cJSON_AddItemToArray(headers, pair);
    }
    if (e.contentLength >= 0) {
        cJSON_AddNumberToObject(obj, "contentLength", static_cast<double>(e.contentLength));
    } else {
        // Absent or unparsable Content-Length shows as null rather than -1.
        cJSON_AddNullToObject(obj, "contentLength");
    }
    cJSON_AddNumberToObject(obj, "bodyLength", static_cast<double>(e.body.size()));
    cJSON_AddNumberToObject(obj, "trailingBytes", static_cast<double>(e.TrailingBytes()));
    cJSON_AddBoolToObject(obj, "bodyTruncated", e.bodyTruncated);
    AddBytesString(obj, "body", e.body);
    cJSON_AddStringToObject(obj, "bodyHex", ToHex(e.body).c_str());
    cJSON_AddStringToObject(obj, "route", e.route.c_str());
    cJSON_AddStringToObject(obj, "scripted", e.scripted.c_str());
    cJSON_AddNumberToObject(obj, "status", e.status);
    cJSON_AddBoolToObject(obj, "dropped", e.dropped);
    return o;
}

}  // namespace devserver
