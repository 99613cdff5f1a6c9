// Render views: a window and the rectangles in it where users' pictures go.
#pragma once

#include "ilive_sdk.h"

namespace pelta::ilive_sdk {

ilive::iLiveRootView* createRootView();

// Marks a frame handed to the application's frame callback, which may draw it into root views:
// a view destroyed meanwhile is freed once no such delivery is under way any more.
class FrameDelivery {
public:
    FrameDelivery();
    ~FrameDelivery();
    FrameDelivery(const FrameDelivery&) = delete;
    FrameDelivery& operator=(const FrameDelivery&) = delete;
};

}  // namespace pelta::ilive_sdk
