// The updater's question to the update service: which client it is about, which version that
// client has, whether the service offers a newer one and where to download it.
//
// No window and no Qt here: every function runs in tests without a display.
#pragma once

#include <chrono>
#include <string>

namespace updater {

// The update service's answer, after its checks.
struct UpdateAnswer {
    std::string lastest;     // newest version, "N.N.N"
    bool hasUrl = false;     // data.url present and a string
    std::string url;         // download address of the installer
    bool hasDigest = false;  // data.sha256 present (of any type)
    std::string sha256;      // its text when it is a string; empty otherwise
};

// What the version check found.
struct UpdateOffer {
    std::string url;       // download address
    std::string fileName;  // text after the last "/" of the address
    bool hasDigest = false;
    std::string sha256;  // expected SHA-256 of the installer (hex) when hasDigest
};

// ExecuteName as read from the program configuration, made safe to start: a name holding a
// path separator ("/" or "\"), or that is "." or contains "..", could point anywhere, so it
// counts as missing (empty text). So does the updater's own name (`ownName`), which would make
// the updater start itself again and again.
std::string SafeExecuteName(const std::string& name, const std::string& ownName);

// The version query: `service` + "/clientupdate.php?device=pc&version=" + `version`. For the
// clients "OstraTeacher" and "OstraStudent" the address carries "&type=teacher" or
// "&type=student" and is then dropped: those clients are never checked (empty text). Empty
// text also when `service` is empty.
std::string BuildVersionQuery(const std::string& service, const std::string& executeName,
                              const std::string& version);

// Checks an answer body: a JSON object whose "errorCode" is the number 0 and whose "data" is
// an object with the string "lastest". False for anything else. "data.url" and "data.sha256"
// are reported as found.
bool ParseUpdateAnswer(const std::string& body, UpdateAnswer& out);

// True when `server` is newer than `current`: three integers read with "%d.%d.%d" from each
// (missing parts 0, a fourth part of `current` ignored), compared major, minor, patch.
bool IsNewerVersion(const std::string& server, const std::string& current);

// Only http and https addresses with a host are downloaded.
bool IsDownloadAddressAllowed(const std::string& url);

// The text after the last "/" of the address (empty when it ends in "/"; all of it when it
// holds no "/").
std::string DownloadFileName(const std::string& url);

// The version check against the update service at `service` (a base address such as
// "http://127.0.0.1:18080"). Returns 1 and fills `offer` when a newer client is offered with
// an acceptable download address, else 0. Every failure (no query, transport failure, time
// limit, a refused answer, an address that is not http/https) counts as no update and is only
// logged. The whole request is bounded by `timeout`.
int CheckVersion(const std::string& service, const std::string& executeName,
                 const std::string& currentVersion, std::chrono::milliseconds timeout,
                 UpdateOffer& offer);

}  // namespace updater
