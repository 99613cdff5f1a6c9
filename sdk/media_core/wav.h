// RIFF/WAVE files: writing 16-bit PCM, reading PCM (8/16/24/32-bit) and 32-bit float.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pelta::media {

class WavWriter {
public:
    ~WavWriter();
    bool open(const std::string& path, int sampleRate, int channels);
    bool write(const int16_t* samples, size_t frames);
    // Completes the header; returns false when the file could not be finished.
    bool close();
    bool isOpen() const { return m_file != nullptr; }

private:
    bool writeHeader();
    FILE* m_file = nullptr;
    int m_rate = 0;
    int m_channels = 0;
    uint64_t m_dataBytes = 0;
};

class WavReader {
public:
    ~WavReader();
    bool open(const std::string& path, std::string* error);
    // Reads up to `frames` frames converted to 16-bit interleaved; returns the frames read.
    size_t read(int16_t* out, size_t frames);
    void rewind();
    void close();
    int sampleRate() const { return m_rate; }
    int channels() const { return m_channels; }
    uint64_t totalFrames() const { return m_totalFrames; }

private:
    FILE* m_file = nullptr;
    int m_rate = 0;
    int m_channels = 0;
    int m_bits = 0;
    bool m_float = false;
    long m_dataOffset = 0;
    uint64_t m_totalFrames = 0;
    uint64_t m_framesRead = 0;
    std::vector<uint8_t> m_buffer;
};

}  // namespace pelta::media
