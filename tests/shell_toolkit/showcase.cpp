// Shows what the toolkit draws, for a look under the test display: a strip of title buttons
// with a video window, a page window and a drawn window with every caption button. Quits after
// the number of seconds given as the first argument (default 8).
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <cstdlib>
#include <string>

#include "client/shell/AppMessages.h"
#include "client/shell/ClientApp.h"
#include "client/shell/DrawnWindow.h"
#include "client/shell/Hwnd2Client.h"
#include "client/shell/OwnerDrawn.h"
#include "client/shell/ShellResources.h"
#include "platform/Dialogs.h"
#include "platform/gui/Window.h"

namespace {

// Stands in for the main window's title strip: a frameless top-level window that paints the
// caption bar and hosts the buttons and video windows placed in main.
class Strip : public QWidget {
public:
    Strip() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Same colour as an idle button's background, so idle buttons blend into the strip and
        // only hovered or alert ones stand out.
        p.fillRect(rect(), QColor(64, 76, 76));
        p.setFont(ShellTitleFont());
        p.setPen(Qt::white);
        // A single vertically centred line in a 370 by 26 band starting at x 30, just right of the
        // 22-pixel logo drawn at (2, 2).
        p.drawText(QRect(30, 0, 370, 26), Qt::AlignVCenter | Qt::TextSingleLine,
                   QStringLiteral("三年级数学      Pelta网校"));
        p.drawPixmap(2, 2, ShellBitmap(IDB_LOGO));
    }
};

}  // namespace

int main(int argc, char** argv) {
    ClientApp::PrepareProcess();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    platform::gui::Install();
    platform::SetUnattended(true);
    ClientApp::Initialize(std::string());
    // std::atoi gives 0 for a non-numeric argument, which makes the quit timer fire as soon as the
    // event loop runs.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 8;

    Strip strip;
    strip.setGeometry(0, 0, 1280, 240);
    // Controls are laid out from the right edge: with a width of 1280 the exit button starts at
    // 1130, setting at 1060 and the 200-pixel record button at 850.
    const int right = strip.width();
    auto* exitRoom = new TextButton(IDC_BTN_EXIT_ROOM, QStringLiteral("退出"), &strip);
    exitRoom->setGeometry(right - 150, 2, 60, 22);
    auto* setting = new TextButton(IDC_BTN_SETTING, QStringLiteral("设置"), &strip);
    setting->setGeometry(right - 220, 2, 60, 22);
    setting->SetHovered(true);
    auto* record =
        new TextButton(IDC_BTN_RECORD, QStringLiteral("录制中(0:01:05)点击结束"), &strip);
    record->setGeometry(right - 430, 2, 200, 22);
    record->setAlert(true);
    // The two arrays pair by index: the size button shows the restore image.
    const int ids[3] = {IDC_BTN_MINIMIZE, IDC_BTN_SIZE, IDC_BTN_CLOSE};
    const int images[3] = {IDB_MINIMIZE, IDB_RESTORE, IDB_CLOSE};
    for (int i = 0; i < 3; ++i) {
        auto* b = new ImageButton(ids[i], &strip);
        // Image buttons sit 25 pixels apart at x 1200, 1225 and 1250; the close button is hovered
        // to show that colour.
        b->setGeometry(right - 80 + 25 * i, 2, 22, 22);
        b->setImage(ShellBitmap(images[i]));
        if (i == 2) b->SetHovered(true);
    }
    // Window 0 stays stale and shows the placeholder; window 1 is made live after showing, so the
    // toolkit stops drawing the placeholder on it.
    auto* video = new VideoWindow(0, &strip);
    video->setGeometry(right - 244, 28, 240, 180);
    auto* live = new VideoWindow(1, &strip);
    live->setGeometry(right - 488, 28, 240, 180);
    // Registered with the platform layer, without a message handler, as the owner of the windows
    // created below.
    platform::gui::RegisterWindow(&strip, nullptr);
    strip.show();
    live->setStale(false);

    // The result is dropped; the page window stays open until the application quits.
    CHwnd2Client::BrowserUrlOnAWindow(std::string(PELTA_PAGES_DIR) + "/setting.html", &strip, 500,
                                      570, "设置");

    auto* boxes = new DrawnWindow(DrawnWindow::kBackgroundColour, DrawnWindow::kCaptionColour,
                                  DrawnWindow::kShadowColour, true,
                                  DrawnWindow::kMaximizeBox | DrawnWindow::kMinimizeBox);
    boxes->Create(&strip, "一个很长很长的窗口标题，放不下的时候以省略号结束 (long title)",
                  QSize(380, 200), QPoint(30, 300));
    boxes->show();

    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    const int rc = app.exec();
    // Deleted by hand while the strip still exists; the strip and its children go when main
    // returns.
    delete boxes;
    return rc;
}
