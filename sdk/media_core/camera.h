// Picture sources: the moving test picture, a still image, and real V4L2 cameras, each run
// on a capture thread of its own at a fixed frame rate.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "devices.h"
#include "frame.h"

namespace pelta::media {

// Draws the moving test picture: colour bars, a sweeping bar, a bouncing square in the
// colour of `seed`, and the frame number.
class TestPattern {
public:
    TestPattern(int width, int height, uint32_t seed);
    void render(I420Frame& out, uint64_t frameIndex) const;

private:
    int m_width, m_height;
    uint32_t m_seed;
};

// Loads an image file (PNG, JPEG, ...) fitted into width x height with black bars.
bool loadImageFrame(const std::string& path, int width, int height, I420Frame& out,
                    std::string* error);

// Produces the frames of one picture source: the test picture (with `seed`), a still image,
// or nothing (`video` "none").
class PictureSource {
public:
    PictureSource(const std::string& video, int width, int height, uint32_t seed);
    bool valid() const { return m_valid; }
    const std::string& error() const { return m_error; }
    // False when the source shows nothing.
    bool next(I420Frame& out);

private:
    bool m_valid = true;
    bool m_none = false;
    std::string m_error;
    I420Frame m_still;
    std::unique_ptr<TestPattern> m_pattern;
    uint64_t m_index = 0;
};

class CameraCapture {
public:
    using FrameHandler = std::function<void(const I420Frame&)>;
    ~CameraCapture();
    // Starts delivering frames of the device to `handler` on the capture thread. The virtual
    // camera uses width, height and fps; a real camera delivers what it negotiates.
    bool start(const DeviceInfo& device, int width, int height, int fps, FrameHandler handler,
               std::string* error);
    // Stops and waits for the capture thread. Called from the capture thread itself (a frame
    // handler that closes the camera), it does not wait: the thread ends after the handler
    // returns, and the object may be destroyed meanwhile.
    void stop();
    // Asks the capture thread to end without waiting for it; stop() waits.
    void requestStop() { *m_stop = true; }
    bool running() const { return m_running; }
    bool onCaptureThread() const { return std::this_thread::get_id() == m_threadId; }
    // Whether the calling thread is the capture thread of any camera of this library.
    static bool onAnyCaptureThread();

private:
    std::thread m_thread;
    std::thread::id m_threadId;
    std::atomic<bool> m_running{false};
    // Shared with the capture thread, which may outlive this object when it stopped itself.
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace pelta::media
