/*
 * Implements the live room's window interface over a fixed list of Qt widgets. The constructor
 * records each widget's native handle at that moment, together with a guarded pointer. Every call
 * finds its widget by handle, first by the widget's current native id, then by the handle it had
 * at construction. Queries act directly. Show and Hide run at once on the GUI thread and are
 * queued to it from any other thread.
 */
#include "LiveWindowsQt.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <utility>
#include <vector>

#include "platform/gui/Window.h"

namespace {

// Without an application object this answers false, so Act takes the queued path.
bool OnGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

class QtLiveWindows : public live::ILiveWindows {
public:
    explicit QtLiveWindows(const std::vector<QWidget*>& windows) {
        for (QWidget* w : windows) {
            // Null entries are skipped; the handle recorded here remains the fallback key after Qt
            // recreates a native window.
            if (w) m_Windows.emplace_back(platform::gui::HandleOf(w), w);
        }
    }

    bool IsVisible(Handle window) override {
        QWidget* w = Widget(window);
        return w && w->isVisible();
    }
    void Show(Handle window) override {
        Act(window, [](QWidget* w) { w->show(); });
    }
    void Hide(Handle window) override {
        Act(window, [](QWidget* w) { w->hide(); });
    }
    int ScreenTop(Handle window) override {
        QWidget* w = Widget(window);
        if (!w) return 0;
        // Plain arithmetic over the parents' positions: no call into the window system, so a
        // frame thread may ask too.
        QWidget* top = w->window();
        // The widget's screen y is the top-level's y plus the widget's offset inside it: a
        // top-level at y 100 holding a widget 26 pixels down gives 126.
        return top->geometry().y() + w->mapTo(top, QPoint(0, 0)).y();
    }
    bool ClientSize(Handle window, int* width, int* height) override {
        QWidget* w = Widget(window);
        if (!w) return false;
        if (width) *width = w->width();
        if (height) *height = w->height();
        return true;
    }

private:
    // By the window a widget has now (Qt recreates native windows) or had at the start.
    QWidget* Widget(Handle window) {
        // Current ids are tried first, so a handle that now belongs to a recreated widget matches
        // its present owner. A deleted widget reads as null through its QPointer and never matches
        // the first loop.
        if (!window) return nullptr;
        for (const auto& [first, widget] : m_Windows) {
            QWidget* w = widget.data();
            if (w && static_cast<Handle>(w->internalWinId()) == window) return w;
        }
        for (const auto& [first, widget] : m_Windows) {
            if (first == window) return widget.data();
        }
        return nullptr;
    }

    template <class Action>
    void Act(Handle window, Action action) {
        QWidget* w = Widget(window);
        if (!w) return;
        if (OnGuiThread()) {
            action(w);
            return;
        }
        // The widget may be deleted before the queued call runs. It is the call's context, and the
        // QPointer is checked again inside, so a gone widget is never touched.
        QPointer<QWidget> guarded(w);
        QMetaObject::invokeMethod(
            w,
            [guarded, action] {
                if (guarded) action(guarded.data());
            },
            Qt::QueuedConnection);
    }

    // Filled once at construction and only read afterwards.
    std::vector<std::pair<Handle, QPointer<QWidget>>> m_Windows;
};

}  // namespace

std::shared_ptr<live::ILiveWindows> CreateQtLiveWindows(const std::vector<QWidget*>& videoWindows) {
    return std::make_shared<QtLiveWindows>(videoWindows);
}
