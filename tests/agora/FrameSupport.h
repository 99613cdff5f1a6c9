// I420 test pictures: uniform, from a photo, with padded rows and odd sizes.
#pragma once

#include <cstdint>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "FaceLightDetector.h"

namespace agoratest {

// A football player on the pitch, from Debian's opencv-doc. The stadium picture is darker than
// the dark limit as it is, so the tests lift it by kFacePhotoLift levels.
inline const char kFacePhoto[] = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";
inline constexpr int kFacePhotoLift = 60;

// The face photo, lifted, as BGR.
inline cv::Mat FacePhoto() {
    cv::Mat image = cv::imread(kFacePhoto);
    if (!image.empty()) image.convertTo(image, -1, 1.0, kFacePhotoLift);
    return image;
}

// Three planes with their strides; padding bytes hold `padValue`.
struct TestFrame {
    int width = 0;
    int height = 0;
    int yStride = 0;
    int uvStride = 0;
    std::vector<std::uint8_t> y, u, v;

    face_detect::I420Planes Planes() const {
        face_detect::I420Planes p;
        p.width = width;
        p.height = height;
        p.y = y.data();
        p.u = u.data();
        p.v = v.data();
        p.yStride = yStride;
        p.uStride = uvStride;
        p.vStride = uvStride;
        return p;
    }
};

inline int ChromaSize(int n) {
    return (n + 1) / 2;
}

// A picture of the given luma values (one per pixel, row by row) and neutral colour.
inline TestFrame FrameOfLuma(int width, int height,
                             const std::function<std::uint8_t(int, int)>& luma, int padding = 0,
                             std::uint8_t padValue = 255) {
    TestFrame f;
    f.width = width;
    f.height = height;
    f.yStride = width + padding;
    f.uvStride = ChromaSize(width) + padding / 2;
    f.y.assign(static_cast<size_t>(f.yStride) * height, padValue);
    f.u.assign(static_cast<size_t>(f.uvStride) * ChromaSize(height), padValue);
    f.v.assign(static_cast<size_t>(f.uvStride) * ChromaSize(height), padValue);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) f.y[static_cast<size_t>(r) * f.yStride + c] = luma(c, r);
    }
    for (int r = 0; r < ChromaSize(height); ++r) {
        for (int c = 0; c < ChromaSize(width); ++c) {
            f.u[static_cast<size_t>(r) * f.uvStride + c] = 128;
            f.v[static_cast<size_t>(r) * f.uvStride + c] = 128;
        }
    }
    return f;
}

inline TestFrame UniformFrame(int width, int height, std::uint8_t luma, int padding = 0,
                              std::uint8_t padValue = 255) {
    return FrameOfLuma(
        width, height, [luma](int, int) { return luma; }, padding, padValue);
}

// The picture scaled to width x height (both even), with padded rows.
inline TestFrame PhotoFrame(const cv::Mat& image, int width, int height, int padding = 0,
                            std::uint8_t padValue = 0) {
    TestFrame f;
    if (image.empty()) return f;
    cv::Mat scaled, i420;
    cv::resize(image, scaled, cv::Size(width, height));
    cv::cvtColor(scaled, i420, cv::COLOR_BGR2YUV_I420);
    f.width = width;
    f.height = height;
    f.yStride = width + padding;
    f.uvStride = width / 2 + padding / 2;
    f.y.assign(static_cast<size_t>(f.yStride) * height, padValue);
    f.u.assign(static_cast<size_t>(f.uvStride) * (height / 2), padValue);
    f.v.assign(static_cast<size_t>(f.uvStride) * (height / 2), padValue);
    const std::uint8_t* src = i420.ptr<std::uint8_t>();
    for (int r = 0; r < height; ++r) {
        std::copy(src + r * width, src + (r + 1) * width, f.y.begin() + r * f.yStride);
    }
    src += width * height;
    const int cw = width / 2, ch = height / 2;
    for (int r = 0; r < ch; ++r) {
        std::copy(src + r * cw, src + (r + 1) * cw, f.u.begin() + r * f.uvStride);
    }
    src += cw * ch;
    for (int r = 0; r < ch; ++r) {
        std::copy(src + r * cw, src + (r + 1) * cw, f.v.begin() + r * f.uvStride);
    }
    return f;
}

}  // namespace agoratest
