// The updater's place in the world: which client it starts, where downloads go, and how long
// it waits for the update service.
#pragma once

#include <chrono>
#include <string>

namespace updater {

// Time bounds, from deploy.ini [Deploy] (whole seconds, values below 1 ignored):
//   UpdateQueryTimeout    the whole version query (default 10)
//   DownloadStallTimeout  a download moving under one byte a second this long fails (default 30)
struct UpdaterBounds {
    std::chrono::milliseconds queryTimeout{10000};
    std::chrono::seconds stallTime{30};
    std::chrono::milliseconds connectTimeout{10000};
};
inline constexpr char kUpdateQueryTimeout[] = "UpdateQueryTimeout";
inline constexpr char kDownloadStallTimeout[] = "DownloadStallTimeout";

UpdaterBounds ReadUpdaterBounds();

// Documents + "/Pelta/update"; empty when there is no Documents folder.
std::string UpdateFolderPath();

// Starts the client `executeName` of `programFolder` detached, with the program folder as
// working directory. False (and nothing started) for an empty name or a failed start.
bool StartClient(const std::string& programFolder, const std::string& executeName);

}  // namespace updater
