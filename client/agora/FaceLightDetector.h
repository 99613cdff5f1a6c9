// Face and light detection on one captured picture: the I420 frame is copied into one image,
// converted to BGR and to grey, judged by its mean brightness and, between the two limits,
// searched for a face with the Haar cascade.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

namespace face_detect {

// Relative to the working directory (the program folder).
inline constexpr char kCascadePath[] = "./res/haarcascades/haarcascade_frontalface_alt.xml";

// Mean brightness / 256 below this is too dark, above kBrightLimit too bright (both strict).
inline constexpr double kDarkLimit = 0.35;
inline constexpr double kBrightLimit = 0.85;
inline constexpr double kScaleFactor = 1.5;
inline constexpr int kMinNeighbours = 2;
inline constexpr int kMinFace = 30;
// Only every tenth frame is analysed.
inline constexpr unsigned kFrameInterval = 10;

// One I420 picture as the engine delivers it: three planes, each with its own row stride.
struct I420Planes {
    int width = 0;
    int height = 0;
    const std::uint8_t* y = nullptr;
    const std::uint8_t* u = nullptr;
    const std::uint8_t* v = nullptr;
    int yStride = 0;
    int uStride = 0;
    int vStride = 0;
};

// Copies the picture into `i420`, a single-channel image of height * 3 / 2 rows and width
// columns: the Y rows, then the U rows, then the V rows, each plane row by row through its
// stride. An odd width or height loses its last column or row (the conversion needs even
// sizes). False, with `i420` untouched, when the planes are missing, a stride is shorter than
// its row or fewer than 2 by 2 pixels remain.
bool CopyI420(const I420Planes& frame, cv::Mat& i420);

// 1 (too dark) or 2 (too bright) from the mean of a grey picture, 0 when it lies between the
// limits (the limits themselves included) and the face search decides.
int JudgeLight(double meanOver256);

// Reused image buffers of one analysing thread.
struct AnalysisBuffers {
    cv::Mat i420;
    cv::Mat bgr;
    cv::Mat grey;
};

}  // namespace face_detect
