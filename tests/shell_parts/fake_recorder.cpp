// Stands in for the recorder in the local-recording tests: a window titled "CalyxRecorder" that
// writes what happens to the file named by PELTA_FAKE_RECORDER_LOG ("start <pid>" when it
// starts, "copydata <data word>" for each copy-data request) and quits on data word 1000, as the
// recorder ends after a stop request. With PELTA_FAKE_RECORDER_HANG=1 it stops answering shortly
// after its window is shown (a recorder that hangs). It never runs longer than 30 seconds.
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/gui/Window.h"

namespace {

void Note(const char* format, long value) {
    const char* path = std::getenv("PELTA_FAKE_RECORDER_LOG");
    if (path == nullptr || *path == '\0') return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, format, value);
        std::fclose(f);
    }
}

class RecorderHandler : public platform::MessageHandler {
public:
    std::intptr_t OnMessage(platform::Message& m) override {
        if (m.id != platform::WM_COPYDATA) return 0;
        auto* copy = m.As<platform::CopyDataPayload>();
        if (copy == nullptr) return 0;
        Note("copydata %ld\n", static_cast<long>(copy->dwData));
        if (copy->dwData == 1000) QTimer::singleShot(0, qApp, &QApplication::quit);
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::gui::Install();
    Note("start %ld\n", static_cast<long>(getpid()));
    RecorderHandler handler;
    QWidget window;
    window.setWindowTitle(QStringLiteral("CalyxRecorder"));
    window.resize(120, 24);
    platform::gui::RegisterWindow(&window, &handler);
    window.show();
    const char* hang = std::getenv("PELTA_FAKE_RECORDER_HANG");
    if (hang != nullptr && std::strcmp(hang, "1") == 0) {
        QTimer::singleShot(300, [] {
            Note("hanging %ld\n", 0);
            ::sleep(6);
            std::_Exit(0);
        });
    }
    QTimer::singleShot(30000, &app, &QApplication::quit);
    return app.exec();
}
