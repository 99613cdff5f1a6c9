// DirChooser: the one dialog that chooses the folder recordings go into.
#include <QApplication>

#include "DirChooserDialog.h"
#include "platform/gui/Window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::gui::Install();
    DirChooserDialog dialog;
    dialog.exec();
    return 0;
}
