/*
 * Decides where the programs' files live: fixed folders below Documents/Pelta, and, for files
 * beside the program, either the program folder itself or a per-user copy under the config home.
 * Every call that picks a path asks ProgramFolderWritable anew (or takes the test hook's forced
 * answer), and UserFilePath, ShippedFilePath, PrepareUserFileFolder, ReadFileValue and
 * WriteFileValue all branch on it. Reads layer the user's value over the shipped file's over the
 * caller's default; writes go to the user path only.
 */
#include "FileLocations.h"

#include <unistd.h>

#include <atomic>

#include "Ini.h"
#include "Settings.h"
#include "Utils.h"
#include "platform/System.h"

namespace files {

namespace {

// -1 means ask the system, 0 or 1 is a forced answer; atomic so a test may set it while other
// threads read it.
std::atomic<int> g_writableForTesting{-1};

constexpr char kUserFilesName[] = "Pelta";

// Examples: "a/b.ini" gives "a", "/x" gives "/", "x" gives ".".
std::string ParentFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

// ---- Documents/Pelta/ ---------------------------------------------------------------------

const char* PeltaFolderName(PeltaFolder folder) {
    switch (folder) {
        case PeltaFolder::Top:
            return "Pelta";
        case PeltaFolder::Log:
            return "Pelta/Log";
        case PeltaFolder::AgoraLog:
            return "Pelta/Log/Agora";
        case PeltaFolder::TxLog:
            return "Pelta/txlog";
        case PeltaFolder::Record:
            return "Pelta/record";
        case PeltaFolder::Update:
            return "Pelta/update";
        case PeltaFolder::Conf:
            return "Pelta/conf";
        case PeltaFolder::Download:
            return "Pelta/download";
        case PeltaFolder::Cookie:
            return "Pelta/cookie";
    }
    // Reached only for a value outside the enumerators, since the switch covers each of them.
    return "Pelta";
}

std::string PeltaFolderPath(PeltaFolder folder) {
    const std::string documents = platform::DocumentsFolder();
    // Empty rather than "/Pelta", so callers never get a path at the file-system root.
    if (documents.empty()) return {};
    return documents + "/" + PeltaFolderName(folder);
}

// ---- Files beside the program --------------------------------------------------------------

std::string UserFilesFolder() {
    const std::string configHome = platform::ConfigHomeFolder();
    if (configHome.empty()) return {};
    return configHome + "/" + kUserFilesName;
}

bool ProgramFolderWritable() {
    const int forced = g_writableForTesting.load();
    if (forced >= 0) return forced == 1;
    const std::string folder = SettingsProgramFolder();
    // Needs both write and search permission on the folder; an unknown (empty) program folder
    // counts as not writable.
    return !folder.empty() && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

void SetProgramFolderWritableForTesting(int writable) {
    // Any positive value becomes 1, zero stays 0, any negative value becomes -1.
    g_writableForTesting.store(writable < 0 ? -1 : (writable ? 1 : 0));
}

std::string UserFilePath(const ProgramFile& file) {
    if (ProgramFolderWritable()) {
        // For kProgramConfig this gives "./conf/config.ini", resolved against the current working
        // directory.
        if (file.base == FileBase::WorkingDirectory) return std::string("./") + file.relative;
        return SettingsProgramFolder() + "/" + file.relative;
    }
    const std::string folder = UserFilesFolder();
    if (folder.empty()) return {};
    return folder + "/" + file.relative;
}

std::string ShippedFilePath(const ProgramFile& file) {
    if (ProgramFolderWritable()) return {};
    const std::string folder = SettingsProgramFolder();
    if (folder.empty()) return {};
    return folder + "/" + file.relative;
}

bool PrepareUserFileFolder(const ProgramFile& file) {
    const std::string path = UserFilePath(file);
    if (path.empty()) return false;
    const std::string folder = ParentFolder(path);
    // Nothing is created here in the writable case; the result is true only when the folder
    // already exists.
    if (ProgramFolderWritable()) return ::access(folder.c_str(), F_OK) == 0;
    return CreateFullFolder(folder);
}

std::string ReadFileValue(const ProgramFile& file, const std::string& section,
                          const std::string& key, const std::string& defaultValue,
                          size_t areaSize) {
    // Empty while the program folder is writable, so the fallback is then defaultValue itself.
    const std::string shipped = ShippedFilePath(file);
    const std::string fallback =
        shipped.empty() ? defaultValue : IniRead(shipped, section, key, defaultValue, areaSize);
    // Without a user file the read finds nothing and gives the fallback, cut to the area.
    return IniRead(UserFilePath(file), section, key, fallback, areaSize);
}

bool WriteFileValue(const ProgramFile& file, const std::string& section, const std::string& key,
                    const std::string& value) {
    const std::string path = UserFilePath(file);
    if (path.empty()) return false;
    // The result is ignored; if the folders could not be made, IniWrite fails and its false is
    // returned.
    if (!ProgramFolderWritable()) CreateFullFolder(ParentFolder(path));
    return IniWrite(path, section, key, value);
}

}  // namespace files
