// Picture buffers shared by the stand-in engines: planar I420 frames, the conversions the
// engines need, and the scaler that turns a frame into window pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelta::media {

// One I420 picture in a single buffer: Y plane (width x height), then U and V planes of
// ((width + 1) / 2) x ((height + 1) / 2) each, rows packed without padding.
struct I420Frame {
    int width = 0;
    int height = 0;
    int64_t timestampMs = 0;
    std::vector<uint8_t> data;

    void allocate(int w, int h);
    bool empty() const { return width <= 0 || height <= 0 || data.empty(); }
    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }
    uint8_t* y() { return data.data(); }
    uint8_t* u() { return data.data() + static_cast<size_t>(width) * height; }
    uint8_t* v() { return u() + static_cast<size_t>(chromaWidth()) * chromaHeight(); }
    const uint8_t* y() const { return data.data(); }
    const uint8_t* u() const { return data.data() + static_cast<size_t>(width) * height; }
    const uint8_t* v() const { return u() + static_cast<size_t>(chromaWidth()) * chromaHeight(); }
    size_t byteSize() const { return data.size(); }
};

// How a picture is fitted into a target rectangle.
enum class FitMode {
    Stretch = 0,  // fill the rectangle, aspect ratio ignored
    Fill = 1,     // fill the rectangle, cropping what sticks out
    Fit = 2,      // whole picture visible, black bars where needed
};

// Packs RGB24 (R, G, B bytes per pixel, rows of `stride` bytes) into an I420 frame.
void rgbToI420(const uint8_t* rgb, int width, int height, int stride, I420Frame& out);
// Unpacks an I420 frame into RGB24 (3 bytes per pixel, rows packed).
void i420ToRgb(const I420Frame& frame, std::vector<uint8_t>& rgb);

// Target of a scaled draw: 32-bit pixels, channel positions given as bit shifts.
struct PixelTarget {
    uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int strideWords = 0;  // pixels per row
    int redShift = 16;
    int greenShift = 8;
    int blueShift = 0;
};

// Draws `frame` into the rectangle (x, y, w, h) of `target` with the given fit mode; `mirror`
// flips it horizontally. Parts of the rectangle the picture does not cover become black.
void drawFrame(const I420Frame& frame, PixelTarget& target, int x, int y, int w, int h,
               FitMode mode, bool mirror);

// Average of the Y plane (0..255), used by tests and diagnostics.
double meanLuma(const I420Frame& frame);

}  // namespace pelta::media
