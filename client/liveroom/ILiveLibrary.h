// Loading of the Tencent engine library: libiLiveSDK.so from the program folder, found with
// dlopen/dlsym like any plug-in. A missing library, or one without its two main entries, leaves
// the client without the Tencent engine.
#pragma once

#include <string>

#include "ilive_sdk.h"

namespace live {

inline constexpr char kILiveLibraryName[] = "libiLiveSDK.so";

// The library's entries. `getILive` and `createRootView` are both set or both null.
struct ILiveEntries {
    PFN_GetILive getILive = nullptr;
    PFN_iLiveCreateRootView createRootView = nullptr;
    void* (*malloc)(size_t) = nullptr;
    void (*free)(void*) = nullptr;
    int (*setScenario)(const char*) = nullptr;  // test control; may be null

    bool Loaded() const { return getILive != nullptr && createRootView != nullptr; }
};

// The entries of the library in the program folder (opened once and kept for the rest of the
// process, since its threads and queued answers may still run). Empty when it cannot be loaded;
// a later call tries again.
ILiveEntries LoadILiveLibrary();

// The folder the library is loaded from: GetModuleFolder(), unless a test set another one.
std::string ILiveLibraryFolder();
// Test hook: load from `folder` instead (empty text restores the program folder).
void SetILiveLibraryFolderForTesting(const std::string& folder);

}  // namespace live
