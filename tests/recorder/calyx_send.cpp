// Talks to a running recorder window from another process, as the client does:
//   calyx_send [--title T] copydata WORD     WM_COPYDATA with the data word, no bytes; waits
//   calyx_send [--title T] send ID [W [L]]   a message, waiting for the answer
//   calyx_send [--title T] post ID [W [L]]   a message, not waiting
//   calyx_send [--title T] find              prints the window's handle
// The title defaults to "CalyxRecorder". Exit status 0 when the window was found and (for the
// waiting forms) answered, 2 when there is no such window, 3 when it did not answer.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gui/X11.h"

int main(int argc, char** argv) {
    std::string title = "CalyxRecorder";
    int i = 1;
    if (i + 1 < argc && std::string(argv[i]) == "--title") {
        title = argv[i + 1];
        i += 2;
    }
    if (i >= argc) {
        std::fprintf(stderr, "usage: calyx_send [--title T] copydata|send|post|find ...\n");
        return 64;
    }
    const std::string verb = argv[i++];
    auto number = [&](long fallback) {
        return i < argc ? std::strtol(argv[i++], nullptr, 0) : fallback;
    };
    platform::WindowHandle window = platform::x11::FindWindow("", title);
    if (window == 0) {
        std::printf("no window %s\n", title.c_str());
        return 2;
    }
    if (verb == "find") {
        std::printf("%lu\n", static_cast<unsigned long>(window));
        return 0;
    }
    if (verb == "copydata") {
        auto answer = platform::x11::SendCopyData(window, static_cast<std::uintptr_t>(number(1000)),
                                                  std::string(), std::chrono::seconds(10));
        if (!answer) return 3;
        std::printf("answer %ld\n", static_cast<long>(*answer));
        return 0;
    }
    const auto id = static_cast<std::uint32_t>(number(0));
    const long wParam = number(0), lParam = number(0);
    if (verb == "send") {
        auto answer =
            platform::x11::SendRemote(window, id, wParam, lParam, std::chrono::seconds(10));
        if (!answer) return 3;
        std::printf("answer %ld\n", static_cast<long>(*answer));
        return 0;
    }
    if (verb == "post") return platform::x11::PostRemote(window, id, wParam, lParam) ? 0 : 3;
    std::fprintf(stderr, "unknown verb %s\n", verb.c_str());
    return 64;
}
