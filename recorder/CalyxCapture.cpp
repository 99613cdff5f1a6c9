// CalyxCapture: the screen recorder the client starts and stops. A small bar at the top of the
// screen (normally hidden), a tray icon, and the window "CalyxRecorder" that answers the stop
// request and the other messages of RecorderControl.
//
//   CalyxCapture [-peltavideo] [-filename=<file>]
//
// Settings: section [Output] of recorder.ini beside the program (the user's own copy over it for
// an installed program, see common/FileLocations.h). SIGTERM, SIGINT and SIGHUP close
// the recorder like WM_CLOSE, so a recording that runs is finished into a playable file.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "RecorderBar.h"
#include "RecorderConfig.h"
#include "RecorderControl.h"
#include "capture_binding.h"
#include "common/Utils.h"
#include "platform/Dialogs.h"
#include "platform/gui/Window.h"
#include "platform/gui/X11.h"
#include "stream_out_plugin.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

// Turns the termination signals into a call on the GUI thread.
class TerminationSignals {
public:
    explicit TerminationSignals(std::function<void()> onSignal) : onSignal_(std::move(onSignal)) {
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        notifier_ = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, [this] {
            char buffer[16];
            while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
            }
            onSignal_();
        });
        struct sigaction action {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
    }
    ~TerminationSignals() { delete notifier_; }

private:
    std::function<void()> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    // The tests and the plug-in's log read standard output line by line.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    platform::gui::Install();

    const calyx::RecorderArgs args =
        calyx::ParseRecorderArgs(std::vector<std::string>(argv + 1, argv + argc));
    calyx::InitCaptureLibrary();
    const calyx::RecorderSettings settings = calyx::ReadRecorderSettings();
    if (!settings.outputFolder.empty() && !calyx::CreateOutputFolder(settings.outputFolder)) {
        std::printf("cannot create the output folder %s\n", settings.outputFolder.c_str());
    }
    calyx::StreamOutPlugin plugin;
    plugin.Load(GetModuleFolder());

    {
        calyx::RecorderBar* owner = nullptr;  // the failure box's owner, once the bar exists
        calyx::CaptureHooks hooks;
        hooks.showMessage = [&owner](const std::string& text, const std::string& caption) {
            platform::MessageBox(owner ? owner->Handle() : 0, text, caption, platform::MB_OK);
        };
        calyx::CaptureBinding binding(calyx::LinkedCaptureLibrary(), hooks);
        binding.SetPlugin(&plugin);
        binding.SetVideoOnly(args.videoOnly);
        binding.SetOutputFileName(args.fileName);
        binding.SetOutputFolder(settings.outputFolder);
        calyx::BindingSwitch recording(binding);

        std::function<bool()> parentPresent;
        if (settings.WatchesParent()) {
            parentPresent = [parentClass = settings.parentClass,
                             parentTitle = settings.parentTitle] {
                return platform::x11::FindWindow(parentClass, parentTitle) != 0;
            };
        }
        calyx::RecorderBar bar(args.videoOnly, [&binding] { return binding.IsRecording(); });
        calyx::RecorderControl control(bar, recording, settings.hookMode, parentPresent);
        owner = &bar;
        TerminationSignals terminationSignals([&bar] { bar.PostToSelf(platform::WM_CLOSE); });
        if (bar.Initialise(control)) app.exec();
        // The recording that still runs is finished before the program goes.
        binding.StopRecording();
    }
    calyx::TerminateCaptureLibrary();
    plugin.Unload();
    return 0;
}
