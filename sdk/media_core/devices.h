// Device lists of the stand-in engines: virtual devices that always exist, real V4L2 cameras
// and ALSA sound devices when the machine has them, or the lists a scenario sets.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelta::media {

enum class DeviceKind { Camera, Microphone, Speaker };

enum class DeviceBackend {
    Virtual,  // test picture, tone, or a speaker that consumes sound in real time
    V4l2,     // a real camera; `path` is its /dev/video node
    Alsa,     // a real sound device; `path` is its ALSA name
};

struct DeviceInfo {
    std::string id;  // never contains '/'
    std::string name;
    DeviceBackend backend = DeviceBackend::Virtual;
    std::string path;
    std::string image;      // virtual camera: picture file (empty: moving test picture)
    double toneHz = -1;     // virtual microphone: -1 uses the scenario's tone
    double amplitude = -1;  // virtual microphone: -1 uses the scenario's amplitude
    bool fail = false;      // opening fails (scripted broken device)
};

// Identifiers of the virtual devices. The camera's is Windows-like on purpose.
extern const char* const kVirtualCameraId;
extern const char* const kVirtualMicId;
extern const char* const kVirtualSpeakerId;

std::vector<DeviceInfo> listDevices(DeviceKind kind);
std::optional<DeviceInfo> findDevice(DeviceKind kind, const std::string& id);
// The device used when none was chosen: the first of the list.
std::optional<DeviceInfo> defaultDevice(DeviceKind kind);

}  // namespace pelta::media
