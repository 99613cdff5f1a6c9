// The room-quality record: the last connection report of the lesson, shown in the status area of
// the title strip and in the poor-network tip.
//
// How the main window uses it: it keeps one RoomQuality (zeroed at start). WM_CLIENT_ROOM_QUALITY
// carries a heap RoomQuality as a platform::RecordPayload<RoomQuality>; the handler copies it
// into its own record and repaints the status area (StatusPanel.h). The Agora statistics fill
// only upload, download and cpu (everything else zero).
//
// The record keeps the 72-byte layout of the media engine's quality report, so the live room can
// copy a report as it comes; only the named fields are shown, the reserved bytes are carried.
#pragma once

#include <cstddef>
#include <cstdint>

struct RoomQuality {
    std::int32_t upload = 0;      // upload rate, percent of the nominal 300 kbit/s
    std::uint16_t lossFirst = 0;  // first loss figure
    std::uint8_t reserved6[10] = {};
    std::int32_t download = 0;  // download rate, percent of the nominal 300 kbit/s
    std::uint8_t reserved20[2] = {};
    std::uint16_t lossSecond = 0;  // second loss figure
    std::uint8_t reserved24[28] = {};
    std::int32_t delay = 0;  // delay in milliseconds
    std::uint8_t reserved56[12] = {};
    std::int32_t cpu = 0;  // CPU load in percent
};

static_assert(sizeof(RoomQuality) == 72, "the room-quality record is 72 bytes");
static_assert(offsetof(RoomQuality, upload) == 0);
static_assert(offsetof(RoomQuality, lossFirst) == 4);
static_assert(offsetof(RoomQuality, download) == 16);
static_assert(offsetof(RoomQuality, lossSecond) == 22);
static_assert(offsetof(RoomQuality, delay) == 52);
static_assert(offsetof(RoomQuality, cpu) == 68);
