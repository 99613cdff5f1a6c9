// A stand-in client or installer: records its start (file name, working directory, time) in
// the file named by PELTA_TEST_MARKERS and ends. With "--stay" it then waits (at most a
// minute) until it is ended.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    char exe[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string name = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string(argv[0]);
    name = name.substr(name.rfind('/') + 1);
    char cwd[PATH_MAX] = {};
    if (getcwd(cwd, sizeof cwd) == nullptr) std::strcpy(cwd, "?");
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const bool stay = argc > 1 && std::strcmp(argv[1], "--stay") == 0;
    if (const char* file = std::getenv("PELTA_TEST_MARKERS"); file && *file && !stay) {
        char line[PATH_MAX * 2];
        int len = std::snprintf(line, sizeof line, "%s\t%s\t%lld\n", name.c_str(), cwd, ms);
        int fd = open(file, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            (void)!write(fd, line, static_cast<size_t>(len));
            close(fd);
        }
    }
    if (stay) {
        for (int i = 0; i < 600; ++i) usleep(100000);
    }
    return 0;
}
