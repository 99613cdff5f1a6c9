// A short H.264 + AAC stream encoded in memory, to feed the stream-out plug-in without a
// screen.
#pragma once

#include <cstdint>
#include <vector>

namespace rectest {

struct EncodedFrame {
    std::vector<uint8_t> data;
    bool key = false;
};

struct SyntheticStream {
    std::vector<uint8_t> videoHeader;  // Annex B parameter sets
    std::vector<uint8_t> audioHeader;  // AudioSpecificConfig
    std::vector<EncodedFrame> video;   // at `fps`, an IDR picture every `gop` frames
    std::vector<EncodedFrame> audio;   // 1024 samples each at 48 kHz mono
};

// Encodes `seconds` of a moving picture and a tone. Empty headers when an encoder is missing.
SyntheticStream MakeSyntheticStream(int width, int height, int fps, int gop, double seconds);

}  // namespace rectest
