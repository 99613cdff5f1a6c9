/*
 * Reads the updater's time bounds from the deploy config, gives the update download folder and
 * starts the client program detached. ReadUpdaterBounds begins from the struct defaults and
 * overrides a bound only when ReadSeconds accepts its [Deploy] entry, so a missing file or bad
 * value keeps the default.
 */
#include "UpdaterSettings.h"

#include <cstdlib>

#include "common/FileLocations.h"
#include "common/Ini.h"
#include "common/Log.h"
#include "common/Settings.h"
#include "platform/System.h"

namespace updater {

namespace {

// A positive whole number of seconds from [Deploy] `key`, or 0.
long ReadSeconds(const std::string& file, const char* key) {
    const std::string text = IniRead(file, settings::kDeploy, key, "", 32);
    if (text.empty()) return 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Rejects no digits, trailing text such as "12s", and values outside 1..3600; "45" gives 45,
    // while "0" or "4000" gives 0.
    if (end == text.c_str() || *end != '\0' || value < 1 || value > 3600) return 0;
    return value;
}

}  // namespace

UpdaterBounds ReadUpdaterBounds() {
    UpdaterBounds bounds;
    const std::string file = DeployConfigPath();
    // Without a config path every default stays.
    if (file.empty()) return bounds;
    if (long s = ReadSeconds(file, kUpdateQueryTimeout))
        bounds.queryTimeout = std::chrono::seconds(s);
    if (long s = ReadSeconds(file, kDownloadStallTimeout))
        bounds.stallTime = std::chrono::seconds(s);
    return bounds;
}

std::string UpdateFolderPath() {
    return files::PeltaFolderPath(files::PeltaFolder::Update);
}

bool StartClient(const std::string& programFolder, const std::string& executeName) {
    if (executeName.empty()) {
        LogPrint(0, "[%s:%d]): no client to start\n", PELTA_FUNC, __LINE__);
        return false;
    }
    const std::string path = programFolder + "/" + executeName;
    // Passes no arguments and uses the program folder as working directory.
    const platform::StartResult started = platform::StartDetached(path, {}, programFolder);
    if (!started.ok) {
        LogPrint(0, "[%s:%d]): start(%s) failed\n", PELTA_FUNC, __LINE__, path.c_str());
        return false;
    }
    LogPrint(0, "[%s:%d](: started(%s) pid(%d)\n", PELTA_FUNC, __LINE__, path.c_str(),
             static_cast<int>(started.pid));
    return true;
}

}  // namespace updater
