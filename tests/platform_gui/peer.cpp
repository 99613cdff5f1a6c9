// A program with one message window titled "PeerWindow" (class "PeerClass"). It answers
// message 1125 with wParam + lParam, writes each copy-data record it receives to the file named
// by its first argument ("<dwData>:<bytes>") and quits on data word 1000. On message 1126
// its native window is replaced by a new one, as Qt does when a browser turns a top-level into
// an OpenGL surface.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "platform/gui/Window.h"

namespace {
class RecreatableWidget : public QWidget {
public:
    void Recreate() {
        destroy();
        create();
    }
};

class PeerHandler : public platform::MessageHandler {
public:
    PeerHandler(const char* out, RecreatableWidget* window) : out_(out), window_(window) {}
    std::intptr_t OnMessage(platform::Message& m) override {
        if (m.id == 1125) return m.wParam + m.lParam;
        if (m.id == 1126) {
            QTimer::singleShot(0, window_, [w = window_] {
                w->Recreate();
                w->show();
            });
            return 1;
        }
        if (m.id == platform::WM_COPYDATA) {
            auto* copy = m.As<platform::CopyDataPayload>();
            if (!copy) return 0;
            if (FILE* f = std::fopen(out_, "a")) {
                std::fprintf(f, "%lu:%s\n", static_cast<unsigned long>(copy->dwData),
                             copy->bytes.c_str());
                std::fclose(f);
            }
            if (copy->dwData == 1000) QApplication::quit();
            return 1;
        }
        return 0;
    }

private:
    const char* out_;
    RecreatableWidget* window_;
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::gui::Install();
    RecreatableWidget window;
    PeerHandler handler(argc > 1 ? argv[1] : "/dev/null", &window);
    window.setWindowTitle("PeerWindow");
    window.resize(200, 100);
    platform::gui::RegisterWindow(&window, &handler);
    platform::gui::SetWindowClass(&window, "PeerClass");
    window.show();
    return app.exec();
}
