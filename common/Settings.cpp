#include "Settings.h"

#include <cctype>
#include <mutex>

#include "Ini.h"
#include "Log.h"
#include "Utils.h"
#include "platform/System.h"

namespace {

std::mutex g_folderMutex;
std::string g_programFolderOverride;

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
        if (!g_programFolderOverride.empty()) return g_programFolderOverride;
    }
    return GetModuleFolder();
}

void SetProgramFolderForTesting(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_programFolderOverride = folder;
}

std::string ProgramConfigPath() {
    return settings::kProgramConfigFile;
}

std::string UserConfigPath() {
    std::string documents = platform::DocumentsFolder();
    return documents.empty() ? std::string() : documents + settings::kUserConfigSuffix;
}

std::string SavedLoginPath() {
    std::string documents = platform::DocumentsFolder();
    return documents.empty() ? std::string() : documents + settings::kSavedLoginSuffix;
}

std::string RecorderConfigPath() {
    return InProgramFolder(settings::kRecorderConfigName);
}
std::string VersionFilePath() {
    return InProgramFolder(settings::kVersionFileName);
}
std::string DeployConfigPath() {
    return InProgramFolder(settings::kDeployFileName);
}

// ---- Program configuration ----------------------------------------------------------------

std::string ReadExecuteInfo(const std::string& key) {
    return IniRead(ProgramConfigPath(), settings::kExecuteInfo, key, "",
                   settings::kExecuteInfoArea);
}

bool WriteExecuteInfo(const std::string& key, const std::string& value) {
    CreateFolderPath(settings::kProgramConfigFolder);
    return IniWrite(ProgramConfigPath(), settings::kExecuteInfo, key, value);
}

void WriteExecuteName() {
    WriteExecuteInfo(settings::kExecuteName, GetModuleFileName());
}

bool IsFirstLoadTest() {
    std::string value = ReadExecuteInfo(settings::kIsFirstLoadTest);
    return value.empty() || value == "true";
}

bool ClearFirstLoadTest() {
    return WriteExecuteInfo(settings::kIsFirstLoadTest, "false");
}

bool SetDetectionResult(const std::string& text) {
    bool ok = IniWrite(settings::kProgramConfigFile, settings::kExecuteInfo,
                       settings::kDeviceDetection, text == "ok" ? "ok" : "fail");
    if (!ok) LogPrint(0, "[%s:%d]): failed!\n", "SetDetectionResult", __LINE__);
    return ok;
}

// ---- Per-user configuration --------------------------------------------------------------

std::string ReadUserConfig(const std::string& key) {
    std::string path = UserConfigPath();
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
    bool userOk = IniWrite(path, settings::kLogin, settings::kUser, user);
    bool passwdOk = IniWrite(path, settings::kLogin, settings::kPasswd, passwd);
    return userOk && passwdOk;
}

int GetSavedUserType() {
    std::string user = ReadSavedLogin().user;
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
    std::string path = RecorderConfigPath();
    const char* fallback = settings::kNone;
    size_t area = 1024;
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
    if (path.empty()) return fallback;
    return IniRead(path, settings::kOutput, key, fallback, area);
}

bool WriteRecordOutput(const std::string& key, const std::string& value) {
    std::string path = RecorderConfigPath();
    if (path.empty()) return false;
    return IniWrite(path, settings::kOutput, key, value);
}

std::string ResolveRecordPath(const std::string& value) {
    if (!StartsWith(value, "$HOME\\") && !StartsWith(value, "$HOME/")) return value;
    std::string documents = platform::DocumentsFolder();
    if (documents.empty()) return value;
    return documents + "/" + value.substr(6);
}

std::string ReadRecordPath() {
    return ResolveRecordPath(ReadRecordOutput(settings::kPath));
}

// ---- Deployment settings -----------------------------------------------------------------

DeploySettings ReadDeploySettings() {
    const std::string path = DeployConfigPath();
    auto read = [&path](const char* key, const char* fallback) {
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
    if (!deploy.groupServiceCA.empty() && deploy.groupServiceCA[0] != '/') {
        std::string folder = SettingsProgramFolder();
        deploy.groupServiceCA =
            (folder.empty() ? std::string(".") : folder) + "/" + deploy.groupServiceCA;
    }
    return deploy;
}
