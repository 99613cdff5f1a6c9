// The live room's video window operations on the main window's video windows (Qt widgets).
#pragma once

#include <memory>
#include <vector>

#include "client/liveroom/LiveWindows.h"

class QWidget;

// `videoWindows` are the main window's video windows; they must be native widgets that live as
// long as the live room uses the object (a window that is gone answers like no window).
// Queries read the widgets' state directly and may come from any thread; Show and Hide asked for
// from another thread are queued to the GUI thread.
std::shared_ptr<live::ILiveWindows> CreateQtLiveWindows(const std::vector<QWidget*>& videoWindows);
