// What the recording-folder dialog reads and writes: "Path" of section [Output] in the
// recorder.ini beside the program (the user's own copy for an installed program, see
// common/FileLocations.h). No window here.
#pragma once

#include <cstddef>
#include <string>

namespace recdir {

// Dialog resource and controls.
inline constexpr int IDD_RECORD_PARAMS = 112;
inline constexpr int IDC_FOLDER = 1052;
inline constexpr int IDC_BROWSE = 1002;
inline constexpr int IDC_CANCEL = 1054;
inline constexpr int IDC_CONFIRM = 1055;

inline constexpr char kDialogTitle[] = "录制参数";
inline constexpr char kLabelText[] = "保存路径:";
inline constexpr char kBrowseText[] = "浏览";
inline constexpr char kCancelText[] = "取消";
inline constexpr char kConfirmText[] = "确定";
inline constexpr char kSaveFailedText[] = "保存路径失败！";

// The longest folder text the recorder and the client can read back ("Path" is read into a
// 260-byte area).
inline constexpr size_t kMaxFolderBytes = 259;

// The user's Documents folder (empty text when there is none).
std::string DocumentsFolderText();

// The text the folder box opens with: "Path" as stored, or the Documents folder when it is
// "NULL" or missing. The folder it names is created when missing; a "$HOME\" or "$HOME/" value
// is shown as stored, and the folder created is the one it stands for.
std::string OpeningFolder();

// The folder the browser should preselect for the box's text ("$HOME\" values resolved).
std::string BrowseStart(const std::string& boxText);

// The box's text after the folder browser answered `chosen`: the chosen folder, or the
// Documents folder when the browser was cancelled or gave a folder too long to keep.
std::string FolderAfterBrowse(const std::string& chosen);

// Writes `text` as it stands to "Path". False when recorder.ini could not be written.
bool SaveFolder(const std::string& text);

}  // namespace recdir
