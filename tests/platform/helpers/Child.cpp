// Test helper for process tests:
//   pelta_test_child sleep          waits (at most 30 s) until it is ended
//   pelta_test_child ignore-term    the same, but ignores SIGTERM
#include <signal.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (std::strcmp(argv[1], "ignore-term") == 0) ::signal(SIGTERM, SIG_IGN);
    for (int i = 0; i < 300; ++i) ::usleep(100 * 1000);
    return 3;
}
