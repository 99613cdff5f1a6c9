/*
 * Builds the recording-folder dialog, whose box opens with OpeningFolder's text and changes only
 * through Browse. Confirm writes the box's text through SaveFolder and closes the dialog with 1
 * only when that succeeds, while Cancel and WM_CLOSE close it with 0. The dialog is registered
 * with platform::gui under its own handle, so WM_COMMAND messages carrying a control id run the
 * same Browse, Cancel and Confirm actions as clicks do.
 */
#include "DirChooserDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "RecordFolder.h"
#include "platform/Dialogs.h"
#include "platform/gui/Window.h"

using namespace recdir;

namespace {

// The control id becomes the object name, the same number OnMessage switches on. With auto-default
// off, Enter does not press whichever button last had focus.
QPushButton* MakeButton(int id, const char* text, QWidget* parent) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::number(id));
    button->setAutoDefault(false);
    return button;
}

}  // namespace

DirChooserDialog::DirChooserDialog() {
    setObjectName(QString::number(IDD_RECORD_PARAMS));
    setWindowTitle(QString::fromUtf8(kDialogTitle));

    auto* label = new QLabel(QString::fromUtf8(kLabelText), this);
    m_Folder = new QLineEdit(this);
    m_Folder->setObjectName(QString::number(IDC_FOLDER));
    // Read-only, so the text changes only through OpeningFolder and Browse, never by typing.
    m_Folder->setReadOnly(true);

    QPushButton* browse = MakeButton(IDC_BROWSE, kBrowseText, this);
    QPushButton* cancel = MakeButton(IDC_CANCEL, kCancelText, this);
    QPushButton* confirm = MakeButton(IDC_CONFIRM, kConfirmText, this);
    connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(0); });
    connect(confirm, &QPushButton::clicked, this, [this] { Confirm(); });

    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(m_Folder, 1);
    row->addWidget(browse);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 12);
    layout->setSpacing(14);
    layout->addLayout(row);
    layout->addLayout(buttons);
    setFixedSize(460, 104);

    // OpeningFolder also creates the folder it names when missing. Cursor position 0 keeps the
    // start of a long path in view.
    m_Folder->setText(QString::fromStdString(OpeningFolder()));
    m_Folder->setCursorPosition(0);
    // Registered last, once every control exists; the handle owns the save-failure box and
    // receives the WM_COMMAND and WM_CLOSE messages.
    m_Handle = platform::gui::RegisterWindow(this, this);
}

DirChooserDialog::~DirChooserDialog() {
    // Unregistered so no message reaches the dialog after it is destroyed.
    platform::gui::UnregisterWindow(m_Handle);
}

void DirChooserDialog::Browse() {
    // The browser preselects the resolved form of the box's text. A cancelled browse or a too-long
    // folder replaces the box's text with the Documents folder rather than leaving it as it was.
    const std::string chosen =
        platform::BrowseForFolder(BrowseStart(m_Folder->text().toStdString()));
    m_Folder->setText(QString::fromStdString(FolderAfterBrowse(chosen)));
    m_Folder->setCursorPosition(0);
}

void DirChooserDialog::Confirm() {
    // The text is saved exactly as shown, so a "$HOME\" form is stored unresolved.
    if (!SaveFolder(m_Folder->text().toStdString())) {
        // The folder was not kept: say so, and let the user cancel or try again.
        platform::MessageBox(m_Handle, kSaveFailedText, kDialogTitle,
                             platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    done(1);
}

// Returns 1 for a message it handled and 0 for any other, including unknown control ids.
std::intptr_t DirChooserDialog::OnMessage(platform::Message& message) {
    if (message.id == platform::WM_CLOSE) {
        done(0);
        return 1;
    }
    if (message.id != platform::WM_COMMAND) return 0;
    // Only the low 16 bits carry the control id: a wParam of 0x000003EA gives 1002, IDC_BROWSE,
    // whatever the high word holds.
    switch (static_cast<int>(message.wParam & 0xFFFF)) {
        case IDC_BROWSE:
            Browse();
            return 1;
        case IDC_CANCEL:
            done(0);
            return 1;
        case IDC_CONFIRM:
            Confirm();
            return 1;
        default:
            return 0;
    }
}
