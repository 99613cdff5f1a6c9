// The update service ("/clientupdate.php") and the installer it offers for download.
#pragma once

#include <mutex>
#include <string>

#include "json_util.h"

namespace devserver {

enum UpdateError {
    kUpdateOk = 0,
    kUpdateBadDevice = 20001,  // "device" missing or not "pc"
    kUpdateBadType = 20002,    // "type" given but not "teacher" or "student"
};

// "N.N.N" with plain decimal numbers.
bool IsReleaseVersion(const std::string& version);
// True when `server` is newer than `current`: the first three dot-separated numbers compared in
// order, missing parts counting as 0 and a fourth part of `current` ignored.
bool IsNewerVersion(const std::string& server, const std::string& current);

class UpdateService {
public:
    // `version` must satisfy IsReleaseVersion; `installer` may be empty (no download offered).
    void Configure(const std::string& version, const std::string& installer);
    std::string Version() const;
    std::string InstallerPath() const;
    // The file name the installer is served under ("/download/<name>"), empty when none.
    std::string InstallerName() const;

    // The answer to a query. `downloadBase` is "http://host:port" of this server.
    JsonPtr Answer(const std::string* device, const std::string* version, const std::string* type,
                   const std::string& downloadBase) const;

private:
    mutable std::mutex mutex_;
    std::string version_ = "1.0.0";
    std::string installer_;
};

}  // namespace devserver
