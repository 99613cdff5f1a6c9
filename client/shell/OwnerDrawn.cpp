#include "OwnerDrawn.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QVariant>

#include "ShellResources.h"
#include "platform/gui/Window.h"

namespace ownerdrawn {

void SetControlId(QWidget* widget, int id) {
    widget->setObjectName(QString::number(id));
    widget->setProperty("controlId", id);
}

}  // namespace ownerdrawn

HoverButton::HoverButton(int controlId, QWidget* parent)
    : QAbstractButton(parent), m_ControlId(controlId) {
    ownerdrawn::SetControlId(this, controlId);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
}

void HoverButton::SetHovered(bool hovered) {
    if (m_Hovered == hovered) return;
    m_Hovered = hovered;
    update();
}

void HoverButton::enterEvent(QEnterEvent* e) {
    QAbstractButton::enterEvent(e);
    SetHovered(true);
}

void HoverButton::leaveEvent(QEvent* e) {
    QAbstractButton::leaveEvent(e);
    SetHovered(false);
}

void HoverButton::focusOutEvent(QFocusEvent* e) {
    QAbstractButton::focusOutEvent(e);
    SetHovered(false);
}

QColor HoverButton::BackgroundColour() const {
    return m_Hovered ? ownerdrawn::kButtonHovered : ownerdrawn::kButtonIdle;
}

TextButton::TextButton(int controlId, const QString& caption, QWidget* parent)
    : HoverButton(controlId, parent) {
    setText(caption);
    setFont(ShellTitleFont());
    resize(80, 22);
}

void TextButton::setAlert(bool alert) {
    if (m_Alert == alert) return;
    m_Alert = alert;
    update();
}

QColor TextButton::TextColour() const {
    return (IsHovered() || m_Alert) ? ownerdrawn::kTextAlert : ownerdrawn::kTextNormal;
}

void TextButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), BackgroundColour());
    p.setFont(font());
    p.setPen(TextColour());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

ImageButton::ImageButton(int controlId, QWidget* parent) : HoverButton(controlId, parent) {
    resize(22, 22);
}

void ImageButton::setImage(const QPixmap& image) {
    m_Image = image;
    update();
}

void ImageButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), BackgroundColour());
    if (m_Image.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(rect().adjusted(2, 2, -2, -2), m_Image);
}

VideoWindow::VideoWindow(int index, QWidget* parent)
    : QWidget(parent), m_Index(index), m_Placeholder(ShellBitmap(IDB_VIDEO_PLACEHOLDER)) {
    setObjectName(QStringLiteral("video%1").arg(index));
    setProperty("userData", UserData());
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    // Qt never erases the window: it either paints the whole placeholder or nothing.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    resize(240, 180);
}

platform::WindowHandle VideoWindow::Handle() {
    return platform::gui::HandleOf(this);
}

void VideoWindow::setStale(bool stale) {
    m_Stale = stale;
    // A live slot is painted on screen by nobody: Qt neither paints it nor flushes its own
    // buffer over what the renderer drew.
    setAttribute(Qt::WA_PaintOnScreen, !stale);
    if (stale) update();
}

void VideoWindow::setPlaceholder(const QPixmap& image) {
    m_Placeholder = image;
    if (m_Stale) update();
}

QPaintEngine* VideoWindow::paintEngine() const {
    // Only asked while painting on screen, that is while the renderer owns the window.
    return nullptr;
}

void VideoWindow::paintEvent(QPaintEvent*) {
    if (!m_Stale || m_Placeholder.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(rect(), m_Placeholder);
}
