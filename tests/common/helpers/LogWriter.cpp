// Test helper: opens the log under the given name and writes the given number of lines.
//   pelta_test_log_writer <name> <lines>
#include <unistd.h>

#include <cstdlib>

#include "common/Log.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    LogInit(argv[1]);
    const int lines = std::atoi(argv[2]);
    for (int i = 0; i < lines; ++i)
        LogPrint(0, "[%s:%d]writer %d line %d\n", PELTA_FUNC, __LINE__, static_cast<int>(getpid()),
                 i);
    return 0;
}
