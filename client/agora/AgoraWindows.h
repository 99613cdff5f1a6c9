// What CAgoraObject does to windows, behind a small interface: the video windows of the main
// window, the 1 by 1 fallback preview window and the face tip. The client uses the Qt
// implementation (CreateQtAgoraWindows); tests of the slot and pool logic use their own.
//
// Handles are native window ids (platform::WindowHandle). Every operation accepts a handle of a
// window that no longer exists, or 0, and then does nothing (queries answer false / 0).
#pragma once

#include <memory>
#include <string>

#include "platform/Messages.h"

class IAgoraWindows {
public:
    using Handle = platform::WindowHandle;

    virtual ~IAgoraWindows() = default;

    virtual bool Exists(Handle window) = 0;
    // Shown, with every parent shown.
    virtual bool IsVisible(Handle window) = 0;
    virtual void Show(Handle window) = 0;
    virtual void Hide(Handle window) = 0;
    // Repaints at once.
    virtual void Update(Handle window) = 0;
    // Marks the whole window for repainting (with erasing).
    virtual void Invalidate(Handle window) = 0;
    // The top edge in screen coordinates.
    virtual int ScreenTop(Handle window) = 0;

    // The fallback preview window: a 1 by 1 hidden top-level window named "STATIC". 0 when it
    // could not be made.
    virtual Handle CreateFallbackWindow() = 0;
    // Makes `window` a child of `parent` (kept at its position), or a top-level window when
    // `parent` is 0.
    virtual void SetParent(Handle window, Handle parent) = 0;
    virtual void Destroy(Handle window) = 0;

    // The face tip "FACE_TOOLTIP", 160 by 32 with round corners. Created as a child of
    // `previewTarget`, centred over its bottom, or as a top-level window at (5, 5) when there is
    // no target. Created hidden. 0 when it could not be made.
    virtual Handle CreateFaceTip(Handle previewTarget) = 0;
    // Moves the tip into `previewTarget` over its bottom (Z order unchanged) and hides it.
    virtual void PlaceFaceTip(Handle tip, Handle previewTarget) = 0;
    // Draws `text` (UTF-8) into the tip and shows it when hidden.
    virtual void ShowFaceTip(Handle tip, const std::string& text) = 0;
    virtual void DestroyFaceTip(Handle tip) = 0;

    // Moves and sizes the window within its parent (Z order unchanged). Does nothing unless an
    // implementation supports it.
    virtual void Move(Handle window, int x, int y, int width, int height) {
        (void)window, (void)x, (void)y, (void)width, (void)height;
    }

    // A message box owned by nobody.
    virtual int MessageBox(const std::string& text, const std::string& caption, unsigned type) = 0;
};

// The implementation on Qt widgets. Show, Hide, Update and Invalidate asked for from a thread
// other than the GUI thread are handed to the GUI thread and done there (queued); creating,
// reparenting and destroying windows only happen on the GUI thread (elsewhere they do nothing).
// Needs a QApplication; without one every operation does nothing.
std::unique_ptr<IAgoraWindows> CreateQtAgoraWindows();
