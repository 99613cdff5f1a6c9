#include "OwnerDrawn.h"

#include <QtGui/qguiapplication_platform.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QVariant>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "ShellResources.h"
#include "platform/gui/Window.h"

namespace {

// Puts an RGB32 image into the top left corner of a native window (defined at the end of this
// file, away from the X11 headers' macros).
bool PutImageOnWindow(platform::WindowHandle window, const QImage& image);

}  // namespace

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
    // A native window of its own must not make its siblings native too: native children of a
    // window that also holds a browser would be left unpainted (black) by Qt.
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    setObjectName(QStringLiteral("video%1").arg(index));
    setProperty("userData", UserData());
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    // Qt never draws into the window nor flushes its own buffer over it: the media engine
    // draws there, and so does the placeholder, straight to the X server.
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    resize(240, 180);
}

platform::WindowHandle VideoWindow::Handle() {
    return platform::gui::HandleOf(this);
}

std::intptr_t VideoWindow::OnMessage(platform::Message&) {
    return 0;
}

void VideoWindow::setStale(bool stale) {
    m_Stale = stale;
    if (stale) update();
}

void VideoWindow::setPlaceholder(const QPixmap& image) {
    m_Placeholder = image;
    m_Scaled = QImage();
    if (m_Stale) update();
}

QPaintEngine* VideoWindow::paintEngine() const {
    // Nothing of Qt paints on screen here.
    return nullptr;
}

void VideoWindow::paintEvent(QPaintEvent*) {
    if (!m_Stale || m_Placeholder.isNull() || width() <= 0 || height() <= 0) return;
    if (redirected(nullptr)) {
        // Rendered into an image (grab): paint as any widget does.
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(rect(), m_Placeholder);
        return;
    }
    if (m_Scaled.size() != size()) {
        m_Scaled = m_Placeholder.toImage()
                       .scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGB32);
    }
    PutImageOnWindow(Handle(), m_Scaled);
}

// X11 last: its headers define macros that clash with Qt names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

int ShiftOf(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

bool PutImageOnWindow(platform::WindowHandle window, const QImage& image) {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display || !window || image.isNull()) return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, static_cast<Window>(window), &attributes)) return false;
    Visual* visual = attributes.visual;
    if (!visual || visual->c_class != TrueColor ||
        (attributes.depth != 24 && attributes.depth != 32))
        return false;
    const int w = std::min(image.width(), attributes.width);
    const int h = std::min(image.height(), attributes.height);
    if (w <= 0 || h <= 0) return true;

    // The window's own pixel layout, opaque where it has alpha bits.
    const int red = ShiftOf(visual->red_mask), green = ShiftOf(visual->green_mask),
              blue = ShiftOf(visual->blue_mask);
    const std::uint32_t alpha =
        attributes.depth == 32
            ? ~static_cast<std::uint32_t>(visual->red_mask | visual->green_mask | visual->blue_mask)
            : 0;
    std::vector<std::uint32_t> pixels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb c = line[x];
            pixels[static_cast<size_t>(y) * w + x] =
                (static_cast<std::uint32_t>(qRed(c)) << red) |
                (static_cast<std::uint32_t>(qGreen(c)) << green) |
                (static_cast<std::uint32_t>(qBlue(c)) << blue) | alpha;
        }
    }
    XImage* ximage = XCreateImage(display, visual, static_cast<unsigned>(attributes.depth), ZPixmap,
                                  0, reinterpret_cast<char*>(pixels.data()),
                                  static_cast<unsigned>(w), static_cast<unsigned>(h), 32, w * 4);
    if (!ximage) return false;
    bool ok = ximage->bits_per_pixel == 32;
    if (ok) {
        ximage->byte_order = LSBFirst;  // the buffer is in host (little-endian) order
        GC gc = XCreateGC(display, static_cast<Window>(window), 0, nullptr);
        XPutImage(display, static_cast<Window>(window), gc, ximage, 0, 0, 0, 0,
                  static_cast<unsigned>(w), static_cast<unsigned>(h));
        XFreeGC(display, gc);
        XFlush(display);
    }
    ximage->data = nullptr;  // the buffer is ours
    XDestroyImage(ximage);
    return ok;
}

}  // namespace
