// The recorder's bar (dialog 101): 120 x 24 pixels, topmost, at the top centre of the screen,
// normally hidden. It holds the PicButton, shows the running caption or "Recording...", can be
// dragged, hides on a double click, and owns the popup menu and the tray icon. What its
// messages mean is RecorderControl's business; the bar carries them out.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <functional>

#include "BarImages.h"
#include "RecorderControl.h"
#include "platform/Messages.h"

class QMenu;
class QSystemTrayIcon;

namespace calyx {

class PicButton;

class RecorderBar : public QWidget, public RecorderWindow {
public:
    // `isRecording` tells the painting whether a recording runs.
    RecorderBar(bool videoOnly, std::function<bool()> isRecording);
    ~RecorderBar() override;

    // The window's initialisation; `control` receives its messages. False when the parent window
    // is missing (the program ends without showing anything).
    bool Initialise(RecorderControl& control);

    platform::WindowHandle Handle() const { return handle_; }
    PicButton* Button() const { return button_; }

    // RecorderWindow
    void ShowBar() override;
    void HideBar() override;
    void OpenMenu() override;
    void SetButtonState(bool recording) override;
    void PostToSelf(std::uint32_t id) override;
    void Repaint() override;
    void EndDialog() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenu();
    void AddTrayIcon();
    void RenderStrip();
    void Place();

    bool videoOnly_;
    std::function<bool()> isRecording_;
    RecorderControl* control_ = nullptr;
    platform::WindowHandle handle_ = 0;
    BarImages images_;
    PicButton* button_ = nullptr;
    QMenu* menu_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QImage strip_;

    // Dragging.
    bool dragging_ = false;
    QPoint dragCursorStart_;
    QPoint dragWindowStart_;
};

}  // namespace calyx
