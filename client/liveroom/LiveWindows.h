// What the live room does to the main window's video windows, behind a small interface: the
// Tencent path shows, hides and measures them and binds render views to them. The client uses
// the main window's implementation on Qt widgets; tests use their own.
//
// The remote frame path calls IsVisible, ScreenTop, ClientSize and Show from the engine's frame
// threads, so an implementation must accept those calls from any thread without waiting for the
// main thread (the main thread may itself be waiting for a frame callback to finish). Every
// operation accepts 0 or a window that no longer exists and then does nothing (queries answer
// false / 0).
#pragma once

#include "platform/Messages.h"

namespace live {

class ILiveWindows {
public:
    using Handle = platform::WindowHandle;

    virtual ~ILiveWindows() = default;

    virtual bool IsVisible(Handle window) = 0;
    virtual void Show(Handle window) = 0;
    virtual void Hide(Handle window) = 0;
    // The top edge in screen coordinates.
    virtual int ScreenTop(Handle window) = 0;
    // The size of the client area; false when the window does not exist.
    virtual bool ClientSize(Handle window, int* width, int* height) = 0;
};

}  // namespace live
