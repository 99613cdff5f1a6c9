// Render views: a window and the rectangles in it where users' pictures go.
#pragma once

#include "ilive_sdk.h"

namespace pelta::ilive_sdk {

ilive::iLiveRootView* createRootView();

}  // namespace pelta::ilive_sdk
