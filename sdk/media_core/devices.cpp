/*
 * Builds device lists from a scenario's scripted list when it sets one for the kind. Otherwise the
 * list is the virtual device, followed, when the scenario allows real devices, by V4L2 capture
 * nodes under /dev or ALSA PCM devices. findDevice and defaultDevice rebuild the list on every
 * call, so each lookup reads a fresh scenario snapshot and probes the hardware again.
 */
#include "devices.h"

#include <alsa/asoundlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "scenario.h"

namespace pelta::media {

const char* const kVirtualCameraId = "PELTA\\VCAM\\0001";
const char* const kVirtualMicId = "pelta-virtual-mic";
const char* const kVirtualSpeakerId = "pelta-virtual-speaker";

namespace {

// Installed as ALSA's error handler so that probing busy cards, or cards without the wanted
// direction, prints nothing; it drops every message.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Node names are sorted as strings, so video10 comes before video2. A node is kept only when it
// can both capture and stream. Nodes that cannot be opened or queried are skipped silently.
std::vector<DeviceInfo> v4l2Cameras() {
    std::vector<DeviceInfo> out;
    DIR* dir = opendir("/dev");
    if (!dir) return out;
    std::vector<std::string> nodes;
    while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "video", 5) == 0) nodes.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(nodes.begin(), nodes.end());
    for (const std::string& node : nodes) {
        const std::string path = "/dev/" + node;
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) continue;
        v4l2_capability cap{};
        if (ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
            // When the driver sets V4L2_CAP_DEVICE_CAPS, device_caps describes this node alone.
            // The plain capabilities field covers the whole physical device and could claim
            // capture for a node that has none.
            const uint32_t caps =
                (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING)) {
                DeviceInfo info;
                info.id = "V4L2\\" + node;
                info.name = reinterpret_cast<const char*>(cap.card);
                info.backend = DeviceBackend::V4l2;
                info.path = path;
                out.push_back(info);
            }
        }
        close(fd);
    }
    return out;
}

// A sound server (PulseAudio or PipeWire) that ALSA's "default" device reaches.
bool soundServerPresent() {
    // A non-empty PULSE_SERVER counts as present without any check; otherwise the native socket
    // under XDG_RUNTIME_DIR must exist.
    if (const char* server = std::getenv("PULSE_SERVER"); server && *server) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    const std::string socket = std::string(runtime) + "/pulse/native";
    return access(socket.c_str(), F_OK) == 0;
}

// capture selects microphones (true) or speakers (false). Each card is opened through its control
// interface hw:N, and each PCM device on it is queried for that direction.
std::vector<DeviceInfo> alsaDevices(bool capture) {
    std::vector<DeviceInfo> out;
    snd_lib_error_set_handler(quietAlsa);
    // On a desktop the cards belong to the sound server: its default device comes first.
    DeviceInfo system;
    system.id = "alsa:default";
    system.name = capture ? "System default input" : "System default output";
    system.backend = DeviceBackend::Alsa;
    system.path = "default";
    // snd_card_next starts from -1 and sets card back to -1 after the last card, which ends the
    // loop.
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        snd_ctl_t* ctl = nullptr;
        const std::string ctlName = "hw:" + std::to_string(card);
        if (snd_ctl_open(&ctl, ctlName.c_str(), SND_CTL_NONBLOCK) < 0) continue;
        snd_ctl_card_info_t* cardInfo;
        snd_ctl_card_info_alloca(&cardInfo);
        if (snd_ctl_card_info(ctl, cardInfo) < 0) {
            snd_ctl_close(ctl);
            continue;
        }
        const std::string cardId = snd_ctl_card_info_get_id(cardInfo);
        const std::string cardName = snd_ctl_card_info_get_name(cardInfo);
        int device = -1;
        while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
            snd_pcm_info_t* pcmInfo;
            snd_pcm_info_alloca(&pcmInfo);
            snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
            snd_pcm_info_set_subdevice(pcmInfo, 0);
            snd_pcm_info_set_stream(pcmInfo,
                                    capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK);
            // A failed query means the device lacks this direction, so it is skipped.
            if (snd_ctl_pcm_info(ctl, pcmInfo) < 0) continue;
            DeviceInfo info;
            info.path = "plughw:CARD=" + cardId + ",DEV=" + std::to_string(device);
            info.id = "alsa:" + info.path;
            info.name = cardName + ": " + snd_pcm_info_get_name(pcmInfo);
            info.backend = DeviceBackend::Alsa;
            // Entries whose id would contain '/' are dropped, which keeps every id free of that
            // character.
            if (info.id.find('/') == std::string::npos) out.push_back(info);
        }
        snd_ctl_close(ctl);
    }
    // The system default entry is added, and then always first, only when at least one card device
    // was found or a sound server exists. A machine with neither gets an empty list.
    if (!out.empty() || soundServerPresent()) out.insert(out.begin(), system);
    return out;
}

// Scripted devices keep the Virtual backend and an empty path. Their behaviour comes only from
// image, tone, amplitude and fail.
DeviceInfo fromSpec(const DeviceSpec& plan) {
    DeviceInfo info;
    info.id = plan.id;
    info.name = plan.name;
    info.image = plan.image;
    info.toneHz = plan.toneHz;
    info.amplitude = plan.amplitude;
    info.fail = plan.fail;
    return info;
}

}  // namespace

std::vector<DeviceInfo> listDevices(DeviceKind kind) {
    const ScenarioData scenario = Scenario::instance().snapshot();
    const auto& scripted = kind == DeviceKind::Camera       ? scenario.cameras
                           : kind == DeviceKind::Microphone ? scenario.mics
                                                            : scenario.speakers;
    std::vector<DeviceInfo> out;
    // A scripted list replaces everything, the virtual device included, even when it is empty.
    if (scripted) {
        for (const DeviceSpec& plan : *scripted) out.push_back(fromSpec(plan));
        return out;
    }
    DeviceInfo virt;
    switch (kind) {
        case DeviceKind::Camera:
            virt.id = kVirtualCameraId;
            virt.name = "Pelta Virtual Camera";
            break;
        case DeviceKind::Microphone:
            virt.id = kVirtualMicId;
            virt.name = "Pelta Virtual Microphone";
            break;
        case DeviceKind::Speaker:
            virt.id = kVirtualSpeakerId;
            virt.name = "Pelta Virtual Speaker";
            break;
    }
    out.push_back(virt);
    // Real devices follow the virtual one, so without a script they never become the default.
    if (scenario.realDevices) {
        std::vector<DeviceInfo> real = kind == DeviceKind::Camera
                                           ? v4l2Cameras()
                                           : alsaDevices(kind == DeviceKind::Microphone);
        out.insert(out.end(), real.begin(), real.end());
    }
    return out;
}

std::optional<DeviceInfo> findDevice(DeviceKind kind, const std::string& id) {
    for (const DeviceInfo& info : listDevices(kind)) {
        if (info.id == id) return info;
    }
    return std::nullopt;
}

std::optional<DeviceInfo> defaultDevice(DeviceKind kind) {
    std::vector<DeviceInfo> list = listDevices(kind);
    if (list.empty()) return std::nullopt;
    return list.front();
}

}  // namespace pelta::media
