// Message boxes and the folder picker. Every message box of every program goes through
// MessageBox so that an unattended run (tests, the demo) answers it without a person and still
// leaves its text behind.
//
// Unattended mode is on when PELTA_UNATTENDED is set to a non-empty value other than "0", or
// after SetUnattended(true). Then:
//   - MessageBox answers PELTA_MESSAGEBOX_ANSWER ("ok", "cancel", "yes", "no"; default "ok",
//     or "cancel"/"no" where the box has no OK/Yes button);
//   - BrowseForFolder answers PELTA_FOLDER_ANSWER (empty or unset: the user cancelled).
// In both modes each box is written to standard error as "MessageBox[caption]: text" and, when
// PELTA_MESSAGEBOX_LOG names a file, appended to it as "caption\ttext\n".
#pragma once

#include <functional>
#include <string>

#include "Messages.h"

namespace platform {

enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNO = 0x4,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// The interactive implementations (installed by the windowed programs).
struct DialogBackend {
    std::function<int(WindowHandle owner, const std::string& text, const std::string& caption,
                      unsigned type)>
        messageBox;
    std::function<std::string(const std::string& hint)> browseForFolder;
};
void SetDialogBackend(DialogBackend backend);

void SetUnattended(bool on);
bool IsUnattended();

// Texts are UTF-8. Returns IDOK, IDCANCEL, IDYES or IDNO.
int MessageBox(WindowHandle owner, const std::string& text, const std::string& caption,
               unsigned type = MB_OK);

// The folder picker titled "请选择文件夹". Returns the chosen folder, or empty text when the
// user cancels. `hint` names the folder to start in when it exists.
std::string BrowseForFolder(const std::string& hint);

}  // namespace platform
