// Where the programs keep their files: the one layout of the Documents folder, and which file a
// file "beside the program" means for the user who runs it.
//
// Documents folder layout (one spelling for every program):
//   Documents/Pelta/            top folder
//                   Log/        program logs (Log/<day>/<program>/...)
//                   Log/Agora/  the Agora engine's log
//                   txlog/      saved login and the Tencent engine's log
//                   record/     recordings (the shipped recorder.ini names it)
//                   update/     downloaded installers
//                   conf/       per-user configuration (config.ini, maintained by hand)
//                   download/   documents a page opened
//                   cookie/     the browser's cookie store
//
// Files beside the program: the program configuration "./conf/config.ini" and the microphone
// test's "./res/audio/test.wav" (relative to the working directory, which launchers set to the
// program folder), and "recorder.ini" and "version.ini" in the program folder. When the user can
// write to the program folder (a build's stage/ folder, or root running an installed copy), each
// is exactly that file. Otherwise (an installed program) the file that counts for the user is
// the same relative path under $XDG_CONFIG_HOME/Pelta/ (default ~/.config/Pelta/): reads take the
// user's value first and the shipped file's (in the program folder) as the default, writes go to
// the user's file, creating it and its folders.
#pragma once

#include <cstddef>
#include <string>

namespace files {

// ---- Documents/Pelta/ ---------------------------------------------------------------------

enum class PeltaFolder { Top, Log, AgoraLog, TxLog, Record, Update, Conf, Download, Cookie };

// The folder's path below the Documents folder: "Pelta", "Pelta/Log", "Pelta/Log/Agora", ...
const char* PeltaFolderName(PeltaFolder folder);

// Documents + "/" + PeltaFolderName(folder), without a trailing "/"; empty text when the
// Documents folder cannot be found (no $HOME). Nothing is created.
std::string PeltaFolderPath(PeltaFolder folder);

// ---- Files beside the program --------------------------------------------------------------

enum class FileBase {
    WorkingDirectory,  // "./<relative>" while the program folder is writable
    ProgramFolder,     // program folder + "/<relative>" while it is writable
};

struct ProgramFile {
    FileBase base;
    const char* relative;  // the same path below $XDG_CONFIG_HOME/Pelta/ otherwise
};

inline constexpr ProgramFile kProgramConfig{FileBase::WorkingDirectory, "conf/config.ini"};
inline constexpr ProgramFile kRecorderConfig{FileBase::ProgramFolder, "recorder.ini"};
inline constexpr ProgramFile kVersionFile{FileBase::ProgramFolder, "version.ini"};
inline constexpr ProgramFile kMicTestRecording{FileBase::WorkingDirectory, "res/audio/test.wav"};

// $XDG_CONFIG_HOME/Pelta (an absolute $XDG_CONFIG_HOME only), else $HOME/.config/Pelta; empty
// text without either.
std::string UserFilesFolder();

// Whether the user may write to the program folder (the settings' program folder, see
// SettingsProgramFolder). Asked anew at every call.
bool ProgramFolderWritable();

// Test hook: answer `writable` instead of asking the system (1 writable, 0 not, -1 ask again).
void SetProgramFolderWritableForTesting(int writable);

// The file `file` means for this user: where reads look first and writes go. Empty text when
// the program folder is not writable and there is no user folder.
std::string UserFilePath(const ProgramFile& file);

// The shipped copy under the user's file (program folder + "/<relative>"), whose values are the
// defaults of the user's; empty text while the program folder is writable (no second file).
std::string ShippedFilePath(const ProgramFile& file);

// Creates the missing folders of the user's own file (nothing while the program folder is
// writable). True when the file's folder exists afterwards.
bool PrepareUserFileFolder(const ProgramFile& file);

// [section] key of the file: the user's value, else the shipped file's, else `defaultValue`
// (read into an area of `areaSize` bytes, as IniRead).
std::string ReadFileValue(const ProgramFile& file, const std::string& section,
                          const std::string& key, const std::string& defaultValue, size_t areaSize);

// Writes [section] key = value into the user's file, creating its folders when it is the
// user's own. True when the file holds the value.
bool WriteFileValue(const ProgramFile& file, const std::string& section, const std::string& key,
                    const std::string& value);

}  // namespace files
