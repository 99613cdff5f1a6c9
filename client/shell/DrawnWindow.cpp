/*
 * Draws a frameless top-level window with its own caption bar, caption buttons, rounded outline
 * and a separate shadow window, and handles moving, resizing, maximising and closing it. Create
 * makes the native window, masks it to a rounded shape and builds a DrawnShadow that PlaceShadow
 * keeps 15 pixels outside it. Mouse input from the window and from four edge grips goes through
 * OnMousePress, OnMouseMove and OnMouseRelease, which share the pressed hit code, the press
 * position and geometry, and the Drag state. Closing or Destroy runs ReleaseWindow, which clears
 * the handle at once, tears the native window down on a zero-delay timer, and lets Create run
 * again afterwards.
 */
#include "DrawnWindow.h"

#include <QtGui/qguiapplication_platform.h>

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "ShellResources.h"
#include "client/shell/AppMessages.h"
#include "common/Log.h"
#include "common/Utils.h"
#include "platform/Dialogs.h"
#include "platform/gui/Window.h"

namespace {

// Whether a compositing manager runs on the display, so that per-pixel alpha reaches the screen
// (defined at the end of this file, away from the X11 headers' macros).
bool CompositingActive();

bool IsCaptionButton(int hit) {
    return hit == DrawnWindow::HTCLOSE || hit == DrawnWindow::HTMAXBUTTON ||
           hit == DrawnWindow::HTMINBUTTON;
}

// Relies on the eight border codes being contiguous, 10 (HTLEFT) through 17 (HTBOTTOMRIGHT).
bool IsBorder(int hit) {
    return hit >= DrawnWindow::HTLEFT && hit <= DrawnWindow::HTBOTTOMRIGHT;
}

Qt::Edges EdgesOf(int hit) {
    switch (hit) {
        case DrawnWindow::HTLEFT:
            return Qt::LeftEdge;
        case DrawnWindow::HTRIGHT:
            return Qt::RightEdge;
        case DrawnWindow::HTTOP:
            return Qt::TopEdge;
        case DrawnWindow::HTBOTTOM:
            return Qt::BottomEdge;
        case DrawnWindow::HTTOPLEFT:
            return Qt::TopEdge | Qt::LeftEdge;
        case DrawnWindow::HTTOPRIGHT:
            return Qt::TopEdge | Qt::RightEdge;
        case DrawnWindow::HTBOTTOMLEFT:
            return Qt::BottomEdge | Qt::LeftEdge;
        case DrawnWindow::HTBOTTOMRIGHT:
            return Qt::BottomEdge | Qt::RightEdge;
        default:
            return {};
    }
}

Qt::CursorShape CursorOf(int hit) {
    switch (hit) {
        case DrawnWindow::HTLEFT:
        case DrawnWindow::HTRIGHT:
            return Qt::SizeHorCursor;
        case DrawnWindow::HTTOP:
        case DrawnWindow::HTBOTTOM:
            return Qt::SizeVerCursor;
        case DrawnWindow::HTTOPLEFT:
        case DrawnWindow::HTBOTTOMRIGHT:
            return Qt::SizeFDiagCursor;
        case DrawnWindow::HTTOPRIGHT:
        case DrawnWindow::HTBOTTOMLEFT:
            return Qt::SizeBDiagCursor;
        default:
            return Qt::ArrowCursor;
    }
}

// The close button always counts, so the result is 1 to 3; with both boxes it is 3.
int ButtonCount(int boxes) {
    return 1 + ((boxes & DrawnWindow::kMaximizeBox) ? 1 : 0) +
           ((boxes & DrawnWindow::kMinimizeBox) ? 1 : 0);
}

// The corner size is a diameter; addRoundedRect takes radii, so kCornerSize 5 gives 2.5-pixel
// radii.
QPainterPath RoundedPath(const QRectF& rect, qreal cornerSize) {
    QPainterPath path;
    path.addRoundedRect(rect, cornerSize / 2, cornerSize / 2);
    return path;
}

}  // namespace

// The soft shadow: an owned, click-through, translucent window 15 pixels larger than the drawn
// window on every side, kept directly behind it.
class DrawnShadow : public QWidget {
public:
    explicit DrawnShadow(QWidget* owner)
        : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                             Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_NoSystemBackground);
        setWindowTitle(QStringLiteral("CWINDOW shadow"));
    }
    void SetImage(QImage image) {
        m_Image = std::move(image);
        update();
    }
    const QImage& Image() const { return m_Image; }

protected:
    // Source mode writes the image's premultiplied pixels, alpha included, in place of whatever
    // the backing store held, instead of blending over it.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, m_Image);
    }

private:
    QImage m_Image;
};

// The widget starts without a native handle; Create is what gives it one, and most methods do
// nothing while m_Handle is 0.
DrawnWindow::DrawnWindow(QRgb background, QRgb caption, QRgb shadow, bool captionBar, int boxes)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      m_Background(background),
      m_Caption(caption),
      m_Shadow(shadow),
      m_CaptionBar(captionBar),
      m_Boxes(boxes) {
    // Tracking is needed so hover over caption buttons and border cursors update without a button
    // held.
    setMouseTracking(true);
    // paintEvent fills the whole rectangle, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_ClientArea = new QWidget(this);
    m_ClientArea->setObjectName(QStringLiteral("client"));
    // Windows put into this one by their handle (the camera preview of the device check) are
    // placed in the page's coordinates, which start below the caption.
    setProperty("peltaClientArea", QVariant::fromValue(static_cast<QObject*>(m_ClientArea)));
    // Entering the client area clears the hot caption button, because the cursor can pass from a
    // button into the page without this window getting a leave event.
    m_ClientArea->installEventFilter(this);
    // Four strips lying over the window edges; PlaceChildren raises them above the client area so
    // edge presses reach eventFilter rather than the page.
    for (QWidget*& grip : m_Grips) {
        grip = new QWidget(this);
        grip->setObjectName(QStringLiteral("border"));
        grip->setMouseTracking(true);
        grip->installEventFilter(this);
    }
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive) OnApplicationActivated();
            });
}

DrawnWindow::~DrawnWindow() {
    // The shadow is parented to the owner, not to this widget, so it would not go away with this
    // object without the explicit delete.
    if (m_ShadowWindow) delete m_ShadowWindow.data();
    if (m_Handle) {
        const platform::WindowHandle handle = m_Handle;
        m_Handle = 0;
        emit WindowDestroyed(static_cast<quintptr>(handle));
    }
}

bool DrawnWindow::Create(QWidget* owner, const std::string& title, QSize size, QPoint position) {
    if (m_Handle) return true;
    // A native window still waiting for its deferred destroy is torn down now, unless this call
    // comes from a handler inside closeEvent, where that native window is the one whose event is
    // being delivered and is reused instead.
    if (m_PendingNativeDestroy && !m_InClose) destroy();
    // Clearing the flag also disarms the timer queued by ReleaseWindow.
    m_PendingNativeDestroy = false;
    if (parentWidget() != owner) setParent(owner, windowFlags());
    m_Owner = owner;
    m_OwnerHandle = owner ? platform::gui::HandleOf(owner) : 0;

    std::string utf8 = AnsiToUtf8(title);
    // An empty conversion result, which includes an empty title, falls back to the raw bytes.
    if (utf8.empty()) utf8 = title;
    m_Title = QString::fromStdString(utf8);
    setWindowTitle(m_Title);
    m_Maximized = false;
    m_SavedGeometry = QRect();
    m_Hot = HTCLIENT;
    m_Drag = Drag::kNone;
    m_ClientArea->show();
    setGeometry(QRect(position, size));
    // resizeEvent already placed the children, but if the geometry equals the current one no
    // resize event comes, so they are placed here too.
    PlaceChildren();

    m_Handle = platform::gui::HandleOf(this);
    if (!m_Handle) {
        LogPrint(0, "[%s:%d]): create window failed!\n", "DrawnWindow::Create", __LINE__);
        return false;
    }
    // Bumping the generation makes any destroy timer queued before this Create return without
    // acting.
    ++m_Generation;
    platform::gui::SetWindowClass(this, "CWINDOW");
    setMask(RoundedRegion(size));

    // A fresh shadow each time: ReleaseWindow deletes the previous one.
    auto* shadow = new DrawnShadow(owner);
    m_ShadowWindow = shadow;
    PlaceShadow();
    m_ShadowHandle = platform::gui::HandleOf(shadow);
    return true;
}

void DrawnWindow::Destroy() {
    ReleaseWindow();
}

QWidget* DrawnWindow::ShadowWindow() const {
    return m_ShadowWindow.data();
}

QRect DrawnWindow::ClientRect() const {
    return QRect(0, CaptionHeight(), width(), std::max(0, height() - CaptionHeight()));
}

void DrawnWindow::Maximize() {
    // Calling it twice would overwrite the saved geometry with the maximised one, hence the early
    // return.
    if (!m_Handle || m_Maximized) return;
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    m_SavedGeometry = geometry();
    m_Maximized = true;
    // The available geometry leaves out areas reserved by panels and docks.
    setGeometry(screen->availableGeometry());
    update();
}

void DrawnWindow::Restore() {
    if (!m_Handle) return;
    // A minimised window is shown normally even when it was not maximised; only then does the
    // maximised check return.
    if (isMinimized()) showNormal();
    if (!m_Maximized) return;
    m_Maximized = false;
    if (m_SavedGeometry.isValid()) {
        setGeometry(m_SavedGeometry);
    } else {
        LogPrint(0, "[%s:%d]): SetWindowPlacement is failed!\n", "DrawnWindow::Restore", __LINE__);
    }
    update();
}

int DrawnWindow::HitTest(QPoint point, QSize size, int boxes, int captionHeight) {
    const int x = point.x(), y = point.y(), w = size.width(), h = size.height();
    // Points outside the window, including negative ones, give HTNOWHERE.
    if (x < 0 || y < 0 || x >= w || y >= h) return HTNOWHERE;
    const bool left = x < kBorderWidth, right = x >= w - kBorderWidth;
    const bool top = y < kBorderWidth, bottom = y >= h - kBorderWidth;
    // Borders are tested before the caption, so the outer 4 pixels of the caption bar resize
    // rather than move or press a button; corners win over plain edges.
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (bottom && right) return HTBOTTOMRIGHT;
    if (left) return HTLEFT;
    if (top) return HTTOP;
    if (right) return HTRIGHT;
    if (bottom) return HTBOTTOM;
    // With captionHeight 0 every point inside the border is HTCLIENT, since y is never negative
    // here.
    if (y >= captionHeight) return HTCLIENT;
    const bool hasMax = boxes & kMaximizeBox, hasMin = boxes & kMinimizeBox;
    // Example for width 400 with both boxes: x 390 gives 10, the close button; x 340 gives 60,
    // maximise; x 300 gives 100, minimise; x 200 gives 200, caption.
    const int fromRight = w - x;  // 1 at the rightmost column
    if (fromRight <= kButtonSize) return HTCLOSE;
    if (fromRight <= 2 * kButtonSize)
        return hasMax ? HTMAXBUTTON : hasMin ? HTMINBUTTON : HTCAPTION;
    if (fromRight <= 3 * kButtonSize) return hasMax && hasMin ? HTMINBUTTON : HTCAPTION;
    return HTCAPTION;
}

int DrawnWindow::HitTestScreen(QPoint global) const {
    if (!m_Handle) return HTNOWHERE;
    // Converts to window coordinates by subtracting the frame's top-left from the screen point.
    return HitTest(global - geometry().topLeft(), size(), m_Boxes, CaptionHeight());
}

// Same slot layout as HitTest: for width 400 with both boxes, close starts at x 352, maximise at
// 304, minimise at 256, each 48 by 48.
QRect DrawnWindow::CaptionButtonRect(int hit, int windowWidth, int boxes) {
    const bool hasMax = boxes & kMaximizeBox, hasMin = boxes & kMinimizeBox;
    switch (hit) {
        case HTCLOSE:
            return QRect(windowWidth - kButtonSize, 0, kButtonSize, kButtonSize);
        case HTMAXBUTTON:
            return hasMax ? QRect(windowWidth - 2 * kButtonSize, 0, kButtonSize, kButtonSize)
                          : QRect();
        case HTMINBUTTON:
            if (!hasMin) return QRect();
            return QRect(windowWidth - (hasMax ? 3 : 2) * kButtonSize, 0, kButtonSize, kButtonSize);
        default:
            return QRect();
    }
}

QRect DrawnWindow::TitleRect(int windowWidth, int boxes) {
    // Example: width 400 with both boxes leaves 400 - 144 = 256, so the title spans x 24 to 256,
    // 232 pixels; a window narrower than the buttons plus 24 gets width 0.
    const int right = windowWidth - ButtonCount(boxes) * kButtonSize;
    return QRect(kTitleLeft, 0, std::max(0, right - kTitleLeft), kCaptionHeight);
}

QString DrawnWindow::DisplayedTitle() const {
    const QRect rect = TitleRect(width(), m_Boxes);
    return QFontMetrics(CaptionFont(10)).elidedText(m_Title, Qt::ElideRight, rect.width());
}

QImage DrawnWindow::ShadowImage(QSize windowSize, QRgb shadow) {
    // Example: a 400 by 300 window gives a 430 by 330 image with the window outline at offset 15.
    const QSize imageSize = windowSize + QSize(2 * kShadowWidth, 2 * kShadowWidth);
    QImage image(imageSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // An empty window size still yields a fully transparent image of the padded size.
    if (windowSize.isEmpty()) return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QPainterPath window = RoundedPath(
        QRectF(kShadowWidth, kShadowWidth, windowSize.width(), windowSize.height()), kCornerSize);
    // Fifteen rings, each one pixel wider than the last and fainter: alpha n / 15 for
    // n = 120, 112, ..., 8, all ending at the window's own outline.
    int inset = kShadowWidth - 1;
    // Each ring runs from its outer rectangle all the way in to the window outline, so the rings
    // overlap: a pixel just outside the window is covered by all fifteen and the alphas add up
    // there, while the outermost pixels get only the last ring. The first pass, inset 14, uses
    // alpha 120 / 15 = 8.
    for (int n = 120; n >= 8; n -= 8, --inset) {
        const QRectF outer(inset, inset, imageSize.width() - 2 * inset,
                           imageSize.height() - 2 * inset);
        const QPainterPath ring = RoundedPath(outer, 15).subtracted(window);
        QColor colour = QColor::fromRgb(shadow);
        colour.setAlpha(n / 15);
        p.fillPath(ring, colour);
    }
    return image;
}

// A 1-bit mask: color1 pixels inside the rounded outline stay visible, color0 corner pixels are
// cut away. An empty size gives an empty region.
QRegion DrawnWindow::RoundedRegion(QSize size) {
    if (size.isEmpty()) return QRegion();
    QBitmap bitmap(size);
    bitmap.fill(Qt::color0);
    QPainter p(&bitmap);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::color1);
    p.drawPath(RoundedPath(QRectF(0, 0, size.width(), size.height()), kCornerSize));
    p.end();
    return QRegion(bitmap);
}

bool DrawnWindow::event(QEvent* e) {
    if (e->type() == QEvent::WinIdChange && m_Handle) {
        // Qt makes the native window anew when it needs another kind of surface (a browser
        // that draws with OpenGL arrived): the window keeps its identity under the new handle.
        const auto now = static_cast<platform::WindowHandle>(internalWinId());
        // A zero id or the same id is no change and is ignored.
        if (now && now != m_Handle) {
            const platform::WindowHandle old = m_Handle;
            m_Handle = now;
            // The class is set again on a later turn of the event loop; the check skips it if the
            // handle changed again or the window was released meanwhile.
            QMetaObject::invokeMethod(
                this,
                [this, now] {
                    if (m_Handle == now) platform::gui::SetWindowClass(this, "CWINDOW");
                },
                Qt::QueuedConnection);
            emit HandleChanged(static_cast<quintptr>(old), static_cast<quintptr>(now));
        }
    }
    // Only a visible shadow is restacked; showEvent keeps it hidden where there is no compositor.
    if (e->type() == QEvent::WindowActivate && m_ShadowWindow && m_ShadowWindow->isVisible()) {
        // Keep the shadow directly behind the window.
        m_ShadowWindow->raise();
        raise();
    }
    return QWidget::event(e);
}

bool DrawnWindow::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_ClientArea) {
        if (e->type() == QEvent::Enter) SetHot(HTCLIENT);
        return false;
    }
    auto* grip = qobject_cast<QWidget*>(watched);
    // Only the four grips are handled; events on any other watched object pass through untouched.
    if (!grip || std::find(std::begin(m_Grips), std::end(m_Grips), grip) == std::end(m_Grips))
        return false;
    switch (e->type()) {
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(e);
            // Grip coordinates are mapped into this window, so HitTest sees window positions and a
            // grip corner overlap still resolves to a corner code.
            OnMousePress(grip->mapTo(this, me->position().toPoint()),
                         me->globalPosition().toPoint(), me->button());
            return true;
        }
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(e);
            const QPoint pos = grip->mapTo(this, me->position().toPoint());
            OnMouseMove(pos, me->globalPosition().toPoint(), me->buttons());
            // During a manual resize the cursor stays that of the grabbed edge even when the
            // pointer strays off it.
            grip->setCursor(CursorOf(m_Drag == Drag::kResize
                                         ? m_ResizeEdge
                                         : HitTest(pos, size(), m_Boxes, CaptionHeight())));
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* me = static_cast<QMouseEvent*>(e);
            OnMouseRelease(grip->mapTo(this, me->position().toPoint()),
                           me->globalPosition().toPoint(), me->button());
            return true;
        }
        // Swallowed so that a double click on a border does not reach OnDoubleClick's maximise
        // toggle.
        case QEvent::MouseButtonDblClick:
            return true;
        default:
            return false;
    }
}

void DrawnWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgb(m_Background));
    // Without the caption bar the whole window is plain background and no buttons are drawn.
    if (m_CaptionBar) PaintCaption(p);
}

void DrawnWindow::PaintCaption(QPainter& p) {
    const int w = width();
    p.fillRect(QRect(0, 0, w, kCaptionHeight), QColor::fromRgb(m_Caption));

    const QRect titleRect = TitleRect(w, m_Boxes);
    p.fillRect(titleRect, QColor::fromRgb(m_Caption));
    p.save();
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(CaptionFont(10));
    p.setPen(Qt::white);
    // Clipping keeps text that the metrics misjudge from spilling onto the buttons.
    p.setClipRect(titleRect);
    p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, DisplayedTitle());
    p.restore();

    if (m_Boxes & kMinimizeBox) PaintCaptionButton(p, HTMINBUTTON);
    if (m_Boxes & kMaximizeBox) PaintCaptionButton(p, HTMAXBUTTON);
    PaintCaptionButton(p, HTCLOSE);
}

void DrawnWindow::PaintCaptionButton(QPainter& p, int hit) {
    const int w = width();
    const bool hot = m_Hot == hit;
    const QRect box = CaptionButtonRect(hit, w, m_Boxes);
    // An empty rectangle means this window has no such button.
    if (box.isEmpty()) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    QColor fill = QColor::fromRgb(m_Caption);
    QColor glyph = Qt::white;
    if (hot) {
        if (hit == HTCLOSE) {
            fill = QColor::fromRgb(kHotCloseColour);
        } else {
            fill = QColor::fromRgb(kHotButtonColour);
            glyph = Qt::black;
        }
    }
    p.fillRect(box, fill);
    p.setPen(QPen(glyph, 1));
    p.setBrush(Qt::NoBrush);
    switch (hit) {
        case HTCLOSE:
            // Close box spans w - 48 to w, centred at (w - 24, 24); the two lines make a 12-pixel
            // cross around that centre.
            p.drawLine(QPoint(w - 30, 18), QPoint(w - 18, 30));
            p.drawLine(QPoint(w - 30, 30), QPoint(w - 18, 18));
            break;
        case HTMAXBUTTON:
            if (m_Maximized) {
                // Two overlapping 10-pixel squares mark restore while maximised; a single 12-pixel
                // square centred at w - 72 marks maximise.
                p.drawRect(QRect(w - 72, 14, 10, 10));
                p.drawRect(QRect(w - 78, 19, 10, 10));
            } else {
                p.drawRect(QRect(w - 78, 18, 12, 12));
            }
            break;
        case HTMINBUTTON: {
            // The minimise slot's centre: w - 120 in the third slot when a maximise box exists,
            // otherwise w - 72 in the second.
            const int centre = (m_Boxes & kMaximizeBox) ? w - 120 : w - 72;
            p.drawLine(QPoint(centre - 6, 24), QPoint(centre + 6, 24));
            break;
        }
        default:
            break;
    }
    p.restore();
}

void DrawnWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Children follow the size even before a native window exists; the mask, shadow and owner
    // notice need the handle.
    PlaceChildren();
    if (!m_Handle) return;
    setMask(RoundedRegion(size()));
    PlaceShadow();
    NotifyOwnerMoved();
}

void DrawnWindow::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    if (!m_Handle) return;
    PlaceShadow();
    // Without an owner handle a move shows a message box and the owner is not notified.
    if (!m_OwnerHandle) {
        // Every drawn window of the client has an owner; one without is a fault worth a box.
        LogPrint(0, "[%s:%d]）：无父窗口！\n", "DrawnWindow::NotifyOwnerMoved", __LINE__);
        platform::MessageBox(m_Handle, "）：无父窗口！", "错误！", platform::MB_OK);
        return;
    }
    NotifyOwnerMoved();
}

void DrawnWindow::closeEvent(QCloseEvent* e) {
    if (!m_Handle) {
        e->accept();
        return;
    }
    m_InClose = true;
    // The owner hears of it before the window goes (it may still look at it).
    QPointer<DrawnWindow> self(this);
    // SendMessage delivers synchronously; the handler may destroy this object, which the QPointer
    // detects.
    platform::SendMessage(m_OwnerHandle, WM_CLIENT_WINDOW_CLOSED, 0, 0,
                          std::make_unique<platform::RecordPayload<DrawnWindow*>>(this));
    // If the object is gone no member may be touched, so the event is left as it is.
    if (!self) return;
    ReleaseWindow();
    // Cleared only after ReleaseWindow, so a Create from a WindowDestroyed handler during the
    // close keeps the native window instead of destroying it mid-event.
    m_InClose = false;
    e->accept();
}

void DrawnWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Without a compositor the translucent shadow would not look as intended, so it is not shown
    // at all.
    if (m_ShadowWindow && CompositingActive()) {
        PlaceShadow();
        m_ShadowWindow->show();
        // The shadow was mapped last; put the window back on top of it.
        raise();
    }
}

void DrawnWindow::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (m_ShadowWindow) m_ShadowWindow->hide();
}

void DrawnWindow::mousePressEvent(QMouseEvent* e) {
    OnMousePress(e->position().toPoint(), e->globalPosition().toPoint(), e->button());
}

void DrawnWindow::mouseMoveEvent(QMouseEvent* e) {
    OnMouseMove(e->position().toPoint(), e->globalPosition().toPoint(), e->buttons());
}

void DrawnWindow::mouseReleaseEvent(QMouseEvent* e) {
    OnMouseRelease(e->position().toPoint(), e->globalPosition().toPoint(), e->button());
}

void DrawnWindow::mouseDoubleClickEvent(QMouseEvent* e) {
    OnDoubleClick(e->position().toPoint(), e->button());
}

void DrawnWindow::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    SetHot(HTCLIENT);
}

void DrawnWindow::OnMousePress(QPoint pos, QPoint global, Qt::MouseButton button) {
    // Only the left button starts anything; the hit, press position and geometry are recorded for
    // move, resize and the button check at release.
    if (button != Qt::LeftButton || !m_Handle) return;
    const int hit = HitTest(pos, size(), m_Boxes, CaptionHeight());
    m_PressedHit = hit;
    m_PressGlobal = global;
    m_PressGeometry = geometry();
    m_Drag = Drag::kNone;
    // The press is still recorded, so caption buttons work while maximised.
    if (m_Maximized) return;  // a maximised window is neither moved nor resized
    if (hit == HTCAPTION) {
        // Moving starts once the mouse moves, so that a double click stays a double click.
        m_Drag = Drag::kPending;
    } else if (IsBorder(hit)) {
        m_ResizeEdge = hit;
        QWindow* window = windowHandle();
        // When the window manager accepts a system resize it does the work and no manual drag is
        // set up.
        if (window && window->startSystemResize(EdgesOf(hit))) return;
        m_Drag = Drag::kResize;
    }
}

void DrawnWindow::OnMouseMove(QPoint pos, QPoint global, Qt::MouseButtons buttons) {
    // A missed release (button no longer held) ends any drag before it can move the window.
    if (m_Drag != Drag::kNone && !(buttons & Qt::LeftButton)) m_Drag = Drag::kNone;
    switch (m_Drag) {
        case Drag::kPending: {
            // Manhattan distance: with a threshold of 10, moving 6 right and 5 down (11) starts
            // the move.
            if ((global - m_PressGlobal).manhattanLength() < QApplication::startDragDistance())
                return;
            QWindow* window = windowHandle();
            // A system move handed to the window manager ends local tracking; otherwise the window
            // is moved by hand from the saved press geometry.
            if (window && window->startSystemMove()) {
                m_Drag = Drag::kNone;
                return;
            }
            m_Drag = Drag::kMove;
            [[fallthrough]];
        }
        case Drag::kMove:
            // Moves relative to the geometry at press time rather than step by step, so rounding
            // does not accumulate.
            move(m_PressGeometry.topLeft() + (global - m_PressGlobal));
            return;
        case Drag::kResize:
            ApplyResize(global);
            return;
        case Drag::kNone:
            break;
    }
    const int hit = HitTest(pos, size(), m_Boxes, CaptionHeight());
    // Only caption buttons become hot; any other hit clears the hot look.
    SetHot(IsCaptionButton(hit) ? hit : HTCLIENT);
    setCursor(CursorOf(hit));
}

void DrawnWindow::OnMouseRelease(QPoint pos, QPoint global, Qt::MouseButton button) {
    if (button != Qt::LeftButton) return;
    const Drag drag = m_Drag;
    m_Drag = Drag::kNone;
    // The end of a manual move or resize never triggers a button, even if the pointer ends on one.
    if (drag == Drag::kMove || drag == Drag::kResize) return;
    const int hit = HitTest(pos, size(), m_Boxes, CaptionHeight());
    // A caption button acts when the press and the release were both on it.
    if (hit != m_PressedHit) return;
    m_PressedHit = HTNOWHERE;
    switch (hit) {
        case HTMINBUTTON:
            showMinimized();
            break;
        case HTMAXBUTTON:
            if (m_Maximized)
                Restore();
            else
                Maximize();
            break;
        case HTCLOSE:
            close();
            break;
        default:
            break;
    }
}

void DrawnWindow::OnDoubleClick(QPoint pos, Qt::MouseButton button) {
    if (button != Qt::LeftButton || !m_Handle) return;
    // The pending move from the first press is cancelled so the second click does not drag.
    m_Drag = Drag::kNone;
    if (HitTest(pos, size(), m_Boxes, CaptionHeight()) != HTCAPTION) return;
    if (m_Maximized)
        Restore();
    else
        Maximize();
}

// Works from the press geometry and total pointer offset, clamping each moved edge so the window
// never shrinks below the minimum.
void DrawnWindow::ApplyResize(QPoint global) {
    const QPoint d = global - m_PressGlobal;
    QRect g = m_PressGeometry;
    // Example: with no boxes 24 + 48 + 8 = 80 wide; the height minimum is 48 + 8 + 8 = 64 with a
    // caption bar, 16 without.
    const int minWidth = kTitleLeft + ButtonCount(m_Boxes) * kButtonSize + 2 * kBorderWidth;
    const int minHeight = CaptionHeight() + 2 * kBorderWidth + 8;
    const Qt::Edges edges = EdgesOf(m_ResizeEdge);
    // Example: press geometry left 100, right 499, minWidth 80: the left edge can go no further
    // right than 499 - 80 + 1 = 420, keeping width 80.
    if (edges & Qt::LeftEdge) g.setLeft(std::min(g.left() + d.x(), g.right() - minWidth + 1));
    if (edges & Qt::RightEdge) g.setRight(std::max(g.right() + d.x(), g.left() + minWidth - 1));
    if (edges & Qt::TopEdge) g.setTop(std::min(g.top() + d.y(), g.bottom() - minHeight + 1));
    if (edges & Qt::BottomEdge) g.setBottom(std::max(g.bottom() + d.y(), g.top() + minHeight - 1));
    setGeometry(g);
}

void DrawnWindow::SetHot(int hit) {
    if (m_Hot == hit) return;
    m_Hot = hit;
    // Only the caption strip is repainted, since that is all the hot state affects.
    update(QRect(0, 0, width(), kCaptionHeight));
}

void DrawnWindow::PlaceChildren() {
    const int w = width(), h = height();
    m_ClientArea->setGeometry(ClientRect());
    // The side grips span the full height and overlap the top and bottom grips at the corners.
    m_Grips[0]->setGeometry(0, 0, kBorderWidth, h);                 // left
    m_Grips[1]->setGeometry(w - kBorderWidth, 0, kBorderWidth, h);  // right
    m_Grips[2]->setGeometry(0, 0, w, kBorderWidth);                 // top
    m_Grips[3]->setGeometry(0, h - kBorderWidth, w, kBorderWidth);  // bottom
    for (QWidget* grip : m_Grips) grip->raise();
}

void DrawnWindow::PlaceShadow() {
    if (!m_ShadowWindow) return;
    const QRect g = geometry();
    m_ShadowWindow->setGeometry(
        g.adjusted(-kShadowWidth, -kShadowWidth, kShadowWidth, kShadowWidth));
    // The image is rebuilt only when the size changes; a plain move just repositions the shadow.
    if (m_ShadowWindow->Image().size() != m_ShadowWindow->size())
        m_ShadowWindow->SetImage(ShadowImage(g.size(), m_Shadow));
}

void DrawnWindow::NotifyOwnerMoved() {
    if (!m_OwnerHandle) {
        LogPrint(0, "[%s:%d]）：无父窗口！\n", "DrawnWindow::NotifyOwnerMoved", __LINE__);
        return;
    }
    // Posted, so the owner handles it later; the handle travels as the first parameter.
    platform::PostMessage(m_OwnerHandle, WM_CLIENT_CHILD_MOVED,
                          static_cast<std::intptr_t>(m_Handle), 0);
}

void DrawnWindow::ReleaseWindow() {
    if (!m_Handle) return;
    const platform::WindowHandle handle = m_Handle;
    // Clearing the handle first makes re-entrant calls, and the destructor, see the window as
    // gone.
    m_Handle = 0;
    m_ShadowHandle = 0;
    m_Drag = Drag::kNone;
    m_Hot = HTCLIENT;
    m_Maximized = false;
    if (m_Owner) m_Owner->activateWindow();
    if (m_ShadowWindow) {
        m_ShadowWindow->hide();
        m_ShadowWindow->deleteLater();
        m_ShadowWindow = nullptr;
    }
    // Whatever lives in the window goes with it.
    for (QWidget* child : m_ClientArea->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->deleteLater();
    }
    hide();
    // The native window itself goes once the current event is over (it may be the one being
    // delivered right now).
    m_PendingNativeDestroy = true;
    const unsigned generation = m_Generation;
    // The generation check, a non-zero handle or a cleared flag all mean Create ran again
    // meanwhile, and the native window is kept.
    QTimer::singleShot(0, this, [this, generation] {
        if (generation != m_Generation || m_Handle || !m_PendingNativeDestroy) return;
        m_PendingNativeDestroy = false;
        destroy();
    });
    // Emitted last, after all state is cleared, with the handle the window had.
    emit WindowDestroyed(static_cast<quintptr>(handle));
}

void DrawnWindow::OnApplicationActivated() {
    // Runs each time the application becomes active; without a window or owner nothing changes.
    if (!m_Handle || !m_Owner) return;
    // The window shows only while its owner does.
    setVisible(m_Owner->isVisible());
}

// X11 last: its headers define macros that clash with Qt names.
#include <X11/Xlib.h>

namespace {

bool CompositingActive() {
    // Without a QApplication or off X11 the display is null and compositing is assumed.
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return true;  // not X11: the platform composes translucent windows itself
    char name[32];
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(display));
    const Atom selection = XInternAtom(display, name, False);
    // Under the EWMH convention a running compositing manager owns the _NET_WM_CM_S selection of
    // its screen; no owner means no compositor.
    return XGetSelectionOwner(display, selection) != 0;
}

}  // namespace
