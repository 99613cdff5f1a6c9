/*
 * Maps each configuration file to its path and reads or writes its keys. The program configuration
 * and recorder output go through files::, the per-user configuration and saved login live under
 * Documents/Pelta, and the deployment file sits beside the program. When a path's folder is
 * unknown the path comes back empty, and the readers return empty text or their fallback without
 * touching a file. The program folder can be overridden for tests; the override is held under a
 * mutex and checked by every program-folder lookup here.
 */
#include "Settings.h"

#include <cctype>
#include <mutex>

#include "FileLocations.h"
#include "Ini.h"
#include "Log.h"
#include "Utils.h"
#include "platform/System.h"

namespace {

std::mutex g_folderMutex;
// An empty value means no override.
std::string g_programFolderOverride;

// Documents/Pelta/<folder>/<name>; empty without a Documents folder.
std::string InPeltaFolder(files::PeltaFolder folder, const char* name) {
    const std::string path = files::PeltaFolderPath(folder);
    return path.empty() ? std::string() : path + "/" + name;
}

std::string InProgramFolder(const char* name) {
    std::string folder = SettingsProgramFolder();
    if (folder.empty()) return {};
    return folder + "/" + name;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

std::string SettingsProgramFolder() {
    {
        std::lock_guard<std::mutex> lock(g_folderMutex);
        // The lock is released before GetModuleFolder runs, so only reading the override is
        // serialized.
        if (!g_programFolderOverride.empty()) return g_programFolderOverride;
    }
    return GetModuleFolder();
}

void SetProgramFolderForTesting(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_programFolderOverride = folder;
}

std::string ProgramConfigPath() {
    return files::UserFilePath(files::kProgramConfig);
}

std::string UserConfigPath() {
    return InPeltaFolder(files::PeltaFolder::Conf, settings::kUserConfigName);
}

std::string SavedLoginPath() {
    return InPeltaFolder(files::PeltaFolder::TxLog, settings::kSavedLoginName);
}

std::string RecorderConfigPath() {
    return files::UserFilePath(files::kRecorderConfig);
}
std::string VersionFilePath() {
    return files::UserFilePath(files::kVersionFile);
}
std::string DeployConfigPath() {
    return InProgramFolder(settings::kDeployFileName);
}

// ---- Program configuration ----------------------------------------------------------------

std::string ReadExecuteInfo(const std::string& key) {
    return files::ReadFileValue(files::kProgramConfig, settings::kExecuteInfo, key, "",
                                settings::kExecuteInfoArea);
}

bool WriteExecuteInfo(const std::string& key, const std::string& value) {
    // Beside the program "./conf/" is made the talkative way; the user's own file gets its
    // folders from WriteFileValue.
    if (files::ProgramFolderWritable()) CreateFolderPath(settings::kProgramConfigFolder);
    return files::WriteFileValue(files::kProgramConfig, settings::kExecuteInfo, key, value);
}

void WriteExecuteName() {
    WriteExecuteInfo(settings::kExecuteName, GetModuleFileName());
}

bool IsFirstLoadTest() {
    std::string value = ReadExecuteInfo(settings::kIsFirstLoadTest);
    // A missing or empty value counts as a first load; any value other than "true" ends it.
    return value.empty() || value == "true";
}

bool ClearFirstLoadTest() {
    return WriteExecuteInfo(settings::kIsFirstLoadTest, "false");
}

bool SetDetectionResult(const std::string& text) {
    // Beside the program the folder is not made for this key: a missing "./conf/" fails.
    bool ok = files::WriteFileValue(files::kProgramConfig, settings::kExecuteInfo,
                                    settings::kDeviceDetection, text == "ok" ? "ok" : "fail");
    if (!ok) LogPrint(0, "[%s:%d]): failed!\n", "SetDetectionResult", __LINE__);
    return ok;
}

// ---- Per-user configuration --------------------------------------------------------------

std::string ReadUserConfig(const std::string& key) {
    std::string path = UserConfigPath();
    // Without a Documents folder no file is read and the result is empty.
    if (path.empty()) return {};
    return IniRead(path, settings::kPeltaClient, key, "", settings::kUserConfigArea);
}

// ---- Saved login -------------------------------------------------------------------------

SavedLogin ReadSavedLogin() {
    std::string path = SavedLoginPath();
    if (path.empty()) return {};
    return {IniRead(path, settings::kLogin, settings::kUser, "", settings::kLoginArea),
            IniRead(path, settings::kLogin, settings::kPasswd, "", settings::kLoginArea)};
}

bool WriteSavedLogin(const std::string& user, const std::string& passwd) {
    std::string path = SavedLoginPath();
    if (path.empty()) return false;
    // Both keys are written even when the first write fails; success needs both.
    bool userOk = IniWrite(path, settings::kLogin, settings::kUser, user);
    bool passwdOk = IniWrite(path, settings::kLogin, settings::kPasswd, passwd);
    return userOk && passwdOk;
}

int GetSavedUserType() {
    std::string user = ReadSavedLogin().user;
    // The text before the first underscore picks the type, case-sensitively: "teacher_7" gives 1,
    // "student_x" 2 and "audience_y" 3. No underscore, or any other prefix, gives 0.
    size_t underscore = user.find('_');
    if (underscore == std::string::npos) return 0;
    std::string prefix = user.substr(0, underscore);
    if (prefix == "teacher") return 1;
    if (prefix == "student") return 2;
    if (prefix == "audience") return 3;
    return 0;
}

// ---- Recording configuration -------------------------------------------------------------

std::string ReadRecordOutput(const std::string& key) {
    const char* fallback = settings::kNone;
    size_t area = 1024;
    // Key names compare without regard to case, so "PATH" selects the same fallback and area as
    // the path key. Other keys use kNone and 1024.
    auto same = [&key](const char* name) {
        if (key.size() != std::char_traits<char>::length(name)) return false;
        for (size_t i = 0; i < key.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(key[i])) !=
                std::tolower(static_cast<unsigned char>(name[i])))
                return false;
        return true;
    };
    if (same(settings::kPath)) {
        fallback = settings::kPathNotSet;
        area = settings::kPathArea;
    } else if (same(settings::kParentClass) || same(settings::kParentTitle)) {
        area = settings::kWindowNameArea;
    }
    return files::ReadFileValue(files::kRecorderConfig, settings::kOutput, key, fallback, area);
}

bool WriteRecordOutput(const std::string& key, const std::string& value) {
    return files::WriteFileValue(files::kRecorderConfig, settings::kOutput, key, value);
}

std::string ResolveRecordPath(const std::string& value) {
    // Only values starting with "$HOME" and one separator are rewritten. Other values, and every
    // value when no Documents folder exists, pass unchanged.
    if (!StartsWith(value, "$HOME\\") && !StartsWith(value, "$HOME/")) return value;
    std::string documents = platform::DocumentsFolder();
    if (documents.empty()) return value;
    // A path stored the Windows way: every backslash after "$HOME" separates two folders.
    std::string rest = value.substr(6);
    for (char& c : rest)
        if (c == '\\') c = '/';
    return documents + "/" + rest;
}

std::string ReadRecordPath() {
    return ResolveRecordPath(ReadRecordOutput(settings::kPath));
}

// ---- Deployment settings -----------------------------------------------------------------

DeploySettings ReadDeploySettings() {
    const std::string path = DeployConfigPath();
    auto read = [&path](const char* key, const char* fallback) {
        // Without a program folder, every key takes its default.
        if (path.empty()) return std::string(fallback);
        return IniRead(path, settings::kDeploy, key, fallback, settings::kDeployArea);
    };
    DeploySettings deploy;
    deploy.roomService = read(settings::kRoomService, settings::kDefaultRoomService);
    deploy.updateService = read(settings::kUpdateService, settings::kDefaultUpdateService);
    deploy.groupService = read(settings::kGroupService, settings::kDefaultGroupService);
    deploy.groupServiceCA = read(settings::kGroupServiceCA, settings::kDefaultGroupServiceCA);
    deploy.groupAdminSig = read(settings::kGroupAdminSig, settings::kDefaultGroupAdminSig);
    deploy.groupAdminAccount =
        read(settings::kGroupAdminAccount, settings::kDefaultGroupAdminAccount);
    deploy.probeUrl = read(settings::kProbeUrl, settings::kDefaultProbeUrl);
    deploy.trustedPageOrigins = read(settings::kTrustedPageOrigins, "");
    // A relative certificate path is anchored at the program folder, or at "." when that is
    // unknown: "ca.pem" becomes "/opt/p/ca.pem" for folder "/opt/p".
    if (!deploy.groupServiceCA.empty() && deploy.groupServiceCA[0] != '/') {
        std::string folder = SettingsProgramFolder();
        deploy.groupServiceCA =
            (folder.empty() ? std::string(".") : folder) + "/" + deploy.groupServiceCA;
    }
    return deploy;
}
