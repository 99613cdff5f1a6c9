/*
 * Writes and reads a two-row barcode of 34 square blocks below the middle of the picture, carrying
 * a 32-bit label and the low 32 bits of the wall clock. drawStamp and readStamp share blockSize
 * and firstRow, so both sides agree on where the blocks are. drawLabel prints text into the luma
 * plane with OpenCV. A process-wide label and name, set by setVirtualCameraLabel, are read back by
 * the virtual-camera accessors, and labelOf turns an identifier into such a label.
 */
#include "stamp.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <opencv2/imgproc.hpp>

namespace pelta::media {

namespace {

constexpr int kBlocks = 34;  // two start blocks (white, black) and 32 bits
std::atomic<uint32_t> g_label{0};
// Never destroyed: capture threads may still read the name while the process exits.
std::mutex& nameMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}
std::string& cameraName() {
    static auto* name = new std::string();
    return *name;
}

// One fortieth of the width, at least 4 pixels. A 640-wide frame gets 16-pixel blocks, and its 34
// blocks take 544 pixels.
int blockSize(const I420Frame& frame) {
    return std::max(4, frame.width / 40);
}

// Five eighths of the height down, e.g. row 300 of a 480-line frame.
int firstRow(const I420Frame& frame) {
    return frame.height / 2 + frame.height / 8;
}

void fillLuma(I420Frame& frame, int x, int y, int size, uint8_t luma) {
    for (int row = y; row < std::min(frame.height, y + size); ++row) {
        std::memset(frame.y() + static_cast<size_t>(row) * frame.width + x, luma,
                    static_cast<size_t>(std::max(0, std::min(size, frame.width - x))));
    }
    // Chroma is subsampled by two, so the block is rounded out to whole chroma samples, which are
    // set to 128 to keep the block uncoloured.
    for (int row = y / 2; row < std::min(frame.chromaHeight(), (y + size + 1) / 2); ++row) {
        for (int col = x / 2; col < std::min(frame.chromaWidth(), (x + size + 1) / 2); ++col) {
            frame.u()[static_cast<size_t>(row) * frame.chromaWidth() + col] = 128;
            frame.v()[static_cast<size_t>(row) * frame.chromaWidth() + col] = 128;
        }
    }
}

void drawRow(I420Frame& frame, int y, uint32_t value) {
    const int size = blockSize(frame);
    for (int i = 0; i < kBlocks; ++i) {
        bool white;
        if (i == 0) {
            white = true;
        } else if (i == 1) {
            white = false;
        } else {
            // Block 2 carries bit 31 and block 33 carries bit 0, most significant bit first, the
            // same order in which readRow shifts them back in.
            white = (value >> (31 - (i - 2))) & 1u;
        }
        fillLuma(frame, i * size, y, size, white ? 235 : 16);
    }
}

// Average luma of the middle of a block.
int sampleBlock(const I420Frame& frame, int x, int y, int size) {
    // Skips a quarter of the block on each side, where compression blurs the edges, so a 16-pixel
    // block is averaged over its middle 8 by 8 pixels.
    const int inset = size / 4;
    int sum = 0, count = 0;
    for (int row = y + inset; row < y + size - inset; ++row) {
        for (int col = x + inset; col < x + size - inset; ++col) {
            sum += frame.y()[static_cast<size_t>(row) * frame.width + col];
            ++count;
        }
    }
    return count ? sum / count : 0;
}

bool readRow(const I420Frame& frame, int y, uint32_t* value) {
    const int size = blockSize(frame);
    if (kBlocks * size > frame.width || y + size > frame.height) return false;
    const int start = sampleBlock(frame, 0, y, size), gap = sampleBlock(frame, size, y, size);
    // The white start block must read as white and the black one as black before any bit is
    // trusted. The thresholds 160 and 96 split the 16 to 235 range into white, unreadable and
    // black.
    if (start < 160 || gap > 96) return false;
    uint32_t result = 0;
    for (int i = 2; i < kBlocks; ++i) {
        const int luma = sampleBlock(frame, i * size, y, size);
        if (luma > 96 && luma < 160) return false;  // neither black nor white: no mark here
        result = (result << 1) | (luma >= 160 ? 1u : 0u);
    }
    *value = result;
    return true;
}

}  // namespace

uint32_t wallClockMs() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // Only the low 32 bits are kept, so values wrap about every 49.7 days; msSince subtracts
    // modulo 2^32 and so still works across a wrap.
    return static_cast<uint32_t>(ms);
}

int32_t msSince(uint32_t stampMs) {
    return static_cast<int32_t>(wallClockMs() - stampMs);
}

void drawStamp(I420Frame& frame, uint32_t label, uint32_t timeMs) {
    const int size = blockSize(frame);
    if (frame.empty() || kBlocks * size > frame.width) return;
    const int y = firstRow(frame);
    // Both rows must fit. A 480-line frame with 16-pixel blocks needs rows 300 to 331.
    if (y + 2 * size > frame.height) return;
    drawRow(frame, y, label);
    drawRow(frame, y + size, timeMs);
}

bool readStamp(const I420Frame& frame, uint32_t* label, uint32_t* timeMs) {
    if (frame.empty()) return false;
    const int size = blockSize(frame);
    const int y = firstRow(frame);
    uint32_t a = 0, b = 0;
    if (!readRow(frame, y, &a) || !readRow(frame, y + size, &b)) return false;
    if (label) *label = a;
    if (timeMs) *timeMs = b;
    return true;
}

void drawLabel(I420Frame& frame, uint32_t label) {
    drawLabel(frame, std::to_string(label));
}

void drawLabel(I420Frame& frame, const std::string& text) {
    if (frame.empty() || text.empty()) return;
    // Wraps the luma plane without copying, so drawing changes the frame in place and leaves
    // chroma as it is.
    cv::Mat luma(frame.height, frame.width, CV_8UC1, frame.y());
    // Text size follows the frame height: 480 lines give scale 6 and thickness 8.
    double scale = frame.height / 80.0;
    int thickness = std::max(2, frame.height / 60);
    int baseline = 0;
    cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
    if (size.width > frame.width * 9 / 10) {
        // A long number is drawn smaller, so that all of it stays in the picture.
        scale *= frame.width * 0.9 / size.width;
        thickness = std::max(1, static_cast<int>(thickness * frame.width * 0.9 / size.width));
        size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
    }
    const cv::Point origin((frame.width - size.width) / 2, frame.height / 2);
    // A dark box with an 8-pixel margin keeps the light text readable on any picture.
    cv::rectangle(luma, cv::Point(origin.x - 8, origin.y - size.height - 8),
                  cv::Point(origin.x + size.width + 8, origin.y + baseline + 4), cv::Scalar(16),
                  cv::FILLED);
    cv::putText(luma, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(235), thickness,
                cv::LINE_AA);
}

void setVirtualCameraLabel(uint32_t label, const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(nameMutex());
        cameraName() = name;
    }
    g_label = label;
}

std::string virtualCameraName() {
    std::lock_guard<std::mutex> lock(nameMutex());
    // When no name is set, the label's decimal digits are returned.
    return cameraName().empty() ? std::to_string(g_label.load()) : cameraName();
}

uint32_t virtualCameraLabel() {
    return g_label;
}

uint32_t labelOf(const std::string& identifier) {
    // Nine digits always fit in 32 bits, since 999999999 is below 2^32, so numeric identifiers map
    // to themselves. Any other text goes through a 32-bit xor-and-multiply hash of its bytes.
    if (!identifier.empty() && identifier.size() <= 9 &&
        std::all_of(identifier.begin(), identifier.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        return static_cast<uint32_t>(std::stoul(identifier));
    }
    uint32_t hash = 2166136261u;
    for (unsigned char c : identifier) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace pelta::media
