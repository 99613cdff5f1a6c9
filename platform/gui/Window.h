// Windows as message receivers: a Qt widget registered here gets a native handle that any
// thread (and, through X11 client messages, any of our programs) can post and send to; its
// messages and numeric timers arrive at one MessageHandler on the widget's thread.
#pragma once

#include <string>

#include "platform/Messages.h"

class QWidget;

namespace platform::gui {

// Installs the Qt message router and the interactive dialogs. Call once, after the
// QApplication exists and before windows are registered.
void Install();

// Makes `widget` a native window and routes its messages to `handler` (which must live as long
// as the widget, or call UnregisterWindow first). Returns the window handle.
WindowHandle RegisterWindow(QWidget* widget, MessageHandler* handler);
void UnregisterWindow(WindowHandle handle);

// The native handle of a widget (creates the native window when needed).
WindowHandle HandleOf(QWidget* widget);
// The registered widget behind a handle of this process, or null.
QWidget* WidgetOf(WindowHandle handle);

// Sets the X11 class (WM_CLASS, both halves) so that other programs find the window by class.
void SetWindowClass(QWidget* widget, const std::string& className);

}  // namespace platform::gui
