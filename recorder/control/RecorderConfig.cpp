/*
 * Turns the command line and the [Output] settings into plain values; the output folder is
 * resolved here but is created only when CreateOutputFolder is called.
 */
#include "RecorderConfig.h"

#include <cstdio>

#include "RecorderProtocol.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "platform/System.h"

namespace calyx {

RecorderArgs ParseRecorderArgs(const std::vector<std::string>& args) {
    RecorderArgs parsed;
    const std::string fileNamePrefix = kFileNameArgument;
    for (const std::string& arg : args) {
        if (arg == kVideoOnlyArgument) {
            parsed.videoOnly = true;
        } else if (arg.compare(0, fileNamePrefix.size(), fileNamePrefix) == 0) {
            // The match is on the prefix, so a bare "-filename=" sets an empty name and clears any
            // name given earlier.
            std::string name = arg.substr(fileNamePrefix.size());
            // A name that is too long is reported and skipped, and any name accepted earlier is
            // kept.
            if (name.size() > kMaxFileNameLength) {
                std::printf("-filename= longer than %zu characters ignored\n", kMaxFileNameLength);
                std::fflush(stdout);
                continue;
            }
            parsed.fileName = name;
        }
    }
    return parsed;
}

bool RecorderSettings::WatchesParent() const {
    // Both values must differ from kNone; setting only one of them watches nothing.
    return parentClass != settings::kNone && parentTitle != settings::kNone;
}

std::string ResolveOutputFolder(const std::string& pathValue) {
    if (pathValue == settings::kPathNotSet) return platform::DocumentsFolder();
    return ResolveRecordPath(pathValue);
}

RecorderSettings ReadRecorderSettings() {
    RecorderSettings s;
    s.outputFolder = ResolveOutputFolder(ReadRecordOutput(settings::kPath));
    // Either hook setting alone turns hook mode on.
    s.hookMode = ReadRecordOutput(settings::kStartupHook) == "Record" ||
                 ReadRecordOutput(settings::kStopHook) == "Quit";
    s.parentClass = ReadRecordOutput(settings::kParentClass);
    s.parentTitle = ReadRecordOutput(settings::kParentTitle);
    return s;
}

bool CreateOutputFolder(const std::string& folder) {
    return CreateFullFolder(folder);
}

}  // namespace calyx
