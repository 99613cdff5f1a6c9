/*
 * Runs the recorder's frameless, always-on-top tool window: its menu, tray icon, marquee strip and
 * dragging. Initialise registers the bar's handle with RecorderControl as the handler, so menu
 * commands, tray clicks, timer ticks and close requests posted to that handle reach the control
 * rather than the bar. Painting draws the background, then either the recording caption or marquee
 * pieces of a pre-rendered strip at the control's offset, then the right edge. Status lines go to
 * standard output through Say. EndDialog tears down the menu, tray icon and timer and ends the
 * event loop.
 */
#include "RecorderBar.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <cstdio>

#include "BarLayout.h"
#include "PicButton.h"
#include "RecorderProtocol.h"
#include "platform/gui/Window.h"

namespace calyx {
namespace {

const QColor kStripTextColour(25, 25, 112);
const QColor kRecordingTextColour(255, 25, 112);

// Flushed after each line so a reader of the output sees it at once.
void Say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// "黑体", or a Chinese-capable sans face where it is not installed.
QFont CaptionFont() {
    // The listed families are tried in order, so the first one installed is used.
    QFont font;
    font.setFamilies({QString::fromUtf8(kMarqueeFontFace), QStringLiteral("SimHei"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Droid Sans Fallback"), QStringLiteral("sans-serif")});
    font.setPointSize(kMarqueeFontPoints);
    font.setWeight(QFont::Bold);
    return font;
}

}  // namespace

RecorderBar::RecorderBar(bool videoOnly, std::function<bool()> isRecording)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      videoOnly_(videoOnly),
      isRecording_(std::move(isRecording)) {
    setObjectName(QString::number(IDD_CALYX_BAR));
    setFocusPolicy(Qt::StrongFocus);
}

RecorderBar::~RecorderBar() {
    // handle_ stays 0 until Initialise, so only a registered bar is unregistered.
    if (handle_) platform::gui::UnregisterWindow(handle_);
    delete tray_;
    delete menu_;
}

bool RecorderBar::Initialise(RecorderControl& control) {
    // control_ must be set before RenderStrip, which reports the strip width to it.
    control_ = &control;
    setWindowTitle(QString::fromUtf8(videoOnly_ ? kVideoOnlyRecorderTitle : kRecorderTitle));
    handle_ = platform::gui::RegisterWindow(this, &control);
    // With the parent absent, the bar stays registered but has no menu, tray icon or button, and
    // the caller skips the event loop.
    if (!control.ParentPresent()) return false;

    BuildMenu();
    if (videoOnly_) {
        Say("tray icon 118: none in video-only mode");
    } else {
        AddTrayIcon();
    }

    // Missing images are only logged; the bar is still built and draws what it has.
    if (!images_.Load()) Say("recorder images missing");
    button_ = new PicButton(this, images_);
    // Rendered after the images load, because the strip's background is one of them.
    RenderStrip();
    // The timer is set on the bar's handle, so its ticks go to the handler registered there.
    platform::SetTimer(handle_, TIMER_MARQUEE, kMarqueePeriodMs);
    ShowBar();

    // The control starts only after the bar is shown.
    control.Start();
    return true;
}

void RecorderBar::BuildMenu() {
    menu_ = new QMenu();
    const struct {
        const char* text;
        int command;
    } items[] = {{kMenuSettingsText, ID_MENU_SETTINGS},
                 {kMenuShowText, ID_MENU_SHOW},
                 {kMenuExitText, ID_MENU_EXIT}};
    // Each action posts WM_COMMAND with its id instead of acting directly, so menu choices and
    // sent messages take one path through the control. The id is copied because the lambda
    // outlives the loop variable.
    for (const auto& item : items) {
        QAction* action = menu_->addAction(QString::fromUtf8(item.text));
        action->setObjectName(QString::number(item.command));
        const int command = item.command;
        QObject::connect(action, &QAction::triggered, this, [this, command] {
            platform::PostMessage(handle_, platform::WM_COMMAND, command);
        });
    }
}

void RecorderBar::AddTrayIcon() {
    // Without a system tray (a bare X server) the icon waits for one to appear; nothing fails.
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    tray_ = new QSystemTrayIcon(QIcon(QString::fromUtf8(kTrayIconResource)));
    tray_->setObjectName(QString::number(kTrayIconId));
    tray_->setToolTip(QString::fromUtf8(kTrayText));
    QObject::connect(tray_, &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // Tray activations become the matching mouse message in lParam; any other
                         // reason gives 0 and posts nothing.
                         std::intptr_t mouse = 0;
                         if (reason == QSystemTrayIcon::Trigger) mouse = WM_LBUTTONDOWN;
                         if (reason == QSystemTrayIcon::DoubleClick) mouse = WM_LBUTTONDBLCLK;
                         if (reason == QSystemTrayIcon::Context) mouse = WM_RBUTTONDOWN;
                         if (mouse) platform::PostMessage(handle_, WM_CALYX_TRAYICON, 0, mouse);
                     });
    tray_->show();
    if (available) {
        tray_->showMessage(QString::fromUtf8(kTrayText), QString::fromUtf8(kTrayText),
                           QSystemTrayIcon::Information, kBalloonTimeoutMs);
    }
    Say(available ? "tray icon 118: shown" : "tray icon 118: waiting for a system tray");
}

void RecorderBar::RenderStrip() {
    const QString caption = QString::fromUtf8(kMarqueeCaption);
    const QFont font = CaptionFont();
    const int textWidth = QFontMetrics(font).horizontalAdvance(caption);
    // The strip is the caption's width plus padding: a caption 300 pixels wide gives a strip of
    // 300 + kStripPadding pixels.
    strip_ = QImage(textWidth + kStripPadding, kBarHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&strip_);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(strip_.rect(), images_.stripBack, kStripBackSource);
    p.setFont(font);
    p.setPen(kStripTextColour);
    p.drawText(QRect(kStripTextX, 0, textWidth, kBarHeight), Qt::AlignLeft | Qt::AlignVCenter,
               caption);
    p.end();
    if (control_) control_->SetStripWidth(strip_.width());
}

void RecorderBar::Place() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, placement uses an area of the bar's own size at the origin.
    const QRect area = screen ? screen->geometry() : QRect(0, 0, kBarWidth, kBarHeight);
    const BarRect bar = BarPlacement(area.x(), area.y(), area.width());
    button_->setGeometry(0, 0, kButtonSize, kButtonSize);
    setGeometry(bar.x, bar.y, bar.width, bar.height);
}

void RecorderBar::ShowBar() {
    Place();
    show();
    raise();
}

void RecorderBar::HideBar() {
    // Any drag in progress ends, so showing the bar again does not resume it.
    dragging_ = false;
    hide();
}

void RecorderBar::OpenMenu() {
    raise();
    activateWindow();
    // No menu, as after EndDialog, means no popup.
    if (menu_) menu_->popup(QCursor::pos());
}

void RecorderBar::SetButtonState(bool recording) {
    // Posted to the button, which repaints in its own handling; the bar repaints too, since its
    // centre depends on the recording state.
    if (button_) platform::PostMessage(button_->Handle(), WM_PICBUTTON_STATE, recording ? 1 : 0);
    update();
}

void RecorderBar::PostToSelf(std::uint32_t id) {
    platform::PostMessage(handle_, id);
}

void RecorderBar::Repaint() {
    update();
}

void RecorderBar::EndDialog() {
    // Order: the menu and tray go first, the tray hidden before it is deleted, then the timer
    // stops and the event loop quits, which returns app.exec in main.
    delete menu_;
    menu_ = nullptr;
    if (tray_) {
        tray_->hide();
        delete tray_;
        tray_ = nullptr;
    }
    platform::KillTimer(handle_, TIMER_MARQUEE);
    hide();
    QCoreApplication::quit();
}

void RecorderBar::paintEvent(QPaintEvent*) {
    // Drawn into a picture first, then copied to the window in one piece.
    QPixmap picture(size());
    // Black shows wherever an image is missing.
    picture.fill(Qt::black);
    QPainter p(&picture);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(rect(), images_.barBack, kBarBackSource);
    // The text area lies between the button on the left and the right edge.
    const QRect textArea(kButtonSize, 0, width() - kRightEdgeWidth - kButtonSize, height());
    // An empty isRecording_ counts as not recording; while recording, the fixed caption replaces
    // the marquee.
    if (isRecording_ && isRecording_()) {
        p.drawImage(textArea, images_.stripBack, kStripBackSource);
        p.setFont(CaptionFont());
        p.setPen(kRecordingTextColour);
        p.drawText(textArea, Qt::AlignCenter | Qt::TextSingleLine,
                   QString::fromLatin1(kRecordingText));
    } else if (!strip_.isNull()) {
        // With no control the offset is 0, so the strip is drawn from its start.
        const int offset = control_ ? control_->MarqueeOffset() : 0;
        for (const StripPiece& piece : MarqueePieces(offset, strip_.width(), width())) {
            p.drawImage(QPoint(piece.destX, 0), strip_,
                        QRect(piece.sourceX, 0, piece.width, strip_.height()));
        }
    }
    p.drawImage(QRect(width() - kRightEdgeWidth, 0, kRightEdgeWidth, height()), images_.buttonBack,
                kButtonBackSource);
    p.end();
    QPainter(this).drawPixmap(0, 0, picture);
}

void RecorderBar::resizeEvent(QResizeEvent*) {
    update();
}

// Dragging moves the window by the cursor's travel since the press: a press at (100, 10) with the
// window at (0, 0), then the cursor at (150, 12), puts the window at (50, 2).
void RecorderBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = true;
    dragCursorStart_ = event->globalPosition().toPoint();
    dragWindowStart_ = pos();
}

void RecorderBar::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
    move(dragWindowStart_ + (event->globalPosition().toPoint() - dragCursorStart_));
}

void RecorderBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
}

void RecorderBar::mouseDoubleClickEvent(QMouseEvent* event) {
    // A left double click hides the bar; ShowBar brings it back.
    if (event->button() == Qt::LeftButton) HideBar();
}

void RecorderBar::focusOutEvent(QFocusEvent*) {
    // Losing focus ends a drag, so a release elsewhere does not leave it dragging.
    dragging_ = false;
}

void RecorderBar::closeEvent(QCloseEvent* event) {
    // A close from outside (the window manager) goes the way of WM_CLOSE.
    event->ignore();
    if (control_ && !control_->Ended()) PostToSelf(platform::WM_CLOSE);
}

}  // namespace calyx
