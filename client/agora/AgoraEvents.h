// The heap records that CAGEngineEventHandler posts to the main window with the WM_AG_*
// messages. Each travels as the message's owned payload, platform::RecordPayload<record>, and is
// freed with the message whether or not a handler looks at it.
#pragma once

#include <cstdint>
#include <memory>

#include "agora_rtc_sdk.h"

// WM_AG_JOIN_CHANNEL_SUCCESS: 12 bytes.
struct AGJoinChannelRecord {
    std::uint32_t reserved = 0;  // always 0
    std::uint32_t uid = 0;       // the own user id
    std::int32_t elapsed = 0;
};
static_assert(sizeof(AGJoinChannelRecord) == 12, "join record is 12 bytes");

// One entry of a volume indication, 8 bytes.
struct AGVolumeEntry {
    std::uint32_t uid = 0;
    std::uint32_t volume = 0;
};
static_assert(sizeof(AGVolumeEntry) == 8, "volume entry is 8 bytes");

// WM_AG_AUDIO_VOLUME_INDICATION: the copied entries, their count, the total volume (0..255).
struct AGVolumeRecord {
    std::unique_ptr<AGVolumeEntry[]> speakers;
    std::uint32_t count = 0;
    std::int32_t totalVolume = 0;
};

// WM_AG_LEAVE_CHANNEL: a copy of the engine's 48-byte call statistics.
using AGLeaveChannelRecord = agora::rtc::RtcStats;
static_assert(sizeof(AGLeaveChannelRecord) == 48, "leave record is 48 bytes");

// WM_AG_RTC_STATS: four ints.
struct AGRtcStatsRecord {
    std::int32_t txRate = 0;    // kbit/s sent * 100 / 300, at most 100
    std::int32_t rxRate = 0;    // kbit/s received * 100 / 300, at most 100
    std::int32_t reserved = 0;  // always 0
    std::int32_t cpuTotal = 0;  // machine CPU percent, truncated
};
static_assert(sizeof(AGRtcStatsRecord) == 16, "statistics record is 16 bytes");

// WM_AG_FIRST_REMOTE_VIDEO_DECODED: four ints.
struct AGFirstRemoteVideoRecord {
    std::uint32_t uid = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t elapsed = 0;
};
static_assert(sizeof(AGFirstRemoteVideoRecord) == 16, "first remote video record is 16 bytes");

// WM_AG_USER_JOINED: two ints.
struct AGUserJoinedRecord {
    std::uint32_t uid = 0;
    std::int32_t elapsed = 0;
};
static_assert(sizeof(AGUserJoinedRecord) == 8, "joined record is 8 bytes");

// WM_AG_USER_OFFLINE: two ints.
struct AGUserOfflineRecord {
    std::uint32_t uid = 0;
    std::int32_t reason = 0;
};
static_assert(sizeof(AGUserOfflineRecord) == 8, "offline record is 8 bytes");

// Face and light detection verdicts, the wParam of WM_AG_DETECT_FACE.
enum FaceDetectCode : int {
    E_FaceTooDark = 1,
    E_FaceTooBright = 2,
    E_FaceNotFound = 3,
    E_FaceFound = 4,       // also sent when the analysis stops
    E_FaceNotCentred = 5,  // not produced by the detector
};
