/*
 * Answers update queries. It checks the device and type fields, compares the configured release
 * version with the caller's, and builds a JSON answer holding the newest version and, when an
 * installer is set, a download URL whose file name is percent-encoded. Configure and the three
 * getters share one mutex. Answer holds no lock itself and reads through the getters.
 */
#include "update_service.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <regex>

namespace devserver {

bool IsReleaseVersion(const std::string& version) {
    static const std::regex pattern("[0-9]{1,9}\\.[0-9]{1,9}\\.[0-9]{1,9}");
    return std::regex_match(version, pattern);
}

bool IsNewerVersion(const std::string& server, const std::string& current) {
    int s[3] = {0, 0, 0}, c[3] = {0, 0, 0};
    // sscanf stops at the first part it cannot read and leaves the rest at 0. "2.1" gives {2,1,0},
    // and an empty current gives {0,0,0}, so any server version above 0.0.0 is newer than a
    // missing one.
    std::sscanf(server.c_str(), "%d.%d.%d", &s[0], &s[1], &s[2]);
    std::sscanf(current.c_str(), "%d.%d.%d", &c[0], &c[1], &c[2]);
    for (int i = 0; i < 3; ++i) {
        // The first differing part decides. For 1.10.0 against 1.9.5, 1 equals 1, then 10 > 9, so
        // it is newer; equal versions fall through to false.
        if (s[i] != c[i]) return s[i] > c[i];
    }
    return false;
}

void UpdateService::Configure(const std::string& version, const std::string& installer) {
    std::lock_guard<std::mutex> lock(mutex_);
    version_ = version;
    installer_ = installer;
}

std::string UpdateService::Version() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return version_;
}

std::string UpdateService::InstallerPath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return installer_;
}

std::string UpdateService::InstallerName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return installer_.empty() ? std::string()
                              : std::filesystem::path(installer_).filename().string();
}

namespace {

std::string PercentEncode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        // Unreserved characters pass through and every other byte becomes %XX in upper-case hex,
        // so "setup v2.exe" becomes "setup%20v2.exe".
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char esc[4];
            std::snprintf(esc, sizeof esc, "%%%02X", c);
            out += esc;
        }
    }
    return out;
}

}  // namespace

JsonPtr UpdateService::Answer(const std::string* device, const std::string* version,
                              const std::string* type, const std::string& downloadBase) const {
    // A missing device is refused like a wrong one. Device is checked first, so a query wrong in
    // both fields gets kUpdateBadDevice.
    if (!device || *device != "pc") return ErrorAnswer(kUpdateBadDevice, "device must be pc");
    if (type && *type != "teacher" && *type != "student") {
        return ErrorAnswer(kUpdateBadType, "type must be teacher or student");
    }
    const std::string newest = Version();
    const std::string name = InstallerName();
    // A missing version compares as 0.0.0, so the answer says an update is available.
    const bool newer = IsNewerVersion(newest, version ? *version : std::string());
    JsonPtr answer = ErrorAnswer(kUpdateOk, newer ? "update available" : "up to date");
    cJSON* data = cJSON_AddObjectToObject(answer.get(), "data");
    cJSON_AddStringToObject(data, "lastest", newest.c_str());
    // With no installer configured, url is sent as an empty string rather than left out.
    const std::string url = name.empty() ? "" : downloadBase + "/download/" + PercentEncode(name);
    cJSON_AddStringToObject(data, "url", url.c_str());
    return answer;
}

}  // namespace devserver
