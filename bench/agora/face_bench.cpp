// The face and light analysis of one sampled frame (copy, I420 to BGR, BGR to grey, mean,
// histogram equalisation, face search) as CAGEngineEventHandler runs it, against a bare OpenCV
// loop doing the same operations on the same frame, interleaved in one run.
//
//   agora_face_bench [rounds, default 400]
//
// The frame is a 640 x 480 picture of a face (Debian's opencv-doc photo, lifted into the
// brightness limits) so that the face search runs, as it does for a user in front of the camera.
// Prints the median and 90th percentile of both, their ratio, and the goals: at most 1.05 times
// the bare loop and under 3 ms median.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <string>
#include <vector>

#include "AGEngineEventHandler.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kPhoto[] = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";
constexpr int kWidth = 640;
constexpr int kHeight = 480;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

// The bare loop: the three planes copied as blocks, the same conversions and the same search.
int BareAnalysis(const face_detect::I420Planes& f, cv::CascadeClassifier& cascade, cv::Mat& i420,
                 cv::Mat& bgr, cv::Mat& grey, std::vector<cv::Rect>& faces) {
    i420.create(f.height * 3 / 2, f.width, CV_8UC1);
    const size_t luma = static_cast<size_t>(f.width) * f.height;
    std::memcpy(i420.data, f.y, luma);
    std::memcpy(i420.data + luma, f.u, luma / 4);
    std::memcpy(i420.data + luma + luma / 4, f.v, luma / 4);
    cv::cvtColor(i420, bgr, cv::COLOR_YUV2BGR_I420);
    cv::cvtColor(bgr, grey, cv::COLOR_RGB2GRAY);
    const double mean = cv::mean(grey)[0] * 0.00390625;
    if (mean < 0.35) return 1;
    if (mean > 0.85) return 2;
    cv::equalizeHist(grey, grey);
    cascade.detectMultiScale(grey, faces, 1.5, 2, cv::CASCADE_SCALE_IMAGE, cv::Size(30, 30));
    return faces.empty() ? 3 : 4;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 400;
    // The handler loads its cascade relative to the working folder, as in the program folder.
    if (chdir(PELTA_STAGE_DIR) != 0) {
        std::fprintf(stderr, "cannot enter %s\n", PELTA_STAGE_DIR);
        return 1;
    }
    cv::Mat photo = cv::imread(kPhoto);
    if (photo.empty()) {
        std::fprintf(stderr, "missing %s (install opencv-doc)\n", kPhoto);
        return 1;
    }
    photo.convertTo(photo, -1, 1.0, 60);
    cv::Mat scaled, i420;
    cv::resize(photo, scaled, cv::Size(kWidth, kHeight));
    cv::cvtColor(scaled, i420, cv::COLOR_BGR2YUV_I420);
    std::vector<std::uint8_t> y(i420.data, i420.data + kWidth * kHeight);
    std::vector<std::uint8_t> u(i420.data + kWidth * kHeight, i420.data + kWidth * kHeight * 5 / 4);
    std::vector<std::uint8_t> v(i420.data + kWidth * kHeight * 5 / 4,
                                i420.data + kWidth * kHeight * 3 / 2);
    face_detect::I420Planes frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.y = y.data();
    frame.u = u.data();
    frame.v = v.data();
    frame.yStride = kWidth;
    frame.uStride = kWidth / 2;
    frame.vStride = kWidth / 2;

    CAGEngineEventHandler handler;
    if (!handler.HasCascade()) {
        std::fprintf(stderr, "no cascade in %s/res/haarcascades\n", PELTA_STAGE_DIR);
        return 1;
    }
    cv::CascadeClassifier cascade(face_detect::kCascadePath);
    cv::Mat bareI420, bareBgr, bareGrey;
    std::vector<cv::Rect> faces;

    // Warm-up: buffers, caches, OpenCV's thread pool.
    int ours = 0, bare = 0;
    for (int i = 0; i < 20; ++i) {
        ours = handler.AnalyseFrame(frame);
        bare = BareAnalysis(frame, cascade, bareI420, bareBgr, bareGrey, faces);
    }
    if (ours != bare || ours != 4) {
        std::fprintf(stderr, "verdicts differ or no face: ours %d, bare %d\n", ours, bare);
        return 1;
    }

    std::vector<double> oursMs, bareMs;
    for (int i = 0; i < rounds; ++i) {
        // Alternate which runs first so that neither always finds the caches warmed by the other.
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (turn == 0) == (i % 2 == 0);
            const auto start = Clock::now();
            if (oursNow) {
                ours = handler.AnalyseFrame(frame);
            } else {
                bare = BareAnalysis(frame, cascade, bareI420, bareBgr, bareGrey, faces);
            }
            (oursNow ? oursMs : bareMs).push_back(Ms(Clock::now() - start));
        }
    }

    // Where the time goes: the stages of the bare loop, each timed on its own.
    std::vector<double> prepareMs, equaliseMs, searchMs;
    cv::Mat stageGrey;
    for (int i = 0; i < std::max(10, rounds / 4); ++i) {
        auto start = Clock::now();
        face_detect::CopyI420(frame, bareI420);
        cv::cvtColor(bareI420, bareBgr, cv::COLOR_YUV2BGR_I420);
        cv::cvtColor(bareBgr, stageGrey, cv::COLOR_RGB2GRAY);
        volatile double mean = cv::mean(stageGrey)[0];
        (void)mean;
        prepareMs.push_back(Ms(Clock::now() - start));
        start = Clock::now();
        cv::equalizeHist(stageGrey, stageGrey);
        equaliseMs.push_back(Ms(Clock::now() - start));
        start = Clock::now();
        cascade.detectMultiScale(stageGrey, faces, 1.5, 2, cv::CASCADE_SCALE_IMAGE,
                                 cv::Size(30, 30));
        searchMs.push_back(Ms(Clock::now() - start));
    }

    const double oursMedian = Percentile(oursMs, 0.5), bareMedian = Percentile(bareMs, 0.5);
    const double ratio = oursMedian / bareMedian;
    std::printf("frame 640x480, face found: %s, OpenCV threads: %d, rounds: %d\n",
                ours == 4 ? "yes" : "no", cv::getNumThreads(), rounds);
    std::printf("analysis (CAGEngineEventHandler): median %.3f ms, p90 %.3f ms\n", oursMedian,
                Percentile(oursMs, 0.9));
    std::printf("bare OpenCV loop:                 median %.3f ms, p90 %.3f ms\n", bareMedian,
                Percentile(bareMs, 0.9));
    std::printf(
        "stages (medians): copy + conversions + mean %.3f ms, equalisation %.3f ms, "
        "face search %.3f ms\n",
        Percentile(prepareMs, 0.5), Percentile(equaliseMs, 0.5), Percentile(searchMs, 0.5));
    std::printf("ratio %.3f (goal <= 1.05): %s; median %.3f ms (goal < 3 ms): %s\n", ratio,
                ratio <= 1.05 ? "met" : "MISSED", oursMedian, oursMedian < 3.0 ? "met" : "MISSED");
    return 0;
}
