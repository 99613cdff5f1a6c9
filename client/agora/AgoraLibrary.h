// Loading of the Agora engine library: libagora_rtc_sdk.so from the program folder, found with
// dlopen/dlsym like any plug-in. A missing library or a missing factory means "no engine".
#pragma once

#include <string>

#include "agora_rtc_sdk.h"

namespace agora_client {

inline constexpr char kAgoraLibraryName[] = "libagora_rtc_sdk.so";

// The engine factory of the library in the program folder, or null when the library or its
// factory cannot be found. The library stays loaded for the rest of the process.
PFN_createAgoraRtcEngine LoadAgoraFactory();

// The library's scenario entry (test control), or null.
using PFN_agoraSdkSetScenario = int (*)(const char*);
PFN_agoraSdkSetScenario LoadAgoraScenarioEntry();

// The folder the library is loaded from: GetModuleFolder(), unless a test set another one.
std::string AgoraLibraryFolder();
// Test hook: load from `folder` instead (empty text restores the program folder).
void SetAgoraLibraryFolderForTesting(const std::string& folder);

}  // namespace agora_client
