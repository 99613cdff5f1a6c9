// Geometry of the recorder bar: where it sits, how the marquee moves and which parts of the
// pre-rendered caption strip show. Plain arithmetic, no window.
#pragma once

#include <vector>

namespace calyx {

struct BarRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The bar at the top centre of a screen whose area starts at screenX, screenY.
BarRect BarPlacement(int screenX, int screenY, int screenWidth);

// The marquee offset after one timer tick: 3 pixels on, back to 0 when the step would reach the
// end of the strip.
int NextMarqueeOffset(int offset, int stripWidth);

// One copy from the caption strip into the bar: `width` columns from strip column `sourceX` to
// bar column `destX`.
struct StripPiece {
    int sourceX = 0, destX = 0, width = 0;
};

// The copies that show the strip from `offset` in the bar's text area (from the button's right
// edge to the bar's right end): one piece, or two when less than the area's width of the strip
// remains after the offset, so that the strip wraps round.
std::vector<StripPiece> MarqueePieces(int offset, int stripWidth, int barWidth);

}  // namespace calyx
