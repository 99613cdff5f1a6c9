/*
 * Turns window size, button mask, recording and video visibility into a box for each child of the
 * main window, as pure arithmetic with no display. HitTest classifies a point for dragging and
 * resizing. FullSize and ReducedSize give the two window geometries for a screen size. The same
 * input always gives the same output.
 */
#include "MainLayout.h"

#include <cstddef>

namespace mainlayout {

Output Compute(const Input& in) {
    Output out;
    const int right = in.clientWidth;
    const int bottom = in.clientHeight;
    // The image buttons sit at fixed offsets from the right edge: with a client width of 1000 they
    // start at x 920, 945 and 970.
    out.imageButtons = {Box{right - 80, 2, 22, 22}, Box{right - 55, 2, 22, 22},
                        Box{right - 30, 2, 22, 22}};

    // Right to left: exit room, setting, record. A shown button keeps its right edge where a
    // 60-pixel button would have it; the record button is 200 wide while recording.
    const unsigned bits[3] = {kExitRoomBit, kSettingBit, kRecordBit};
    // Width 1000, all three shown, recording: exit goes at 850 and setting at 780. Record is 200
    // wide at 710 - 140 = 570, so its right edge is 770, where a 60-wide one would end. A hidden
    // button takes no room.
    int x = right - 150;
    for (int i = 0; i < 3; ++i) {
        out.textShown[i] =
            (in.buttonMask & bits[i]) != 0 && (bits[i] != kRecordBit || in.roomButtons);
        if (!out.textShown[i]) continue;
        const int width = (bits[i] == kRecordBit && in.recording) ? 200 : 60;
        out.textButtons[i] = Box{x - (width - 60), 2, width, 22};
        x -= width + 10;
    }

    const std::size_t n = in.videoVisible.size();
    out.videoOrder.resize(n);
    for (std::size_t i = 0; i < n; ++i) out.videoOrder[i] = static_cast<int>(i);
    out.videoBoxes.assign(n, Box{});
    out.videoHidden.assign(n, false);
    // With the floating camera the browser gives up a 244-pixel column on the right. The video
    // windows are stacked in that column.
    if (in.floatCamera && n > 0) {
        out.browser =
            Box{0, kTitleStripHeight, right - kVideoColumnWidth, bottom - kTitleStripHeight};
        // Visible windows before hidden ones, keeping the order among the visible.
        std::vector<int> visible, hidden;
        for (std::size_t i = 0; i < n; ++i)
            (in.videoVisible[i] ? visible : hidden).push_back(static_cast<int>(i));
        out.videoOrder = visible;
        out.videoOrder.insert(out.videoOrder.end(), hidden.begin(), hidden.end());
        // Boxes go by position, not by input index. Position i is at y 28 + 184i (28, 212, 396,
        // 580 for four windows), so the hidden windows take the lowest places.
        for (std::size_t i = 0; i < n; ++i) {
            out.videoBoxes[i] =
                Box{right - kVideoColumnWidth, 28 + 184 * static_cast<int>(i), 240, 180};
            out.videoHidden[i] = !in.videoVisible[out.videoOrder[i]];
        }
    } else {
        out.browser = Box{0, kTitleStripHeight, right, bottom - kTitleStripHeight};
        // Without the column the order stays as given. Only window 0 may stay visible, and only if
        // it already was; every other window is hidden.
        for (std::size_t i = 0; i < n; ++i)
            out.videoHidden[i] = i != 0 ? true : !in.videoVisible[0];
    }
    // A client smaller than the strip or the column would give negative sizes; they are clamped to
    // 0.
    if (out.browser.width < 0) out.browser.width = 0;
    if (out.browser.height < 0) out.browser.height = 0;
    return out;
}

Box FullSize(int maxWidth, int maxHeight) {
    return Box{0, 0, maxWidth - 4, maxHeight - 4};
}

Box ReducedSize(int maxWidth, int maxHeight) {
    // Reduced size keeps a 50-pixel margin on each side: a 1920x1040 area gives 1820x940 at (50,
    // 50).
    return Box{50, 50, maxWidth - 100, maxHeight - 100};
}

Hit HitTest(bool fullSize, int x, int y, int clientWidth, int clientHeight) {
    // Corners win over edges and edges over the caption, so (2, 2) is kTopLeft. The caption is the
    // 26-pixel title strip inside the 5-pixel border.
    if (fullSize) return Hit::kNowhere;
    constexpr int kBorder = 5;
    const bool left = x < kBorder;
    const bool right = x >= clientWidth - kBorder;
    const bool top = y < kBorder;
    const bool bottom = y >= clientHeight - kBorder;
    if (top && left) return Hit::kTopLeft;
    if (top && right) return Hit::kTopRight;
    if (bottom && left) return Hit::kBottomLeft;
    if (bottom && right) return Hit::kBottomRight;
    if (left) return Hit::kLeft;
    if (right) return Hit::kRight;
    if (top) return Hit::kTop;
    if (bottom) return Hit::kBottom;
    if (y < kTitleStripHeight) return Hit::kCaption;
    return Hit::kNowhere;
}

}  // namespace mainlayout
