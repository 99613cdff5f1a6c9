/*
 * Draws the bar's button from cached pictures and turns a left click into a message to its parent.
 * The button registers under its own handle; a WM_PICBUTTON_STATE message stores the recording
 * flag and marks the cached picture stale. Painting rebuilds the picture only when it is stale or
 * the size changed. A click needs press and release both on the button.
 */
#include "PicButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "BarImages.h"
#include "RecorderProtocol.h"
#include "platform/gui/Window.h"

namespace calyx {

PicButton::PicButton(QWidget* parent, const BarImages& images) : QWidget(parent), images_(images) {
    setObjectName(QString::number(IDC_PICBUTTON));
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
    handle_ = platform::gui::RegisterWindow(this, this);
}

PicButton::~PicButton() {
    platform::gui::UnregisterWindow(handle_);
}

std::intptr_t PicButton::OnMessage(platform::Message& message) {
    // Returns 0 even for the state message it handles.
    if (message.id != WM_PICBUTTON_STATE) return 0;
    state_.recording = message.wParam != 0;
    state_.stateChanged = true;
    update();
    return 0;
}

void PicButton::RebuildPicture() {
    QPixmap picture(size());
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The 8 by 8 source square is stretched over the whole button; the recording face is inset 4
    // pixels on each side, while the idle face fills it.
    p.drawImage(rect(), images_.buttonBack, kButtonBackSource);
    if (state_.recording) {
        p.drawImage(rect().adjusted(4, 4, -4, -4), images_.buttonRecording);
    } else {
        p.drawImage(rect(), images_.buttonIdle);
    }
    p.end();
    state_.picture = picture;
    state_.stateChanged = false;
}

void PicButton::paintEvent(QPaintEvent*) {
    // stateChanged starts true, so the first paint always builds the picture.
    if (state_.stateChanged || state_.picture.size() != size()) RebuildPicture();
    QPainter p(this);
    p.drawPixmap(0, 0, state_.picture);
}

void PicButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) state_.pressed = true;
}

void PicButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // A release outside cancels the click, and a release on the button without an earlier press on
    // it does not count.
    const bool click = state_.pressed && rect().contains(event->position().toPoint());
    state_.pressed = false;
    if (!click) return;
    platform::WindowHandle parent = platform::gui::HandleOf(parentWidget());
    // The button's own handle goes in wParam, so the parent can tell which control was clicked.
    platform::PostMessage(parent, WM_CALYX_TOGGLE, static_cast<std::intptr_t>(handle_));
}

}  // namespace calyx
