/*
 * Routes messages to registered Qt widgets through a process-wide registry that maps native window
 * handles to MessageSink objects. Post and Send, from any thread, look the handle up under the
 * registry mutex. A local hit becomes a MessageEvent posted to the sink's thread; Send waits for
 * its reply, or calls the handler directly when already on that thread. A miss falls through to
 * X11 client messages. Messages from other processes enter through ClientMessageFilter on the GUI
 * thread and are acknowledged with the handler's result. Install must run after the QApplication
 * exists, so that the router, native filter and dialog backend are in place before windows
 * register.
 */
#include "Window.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <chrono>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <unordered_map>

#include "X11.h"
#include "platform/Dialogs.h"

namespace platform::gui {

namespace {

// Registered once during static initialisation, so every MessageEvent and the sink's event()
// compare against the same id for the whole process.
const QEvent::Type kMessageEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// A message in flight. Owns the payload: when the event is dropped undelivered (the window went
// away), the payload goes with it.
class MessageEvent : public QEvent {
public:
    explicit MessageEvent(Message m) : QEvent(kMessageEventType), message(std::move(m)) {}
    Message message;
    // Filled only by Send when the sink lives on another thread. The sink sets the value after
    // delivery; sender and event share ownership, so either may be destroyed first.
    std::shared_ptr<std::promise<std::intptr_t>> reply;  // set for cross-thread sends
};

// Lives as a child of the registered widget, on its thread; hands messages and timers to the
// handler.
class MessageSink : public QObject {
public:
    // The sink is a child of the widget, so it is destroyed with it, and its destructor then
    // removes every registry entry that points to it.
    MessageSink(QWidget* widget, MessageHandler* handler, WindowHandle handle)
        : QObject(widget), handler_(handler), handle_(handle) {
        widget->installEventFilter(this);
    }
    ~MessageSink() override;

    // Qt recreates a top-level's native window when its surface changes (a browser's first page
    // makes it an OpenGL surface). Callers in this process keep the handle they were given;
    // other programs find the new window, so it answers too.
    bool eventFilter(QObject* watched, QEvent* e) override;

    // After Detach the handler is null, and every message, timer ticks included, yields 0.
    std::intptr_t Deliver(Message& m) { return handler_ ? handler_->OnMessage(m) : 0; }

    // One QTimer per id, created on first use and reused. Setting the same id again restarts that
    // timer with the new period instead of adding a second one.
    void SetTimer(std::uint32_t id, unsigned periodMs) {
        QTimer*& timer = timers_[id];
        if (!timer) {
            timer = new QTimer(this);
            // Qt's default coarse timers may fire up to 5 % early; a window timer never does.
            timer->setTimerType(Qt::PreciseTimer);
            // Each timeout arrives as WM_TIMER with the id in wParam. It goes through Deliver, so
            // a detached sink drops it.
            QObject::connect(timer, &QTimer::timeout, this, [this, id] {
                Message m;
                m.id = WM_TIMER;
                m.wParam = static_cast<std::intptr_t>(id);
                Deliver(m);
            });
        }
        timer->start(static_cast<int>(periodMs));
    }
    // Returns false for an id never set or already killed. deleteLater frees the timer through the
    // event loop, so a kill from inside its own timeout slot does not delete the emitting object.
    bool KillTimer(std::uint32_t id) {
        auto it = timers_.find(id);
        if (it == timers_.end()) return false;
        it->second->stop();
        it->second->deleteLater();
        timers_.erase(it);
        return true;
    }
    // Only delivery stops: the timers keep running and the sink stays the widget's child.
    void Detach() { handler_ = nullptr; }
    WindowHandle handle() const { return handle_; }

protected:
    // Only MessageEvent is handled here. The reply is set after the handler returns, which
    // releases a Send waiting on another thread.
    bool event(QEvent* e) override {
        if (e->type() == kMessageEventType) {
            auto* me = static_cast<MessageEvent*>(e);
            std::intptr_t result = Deliver(me->message);
            if (me->reply) me->reply->set_value(result);
            return true;
        }
        return QObject::event(e);
    }

private:
    MessageHandler* handler_;
    WindowHandle handle_;
    std::map<std::uint32_t, QTimer*> timers_;
};

// One map for the whole process. A sink may appear under several keys: its first handle plus each
// recreated native window.
struct Registry {
    std::mutex mutex;
    std::unordered_map<WindowHandle, MessageSink*> sinks;
};
Registry& TheRegistry() {
    static Registry r;
    return r;
}

// Removes every key whose value is this sink, not just one, because eventFilter adds a key for
// each new native window.
void EraseSink(Registry& r, const MessageSink* sink) {
    for (auto it = r.sinks.begin(); it != r.sinks.end();) {
        it = it->second == sink ? r.sinks.erase(it) : std::next(it);
    }
}

// Runs when the widget dies. Once it returns, no registry lookup can find this sink.
MessageSink::~MessageSink() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    EraseSink(r, this);
}

bool MessageSink::eventFilter(QObject* watched, QEvent* e) {
    // Only the parent widget's id changes count, and only while a handler is attached, so a
    // detached sink is not registered again.
    if (e->type() == QEvent::WinIdChange && watched == parent() && handler_) {
        auto* widget = static_cast<QWidget*>(watched);
        // A zero id (native window gone) is ignored. The old handle stays mapped, so callers still
        // holding it reach the sink.
        if (const auto now = static_cast<WindowHandle>(widget->internalWinId())) {
            {
                Registry& r = TheRegistry();
                std::lock_guard<std::mutex> lock(r.mutex);
                r.sinks[now] = this;
            }
            // SetWindowClass stores the class as this property so that it can be applied again to
            // each recreated native window.
            const QVariant windowClass = widget->property("peltaWindowClass");
            if (windowClass.isValid()) {
                // After Qt has finished setting up the new window.
                QMetaObject::invokeMethod(
                    this,
                    [now, name = windowClass.toString().toStdString()] {
                        x11::SetClassHint(now, name);
                    },
                    Qt::QueuedConnection);
            }
        }
    }
    return QObject::eventFilter(watched, e);
}

// Runs `fn(sink)` on the sink's thread, waiting for it when called from another thread.
template <class Fn>
bool OnSinkThread(WindowHandle target, Fn fn) {
    Registry& r = TheRegistry();
    QPointer<MessageSink> sink;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.sinks.find(target);
        if (it == r.sinks.end()) return false;
        sink = it->second;
    }
    if (!sink) return false;
    if (sink->thread() == QThread::currentThread()) {
        fn(sink.data());
        return true;
    }
    // From another thread the call is only queued: this returns true at once without waiting for
    // fn. The captured QPointer turns it into a no-op if the sink is destroyed first.
    QMetaObject::invokeMethod(
        sink.data(),
        [sink, fn] {
            if (sink) fn(sink.data());
        },
        Qt::QueuedConnection);
    return true;
}

class QtRouter : public MessageRouter {
public:
    // A local target gets a queued MessageEvent and true at once. The handler's result is
    // discarded.
    bool Post(WindowHandle target, Message message) override {
        Registry& r = TheRegistry();
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            auto it = r.sinks.find(target);
            if (it != r.sinks.end()) {
                // Posting under the lock: the sink cannot be destroyed meanwhile.
                QCoreApplication::postEvent(it->second, new MessageEvent(std::move(message)));
                return true;
            }
        }
        if (message.payload) return false;  // heap data never leaves the process
        // Only payload-free messages cross to X11, as three numbers. True means the client message
        // went out without an X error; nothing waits for the other program.
        return x11::PostRemote(target, message.id, message.wParam, message.lParam);
    }

    // On the sink's own thread the handler runs inline. From another thread the event is posted
    // and this blocks for up to 10 seconds. Otherwise the message goes through X11.
    std::intptr_t Send(WindowHandle target, Message message) override {
        Registry& r = TheRegistry();
        std::shared_ptr<std::promise<std::intptr_t>> reply;
        std::future<std::intptr_t> future;
        {
            std::unique_lock<std::mutex> lock(r.mutex);
            auto it = r.sinks.find(target);
            if (it != r.sinks.end()) {
                MessageSink* sink = it->second;
                if (sink->thread() == QThread::currentThread()) {
                    // The lock is released before the handler runs, because the handler may itself
                    // post, send or register through the registry.
                    lock.unlock();
                    return sink->Deliver(message);
                }
                auto ev = new MessageEvent(std::move(message));
                reply = std::make_shared<std::promise<std::intptr_t>>();
                ev->reply = reply;
                future = reply->get_future();
                // Posted while the lock still pins the sink. The wait happens only after the lock
                // is released, so the sink's thread can take the registry mutex while handling.
                QCoreApplication::postEvent(sink, ev);
            }
        }
        if (reply) {
            // Bounded: a window thread that never comes back must not hang the sender.
            if (future.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
                return future.get();
            }
            // A timeout, or an event dropped along with its window, gives 0. A late reply still
            // lands in the shared promise and is ignored.
            return 0;
        }
        // CopyDataPayload is the only payload carried to another process, with its bytes in an X11
        // property. Any other payload gives 0. A failed remote send also gives 0,
        // indistinguishable from a handler result of 0.
        if (auto* copy = message.As<CopyDataPayload>()) {
            return x11::SendCopyData(target, copy->dwData, copy->bytes).value_or(0);
        }
        if (message.payload) return 0;
        return x11::SendRemote(target, message.id, message.wParam, message.lParam).value_or(0);
    }

    bool SetTimer(WindowHandle target, std::uint32_t id, unsigned periodMs) override {
        // True means the window is registered here and the call ran or was queued. It does not
        // confirm that the timer started.
        return OnSinkThread(target, [id, periodMs](MessageSink* s) { s->SetTimer(id, periodMs); });
    }

    bool KillTimer(WindowHandle target, std::uint32_t id) override {
        // KillTimer's own false for an unknown id is dropped. True only means that the window is
        // registered in this process.
        return OnSinkThread(target, [id](MessageSink* s) { s->KillTimer(id); });
    }
};

// Our client messages from other processes arrive as native X11 events on the GUI thread.
class ClientMessageFilter : public QAbstractNativeEventFilter {
public:
    // Every one of our client messages is consumed (true), even when no sink matches. An unmatched
    // message is still acknowledged with 0, so a waiting sender does not sit out its timeout.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        auto incoming = x11::DecodeClientMessage(message);
        if (!incoming) return false;
        MessageSink* sink = nullptr;
        {
            Registry& r = TheRegistry();
            std::lock_guard<std::mutex> lock(r.mutex);
            auto it = r.sinks.find(incoming->target);
            if (it != r.sinks.end()) sink = it->second;
        }
        // Delivery runs here, synchronously on the GUI thread, so the handler's result goes
        // straight into the acknowledgement.
        std::intptr_t result = sink ? sink->Deliver(incoming->message) : 0;
        x11::Acknowledge(*incoming, result);
        return true;
    }
};

// The icon comes from the 0xF0 bits of type and the buttons from the 0x0F bits. Button sets other
// than OK/Cancel and Yes/No fall back to a single OK.
int QtMessageBox(WindowHandle owner, const std::string& text, const std::string& caption,
                 unsigned type) {
    QMessageBox box(WidgetOf(owner));
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));
    switch (type & 0xF0) {
        case MB_ICONERROR:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONWARNING:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONINFORMATION:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
    }
    switch (type & 0xF) {
        case MB_OKCANCEL:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case MB_YESNO:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        default:
            box.setStandardButtons(QMessageBox::Ok);
            break;
    }
    // Cancel, and any result other than Ok, Yes or No, falls to the default. That gives IDOK when
    // the low bits are MB_OK and IDCANCEL otherwise, so a Yes/No box dismissed without a choice
    // returns IDCANCEL.
    switch (box.exec()) {
        case QMessageBox::Ok:
            return IDOK;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        default:
            return (type & 0xF) == MB_OK ? IDOK : IDCANCEL;
    }
}

// An empty hint, or one that names no existing folder, starts the dialog at Qt's default. The
// owner is the active window, and cancelling returns empty text.
std::string QtBrowseForFolder(const std::string& hint) {
    QString start;
    if (!hint.empty() && QDir(QString::fromStdString(hint)).exists()) {
        start = QString::fromStdString(hint);
    }
    QString chosen = QFileDialog::getExistingDirectory(QApplication::activeWindow(),
                                                       QStringLiteral("请选择文件夹"), start,
                                                       QFileDialog::ShowDirsOnly);
    return chosen.toStdString();
}

}  // namespace

// A second call returns at once. Without a QApplication the router is still set, but the native
// filter is never installed, so messages from other processes are not received.
void Install() {
    static QtRouter router;
    static ClientMessageFilter filter;
    static bool installed = false;
    if (installed) return;
    installed = true;
    SetMessageRouter(&router);
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->installNativeEventFilter(&filter);
    }
    // Dialogs belong to the GUI thread; callers on other threads wait for the answer.
    DialogBackend backend;
    backend.messageBox = [](WindowHandle owner, const std::string& text, const std::string& caption,
                            unsigned type) {
        int answer = IDCANCEL;
        auto* app = QCoreApplication::instance();
        if (!app) return answer;
        // On the GUI thread the dialog runs directly, since a BlockingQueuedConnection to one's
        // own thread would deadlock.
        if (app->thread() == QThread::currentThread())
            return QtMessageBox(owner, text, caption, type);
        // Other threads block until the GUI thread has run the dialog. That is what keeps the
        // by-reference captures valid for the lambda.
        QMetaObject::invokeMethod(
            app, [&] { answer = QtMessageBox(owner, text, caption, type); },
            Qt::BlockingQueuedConnection);
        return answer;
    };
    backend.browseForFolder = [](const std::string& hint) {
        std::string chosen;
        auto* app = QCoreApplication::instance();
        if (!app) return chosen;
        if (app->thread() == QThread::currentThread()) return QtBrowseForFolder(hint);
        QMetaObject::invokeMethod(
            app, [&] { chosen = QtBrowseForFolder(hint); }, Qt::BlockingQueuedConnection);
        return chosen;
    };
    SetDialogBackend(std::move(backend));
}

WindowHandle HandleOf(QWidget* widget) {
    if (!widget) return 0;
    // WA_NativeWindow makes even a child widget its own native window, so the handle names that
    // widget alone.
    widget->setAttribute(Qt::WA_NativeWindow);
    return static_cast<WindowHandle>(widget->winId());
}

// Registers the current handle; a later recreated native window is added by eventFilter.
// Registering the same widget again replaces the entry with a new sink, and the earlier sink
// remains the widget's child.
WindowHandle RegisterWindow(QWidget* widget, MessageHandler* handler) {
    WindowHandle handle = HandleOf(widget);
    if (!handle) return 0;
    auto* sink = new MessageSink(widget, handler, handle);
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.sinks[handle] = sink;
    return handle;
}

// Delivery stops at once and every handle of the sink is dropped. The sink object lives on as the
// widget's child, and later messages to those handles take the X11 route.
void UnregisterWindow(WindowHandle handle) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.sinks.find(handle);
    if (it == r.sinks.end()) return;
    MessageSink* sink = it->second;
    sink->Detach();
    EraseSink(r, sink);
}

// A registered handle gives the sink's parent widget. Any other handle falls back to
// QWidget::find, which knows widgets of this process by native id.
QWidget* WidgetOf(WindowHandle handle) {
    if (!handle) return nullptr;
    Registry& r = TheRegistry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.sinks.find(handle);
        if (it != r.sinks.end()) return qobject_cast<QWidget*>(it->second->parent());
    }
    return QWidget::find(static_cast<WId>(handle));
}

// eventFilter applies the stored property again after the native window is recreated. HandleOf
// creates a native window here if the widget had none.
void SetWindowClass(QWidget* widget, const std::string& className) {
    if (!widget) return;
    widget->setProperty("peltaWindowClass", QString::fromStdString(className));
    x11::SetClassHint(HandleOf(widget), className);
}

}  // namespace platform::gui
