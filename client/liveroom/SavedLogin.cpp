#include "SavedLogin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/Settings.h"

bool WriteSavedLoginPrivately(const std::string& user, const std::string& passwd) {
    const std::string path = SavedLoginPath();
    if (path.empty()) return false;
    // A new file starts out private; the settings writer keeps the mode of the file it replaces.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != EEXIST || ::chmod(path.c_str(), 0600) != 0) {
        return false;
    }
    return WriteSavedLogin(user, passwd);
}
