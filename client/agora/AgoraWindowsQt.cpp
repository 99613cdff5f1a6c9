// IAgoraWindows on Qt widgets.
#include <QApplication>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <functional>
#include <map>

#include "AgoraWindows.h"
#include "FaceTipWindow.h"
#include "platform/Dialogs.h"
#include "platform/gui/Window.h"

namespace {

// False without an application; then widget creation and reparenting do nothing.
bool OnGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

class QtAgoraWindows : public IAgoraWindows {
public:
    QtAgoraWindows() {
        // The context exists only with an application and is moved to its thread, so queued
        // actions run there even when this object is built on another thread.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            m_Context = new QObject;
            m_Context->moveToThread(app->thread());
        }
    }
    ~QtAgoraWindows() override {
        // Queued actions die with their context object; widgets with their own thread.
        if (OnGuiThread()) {
            delete m_Context;
            // QPointer gives null for a widget already deleted elsewhere, and deleting null is
            // harmless.
            for (auto& [handle, widget] : m_Owned) delete widget.data();
        } else {
            if (m_Context) m_Context->deleteLater();
            for (auto& [handle, widget] : m_Owned) {
                if (widget) widget->deleteLater();
            }
        }
    }

    bool Exists(Handle window) override { return Widget(window) != nullptr; }
    // isVisible is false when any ancestor is hidden, which ChoosePoolWindow relies on to find
    // free windows.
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
    void Update(Handle window) override {
        Act(window, [](QWidget* w) { w->repaint(); });
    }
    void Invalidate(Handle window) override {
        Act(window, [](QWidget* w) { w->update(); });
    }
    int ScreenTop(Handle window) override {
        QWidget* w = Widget(window);
        // An unknown handle answers 0.
        return w ? w->mapToGlobal(QPoint(0, 0)).y() : 0;
    }

    void Move(Handle window, int x, int y, int width, int height) override {
        Act(window, [x, y, width, height](QWidget* w) { w->setGeometry(x, y, width, height); });
    }

    Handle CreateFallbackWindow() override {
        // Made only on the GUI thread; Own gives 0 and deletes the widget when it has no native
        // handle.
        if (!OnGuiThread()) return 0;
        auto* w = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::Tool |
                                           Qt::WindowDoesNotAcceptFocus);
        w->setObjectName(QStringLiteral("STATIC"));
        w->setAttribute(Qt::WA_ShowWithoutActivating);
        w->resize(1, 1);
        return Own(w);
    }
    void SetParent(Handle window, Handle parent) override {
        QWidget* w = Widget(window);
        if (!w || !OnGuiThread()) return;
        QWidget* p = Widget(parent);
        // A window with a drawn caption takes children into its client area, where its page
        // and the page's coordinates are.
        if (p) {
            // A parent can name a client-area widget through the "peltaClientArea" property;
            // children go there so their coordinates match its page.
            if (auto* area =
                    qobject_cast<QWidget*>(p->property("peltaClientArea").value<QObject*>()))
                p = area;
        }
        const bool wasVisible = w->isVisible();
        if (p) {
            w->setParent(p, Qt::Widget);
        } else {
            w->setParent(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::Tool |
                                      Qt::WindowDoesNotAcceptFocus);
        }
        Rebind(window, w);
        if (wasVisible) w->show();
    }
    void Destroy(Handle window) override {
        if (!OnGuiThread()) return;
        auto it = m_Owned.find(window);
        // Foreign windows are left alone, so destroying a main-window handle does nothing.
        if (it == m_Owned.end()) return;  // only windows made here are destroyed here
        delete it->second.data();
        m_Owned.erase(it);
    }

    Handle CreateFaceTip(Handle previewTarget) override {
        if (!OnGuiThread()) return 0;
        // A null or unknown preview target gives a top-level tip.
        return Own(new FaceTipWindow(Widget(previewTarget)));
    }
    void PlaceFaceTip(Handle tip, Handle previewTarget) override {
        // dynamic_cast makes these calls do nothing for handles that are not face tips.
        auto* w = dynamic_cast<FaceTipWindow*>(Widget(tip));
        if (!w || !OnGuiThread()) return;
        w->PlaceOver(Widget(previewTarget));
        Rebind(tip, w);
    }
    void ShowFaceTip(Handle tip, const std::string& text) override {
        auto* w = dynamic_cast<FaceTipWindow*>(Widget(tip));
        if (!w || !OnGuiThread()) return;
        w->ShowText(QString::fromStdString(text));
    }
    void DestroyFaceTip(Handle tip) override { Destroy(tip); }

    int MessageBox(const std::string& text, const std::string& caption, unsigned type) override {
        return platform::MessageBox(0, text, caption, type);
    }

private:
    // Owned windows are found by their creation handle first, since reparenting may change their
    // native id; others are looked up through the platform layer, which needs an application.
    QWidget* Widget(Handle window) {
        if (!window) return nullptr;
        auto it = m_Owned.find(window);
        if (it != m_Owned.end()) return it->second.data();
        if (!QCoreApplication::instance()) return nullptr;
        return platform::gui::WidgetOf(window);
    }

    Handle Own(QWidget* w) {
        const Handle handle = platform::gui::HandleOf(w);
        if (!handle) {
            delete w;
            return 0;
        }
        m_Owned[handle] = w;
        return handle;
    }

    // Reparenting may give the widget a new native window; the handle callers hold keeps
    // naming the same widget.
    void Rebind(Handle handle, QWidget* w) {
        // The map key stays the original handle while the widget is forced to have a native window
        // again; winId() creates it now.
        auto it = m_Owned.find(handle);
        if (it != m_Owned.end()) it->second = w;
        w->setAttribute(Qt::WA_NativeWindow);
        (void)w->winId();
    }

    // Runs `action` on the widget's thread: at once on the GUI thread, queued from others.
    void Act(Handle window, std::function<void(QWidget*)> action) {
        // On the GUI thread the action runs now; elsewhere it is queued to m_Context with the
        // handle and not the widget.
        if (OnGuiThread()) {
            if (QWidget* w = Widget(window)) action(w);
            return;
        }
        if (!m_Context || !window) return;
        QMetaObject::invokeMethod(
            m_Context,
            [this, window, action] {
                // The handle is looked up again when the action runs, so a window destroyed in
                // between is skipped.
                if (QWidget* w = Widget(window)) action(w);
            },
            Qt::QueuedConnection);
    }

    // Windows made here (fallback window, face tip), by the handle given out at creation.
    std::map<Handle, QPointer<QWidget>> m_Owned;
    // Receiver of the actions queued from other threads; lives on the GUI thread.
    QObject* m_Context = nullptr;
};

}  // namespace

// Built on any thread, but creation and reparenting then work only when called from the GUI
// thread.
std::unique_ptr<IAgoraWindows> CreateQtAgoraWindows() {
    return std::make_unique<QtAgoraWindows>();
}
