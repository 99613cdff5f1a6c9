/*
 * Converts between packed RGB24 and planar I420 using fixed-point integer arithmetic, scales I420
 * frames into 32-bit window pixels, and averages luma. Every function indexes the single buffer
 * laid out by allocate through y(), u() and v(). A frame must therefore be allocated for its width
 * and height before any plane is written.
 */
#include "frame.h"

#include <algorithm>
#include <cstring>

namespace pelta::media {

// Example: 5x3 gives a luma plane of 15 bytes and chroma planes of 3x2 = 6 bytes each, 27 bytes in
// all. Every byte is reset to zero.
void I420Frame::allocate(int w, int h) {
    width = w;
    height = h;
    const size_t luma = static_cast<size_t>(w) * h;
    const size_t chroma = static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
    data.assign(luma + 2 * chroma, 0);
}

static inline uint8_t clamp8(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// stride may exceed 3*width; only the first 3*width bytes of each source row are read.
void rgbToI420(const uint8_t* rgb, int width, int height, int stride, I420Frame& out) {
    out.allocate(width, height);
    uint8_t* yp = out.y();
    for (int row = 0; row < height; ++row) {
        const uint8_t* src = rgb + static_cast<size_t>(row) * stride;
        for (int col = 0; col < width; ++col) {
            const int r = src[3 * col], g = src[3 * col + 1], b = src[3 * col + 2];
            // Weights are scaled by 256, and +128 rounds before the shift. White (255,255,255)
            // gives (220*255+128)>>8 = 219, plus 16 = 235; black gives 16.
            yp[static_cast<size_t>(row) * width + col] =
                clamp8(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        }
    }
    const int cw = out.chromaWidth(), ch = out.chromaHeight();
    for (int row = 0; row < ch; ++row) {
        for (int col = 0; col < cw; ++col) {
            // Each chroma sample averages its 2x2 source block. At an odd right or bottom edge the
            // block is cut short and n drops to 2 or 1, so the divisor always matches the number
            // of pixels summed.
            int r = 0, g = 0, b = 0, n = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const int sy = 2 * row + dy, sx = 2 * col + dx;
                    if (sy >= height || sx >= width) continue;
                    const uint8_t* p = rgb + static_cast<size_t>(sy) * stride + 3 * sx;
                    r += p[0];
                    g += p[1];
                    b += p[2];
                    ++n;
                }
            }
            r /= n;
            g /= n;
            b /= n;
            out.u()[static_cast<size_t>(row) * cw + col] =
                clamp8(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            out.v()[static_cast<size_t>(row) * cw + col] =
                clamp8(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
}

// Uses the same 8-bit fixed point as the forward conversion. Example: y=235 with u=v=128 gives
// c=219, and (298*219+128)>>8 = 255 for each channel.
static inline void yuvToRgb(int y, int u, int v, int& r, int& g, int& b) {
    const int c = y - 16, d = u - 128, e = v - 128;
    r = clamp8((298 * c + 409 * e + 128) >> 8);
    g = clamp8((298 * c - 100 * d - 208 * e + 128) >> 8);
    b = clamp8((298 * c + 516 * d + 128) >> 8);
}

// Chroma is taken from the nearest sample at row/2, col/2, with no interpolation.
void i420ToRgb(const I420Frame& frame, std::vector<uint8_t>& rgb) {
    rgb.resize(static_cast<size_t>(frame.width) * frame.height * 3);
    const int cw = frame.chromaWidth();
    for (int row = 0; row < frame.height; ++row) {
        for (int col = 0; col < frame.width; ++col) {
            int r, g, b;
            yuvToRgb(frame.y()[static_cast<size_t>(row) * frame.width + col],
                     frame.u()[static_cast<size_t>(row / 2) * cw + col / 2],
                     frame.v()[static_cast<size_t>(row / 2) * cw + col / 2], r, g, b);
            uint8_t* p = &rgb[(static_cast<size_t>(row) * frame.width + col) * 3];
            p[0] = static_cast<uint8_t>(r);
            p[1] = static_cast<uint8_t>(g);
            p[2] = static_cast<uint8_t>(b);
        }
    }
}

// The clipped rectangle is first cleared to zero, then only the part the picture covers is
// overwritten; an empty frame leaves it black. Sampling is nearest-neighbour at pixel centres.
void drawFrame(const I420Frame& frame, PixelTarget& target, int x, int y, int w, int h,
               FitMode mode, bool mirror) {
    // Clip the rectangle to the target.
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(target.width, x + w), y1 = std::min(target.height, y + h);
    if (x1 <= x0 || y1 <= y0 || w <= 0 || h <= 0) return;
    for (int row = y0; row < y1; ++row) {
        std::memset(target.pixels + static_cast<size_t>(row) * target.strideWords + x0, 0,
                    static_cast<size_t>(x1 - x0) * 4);
    }
    if (frame.empty()) return;

    // Picture area inside the rectangle (dx, dy, dw, dh) and the source area it shows.
    double srcX = 0, srcY = 0, srcW = frame.width, srcH = frame.height;
    int dx = x, dy = y, dw = w, dh = h;
    const double frameAspect = static_cast<double>(frame.width) / frame.height;
    const double rectAspect = static_cast<double>(w) / h;
    // Fit shrinks the destination and centres it. Example: 640x480 (aspect 1.333) into 400x400
    // makes dh = 400/1.333 + 0.5 = 300 and dy = y + 50, leaving 50-pixel bars above and below.
    if (mode == FitMode::Fit) {
        if (frameAspect > rectAspect) {
            dh = std::max(1, static_cast<int>(w / frameAspect + 0.5));
            dy = y + (h - dh) / 2;
        } else {
            dw = std::max(1, static_cast<int>(h * frameAspect + 0.5));
            dx = x + (w - dw) / 2;
        }
    } else if (mode == FitMode::Fill) {
        if (frameAspect > rectAspect) {
            srcW = frame.height * rectAspect;
            srcX = (frame.width - srcW) / 2;
        } else {
            srcH = frame.width / rectAspect;
            srcY = (frame.height - srcH) / 2;
        }
    }
    // The picture area can reach past the clipped rectangle when the rectangle was partly off the
    // target, so it is clipped again.
    const int cx0 = std::max(dx, x0), cx1 = std::min(dx + dw, x1);
    const int cy0 = std::max(dy, y0), cy1 = std::min(dy + dh, y1);
    if (cx1 <= cx0 || cy1 <= cy0) return;

    // Source columns depend only on the destination column, so they are computed once and reused
    // for every row.
    std::vector<int> colMap(static_cast<size_t>(cx1 - cx0));
    for (int col = cx0; col < cx1; ++col) {
        // Maps the centre of the destination pixel to a source column. The clamp catches rounding
        // at the edges, and mirroring flips the column across the full frame width.
        int sx = static_cast<int>(srcX + (col - dx + 0.5) * srcW / dw);
        sx = std::clamp(sx, 0, frame.width - 1);
        if (mirror) sx = frame.width - 1 - sx;
        colMap[static_cast<size_t>(col - cx0)] = sx;
    }
    const int cw = frame.chromaWidth();
    for (int row = cy0; row < cy1; ++row) {
        int sy = static_cast<int>(srcY + (row - dy + 0.5) * srcH / dh);
        sy = std::clamp(sy, 0, frame.height - 1);
        const uint8_t* yRow = frame.y() + static_cast<size_t>(sy) * frame.width;
        const uint8_t* uRow = frame.u() + static_cast<size_t>(sy / 2) * cw;
        const uint8_t* vRow = frame.v() + static_cast<size_t>(sy / 2) * cw;
        uint32_t* out = target.pixels + static_cast<size_t>(row) * target.strideWords;
        for (int col = cx0; col < cx1; ++col) {
            const int sx = colMap[static_cast<size_t>(col - cx0)];
            int r, g, b;
            yuvToRgb(yRow[sx], uRow[sx / 2], vRow[sx / 2], r, g, b);
            // Channels go where the target's shifts place them; all other bits, such as an alpha
            // byte, stay zero.
            out[col] = (static_cast<uint32_t>(r) << target.redShift) |
                       (static_cast<uint32_t>(g) << target.greenShift) |
                       (static_cast<uint32_t>(b) << target.blueShift);
        }
    }
}

// Returns 0 for an empty frame; the 64-bit sum cannot overflow for any frame size an int width and
// height allow.
double meanLuma(const I420Frame& frame) {
    if (frame.empty()) return 0;
    uint64_t sum = 0;
    const size_t n = static_cast<size_t>(frame.width) * frame.height;
    for (size_t i = 0; i < n; ++i) sum += frame.y()[i];
    return static_cast<double>(sum) / static_cast<double>(n);
}

}  // namespace pelta::media
