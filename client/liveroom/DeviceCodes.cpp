#include "DeviceCodes.h"

namespace live {

namespace {

constexpr const char* kNames[] = {"Begin",    "Speaker", "Mic", "Camera",
                                  "Touchpad", "Network", "End"};

}  // namespace

const char* DeviceCodeName(int code) {
    if (code < E_DeviceBegin || code > E_DeviceEnd) return "Unknown";
    return kNames[code];
}

int DeviceCodeOfName(const std::string& typeName) {
    for (int code = E_DeviceBegin; code <= E_DeviceEnd; ++code) {
        if (typeName == kNames[code]) return code;
    }
    return E_DeviceUnknown;
}

}  // namespace live
