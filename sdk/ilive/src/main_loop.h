// Delivery of answers and room callbacks on the thread that runs the application's main loop.
#pragma once

#include <functional>

namespace pelta::ilive_sdk {

// Queues `call` to run on the thread of the application's QCoreApplication. Returns false
// (and does nothing) when the application has none.
bool postToMainLoop(const std::function<void()>& call);

}  // namespace pelta::ilive_sdk
