// The shell-part tests run with a QApplication (dialogs and widgets), unattended message boxes
// and a Documents folder of their own.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>

#include "platform/Dialogs.h"
#include "support.h"

int main(int argc, char** argv) {
    ::setenv("XDG_DOCUMENTS_DIR", shell_parts_test::TestDocuments().c_str(), 1);
    ::setenv("PELTA_UNATTENDED", "1", 1);
    platform::SetUnattended(true);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The temporary Documents folder and everything the tests put there.
    std::error_code ignored;
    std::filesystem::remove_all(shell_parts_test::TestRoot(), ignored);
    return result;
}
