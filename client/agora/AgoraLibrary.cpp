/*
 * Loads the engine library once per folder path and looks up its two exported entry points by
 * name. OpenLibrary reads the folder override under the mutex and falls back to GetModuleFolder().
 * It then caches the dlopen handle by full path under the same mutex, so both loaders share one
 * handle. Handles are never closed, which keeps every returned function pointer valid for the
 * whole process. A changed override takes effect only for later loads.
 */
#include "AgoraLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "common/Utils.h"

namespace agora_client {

namespace {

std::mutex g_mutex;
std::string g_folderOverride;
// Handles by path: a library is opened once and never closed (its threads may still run).
std::map<std::string, void*> g_handles;

// The lock is dropped while GetModuleFolder runs and taken again for the cache, so two threads may
// build the same path, but only one handle is stored.
void* OpenLibrary() {
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        folder = g_folderOverride;
    }
    if (folder.empty()) folder = GetModuleFolder();
    const std::string path = folder + "/" + kAgoraLibraryName;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_handles.find(path);
    if (it != g_handles.end()) return it->second;
    // RTLD_NOW resolves every symbol now, so a missing dependency fails here and not at a later
    // call; RTLD_LOCAL keeps the library's symbols out of the global namespace.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::printf("): load %s failed: %s\n", path.c_str(), dlerror());
        std::fflush(stdout);
        return nullptr;  // not remembered: the library may appear later
    }
    g_handles[path] = handle;
    return handle;
}

}  // namespace

PFN_createAgoraRtcEngine LoadAgoraFactory() {
    void* handle = OpenLibrary();
    if (!handle) return nullptr;
    // dlsym gives null for an absent symbol, so callers see the same null as for a missing
    // library.
    return reinterpret_cast<PFN_createAgoraRtcEngine>(dlsym(handle, "createAgoraRtcEngine"));
}

PFN_agoraSdkSetScenario LoadAgoraScenarioEntry() {
    void* handle = OpenLibrary();
    if (!handle) return nullptr;
    return reinterpret_cast<PFN_agoraSdkSetScenario>(dlsym(handle, "agoraSdkSetScenario"));
}

std::string AgoraLibraryFolder() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_folderOverride.empty() ? GetModuleFolder() : g_folderOverride;
}

void SetAgoraLibraryFolderForTesting(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_folderOverride = folder;
}

}  // namespace agora_client
