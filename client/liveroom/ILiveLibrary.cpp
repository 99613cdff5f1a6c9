#include "ILiveLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "common/Utils.h"

namespace live {

namespace {

std::mutex g_mutex;
std::string g_folderOverride;
std::map<std::string, void*> g_handles;

template <class T>
T Entry(void* handle, const char* name) {
    return reinterpret_cast<T>(dlsym(handle, name));
}

}  // namespace

ILiveEntries LoadILiveLibrary() {
    const std::string path = ILiveLibraryFolder() + "/" + kILiveLibraryName;
    void* handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_handles.find(path);
        if (it != g_handles.end()) {
            handle = it->second;
        } else {
            handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                std::printf("): load %s failed: %s\n", path.c_str(), dlerror());
                std::fflush(stdout);
                return {};
            }
            g_handles[path] = handle;
        }
    }
    ILiveEntries entries;
    entries.getILive = Entry<PFN_GetILive>(handle, "GetILive");
    entries.createRootView = Entry<PFN_iLiveCreateRootView>(handle, "iLiveCreateRootView");
    entries.malloc = Entry<void* (*)(size_t)>(handle, "iliveMalloc");
    entries.free = Entry<void (*)(void*)>(handle, "iliveFree");
    entries.setScenario = Entry<int (*)(const char*)>(handle, "iLiveSetScenario");
    if (!entries.getILive || !entries.createRootView) {
        std::printf("): %s lacks GetILive or iLiveCreateRootView\n", path.c_str());
        std::fflush(stdout);
        return {};
    }
    return entries;
}

std::string ILiveLibraryFolder() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_folderOverride.empty() ? GetModuleFolder() : g_folderOverride;
}

void SetILiveLibraryFolderForTesting(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_folderOverride = folder;
}

}  // namespace live
