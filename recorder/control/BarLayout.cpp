/*
 * Works out the bar's screen position and the caption marquee's scrolling with integer arithmetic;
 * the control calls these on each timer tick.
 */
#include "BarLayout.h"

#include <algorithm>

#include "RecorderProtocol.h"

namespace calyx {

// Centres the bar horizontally: a screen at 0,0 that is 1920 wide gives x 900.
BarRect BarPlacement(int screenX, int screenY, int screenWidth) {
    return BarRect{screenX + (screenWidth - kBarWidth) / 2, screenY, kBarWidth, kBarHeight};
}

int NextMarqueeOffset(int offset, int stripWidth) {
    if (offset + kMarqueeStep >= stripWidth) return 0;
    return offset + kMarqueeStep;
}

std::vector<StripPiece> MarqueePieces(int offset, int stripWidth, int barWidth) {
    std::vector<StripPiece> pieces;
    const int area = barWidth - kButtonSize;
    // Returns no pieces when the strip is empty or the bar is no wider than the button.
    if (stripWidth <= 0 || area <= 0) return pieces;
    offset = std::clamp(offset, 0, stripWidth - 1);
    const int rest = stripWidth - offset;
    if (rest >= area) {
        pieces.push_back({offset, kButtonSize, area});
        return pieces;
    }
    pieces.push_back({offset, kButtonSize, rest});
    // Example: strip 200, offset 150, bar 120 gives area 96 and rest 50, so the pieces are
    // {150,24,50} and {0,74,46}; the min stops a short strip from being read past its end.
    pieces.push_back({0, kButtonSize + rest, std::min(area - rest, stripWidth)});
    return pieces;
}

}  // namespace calyx
