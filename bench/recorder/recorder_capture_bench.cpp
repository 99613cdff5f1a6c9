// Records a 1920 x 1080 Xvfb screen, kept moving by an animator, for N seconds at the
// recorder's 8 frames a second: with the recorder program CalyxCapture (hook mode, stopped by
// the client's copy-data request), with the headless recorder (its capture binding, the capture
// library and the stream-out plug-in without a window), and with the ffmpeg program doing the
// same capture with the same x264 settings. Reports frames written against frames expected and
// CPU seconds per recorded second of each, side by side.
//
//   recorder_capture_bench [--seconds 30] [--rounds 1] [--keep DIR]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/X11.h"
#include "recorder_test_support.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 8;

struct Run {
    std::string who;
    long frames = 0;
    long expected = 0;
    double duration = 0;  // seconds in the file
    double cpu = 0;       // user + system seconds of the process
    bool ok = false;
};

double Seconds(const timeval& t) {
    return t.tv_sec + t.tv_usec / 1e6;
}

// Runs a program to its end (at most `limit` seconds) and returns its CPU time. `whileRunning`,
// when given, is called once after the start and may end the program (false: it failed).
bool RunMeasured(const std::vector<std::string>& argv, const std::string& log, double limit,
                 double* cpu, const std::function<bool()>& whileRunning = nullptr) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);  // the child must not repeat what is buffered
    pid_t pid = fork();
    if (pid == 0) {
        FILE* out = std::freopen(log.c_str(), "w", stdout);
        if (out) dup2(fileno(stdout), 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid < 0) return false;
    const bool acted = !whileRunning || whileRunning();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    int status = 0;
    rusage usage{};
    while (true) {
        pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            std::fprintf(stderr, "%s: did not end in time\n", argv[0].c_str());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    if (!acted) {
        std::fprintf(stderr, "%s: could not be driven, see %s\n", argv[0].c_str(), log.c_str());
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: ended with status %d, see %s\n", argv[0].c_str(), status,
                     log.c_str());
        return false;
    }
    return true;
}

void Measure(Run* run, const std::string& file, int seconds) {
    rectest::Probe probe = rectest::ProbeFile(file);
    const rectest::ProbedStream* video = probe.Find("video");
    run->frames = video ? video->packets : 0;
    run->duration = probe.duration;
    run->expected = static_cast<long>(seconds) * kFps;
    run->ok = run->ok && video && video->width == kWidth && video->height == kHeight;
}

bool WaitForText(const std::string& file, const std::string& text, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (rectest::ReadFile(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The recorder program as the client runs it: from its program folder (a copy, with a
// recorder.ini of its own asking for hook mode), stopped by the copy-data request.
Run RecordWithCalyxCapture(const std::string& folder, int seconds) {
    Run run{"CalyxCapture (program, copy-data stop)"};
    std::string program = folder + "/program", file = folder + "/calyx.mp4";
    std::string log = folder + "/calyx.log";
    std::filesystem::create_directories(program);
    for (const char* name :
         {"CalyxCapture", "libScreenRecorderLib.so", "libstreamout_save_files.so"})
        std::filesystem::copy_file(std::string(PELTA_STAGE_DIR) + "/" + name, program + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
    setenv("PELTA_UNATTENDED", "1", 1);  // a failure box must not wait for a person
    std::ofstream(program + "/recorder.ini")
        << "[Output]\nPath=" << folder << "\nStartupHook=Record\n";
    auto stopAfter = [&] {
        if (!WaitForText(log, "writing", 30)) return false;
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        platform::WindowHandle window = platform::x11::FindWindow("", "CalyxRecorder");
        return window != 0 &&
               platform::x11::SendCopyData(window, 1000, std::string(), std::chrono::seconds(30))
                   .has_value();
    };
    run.ok = RunMeasured({program + "/CalyxCapture", "-filename=" + file}, log, seconds + 90,
                         &run.cpu, stopAfter);
    Measure(&run, file, seconds);
    return run;
}

Run RecordWithRecorder(const std::string& folder, int seconds) {
    Run run{"headless recorder (binding + plug-in)"};
    std::string out = folder + "/recorder";
    rectest::RunCommand("mkdir -p '" + out + "'");
    run.ok =
        RunMeasured({PELTA_RECORD_HEADLESS, "--program-dir", PELTA_STAGE_DIR, "--folder", out,
                     "--filename", out + "/recorder.mp4", "--seconds", std::to_string(seconds)},
                    folder + "/recorder.log", seconds + 60, &run.cpu);
    Measure(&run, out + "/recorder.mp4", seconds);
    return run;
}

Run RecordWithFfmpeg(const std::string& folder, const std::string& display, int seconds) {
    Run run{"ffmpeg x11grab, same x264 settings"};
    std::string file = folder + "/ffmpeg.mp4";
    // The capture library's settings: x11grab at 8 fps with the pointer, bicubic conversion to
    // yuv420p, libx264 veryfast/zerolatency, CRF 23, a key frame every 16 frames, no B-frames;
    // AAC of silence at 48 kHz mono, 64 kbit/s.
    run.ok = RunMeasured({"ffmpeg",
                          "-nostdin",
                          "-v",
                          "error",
                          "-y",
                          "-f",
                          "x11grab",
                          "-framerate",
                          std::to_string(kFps),
                          "-draw_mouse",
                          "1",
                          "-i",
                          display,
                          "-f",
                          "lavfi",
                          "-i",
                          "anullsrc=r=48000:cl=mono",
                          "-t",
                          std::to_string(seconds),
                          "-sws_flags",
                          "bicubic",
                          "-pix_fmt",
                          "yuv420p",
                          "-c:v",
                          "libx264",
                          "-preset",
                          "veryfast",
                          "-tune",
                          "zerolatency",
                          "-crf",
                          "23",
                          "-g",
                          std::to_string(2 * kFps),
                          "-bf",
                          "0",
                          "-c:a",
                          "aac",
                          "-b:a",
                          "64k",
                          file},
                         folder + "/ffmpeg.log", seconds + 60, &run.cpu);
    Measure(&run, file, seconds);
    return run;
}

// Seconds of video in the file, counted in frames so that both files are measured alike.
double Recorded(const Run& r) {
    return static_cast<double>(r.frames) / kFps;
}

void Print(const Run& r) {
    double perSecond = r.frames > 0 ? r.cpu / Recorded(r) : 0;
    std::printf("%-38s %5ld / %-5ld %9.2f %9.2f %12.3f %s\n", r.who.c_str(), r.frames, r.expected,
                r.duration, r.cpu, perSecond, r.ok ? "" : "(FAILED)");
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 30, rounds = 1;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (arg == "--keep" && i + 1 < argc)
            keep = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--rounds N] [--keep DIR]\n", argv[0]);
            return 64;
        }
    }
    rectest::Xvfb xvfb(kWidth, kHeight);
    if (!xvfb.Running()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    rectest::Child animator({PELTA_SCREEN_ANIMATOR, "--fps", "15"}, "/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string folder = keep.empty() ? rectest::MakeTempFolder("bench") : keep;
    if (!keep.empty()) rectest::RunCommand("mkdir -p '" + keep + "'");

    std::printf("Recording %dx%d at %d fps for %d s on %s (%ld processors), animated at 15 fps\n",
                kWidth, kHeight, kFps, seconds, xvfb.Display().c_str(),
                sysconf(_SC_NPROCESSORS_ONLN));
    std::vector<Run> calyx, recorder, ffmpeg;
    for (int round = 0; round < rounds; ++round) {
        calyx.push_back(RecordWithCalyxCapture(folder, seconds));
        recorder.push_back(RecordWithRecorder(folder, seconds));
        ffmpeg.push_back(RecordWithFfmpeg(folder, xvfb.Display(), seconds));
    }
    std::printf("\n%-38s %13s %9s %9s %12s\n", "", "frames/expect", "file s", "CPU s",
                "CPU s per s");
    // CPU s per s: CPU seconds of the process per second of video (frames / 8).
    bool ok = true;
    double calyxCpu = 0, recorderCpu = 0, ffmpegCpu = 0;
    for (int round = 0; round < rounds; ++round) {
        Print(calyx[round]);
        Print(recorder[round]);
        Print(ffmpeg[round]);
        ok = ok && calyx[round].ok && recorder[round].ok && ffmpeg[round].ok;
        calyxCpu += calyx[round].cpu / std::max(Recorded(calyx[round]), 1e-9);
        recorderCpu += recorder[round].cpu / std::max(Recorded(recorder[round]), 1e-9);
        ffmpegCpu += ffmpeg[round].cpu / std::max(Recorded(ffmpeg[round]), 1e-9);
    }
    if (ok && ffmpegCpu > 0) {
        auto missing = [](const std::vector<Run>& runs) {
            long dropped = 0;
            for (const Run& r : runs) dropped += std::max(0L, r.expected - r.frames);
            return dropped;
        };
        std::printf("\nCalyxCapture / ffmpeg CPU per recorded second: %.2f (goal <= 1.10)\n",
                    calyxCpu / ffmpegCpu);
        std::printf("headless recorder / ffmpeg CPU per recorded second: %.2f\n",
                    recorderCpu / ffmpegCpu);
        std::printf("CalyxCapture frames missing against expected: %ld (goal 0)\n", missing(calyx));
        std::printf("headless recorder frames missing against expected: %ld (goal 0)\n",
                    missing(recorder));
    }
    if (keep.empty()) rectest::RemoveTree(folder);
    return ok ? 0 : 1;
}
