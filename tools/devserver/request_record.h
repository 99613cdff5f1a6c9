// The record of every request the server received, kept in memory for tests to read back.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_util.h"

namespace devserver {

// One request as it arrived on the wire.
struct RecordedRequest {
    uint64_t id = 0;
    std::string time;    // UTC, ISO 8601 with milliseconds
    std::string scheme;  // "http" or "https"
    std::string remote;  // "address:port"
    std::string method;
    std::string target;  // exactly as sent: path and query
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;              // every byte after the header block, also past Content-Length
    bool bodyTruncated = false;    // the body was longer than the record keeps
    long long contentLength = -1;  // the Content-Length header's value, -1 when absent or bad
    std::string route;             // "account/login", "clientupdate", ... or empty
    std::string scripted;          // what scripted answer was used, empty when none
    int status = 0;                // the answer's HTTP status, 0 when none was sent
    bool dropped = false;          // the connection was closed without an answer

    // Bytes that arrived after the length the Content-Length header announced.
    size_t TrailingBytes() const;
};

// Splits the raw bytes of one request (request line, header lines, blank line, body) into
// `out`. Missing pieces stay empty; never fails.
void ParseRawRequest(std::string_view raw, RecordedRequest* out);

class RequestRecord {
public:
    // Keeps the newest `capacity` entries, and fewer when their bodies together pass
    // `byteCapacity`.
    explicit RequestRecord(size_t capacity = 10000, size_t byteCapacity = 256u << 20)
        : capacity_(capacity), byteCapacity_(byteCapacity) {}

    // Stores `entry`, assigns and returns its id (ids start at 1 and only grow).
    uint64_t Add(RecordedRequest entry);
    // Appends bytes that arrived late after the request `id` (for example a terminating zero byte
    // sent after the answer went out).
    void AppendToBody(uint64_t id, std::string_view bytes, size_t keepLimit);
    // Entries with an id greater than `since`, oldest first.
    std::vector<RecordedRequest> Since(uint64_t since) const;
    void Clear();
    uint64_t LastId() const;

    static JsonPtr ToJson(const RecordedRequest& entry);

private:
    mutable std::mutex mutex_;
    void Trim();

    size_t capacity_;
    size_t byteCapacity_;
    size_t bytes_ = 0;  // body bytes of all entries
    uint64_t nextId_ = 1;
    std::deque<RecordedRequest> entries_;
};

}  // namespace devserver
