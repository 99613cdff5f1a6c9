// The client's drawn top-level windows (class "CWINDOW"): a frameless window owned by another
// window, with a 48-pixel caption bar of its own (title, close button and optional maximise and
// minimise buttons), rounded corners and a soft shadow. Pages opened in their own window sit in
// its client area below the caption.
//
// The object outlives its window: Create makes the window, closing it or Destroy takes it away
// again, and Create may be called once more afterwards. The owner hears of every move and resize
// (WM_CLIENT_CHILD_MOVED, posted with the window handle) and of the close (WM_CLIENT_WINDOW_CLOSED,
// sent synchronously with a RecordPayload<DrawnWindow*> naming this object). The object stays
// the owner's: a handler of that message that wants it gone uses deleteLater.
#pragma once

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QRgb>
#include <QWidget>
#include <string>

#include "platform/Messages.h"

class DrawnShadow;

class DrawnWindow : public QWidget {
    Q_OBJECT
public:
    // Fixed geometry.
    static constexpr int kCaptionHeight = 48;
    static constexpr int kButtonSize = 48;
    static constexpr int kTitleLeft = 24;
    static constexpr int kCornerSize = 5;
    static constexpr int kShadowWidth = 15;
    static constexpr int kBorderWidth = 4;  // resize border inside the window edge

    // The toolkit's standard colours (ARGB).
    static constexpr QRgb kBackgroundColour = 0xFFF4F4F4;
    static constexpr QRgb kCaptionColour = 0xFFFC846E;
    static constexpr QRgb kShadowColour = 0xFF404040;
    static constexpr QRgb kHotCloseColour = 0xFFFF0000;
    static constexpr QRgb kHotButtonColour = 0xFFEFEFEF;

    // Optional caption buttons (the close button is always there).
    enum Boxes : int { kNoBoxes = 0, kMaximizeBox = 1, kMinimizeBox = 2 };

    // What a point of the window is, with the desktop's hit-test codes.
    enum Hit : int {
        HTNOWHERE = 0,
        HTCLIENT = 1,  // also "no hot caption button"
        HTCAPTION = 2,
        HTMINBUTTON = 8,
        HTMAXBUTTON = 9,
        HTLEFT = 10,
        HTRIGHT = 11,
        HTTOP = 12,
        HTTOPLEFT = 13,
        HTTOPRIGHT = 14,
        HTBOTTOM = 15,
        HTBOTTOMLEFT = 16,
        HTBOTTOMRIGHT = 17,
        HTCLOSE = 20,
    };

    DrawnWindow(QRgb background = kBackgroundColour, QRgb caption = kCaptionColour,
                QRgb shadow = kShadowColour, bool captionBar = true, int boxes = kNoBoxes);
    ~DrawnWindow() override;

    // Makes the window (not yet shown) at `position` with `size`, owned by `owner`, titled
    // `title` (text in the locale's character set). Succeeds at once when the window exists.
    bool Create(QWidget* owner, const std::string& title, QSize size, QPoint position);
    // Focuses the owner and takes the window (and everything in it) away.
    void Destroy();

    // The native window while the window exists, else 0.
    platform::WindowHandle Handle() const { return m_Handle; }
    platform::WindowHandle ShadowHandle() const { return m_ShadowHandle; }
    QWidget* Owner() const { return m_Owner; }
    QWidget* ShadowWindow() const;

    // Where pages go: the area below the caption bar; it follows the window's size.
    QWidget* ClientArea() const { return m_ClientArea; }
    QRect ClientRect() const;

    int CaptionHeight() const { return m_CaptionBar ? kCaptionHeight : 0; }
    int BoxStyle() const { return m_Boxes; }
    QRgb BackgroundColour() const { return m_Background; }
    QRgb CaptionColour() const { return m_Caption; }
    QRgb ShadowColour() const { return m_Shadow; }

    // The caption button drawn in its hot look (HTCLIENT when none).
    int HotButton() const { return m_Hot; }

    // Maximise saves the current geometry; restore gives it back exactly.
    void Maximize();
    void Restore();
    bool IsMaximized() const { return m_Maximized; }
    QRect SavedGeometry() const { return m_SavedGeometry; }

    // Hit test of a point in window coordinates for a window of `size`.
    static int HitTest(QPoint point, QSize size, int boxes, int captionHeight);
    // The same for a point in screen coordinates against this window.
    int HitTestScreen(QPoint global) const;

    // The rectangle of a caption button (HTCLOSE, HTMAXBUTTON, HTMINBUTTON), empty when the
    // window has no such button.
    static QRect CaptionButtonRect(int hit, int windowWidth, int boxes);
    // Where the title goes: from x 24 to the leftmost caption button, the caption's height.
    static QRect TitleRect(int windowWidth, int boxes);
    // The title as drawn into that rectangle (elided with "…" when it does not fit).
    QString DisplayedTitle() const;

    // The shadow's picture for a window of `windowSize`: 15 pixels larger on every side.
    static QImage ShadowImage(QSize windowSize, QRgb shadow);

    // The window's outline: a rounded rectangle with 5-by-5 corners.
    static QRegion RoundedRegion(QSize size);

signals:
    // The window went away (closed or destroyed); `handle` is the handle it had.
    void WindowDestroyed(quintptr handle);
    // The same window got a new native window (Qt recreates it when a child needs another kind
    // of surface); from now on it is known by `now`.
    void HandleChanged(quintptr old, quintptr now);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    enum class Drag { kNone, kPending, kMove, kResize };

    void OnMousePress(QPoint pos, QPoint global, Qt::MouseButton button);
    void OnMouseMove(QPoint pos, QPoint global, Qt::MouseButtons buttons);
    void OnMouseRelease(QPoint pos, QPoint global, Qt::MouseButton button);
    void OnDoubleClick(QPoint pos, Qt::MouseButton button);
    void SetHot(int hit);
    void UpdateCursor(int hit);
    void ApplyResize(QPoint global);
    void PlaceChildren();
    void PlaceShadow();
    void NotifyOwnerMoved();
    void ReleaseWindow();
    void OnApplicationActivated();

    void PaintCaption(QPainter& p);
    void PaintCaptionButton(QPainter& p, int hit);

    QRgb m_Background;
    QRgb m_Caption;
    QRgb m_Shadow;
    bool m_CaptionBar;
    int m_Boxes;

    platform::WindowHandle m_Handle = 0;
    platform::WindowHandle m_ShadowHandle = 0;
    platform::WindowHandle m_OwnerHandle = 0;
    QPointer<QWidget> m_Owner;
    QPointer<DrawnShadow> m_ShadowWindow;
    QWidget* m_ClientArea = nullptr;
    QWidget* m_Grips[4] = {};
    QString m_Title;

    int m_Hot = HTCLIENT;
    bool m_Maximized = false;
    QRect m_SavedGeometry;

    // Interactive move and resize (when the window manager does not do it for us).
    Drag m_Drag = Drag::kNone;
    int m_PressedHit = HTNOWHERE;
    int m_ResizeEdge = HTNOWHERE;
    QPoint m_PressGlobal;
    QRect m_PressGeometry;

    // The native window is taken away after the event that closed it; a Create before that
    // keeps it.
    unsigned m_Generation = 0;
    bool m_PendingNativeDestroy = false;
    bool m_InClose = false;
};
