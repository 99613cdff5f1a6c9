/*
 * Implements render views that draw users' frames into rectangles of an X11 window, and frees
 * destroyed views only once no frame delivery is under way. A view needs init with an existing
 * window before setView and doRender succeed. setView keys each rectangle by identifier and video
 * source, and doRender looks up that key, converts the frame to I420 and has the shared
 * X11Renderer draw it. destroy hands the view to retire, which deletes it at once or parks it in
 * the Retirement list. The last FrameDelivery to end deletes the parked views.
 */
#include "root_view.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "frame.h"
#include "x11_renderer.h"

namespace pelta::ilive_sdk {

using namespace ilive;

namespace {

// Copies a frame of the application's colour format into an I420 picture; false when the
// frame is malformed.
bool toPicture(const LiveVideoFrame& frame, media::I420Frame& out) {
    // Sizes up to 8192 in each direction are accepted. The RGB24 size check is done in 64 bits, so
    // 640x480 needs at least 921,600 bytes.
    const int w = static_cast<int>(frame.desc.width), h = static_cast<int>(frame.desc.height);
    if (!frame.data || w <= 0 || h <= 0 || w > 8192 || h > 8192) return false;
    if (frame.desc.colorFormat == COLOR_FORMAT_RGB24) {
        if (frame.dataSize < static_cast<uint64_t>(w) * h * 3) return false;
        media::rgbToI420(frame.data, w, h, w * 3, out);
        return true;
    }
    // The required I420 size comes from out.byteSize() after allocate, so the check follows the
    // picture's own plane layout.
    if (frame.desc.colorFormat != COLOR_FORMAT_I420) return false;
    out.allocate(w, h);
    if (frame.dataSize < out.byteSize()) return false;
    std::copy(frame.data, frame.data + out.byteSize(), out.data.begin());
    return true;
}

class RootView;

// Destroyed views wait here while frames are being delivered: a frame callback under way may
// still draw into one (and is answered false). Never destroyed: frame threads may run while the
// process exits.
struct Retirement {
    std::mutex mutex;
    // Raised by each FrameDelivery constructor and lowered by its destructor, always under this
    // mutex.
    int deliveries = 0;  // frame deliveries under way
    // Views destroyed while deliveries > 0; they are deleted by the destructor that brings
    // deliveries back to 0.
    std::vector<RootView*> views;
};

Retirement& retirement() {
    static Retirement* instance = new Retirement();
    return *instance;
}

void retire(RootView* view);

class RootView final : public iLiveRootView {
public:
    bool init(uintptr_t window) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A zero handle or a handle the renderer does not know is refused and leaves any earlier
        // window in place.
        if (m_destroyed || window == 0) return false;
        if (!media::X11Renderer::instance().windowExists(window)) return false;
        m_window = window;
        return true;
    }

    // Keeps the views, but setView and doRender answer false until init sets a window again.
    void uninit() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_window = 0;
    }

    void destroy() override {
        // Freed once no frame delivery is under way; until then calls answer false.
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A second destroy returns here, so retire runs at most once for each view.
            if (m_destroyed) return;
            m_destroyed = true;
            m_window = 0;
            m_views.clear();
        }
        // Called after the lock scope closes: retire may delete this object, mutex included, at
        // once.
        retire(this);
    }

    int getRenderCapability() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_destroyed ? 0 : 1;
    }

    void removeAllViews(bool clearWindow) override {
        // The window is copied under the lock and cleared outside it, so the renderer is never
        // called with m_mutex held.
        uintptr_t window;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_views.clear();
            window = m_window;
        }
        if (clearWindow && window) media::X11Renderer::instance().clear(window);
    }

    bool hasView(const String& identifier, E_VideoSrc src) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Same key as setView uses: the identifier string paired with the source as an int.
        return m_views.count({identifier.c_str(), src}) != 0;
    }

    bool setView(const String& identifier, E_VideoSrc src, const iLiveView& view,
                 bool refresh) override {
        // Modes 0, 1 and 2 are the only ones placementOf maps, to Stretch, Fill and Fit.
        if (view.width <= 0 || view.height <= 0 || view.mode < 0 || view.mode > 2) return false;
        uintptr_t window;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_destroyed || !m_window) return false;
            // A second setView for the same identifier and source replaces the rectangle.
            m_views[{identifier.c_str(), src}] = view;
            window = m_window;
        }
        if (refresh) media::X11Renderer::instance().clear(window, placementOf(view));
        return true;
    }

    bool doRender(const LiveVideoFrame* frame) override {
        if (!frame) return false;
        iLiveView view;
        uintptr_t window;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_destroyed || !m_window) return false;
            // A frame without a source type counts as camera, so it matches a view set for
            // VIDEO_SRC_CAMERA.
            const E_VideoSrc src =
                frame->desc.srcType == VIDEO_SRC_NONE ? VIDEO_SRC_CAMERA : frame->desc.srcType;
            auto it = m_views.find({frame->identifier.c_str(), src});
            if (it == m_views.end()) return false;
            view = it->second;
            window = m_window;
        }
        // Conversion and drawing run unlocked into the reused m_picture. A destroy that races with
        // this call only defers deletion while a FrameDelivery is alive.
        if (!toPicture(*frame, m_picture)) return false;
        return media::X11Renderer::instance().draw(window, m_picture, placementOf(view));
    }

private:
    static media::Placement placementOf(const iLiveView& view) {
        media::Placement placement;
        placement.x = view.left;
        placement.y = view.top;
        placement.width = view.width;
        placement.height = view.height;
        placement.mode = view.mode == 0   ? media::FitMode::Stretch
                         : view.mode == 1 ? media::FitMode::Fill
                                          : media::FitMode::Fit;
        placement.mirror = view.mirror;
        return placement;
    }

    std::mutex m_mutex;
    bool m_destroyed = false;
    uintptr_t m_window = 0;
    std::map<std::pair<std::string, int>, iLiveView> m_views;
    media::I420Frame m_picture;  // only touched by the rendering thread
};

void retire(RootView* view) {
    Retirement& r = retirement();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // Deferred while any delivery is counted; otherwise the view is deleted outside the lock.
        if (r.deliveries > 0) {
            r.views.push_back(view);
            return;
        }
    }
    delete view;
}

}  // namespace

iLiveRootView* createRootView() {
    return new RootView();
}

FrameDelivery::FrameDelivery() {
    Retirement& r = retirement();
    std::lock_guard<std::mutex> lock(r.mutex);
    ++r.deliveries;
}

FrameDelivery::~FrameDelivery() {
    Retirement& r = retirement();
    std::vector<RootView*> done;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // Only the delivery that brings the count to zero takes the parked views. They are deleted
        // after unlocking, so deletion never holds the Retirement mutex.
        if (--r.deliveries == 0) done.swap(r.views);
    }
    for (RootView* view : done) delete view;
}

}  // namespace pelta::ilive_sdk
