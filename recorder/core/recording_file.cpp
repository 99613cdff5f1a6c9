/*
 * Builds time-stamped recording names and reserves one of them on disk. RecordingFileName formats
 * the local time. ClaimRecordingFile tries that name, then numbered variants, creating each
 * candidate exclusively. The first name that did not already exist is left held by an empty file,
 * and its path is returned.
 */
#include "recording_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace calyx {
namespace {

// Caps the attempts. Names run from the plain one (n = 1) to the "_1000" variant; after that the
// claim gives up and returns empty text.
constexpr int kMostRecordingsInOneSecond = 1000;

std::string InFolder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

std::string RecordingFileName(const std::tm& local) {
    char name[64];
    std::snprintf(name, sizeof name, "rec_%04d%02d%02d_%02d%02d%02d.mp4", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return name;
}

std::string ClaimRecordingFile(const std::string& folder, const std::tm& local) {
    std::string plain = RecordingFileName(local);
    std::string stem = plain.substr(0, plain.size() - 4);  // without ".mp4"
    for (int n = 1; n <= kMostRecordingsInOneSecond; ++n) {
        std::string path =
            InFolder(folder, n == 1 ? plain : stem + "_" + std::to_string(n) + ".mp4");
        // O_EXCL makes the check and the creation one step: a taken name fails with EEXIST and the
        // loop moves on. The descriptor is closed at once because only the name is being claimed.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            std::printf("Cannot create %s: errno %d\n", path.c_str(), errno);
            std::fflush(stdout);
            return "";
        }
    }
    return "";
}

}  // namespace calyx
