/*
 * Writes 16-bit PCM WAVE files and reads PCM or float WAVE files as 16-bit samples, with every
 * header field handled as little-endian bytes through the put and get helpers. WavWriter writes a
 * 44-byte header on open, appends sample data, and rewrites the header with the real lengths on
 * close. WavReader walks the RIFF chunks until it has seen the format and then reached the data
 * chunk. It records where the samples begin and how many whole frames there are, and read converts
 * frames from that position on.
 */
#include "wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pelta::media {

namespace {
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
}  // namespace

WavWriter::~WavWriter() {
    close();
}

bool WavWriter::open(const std::string& path, int sampleRate, int channels) {
    close();
    if (sampleRate <= 0 || channels <= 0) return false;
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) return false;
    m_rate = sampleRate;
    m_channels = channels;
    m_dataBytes = 0;
    if (!writeHeader()) {
        std::fclose(m_file);
        m_file = nullptr;
        return false;
    }
    return true;
}

bool WavWriter::writeHeader() {
    uint8_t h[44];
    // Clamped so that 36 + data still fits the 32-bit RIFF size field; longer files get headers
    // with capped lengths.
    const uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(m_dataBytes, 0xFFFFFFFFu - 36));
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, static_cast<uint16_t>(m_channels));
    put32(h + 24, static_cast<uint32_t>(m_rate));
    // Byte rate for 2-byte samples: 48000 Hz stereo gives 192000.
    put32(h + 28, static_cast<uint32_t>(m_rate * m_channels * 2));
    put16(h + 32, static_cast<uint16_t>(m_channels * 2));
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data);
    // Seeking to the start lets close overwrite the header that open wrote. After open, the
    // position is left at byte 44, where write appends.
    if (std::fseek(m_file, 0, SEEK_SET) != 0) return false;
    return std::fwrite(h, 1, sizeof h, m_file) == sizeof h;
}

bool WavWriter::write(const int16_t* samples, size_t frames) {
    if (!m_file) return false;
    const size_t count = frames * static_cast<size_t>(m_channels);
    std::vector<uint8_t> bytes(count * 2);
    // `samples` must hold frames × channels values, and they are stored little-endian whatever the
    // host's byte order.
    for (size_t i = 0; i < count; ++i) put16(&bytes[2 * i], static_cast<uint16_t>(samples[i]));
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size()) return false;
    // Only a complete write is added, so the header counts bytes from successful writes alone.
    m_dataBytes += bytes.size();
    return true;
}

bool WavWriter::close() {
    if (!m_file) return true;
    bool ok = writeHeader();
    // Each call is evaluated before `ok`, so the flush and the close still happen after an earlier
    // failure.
    ok = std::fflush(m_file) == 0 && ok;
    ok = std::fclose(m_file) == 0 && ok;
    m_file = nullptr;
    return ok;
}

WavReader::~WavReader() {
    close();
}

void WavReader::close() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

bool WavReader::open(const std::string& path, std::string* error) {
    close();
    auto fail = [&](const char* why) {
        if (error) *error = why;
        close();
        return false;
    };
    m_file = std::fopen(path.c_str(), "rb");
    if (!m_file) return fail("cannot open the file");
    uint8_t riff[12];
    if (std::fread(riff, 1, 12, m_file) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return fail("not a RIFF/WAVE file");
    }
    bool haveFormat = false;
    for (;;) {
        uint8_t chunk[8];
        if (std::fread(chunk, 1, 8, m_file) != 8) return fail("no data chunk");
        const uint32_t size = get32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // Chunk bodies are padded to an even byte count as RIFF requires, and the 1024 cap
            // bounds the allocation.
            if (size < 16 || size > 1024) return fail("bad format chunk");
            std::vector<uint8_t> fmt(size + (size & 1));
            if (std::fread(fmt.data(), 1, fmt.size(), m_file) != fmt.size()) {
                return fail("short format chunk");
            }
            uint16_t tag = get16(&fmt[0]);
            m_channels = get16(&fmt[2]);
            m_rate = static_cast<int>(get32(&fmt[4]));
            m_bits = get16(&fmt[14]);
            // In the extensible format, the real format tag is the first two bytes of the
            // sub-format at offset 24.
            if (tag == 0xFFFE && size >= 26) tag = get16(&fmt[24]);  // extensible
            m_float = tag == 3;
            if (!((tag == 1 && (m_bits == 8 || m_bits == 16 || m_bits == 24 || m_bits == 32)) ||
                  (tag == 3 && m_bits == 32))) {
                return fail("unsupported sample format");
            }
            if (m_channels < 1 || m_channels > 8 || m_rate < 1000 || m_rate > 384000) {
                return fail("unsupported channel count or rate");
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return fail("data before format");
            m_dataOffset = std::ftell(m_file);
            const uint64_t frameBytes = static_cast<uint64_t>(m_bits / 8) * m_channels;
            // Streams written live may carry a zero or oversized length: use what the file has.
            std::fseek(m_file, 0, SEEK_END);
            const long end = std::ftell(m_file);
            uint64_t available = end > m_dataOffset ? static_cast<uint64_t>(end - m_dataOffset) : 0;
            if (size != 0 && size < available) available = size;
            // Example: a declared length of 0, in a file that ends 1,000,000 bytes after the data
            // start, with 16-bit stereo (4 bytes per frame), gives 250,000 frames.
            m_totalFrames = available / frameBytes;
            rewind();
            return true;
        } else {
            // Unknown chunks are skipped together with their padding byte.
            if (std::fseek(m_file, static_cast<long>(size + (size & 1)), SEEK_CUR) != 0) {
                return fail("truncated chunk");
            }
        }
    }
}

void WavReader::rewind() {
    if (!m_file) return;
    std::fseek(m_file, m_dataOffset, SEEK_SET);
    m_framesRead = 0;
}

size_t WavReader::read(int16_t* out, size_t frames) {
    if (!m_file) return 0;
    // Never asks for more than the counted frames, so bytes after the data chunk are not taken as
    // samples.
    frames = static_cast<size_t>(std::min<uint64_t>(frames, m_totalFrames - m_framesRead));
    const size_t bytesPerSample = static_cast<size_t>(m_bits / 8);
    const size_t count = frames * static_cast<size_t>(m_channels);
    m_buffer.resize(count * bytesPerSample);
    const size_t got = std::fread(m_buffer.data(), 1, m_buffer.size(), m_file);
    const size_t samples = got / bytesPerSample;
    const size_t whole =
        samples / static_cast<size_t>(m_channels) * static_cast<size_t>(m_channels);
    for (size_t i = 0; i < whole; ++i) {
        const uint8_t* p = &m_buffer[i * bytesPerSample];
        int32_t v = 0;
        if (m_float) {
            float f;
            std::memcpy(&f, p, 4);
            if (!std::isfinite(f)) f = 0;
            // Float samples are clamped to [-1, 1], and non-finite ones become 0, so 0.5 becomes
            // 16384.
            v = static_cast<int32_t>(std::lround(std::max(-1.0f, std::min(1.0f, f)) * 32767.0f));
        } else if (m_bits == 8) {
            // 8-bit samples are unsigned around 128, so 255 becomes 127 << 8 = 32512.
            v = (static_cast<int32_t>(p[0]) - 128) << 8;
        } else if (m_bits == 16) {
            v = static_cast<int16_t>(get16(p));
        } else if (m_bits == 24) {
            // 24-bit and 32-bit samples keep their top two bytes.
            v = static_cast<int16_t>(get16(p + 1));
        } else {
            v = static_cast<int16_t>(get16(p + 2));
        }
        out[i] = static_cast<int16_t>(v);
    }
    const size_t framesGot = whole / static_cast<size_t>(m_channels);
    m_framesRead += framesGot;
    return framesGot;
}

}  // namespace pelta::media
