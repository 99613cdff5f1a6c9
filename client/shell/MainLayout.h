// Where the main window puts its children, decided without a display: the title-strip buttons,
// the browser and the video column; and what a point of the window means for moving and
// resizing it.
#pragma once

#include <array>
#include <vector>

namespace mainlayout {

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Box&) const = default;
};

constexpr int kTitleStripHeight = 26;
constexpr int kVideoColumnWidth = 244;

// Bits of the text-button mask.
constexpr unsigned kRecordBit = 1;    // 1100 "录制"
constexpr unsigned kSettingBit = 2;   // 1101 "设置"
constexpr unsigned kExitRoomBit = 4;  // 1102 "退出"
constexpr unsigned kRoomButtons = 15;
constexpr unsigned kIdleButtons = 3;

struct Input {
    int clientWidth = 0;
    int clientHeight = 0;
    unsigned buttonMask = kIdleButtons;
    // The room buttons are up (a room was entered and not left): only then may the recording
    // button show, whatever the mask says.
    bool roomButtons = false;
    bool recording = false;
    bool floatCamera = false;
    // Visibility of the video windows in list order.
    std::vector<bool> videoVisible;
};

struct Output {
    // Minimise, size, close.
    std::array<Box, 3> imageButtons;
    // Exit room, setting, record; `shown` false means hidden (and it took no room).
    std::array<Box, 3> textButtons;
    std::array<bool, 3> textShown{};
    Box browser;
    // The video list after reordering (indexes into the input list), and per position where the
    // window goes, or whether it is hidden.
    std::vector<int> videoOrder;
    std::vector<Box> videoBoxes;
    std::vector<bool> videoHidden;
};

Output Compute(const Input& in);

// Full size and reduced size of the main window for a maximised-screen size.
Box FullSize(int maxWidth, int maxHeight);
Box ReducedSize(int maxWidth, int maxHeight);

// What a point in client coordinates means in the reduced size (full size: always kNowhere).
enum class Hit {
    kNowhere,
    kCaption,
    kLeft,
    kRight,
    kTop,
    kBottom,
    kTopLeft,
    kTopRight,
    kBottomLeft,
    kBottomRight
};
Hit HitTest(bool fullSize, int x, int y, int clientWidth, int clientHeight);

}  // namespace mainlayout
