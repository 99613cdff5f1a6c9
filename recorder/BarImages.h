// The recorder's pictures, compiled in as Qt resources (recorder/images/), and the source
// squares of them that the bar and the button stretch.
#pragma once

#include <QImage>
#include <QRect>

namespace calyx {

struct BarImages {
    QImage buttonIdle;       // 121
    QImage buttonRecording;  // 122
    QImage buttonBack;       // 123
    QImage stripBack;        // 124
    QImage barBack;          // 125

    // Loads all five; false when one is missing.
    bool Load();
    void Free();
};

// The parts of the images that are stretched.
inline const QRect kButtonBackSource(32, 32, 8, 8);  // 123
inline const QRect kStripBackSource(16, 16, 8, 8);   // 124
inline const QRect kBarBackSource(0, 0, 104, 25);    // 125

inline constexpr char kTrayIconResource[] = ":/calyx/118.png";

}  // namespace calyx
