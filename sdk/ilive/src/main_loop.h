// Delivery of answers and room callbacks on the thread that runs the application's main loop.
#pragma once

#include <functional>

namespace pelta::ilive_sdk {

enum class MainLoopDelivery {
    Posted,      // queued to the thread of the application's QCoreApplication
    NoMainLoop,  // the process has no QCoreApplication (and never had one)
    Dropped,     // the application is shutting down or gone
};

MainLoopDelivery postToMainLoop(const std::function<void()>& call);

// The process is exiting: nothing is posted any more.
void stopMainLoopDelivery();

}  // namespace pelta::ilive_sdk
