// The shell-part tests run with a QApplication (dialogs and widgets), unattended message boxes
// and a Documents folder of their own.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "platform/Dialogs.h"
#include "support.h"

int main(int argc, char** argv) {
    ::setenv("XDG_DOCUMENTS_DIR", shell_parts_test::TestDocuments().c_str(), 1);
    ::setenv("PELTA_UNATTENDED", "1", 1);
    platform::SetUnattended(true);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
