/*
 * Delivers I420 camera frames to a handler on a capture thread. The frames come either from a V4L2
 * device, with memory-mapped YUYV buffers converted to I420, or from a PictureSource that renders
 * a moving test pattern or repeats a still image at a fixed frame rate. fillRect and drawNumber
 * paint straight into the I420 planes for the pattern. Each start stops an earlier capture, then
 * creates a fresh stop flag shared with the new thread. stop raises that flag and joins the
 * thread, or detaches it when stop is called on the capture thread itself, where a join could
 * never return.
 */
#include "camera.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "scenario.h"
#include "scheduler.h"
#include "stamp.h"

namespace pelta::media {

namespace {

// 3x5 digit glyphs, one row per 3 bits.
const uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

// Clips the rectangle to the frame. Chroma, at half resolution, covers columns x0 / 2 up to (x1 +
// 1) / 2, rounding outward: x = 3, w = 4 gives luma columns 3..6 and chroma columns 1..3.
void fillRect(I420Frame& f, int x, int y, int w, int h, uint8_t Y, uint8_t U, uint8_t V) {
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(f.width, x + w), y1 = std::min(f.height, y + h);
    for (int row = y0; row < y1; ++row) {
        std::memset(f.y() + static_cast<size_t>(row) * f.width + x0, Y,
                    static_cast<size_t>(std::max(0, x1 - x0)));
    }
    const int cw = f.chromaWidth();
    const int c0 = x0 / 2, c1 = (x1 + 1) / 2;
    if (c1 <= c0) return;
    for (int row = y0 / 2; row < (y1 + 1) / 2; ++row) {
        std::memset(f.u() + static_cast<size_t>(row) * cw + c0, U, static_cast<size_t>(c1 - c0));
        std::memset(f.v() + static_cast<size_t>(row) * cw + c0, V, static_cast<size_t>(c1 - c0));
    }
}

void drawNumber(I420Frame& f, uint64_t value, int x, int y, int scale) {
    // Each digit takes 4 * scale pixels across: three glyph columns and a gap. The mask 4 >> col
    // makes bit 4 the leftmost column.
    const std::string text = std::to_string(value);
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t* glyph = kDigits[text[i] - '0'];
        for (int row = 0; row < 5; ++row) {
            for (int col = 0; col < 3; ++col) {
                if (glyph[row] & (4 >> col)) {
                    // White digits: Y 235 with neutral chroma 128.
                    fillRect(f, x + static_cast<int>(i) * 4 * scale + col * scale, y + row * scale,
                             scale, scale, 235, 128, 128);
                }
            }
        }
    }
}

void yuyvToI420(const uint8_t* src, int width, int height, size_t stride, I420Frame& out) {
    out.allocate(width, height);
    const int cw = out.chromaWidth();
    for (int row = 0; row < height; ++row) {
        // YUYV packs two pixels into four bytes: Y0 U Y1 V. Luma is taken from every even byte.
        const uint8_t* line = src + row * stride;
        for (int col = 0; col < width; ++col) {
            out.y()[static_cast<size_t>(row) * width + col] = line[2 * col];
        }
        // Chroma is taken from even rows only, without averaging, which matches I420's halved
        // vertical chroma.
        if (row % 2 == 0) {
            for (int col = 0; col < width / 2; ++col) {
                out.u()[static_cast<size_t>(row / 2) * cw + col] = line[4 * col + 1];
                out.v()[static_cast<size_t>(row / 2) * cw + col] = line[4 * col + 3];
            }
        }
    }
}

// Set to true at the start of each capture thread and never cleared; onAnyCaptureThread reads it.
thread_local bool t_captureThread = false;

// Repeats an ioctl that a signal interrupted, so EINTR never reaches the callers.
int xioctl(int fd, unsigned long request, void* arg) {
    int rc;
    do {
        rc = ioctl(fd, request, arg);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

}  // namespace

TestPattern::TestPattern(int width, int height, uint32_t seed)
    : m_width(width), m_height(height), m_seed(seed) {}

void TestPattern::render(I420Frame& out, uint64_t frameIndex) const {
    // The frame is reallocated only when its size differs, so a reused frame keeps its buffer.
    if (out.width != m_width || out.height != m_height) out.allocate(m_width, m_height);
    // Seven colour bars (Y, U, V).
    static const uint8_t bars[7][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44},
                                       {112, 72, 58},   {84, 184, 198}, {65, 100, 212},
                                       {35, 212, 114}};
    for (int i = 0; i < 7; ++i) {
        // Integer bounds split the width with no gaps: at width 640, bar 0 is 0..91 and bar 1 is
        // 91..182.
        const int x0 = m_width * i / 7, x1 = m_width * (i + 1) / 7;
        fillRect(out, x0, 0, x1 - x0, m_height, bars[i][0], bars[i][1], bars[i][2]);
    }
    // A dark strip at the bottom with a sweeping white bar.
    const int strip = std::max(2, m_height / 6);
    fillRect(out, 0, m_height - strip, m_width, strip, 16, 128, 128);
    const int barW = std::max(2, m_width / 20);
    const int sweep =
        static_cast<int>((frameIndex * 8) % static_cast<uint64_t>(m_width + barW)) - barW;
    fillRect(out, sweep, m_height - strip, barW, strip, 235, 128, 128);
    // A square in the colour of the seed, bouncing around.
    const int size = std::max(2, std::min(m_width, m_height) / 4);
    const int spanX = std::max(1, m_width - size), spanY = std::max(1, m_height - strip - size);
    const int64_t t = static_cast<int64_t>(frameIndex) * 6;
    // A triangle wave: the position runs up to span and back. At 640x480 the square is 120 and
    // spanX is 520, so frame 100 gives t = 600 and sx = 1040 - 600 = 440. Vertical motion is 3/4
    // as fast.
    const int64_t px = t % (2 * spanX), py = (t * 3 / 4) % (2 * spanY);
    const int sx = static_cast<int>(px < spanX ? px : 2 * spanX - px);
    const int sy = static_cast<int>(py < spanY ? py : 2 * spanY - py);
    // Both chroma values fall in 40..215 for any seed.
    const uint8_t su = static_cast<uint8_t>(40 + (m_seed * 67) % 176);
    const uint8_t sv = static_cast<uint8_t>(40 + (m_seed * 131 + 90) % 176);
    fillRect(out, sx, sy, size, size, 120, su, sv);
    // The frame number, and the seed, as digits.
    const int scale = std::max(1, m_height / 60);
    drawNumber(out, frameIndex, 2 * scale, m_height - strip + 2 * scale, scale);
    drawNumber(out, m_seed, 2 * scale, 2 * scale, scale);
    // The pattern carries no time of its own; capture code stamps frames after rendering.
    out.timestampMs = 0;
}

bool loadImageFrame(const std::string& path, int width, int height, I420Frame& out,
                    std::string* error) {
    cv::Mat image;
    // An OpenCV exception while reading is treated the same as an unreadable file.
    try {
        image = cv::imread(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        image.release();
    }
    if (image.empty()) {
        if (error) *error = "cannot read the image " + path;
        return false;
    }
    cv::Mat rgb;
    // OpenCV loads images as BGR, while rgbToI420 takes RGB.
    cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
    // Fit into width x height, black bars around.
    const double scale =
        std::min(static_cast<double>(width) / rgb.cols, static_cast<double>(height) / rgb.rows);
    const int w = std::max(1, static_cast<int>(rgb.cols * scale));
    const int h = std::max(1, static_cast<int>(rgb.rows * scale));
    cv::Mat resized;
    cv::resize(rgb, resized, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    cv::Mat canvas(height, width, CV_8UC3, cv::Scalar(0, 0, 0));
    resized.copyTo(canvas(cv::Rect((width - w) / 2, (height - h) / 2, w, h)));
    // canvas.step passes OpenCV's row stride in bytes.
    rgbToI420(canvas.data, width, height, static_cast<int>(canvas.step), out);
    return true;
}

PictureSource::PictureSource(const std::string& video, int width, int height, uint32_t seed) {
    // "none" yields no frames, an empty name or "pattern" selects the test pattern, and anything
    // else is loaded as an image path.
    if (video == "none") {
        m_none = true;
    } else if (video.empty() || video == "pattern") {
        m_pattern = std::make_unique<TestPattern>(width, height, seed);
    } else if (!loadImageFrame(video, width, height, m_still, &m_error)) {
        // On failure m_error holds the reason, and next always answers false.
        m_valid = false;
    }
}

bool PictureSource::next(I420Frame& out) {
    if (m_none || !m_valid) return false;
    if (m_pattern) {
        m_pattern->render(out, m_index++);
    } else {
        // A still image is copied whole on every call; its frame index never advances.
        out = m_still;
    }
    return true;
}

CameraCapture::~CameraCapture() {
    stop();
}

bool CameraCapture::start(const DeviceInfo& device, int width, int height, int fps,
                          FrameHandler handler, std::string* error) {
    // A previous capture is stopped before anything new is opened, including when this start
    // fails.
    stop();
    if (device.fail) {
        if (error) *error = "the camera failed to open";
        return false;
    }
    // Each start gets a new flag, so a thread detached by an earlier stop keeps its own raised
    // flag.
    m_stop = std::make_shared<std::atomic<bool>>(false);
    auto stopFlag = m_stop;
    if (device.backend == DeviceBackend::V4l2) {
        // Non-blocking, so VIDIOC_DQBUF answers EAGAIN instead of hanging; the thread waits in
        // poll.
        const int fd = open(device.path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) {
            if (error) *error = "cannot open " + device.path;
            return false;
        }
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = static_cast<uint32_t>(width);
        fmt.fmt.pix.height = static_cast<uint32_t>(height);
        fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        fmt.fmt.pix.field = V4L2_FIELD_NONE;
        v4l2_requestbuffers req{};
        req.count = 4;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        // The driver may change the requested format. Anything other than YUYV, or fewer than two
        // buffers, is refused; width and height are later taken from what the driver set.
        if (xioctl(fd, VIDIOC_S_FMT, &fmt) < 0 || fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV ||
            xioctl(fd, VIDIOC_REQBUFS, &req) < 0 || req.count < 2) {
            close(fd);
            if (error) *error = "the camera offers no YUYV capture";
            return false;
        }
        struct Mapped {
            void* start;
            size_t length;
        };
        auto buffers = std::make_shared<std::vector<Mapped>>();
        bool ok = true;
        // Each buffer is queried, mapped and queued in turn. On any failure, the buffers mapped so
        // far are unmapped below.
        for (uint32_t i = 0; i < req.count && ok; ++i) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            ok = xioctl(fd, VIDIOC_QUERYBUF, &buf) == 0;
            if (!ok) break;
            void* p =
                mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buf.m.offset);
            ok = p != MAP_FAILED;
            if (ok) buffers->push_back({p, buf.length});
            ok = ok && xioctl(fd, VIDIOC_QBUF, &buf) == 0;
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ok = ok && xioctl(fd, VIDIOC_STREAMON, &type) == 0;
        if (!ok) {
            for (const Mapped& m : *buffers) munmap(m.start, m.length);
            close(fd);
            if (error) *error = "the camera did not start streaming";
            return false;
        }
        const int w = static_cast<int>(fmt.fmt.pix.width), h = static_cast<int>(fmt.fmt.pix.height);
        // The stride is at least two bytes per pixel, even when the driver reports a smaller
        // bytesperline.
        const size_t stride =
            std::max<size_t>(fmt.fmt.pix.bytesperline, static_cast<size_t>(w) * 2);
        m_running = true;
        m_thread = std::thread([stopFlag, fd, buffers, w, h, stride, handler] {
            t_captureThread = true;
            I420Frame frame;
            while (!*stopFlag) {
                pollfd pfd{fd, POLLIN, 0};
                // The 100 ms timeout bounds how long a stop takes to be noticed.
                if (poll(&pfd, 1, 100) <= 0) continue;
                v4l2_buffer buf{};
                buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                buf.memory = V4L2_MEMORY_MMAP;
                if (xioctl(fd, VIDIOC_DQBUF, &buf) < 0) {
                    // EAGAIN means no frame was ready after all. Any other error ends capture, and
                    // the cleanup below still runs.
                    if (errno == EAGAIN) continue;
                    break;
                }
                // A complete frame needs full strides for every row but the last, which needs only
                // w * 2 bytes: 640x480 at stride 1280 needs 614,400 bytes.
                if (buf.bytesused >=
                    stride * static_cast<size_t>(h) - (stride - static_cast<size_t>(w) * 2)) {
                    yuyvToI420(static_cast<const uint8_t*>((*buffers)[buf.index].start), w, h,
                               stride, frame);
                    frame.timestampMs = steadyMs();
                    handler(frame);
                }
                // The buffer is queued again whether or not it was delivered, so the driver does
                // not run out of buffers.
                xioctl(fd, VIDIOC_QBUF, &buf);
            }
            v4l2_buf_type off = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            // The thread owns the descriptor and the mappings and releases them itself, which also
            // covers a detached thread.
            xioctl(fd, VIDIOC_STREAMOFF, &off);
            for (const Mapped& m : *buffers) munmap(m.start, m.length);
            close(fd);
        });
        m_threadId = m_thread.get_id();
        return true;
    }

    const ScenarioData scenario = Scenario::instance().snapshot();
    // The device's image wins over the scenario's; with neither, the test pattern is used with
    // seed 0.
    const std::string image = !device.image.empty() ? device.image : scenario.cameraImage;
    auto source =
        std::make_shared<PictureSource>(image.empty() ? "pattern" : image, width, height, 0);
    if (!source->valid()) {
        if (error) *error = source->error();
        return false;
    }
    m_running = true;
    m_thread = std::thread([stopFlag, source, fps, handler] {
        t_captureThread = true;
        I420Frame frame;
        // The frame period in microseconds: 30 fps gives 33,333 µs.
        const auto period = std::chrono::microseconds(1000000 / fps);
        auto due = std::chrono::steady_clock::now();
        while (!*stopFlag) {
            if (source->next(frame)) {
                frame.timestampMs = steadyMs();
                // In a media room the picture says who sends it and when it was taken.
                if (const uint32_t label = virtualCameraLabel()) {
                    drawLabel(frame, virtualCameraName());
                    drawStamp(frame, label, wallClockMs());
                }
                handler(frame);
            }
            // Deadlines advance from the previous deadline, not from now, so the rate does not
            // drift. After a slow handler the loop runs without sleeping until it catches up.
            due += period;
            // Sleep in short steps so that a stop is noticed quickly.
            while (!*stopFlag && std::chrono::steady_clock::now() < due) {
                std::this_thread::sleep_until(std::min(
                    due, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
            }
        }
    });
    m_threadId = m_thread.get_id();
    return true;
}

bool CameraCapture::onAnyCaptureThread() {
    return t_captureThread;
}

void CameraCapture::stop() {
    *m_stop = true;
    if (m_thread.joinable()) {
        // Joining its own thread would never return, so a stop called on the capture thread, such
        // as from the handler, detaches it; the thread ends on its raised flag.
        if (onCaptureThread()) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }
    m_running = false;
}

}  // namespace pelta::media
