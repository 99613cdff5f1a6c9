// Every settings file, section and key of the programs, and the functions that read and write
// them. All access goes through the INI engine of Ini.h (no cache, immediate atomic writes).
//
// Files (folders and per-user copies as FileLocations.h defines them):
//   program configuration    "./conf/config.ini" (relative to the working directory)
//   per-user configuration   Documents + "/Pelta/conf/config.ini"
//   saved login              Documents + "/Pelta/txlog/login.ini"
//   recording configuration  program folder + "/recorder.ini"
//   version file             program folder + "/version.ini" (only ever deleted)
//   deployment settings      program folder + "/deploy.ini" (shipped, never written)
// While the program folder is not writable by the user, the program configuration, the
// recording configuration and the version file are the user's own copies under
// $XDG_CONFIG_HOME/Pelta/, read over the shipped files as defaults.
#pragma once

#include <cstddef>
#include <string>

namespace settings {

// ---- File names --------------------------------------------------------------------------
inline constexpr char kProgramConfigFolder[] = "./conf/";
inline constexpr char kProgramConfigFile[] = "./conf/config.ini";
inline constexpr char kUserConfigName[] = "config.ini";  // in Documents/Pelta/conf/
inline constexpr char kSavedLoginName[] = "login.ini";   // in Documents/Pelta/txlog/
inline constexpr char kRecorderConfigName[] = "recorder.ini";
inline constexpr char kVersionFileName[] = "version.ini";
inline constexpr char kDeployFileName[] = "deploy.ini";

// ---- Program configuration, section [ExecuteInfo] (1,024-byte values) ---------------------
inline constexpr char kExecuteInfo[] = "ExecuteInfo";
inline constexpr char kExecuteName[] = "ExecuteName";
inline constexpr char kIsFirstLoadTest[] = "IsFirstLoadTest";
inline constexpr char kIsFirstRun[] = "IsFirstRun";
inline constexpr char kDeviceDetection[] = "DeviceDetection";
inline constexpr char kSpeaker[] = "Speaker";
inline constexpr char kMic[] = "Mic";
inline constexpr char kCamera[] = "Camera";
inline constexpr size_t kExecuteInfoArea = 1024;

// ---- Per-user configuration, section [PeltaClient] (1,024-byte values) ----------------------
inline constexpr char kPeltaClient[] = "PeltaClient";
inline constexpr char kNumberOfProcessors[] = "NUMBEROFPROCESSORS";
inline constexpr size_t kUserConfigArea = 1024;

// ---- Saved login, section [Login] (512-byte values) -----------------------------------------
inline constexpr char kLogin[] = "Login";
inline constexpr char kUser[] = "User";
inline constexpr char kPasswd[] = "Passwd";
inline constexpr size_t kLoginArea = 512;

// ---- Recording configuration, section [Output] ----------------------------------------------
inline constexpr char kOutput[] = "Output";
inline constexpr char kPath[] = "Path";
inline constexpr char kStartupHook[] = "StartupHook";
inline constexpr char kStopHook[] = "StopHook";
inline constexpr char kParentClass[] = "ParentClass";
inline constexpr char kParentTitle[] = "ParentTitle";
inline constexpr char kPathNotSet[] = "NULL";   // "Path" default: no folder chosen
inline constexpr char kNone[] = "None";         // default of the other [Output] keys
inline constexpr size_t kPathArea = 260;        // at most 259 characters
inline constexpr size_t kWindowNameArea = 128;  // ParentClass, ParentTitle: at most 127

// ---- Deployment settings, section [Deploy] ---------------------------------------------------
inline constexpr char kDeploy[] = "Deploy";
inline constexpr char kRoomService[] = "RoomService";
inline constexpr char kUpdateService[] = "UpdateService";
inline constexpr char kGroupService[] = "GroupService";
inline constexpr char kGroupServiceCA[] = "GroupServiceCA";
inline constexpr char kGroupAdminSig[] = "GroupAdminSig";
inline constexpr char kGroupAdminAccount[] = "GroupAdminAccount";
inline constexpr char kProbeUrl[] = "ProbeUrl";
// "https://host[:port]" origins, comma-separated, whose pages may send commands like our own.
inline constexpr char kTrustedPageOrigins[] = "TrustedPageOrigins";
inline constexpr size_t kDeployArea = 4096;

inline constexpr char kDefaultRoomService[] = "http://127.0.0.1:18080";
inline constexpr char kDefaultUpdateService[] = "http://127.0.0.1:18080";
inline constexpr char kDefaultGroupService[] = "https://127.0.0.1:18443";
inline constexpr char kDefaultGroupServiceCA[] = "devserver/ca.pem";
inline constexpr char kDefaultGroupAdminSig[] = "devserver-admin-sig";
inline constexpr char kDefaultGroupAdminAccount[] = "admin";
inline constexpr char kDefaultProbeUrl[] = "http://127.0.0.1:18080/";

}  // namespace settings

// ---- File locations ----------------------------------------------------------------------------

// The files written for this user (FileLocations.h: beside the program while its folder is
// writable, else under $XDG_CONFIG_HOME/Pelta/):
std::string ProgramConfigPath();   // "./conf/config.ini"
std::string RecorderConfigPath();  // program folder + "/recorder.ini"
std::string VersionFilePath();     // program folder + "/version.ini"
// Documents + "/Pelta/conf/config.ini"; empty when the Documents folder cannot be found.
std::string UserConfigPath();
// Documents + "/Pelta/txlog/login.ini"; empty when the Documents folder cannot be found.
std::string SavedLoginPath();
std::string DeployConfigPath();  // program folder + "/deploy.ini"

// The program folder the settings use: GetModuleFolder(), unless a test set another one.
std::string SettingsProgramFolder();
// Test hook: makes the program folder `folder` (empty text restores the real one).
void SetProgramFolderForTesting(const std::string& folder);

// ---- Program configuration -------------------------------------------------------------------

// [ExecuteInfo] key of the program configuration (the user's value over the shipped one); empty
// when missing.
std::string ReadExecuteInfo(const std::string& key);
// Creates "./conf/" (CreateFolderPath; the user's folders when the copy is the user's own) and
// writes [ExecuteInfo] key = value.
bool WriteExecuteInfo(const std::string& key, const std::string& value);
// Writes "ExecuteName" = the program's own file name; the result is of no interest.
void WriteExecuteName();
// True when "IsFirstLoadTest" is missing, empty or exactly "true" (case-sensitive).
bool IsFirstLoadTest();
// Creates "./conf/" and writes "IsFirstLoadTest" = "false".
bool ClearFirstLoadTest();
// Writes "DeviceDetection": "ok" when `text` is exactly "ok", else "fail". Logs
// "[SetDetectionResult:<line>]): failed!" when the write fails.
bool SetDetectionResult(const std::string& text);

// ---- Per-user configuration ------------------------------------------------------------------

// [PeltaClient] key of the per-user configuration; empty when missing or without Documents.
std::string ReadUserConfig(const std::string& key);

// ---- Saved login -------------------------------------------------------------------------------

struct SavedLogin {
    std::string user;
    std::string passwd;
};
// [Login] User and Passwd (empty when missing or without Documents).
SavedLogin ReadSavedLogin();
// Writes both keys; nothing creates the txlog folder, so a missing folder fails.
bool WriteSavedLogin(const std::string& user, const std::string& passwd);
// 1 "teacher", 2 "student", 3 "audience" before the first "_" of the saved user; else 0.
int GetSavedUserType();

// ---- Recording configuration -------------------------------------------------------------------

// [Output] key of recorder.ini with its default ("NULL" for "Path", "None" for the others) and
// its area (260 bytes for "Path", 128 for "ParentClass"/"ParentTitle", 1,024 otherwise).
std::string ReadRecordOutput(const std::string& key);
bool WriteRecordOutput(const std::string& key, const std::string& value);
// A "Path" value with "$HOME\" or "$HOME/" in front stands for the Documents folder: the five
// characters "$HOME" become the Documents folder and every "\" after them becomes "/"
// ("$HOME\a\b" is two folder levels). Other values, and every value when the Documents folder
// cannot be found, come back unchanged.
std::string ResolveRecordPath(const std::string& value);
// ReadRecordOutput("Path") resolved; "NULL" when not set.
std::string ReadRecordPath();

// ---- Deployment settings -----------------------------------------------------------------------

struct DeploySettings {
    std::string roomService;
    std::string updateService;
    std::string groupService;
    std::string groupServiceCA;  // absolute path; empty: the system's authorities only
    std::string groupAdminSig;
    std::string groupAdminAccount;
    std::string probeUrl;
    std::string trustedPageOrigins;  // as written; empty: only our own pages send commands
};
// [Deploy] of deploy.ini with the defaults for missing keys. A relative GroupServiceCA is taken
// relative to the program folder.
DeploySettings ReadDeploySettings();
