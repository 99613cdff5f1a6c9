// Records the screen with the recorder's capture binding and no window: for tests that need
// a recorder process to stop or kill, and for the benchmark.
//   calyx_record_headless --program-dir DIR [--folder DIR] [--filename PATH] [--video-only]
//                         [--seconds N] [--exit-after N]
// Records until N seconds have passed (when given) or SIGTERM/SIGINT arrives, then stops
// cleanly. Prints "recording" once started and "file: PATH" after the stop. With --exit-after
// the program calls exit() after N seconds without stopping, as a program whose parent window
// went away might.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture_binding.h"
#include "stream_out_plugin.h"

int main(int argc, char** argv) {
    std::string programDir = ".", folder = ".", fileName;
    bool videoOnly = false;
    double seconds = 0, exitAfter = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--program-dir")
            programDir = next();
        else if (arg == "--folder")
            folder = next();
        else if (arg == "--filename")
            fileName = next();
        else if (arg == "--video-only")
            videoOnly = true;
        else if (arg == "--seconds")
            seconds = std::atof(next().c_str());
        else if (arg == "--exit-after")
            exitAfter = std::atof(next().c_str());
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 64;
        }
    }
    // Block the stop signals before any capture thread exists, so that they wait for sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    calyx::InitCaptureLibrary();
    calyx::StreamOutPlugin plugin;
    plugin.Load(programDir);
    int result = 0;
    {
        calyx::CaptureHooks hooks;
        hooks.showMessage = [](const std::string& text, const std::string& caption) {
            std::printf("message box [%s]: %s\n", caption.c_str(), text.c_str());
            std::fflush(stdout);
        };
        calyx::CaptureBinding binding(calyx::LinkedCaptureLibrary(), hooks);
        binding.SetPlugin(&plugin);
        binding.SetVideoOnly(videoOnly);
        binding.SetOutputFolder(folder);
        binding.SetOutputFileName(fileName);
        if (binding.StartRecording() != 0) {
            result = 2;
        } else {
            std::printf("recording\n");
            std::fflush(stdout);
            if (exitAfter > 0) {
                usleep(static_cast<useconds_t>(exitAfter * 1e6));
                std::exit(0);
            }
            if (seconds > 0) {
                timespec wait{};
                wait.tv_sec = static_cast<time_t>(seconds);
                wait.tv_nsec = static_cast<long>((seconds - wait.tv_sec) * 1e9);
                sigtimedwait(&stopSignals, nullptr, &wait);
            } else {
                int signal = 0;
                sigwait(&stopSignals, &signal);
            }
            binding.StopRecording();
            std::printf("file: %s\n", binding.CurrentFile().c_str());
        }
    }
    calyx::TerminateCaptureLibrary();
    plugin.Unload();
    return result;
}
