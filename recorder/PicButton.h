// PicButton: the bar's one control (id 1082). Shows the record face or, while recording, the
// stop face; a click (press and release on it) posts WM_CALYX_TOGGLE to its parent, and
// WM_PICBUTTON_STATE tells it whether a recording runs.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "platform/Messages.h"

namespace calyx {

struct BarImages;

class PicButton : public QWidget, public platform::MessageHandler {
public:
    PicButton(QWidget* parent, const BarImages& images);
    ~PicButton() override;

    platform::WindowHandle Handle() const { return handle_; }
    bool ShowsRecording() const { return state_.recording; }

    // WM_PICBUTTON_STATE: wParam non-zero while recording.
    std::intptr_t OnMessage(platform::Message& message) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void RebuildPicture();

    // The button's own state: pressed, recording, a new state since the last painting, and
    // the picture painted last.
    struct State {
        bool pressed = false;
        bool recording = false;
        bool stateChanged = true;
        QPixmap picture;
    };

    const BarImages& images_;
    platform::WindowHandle handle_ = 0;
    State state_;
};

}  // namespace calyx
