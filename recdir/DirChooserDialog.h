// The dialog "录制参数": the recording folder in a read-only box, a browse button, cancel and
// confirm. Its window also takes button presses as WM_COMMAND messages (wParam = control id)
// and WM_CLOSE, like a desktop dialog.
#pragma once

#include <QDialog>

#include "platform/Messages.h"

class QLineEdit;

class DirChooserDialog : public QDialog, public platform::MessageHandler {
public:
    DirChooserDialog();
    ~DirChooserDialog() override;

    std::intptr_t OnMessage(platform::Message& message) override;

    void Browse();
    void Confirm();

private:
    QLineEdit* m_Folder = nullptr;
    platform::WindowHandle m_Handle = 0;
};
