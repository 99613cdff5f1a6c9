/*
 * Turns one engine frame into a single packed I420 image for OpenCV and maps a mean brightness to
 * a light code. Strided planes are copied row by row into Y, then U, then V, with odd sizes
 * trimmed to even.
 */
#include "FaceLightDetector.h"

#include <cstring>

namespace face_detect {

namespace {

// Copies width bytes from each source row and steps through the source by its stride, dropping any
// padding, so the destination rows are tightly packed.
void CopyPlane(const std::uint8_t* src, int stride, int width, int rows, std::uint8_t* dst) {
    for (int r = 0; r < rows; ++r) {
        std::memcpy(dst + static_cast<size_t>(r) * static_cast<size_t>(width),
                    src + static_cast<size_t>(r) * static_cast<size_t>(stride),
                    static_cast<size_t>(width));
    }
}

}  // namespace

bool CopyI420(const I420Planes& frame, cv::Mat& i420) {
    if (!frame.y || !frame.u || !frame.v) return false;
    // Clearing the low bit rounds down to even, so 641x481 becomes 640x480.
    const int width = frame.width & ~1;
    const int height = frame.height & ~1;
    if (width < 2 || height < 2) return false;
    const int chromaWidth = width / 2;
    const int chromaHeight = height / 2;
    if (frame.yStride < width || frame.uStride < chromaWidth || frame.vStride < chromaWidth) {
        return false;
    }
    // For 640x480 this gives 720 rows of 640 bytes: 307200 bytes of Y, then 76800 each of U and V.
    i420.create(height * 3 / 2, width, CV_8UC1);
    std::uint8_t* out = i420.ptr<std::uint8_t>();
    CopyPlane(frame.y, frame.yStride, width, height, out);
    out += static_cast<size_t>(width) * static_cast<size_t>(height);
    // The chroma planes follow each other as rows of half the width: width / 2 * height / 2
    // bytes each, which is what the conversion expects.
    CopyPlane(frame.u, frame.uStride, chromaWidth, chromaHeight, out);
    out += static_cast<size_t>(chromaWidth) * static_cast<size_t>(chromaHeight);
    CopyPlane(frame.v, frame.vStride, chromaWidth, chromaHeight, out);
    return true;
}

int JudgeLight(double meanOver256) {
    // Both tests are strict, so a value equal to a limit returns 0.
    if (meanOver256 < kDarkLimit) return 1;
    if (meanOver256 > kBrightLimit) return 2;
    return 0;
}

}  // namespace face_detect
