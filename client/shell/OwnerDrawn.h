// The main window's owner-drawn children: the text buttons and image buttons of the title strip
// and the video windows that the media engines render into.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "platform/Messages.h"

namespace ownerdrawn {

// Title-strip button colours.
inline const QColor kButtonIdle(64, 76, 76);
inline const QColor kButtonHovered(50, 50, 50);
// Text-button captions: normal, and hovered or alerting (the recording button while recording).
inline const QColor kTextNormal(250, 250, 250);
inline const QColor kTextAlert(255, 0, 0);

// The control id travels as the widget's objectName and as its "controlId" property.
void SetControlId(QWidget* widget, int id);

}  // namespace ownerdrawn

// Hover-tracking base of the title-strip buttons: hovered while the mouse is over the button,
// cleared when it leaves or the button loses focus.
class HoverButton : public QAbstractButton {
public:
    HoverButton(int controlId, QWidget* parent);

    int ControlId() const { return m_ControlId; }
    bool IsHovered() const { return m_Hovered; }
    // Sets the hover mark as the mouse would (and repaints).
    void SetHovered(bool hovered);

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    QColor BackgroundColour() const;

private:
    int m_ControlId;
    bool m_Hovered = false;
};

// A caption on the strip colour, single line, centred both ways, in the title font.
class TextButton : public HoverButton {
public:
    TextButton(int controlId, const QString& caption, QWidget* parent);

    // Red caption also while not hovered (the recording button while recording).
    void setAlert(bool alert);
    bool isAlert() const { return m_Alert; }
    QColor TextColour() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    bool m_Alert = false;
};

// A 22-by-22 image stretched into the button, 2 pixels in from every edge.
class ImageButton : public HoverButton {
public:
    ImageButton(int controlId, QWidget* parent);

    void setImage(const QPixmap& image);
    const QPixmap& image() const { return m_Image; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QPixmap m_Image;
};

// A native child window (its X11 id is where a media engine draws). While the slot is stale it
// shows the placeholder image stretched over the whole window, drawn straight into the native
// window; otherwise nothing draws there but the renderer, so what it drew stays on screen.
// Creating one keeps the siblings of native widgets non-native application-wide
// (Qt::AA_DontCreateNativeWidgetSiblings).
class VideoWindow : public QWidget, public platform::MessageHandler {
public:
    static constexpr int kUserDataBase = 1000;

    VideoWindow(int index, QWidget* parent);

    int Index() const { return m_Index; }
    // 1000 + index.
    int UserData() const { return kUserDataBase + m_Index; }
    platform::WindowHandle Handle();

    void setStale(bool stale);
    bool isStale() const { return m_Stale; }

    // Replaces the placeholder (the 320-by-240 bitmap 101 by default).
    void setPlaceholder(const QPixmap& image);

    QPaintEngine* paintEngine() const override;

    // Messages sent to the window (the main window hands some on): none has a meaning of its
    // own here, so each gets the plain window's answer, 0.
    std::intptr_t OnMessage(platform::Message& message) override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int m_Index;
    bool m_Stale = true;
    QPixmap m_Placeholder;
    QImage m_Scaled;  // the placeholder at the window's size
};
