// The library's exported entries.
#include <cstdlib>
#include <cstring>

#include "ilive_sdk.h"
#include "media_room.h"
#include "root_view.h"
#include "scenario.h"

namespace pelta::ilive_sdk {
// Defined in ilive_impl.cpp; its first call builds the one LiveImpl.
ilive::iLive* instance();

namespace {
// Strings made inside the library use the library's allocator.
const bool g_allocatorSet = [] {
    // Runs when the library loads, so Strings made inside the library carry iliveFree as their
    // release function.
    ilive::String::setAllocator(&iliveMalloc, &iliveFree);
    return true;
}();
}  // namespace
}  // namespace pelta::ilive_sdk

ILIVE_SDK_API void* iliveMalloc(size_t size) {
    // A zero request asks for one byte, so iliveMalloc(0) still returns a distinct block that
    // iliveFree accepts.
    return std::malloc(size ? size : 1);
}

ILIVE_SDK_API void iliveFree(void* block) {
    std::free(block);
}

ILIVE_SDK_API size_t iliveStrLen(const char* text) {
    return text ? std::strlen(text) : 0;
}

ILIVE_SDK_API int iliveStrCmp(const char* a, const char* b) {
    // Null sorts before any text: (null, null) gives 0, (null, "a") gives -1, ("a", null) gives 1.
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    return std::strcmp(a, b);
}

ILIVE_SDK_API void* iliveMemCpy(void* dest, const void* src, size_t size) {
    // A null pointer or zero size copies nothing and returns dest as given; memmove lets the two
    // ranges overlap.
    if (!dest || !src || size == 0) return dest;
    return std::memmove(dest, src, size);
}

ILIVE_SDK_API ilive::iLive* GetILive() {
    return pelta::ilive_sdk::instance();
}

ILIVE_SDK_API ilive::iLiveRootView* iLiveCreateRootView() {
    return pelta::ilive_sdk::createRootView();
}

ILIVE_SDK_API int iLiveSetScenario(const char* json) {
    return pelta::media::Scenario::instance().loadText(json, "iLiveSetScenario") ? 0 : -1;
}

ILIVE_SDK_API void iLiveSetMediaServer(const char* servers) {
    pelta::media::setMediaServerOverride(servers);
}

namespace {
ILiveRemoteSoundCallback g_remoteSound = nullptr;
void forwardRemoteSound(uint64_t, const char* name, const int16_t* samples, size_t count, int rate,
                        void* user) {
    g_remoteSound(name, samples, count, rate, user);
}
}  // namespace

ILIVE_SDK_API void iLiveSetRemoteSoundCallback(ILiveRemoteSoundCallback callback, void* user) {
    // The hook is removed first and installed again only for a non-null callback, so
    // forwardRemoteSound is installed only while a callback is stored.
    pelta::media::setRemoteSoundHook(nullptr, nullptr);
    g_remoteSound = callback;
    if (callback) pelta::media::setRemoteSoundHook(forwardRemoteSound, user);
}
