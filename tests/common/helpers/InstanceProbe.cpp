// Test helper for single-instance enforcement, copied by the tests under the names they need:
//   <probe> sleep        waits (at most 30 s) until it is ended
//   <probe> kill <name>  runs KillOtherInstances(name), prints the count and exits 0
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/Utils.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "sleep") {
        for (int i = 0; i < 300; ++i) ::usleep(100 * 1000);
        return 3;
    }
    if (mode == "kill" && argc > 2) {
        int ended = KillOtherInstances(argv[2]);
        std::printf("ended %d\n", ended);
        return 0;
    }
    return 2;
}
