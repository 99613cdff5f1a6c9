/*
 * Sends and receives media over WebRTC with GStreamer's webrtcbin, exchanging complete SDP offers
 * and answers that already carry the ICE candidates. WebRtcPublisher builds one pipeline from a
 * launch string in which two appsrc elements feed VP8 and Opus encoders and payloaders into
 * webrtcbin. Its start returns the offer, setAnswer applies the remote answer, and pushVideo and
 * pushAudio feed frames under the mutex that guards the element pointers. WebRtcSubscriber applies
 * a remote offer, returns its answer, and builds a decoding branch for each pad webrtcbin adds;
 * each branch's appsink callbacks hand frames to the handlers. Both classes count RTP traffic with
 * pad probes and add loss and round-trip figures from webrtcbin's statistics.
 */
#include "webrtc.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace pelta::media {

// Real-time VP8 settings with no frame lookahead and at most 45 frames between keyframes; each
// publisher appends its own bitrate.
const char* const kVp8EncoderSettings =
    "vp8enc deadline=1 cpu-used=8 end-usage=cbr lag-in-frames=0 keyframe-max-dist=45 "
    "error-resilient=default threads=1";

namespace {

// Upper bound for ICE gathering, which waitForGathering polls every 10 ms.
constexpr int kNegotiationMs = 5000;

// Checks up front for every element either pipeline uses, so a missing plugin is reported by name
// instead of as a parse failure later.
bool ensureElements(std::string* error) {
    static const char* const needed[] = {
        "webrtcbin",  "vp8enc",       "vp8dec",        "rtpvp8pay", "rtpvp8depay", "opusenc",
        "opusdec",    "rtpopuspay",   "rtpopusdepay",  "appsrc",    "appsink",     "videoconvert",
        "videoscale", "audioconvert", "audioresample", "nicesrc"};
    for (const char* name : needed) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory) {
            if (error) *error = std::string("GStreamer element ") + name + " is missing";
            return false;
        }
        // gst_element_factory_find returns a reference, which is released here.
        gst_object_unref(factory);
    }
    return true;
}

// Waits for a promise of webrtcbin; the reply stays owned by the promise.
const GstStructure* waitPromise(GstPromise* promise) {
    // A promise that was interrupted or expired yields no reply.
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return nullptr;
    return gst_promise_get_reply(promise);
}

bool waitForGathering(GstElement* webrtc, std::string* error) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNegotiationMs);
    while (std::chrono::steady_clock::now() < until) {
        GstWebRTCICEGatheringState state;
        g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
        // Only the complete state ends the wait, because the description is sent whole with all
        // candidates rather than one candidate at a time.
        if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (error) *error = "ICE gathering did not complete";
    return false;
}

bool setDescription(GstElement* webrtc, const char* signal, GstWebRTCSDPType type,
                    const std::string& sdpText, std::string* error) {
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(sdpText.c_str(), &sdp) != GST_SDP_OK || !sdp) {
        if (error) *error = "malformed SDP";
        // Parsing may leave a partly filled message, which is freed here.
        if (sdp) gst_sdp_message_free(sdp);
        return false;
    }
    // The description takes ownership of the parsed message and frees it when the description
    // itself is freed below.
    GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(type, sdp);
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, signal, description, promise);
    const GstPromiseResult result = gst_promise_wait(promise);
    const GstStructure* reply = gst_promise_get_reply(promise);
    bool ok = result == GST_PROMISE_RESULT_REPLIED;
    // webrtcbin answers a rejected description with an "error" field in the reply, so a replied
    // promise alone does not mean success.
    if (ok && reply && gst_structure_has_field(reply, "error")) {
        GError* gerror = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &gerror, nullptr);
        if (error) *error = std::string(signal) + ": " + (gerror ? gerror->message : "failed");
        if (gerror) g_error_free(gerror);
        ok = false;
    } else if (!ok && error) {
        *error = std::string(signal) + " was not answered";
    }
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(description);
    return ok;
}

// Creates an offer or answer, makes it the local description and returns its text once ICE
// gathering has completed (the text then carries the candidates).
bool makeLocalDescription(GstElement* webrtc, bool offer, std::string* sdpText,
                          std::string* error) {
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, offer ? "create-offer" : "create-answer", nullptr, promise);
    const GstStructure* reply = waitPromise(promise);
    GstWebRTCSessionDescription* description = nullptr;
    if (reply) {
        // The reply holds the description under "offer" or "answer"; gst_structure_get hands back
        // a copy, which is freed after it has been applied.
        gst_structure_get(reply, offer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                          &description, nullptr);
    }
    if (!description) {
        GError* gerror = nullptr;
        if (reply && gst_structure_has_field(reply, "error")) {
            gst_structure_get(reply, "error", G_TYPE_ERROR, &gerror, nullptr);
        }
        if (error) {
            *error = std::string(offer ? "no offer" : "no answer") +
                     (gerror ? std::string(": ") + gerror->message : std::string());
        }
        if (gerror) g_error_free(gerror);
        gst_promise_unref(promise);
        return false;
    }
    gst_promise_unref(promise);
    GstPromise* setPromise = gst_promise_new();
    // Setting the local description starts ICE gathering, which the next steps wait for.
    g_signal_emit_by_name(webrtc, "set-local-description", description, setPromise);
    gst_promise_wait(setPromise);
    gst_promise_unref(setPromise);
    gst_webrtc_session_description_free(description);
    if (!waitForGathering(webrtc, error)) return false;
    GstWebRTCSessionDescription* local = nullptr;
    // Read back after gathering, the local description now includes the gathered candidates,
    // unlike the one created above.
    g_object_get(webrtc, "local-description", &local, nullptr);
    if (!local) {
        if (error) *error = "no local description";
        return false;
    }
    gchar* text = gst_sdp_message_as_text(local->sdp);
    *sdpText = text ? text : "";
    g_free(text);
    gst_webrtc_session_description_free(local);
    return !sdpText->empty();
}

GstPadProbeReturn countBuffer(GstPad*, GstPadProbeInfo* info, gpointer user) {
    auto* counter = static_cast<TrafficCounter*>(user);
    // Runs on the streaming thread for each buffer passing the pad. Each buffer in a buffer list
    // counts as one packet.
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        counter->bytes += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
        counter->packets += 1;
    } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        const guint n = gst_buffer_list_length(list);
        for (guint i = 0; i < n; ++i) {
            counter->bytes += gst_buffer_get_size(gst_buffer_list_get(list, i));
        }
        counter->packets += n;
    }
    // Returning OK lets the data pass unchanged, so the probe only counts.
    return GST_PAD_PROBE_OK;
}

struct StatsWalk {
    bool inbound;
    PeerStats* out;
};

gboolean readStat(GQuark, const GValue* value, gpointer user) {
    auto* walk = static_cast<StatsWalk*>(user);
    if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
    const GstStructure* stat = gst_value_get_structure(value);
    GstWebRTCStatsType type;
    if (!gst_structure_get(stat, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) return TRUE;
    // The subscriber's loss comes from its own inbound-rtp entries, summed over all streams.
    if (walk->inbound && type == GST_WEBRTC_STATS_INBOUND_RTP) {
        gint64 lost = 0;
        if (gst_structure_get_int64(stat, "packets-lost", &lost)) walk->out->packetsLost += lost;
    } else if (!walk->inbound && type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP) {
        gint64 lost = 0;
        double rtt = 0;
        if (gst_structure_get_int64(stat, "packets-lost", &lost)) walk->out->packetsLost += lost;
        if (gst_structure_get_double(stat, "round-trip-time", &rtt) && rtt > 0) {
            // The slowest stream wins, converted from seconds: 0.045 becomes 45 ms.
            walk->out->roundTripMs = std::max(walk->out->roundTripMs, rtt * 1000.0);
        }
    }
    // TRUE keeps gst_structure_foreach going through every entry.
    return TRUE;
}

void readStats(GstElement* webrtc, bool inbound, PeerStats* out) {
    if (!webrtc) return;
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, "get-stats", nullptr, promise);
    // The statistics come from webrtcbin's own thread; never wait long for them.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // Waiting stops once 500 ms have passed, even if the promise is still pending. Without a
    // reply, `out` keeps only the byte and packet counts.
    while (gst_promise_wait(promise) == GST_PROMISE_RESULT_PENDING &&
           std::chrono::steady_clock::now() < until) {
    }
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply) {
        StatsWalk walk{inbound, out};
        gst_structure_foreach(reply, readStat, &walk);
    }
    gst_promise_unref(promise);
}

GstBusSyncReply dropBusMessages(GstBus*, GstMessage* message, gpointer) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* gerror = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &gerror, &debug);
        g_printerr("pelta-sdk: media: %s: %s\n", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)),
                   gerror ? gerror->message : "error");
        if (gerror) g_error_free(gerror);
        g_free(debug);
    }
    // Errors are printed, and every message is dropped, because nothing reads this bus and posted
    // messages would otherwise pile up in its queue.
    return GST_BUS_DROP;
}

void watchBus(GstElement* pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    // A sync handler runs on whichever thread posts the message.
    gst_bus_set_sync_handler(bus, dropBusMessages, nullptr, nullptr);
    gst_object_unref(bus);
}

void stopPipeline(GstElement*& pipeline) {
    if (!pipeline) return;
    // The NULL state stops the streaming threads before the last reference is released. The
    // caller's pointer is then cleared, so a second call does nothing.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    pipeline = nullptr;
}

}  // namespace

bool ensureGStreamer(std::string* error) {
    static std::once_flag once;
    static bool ok = false;
    static std::string why;
    // Initialisation and the element check run once per process; every later call returns the same
    // result and error text.
    std::call_once(once, [] {
        GError* gerror = nullptr;
        if (!gst_init_check(nullptr, nullptr, &gerror)) {
            why = gerror ? gerror->message : "GStreamer did not initialise";
            if (gerror) g_error_free(gerror);
            return;
        }
        ok = ensureElements(&why);
    });
    if (!ok && error) *error = why;
    return ok;
}

// ---- publisher ---------------------------------------------------------------------------

WebRtcPublisher::~WebRtcPublisher() {
    stop();
}

bool WebRtcPublisher::start(const Options& options, std::string* offerSdp, std::string* error) {
    if (!ensureGStreamer(error)) return false;
    // Any earlier pipeline is torn down first, so start can be called again.
    stop();
    m_options = options;
    // The payloaders send with the SSRCs the offer names, so that the server can tell the
    // picture from the sound.
    std::random_device random;
    // Setting bit 0 makes each SSRC non-zero.
    const uint32_t videoSsrc = random() | 1u, audioSsrc = (random() | 1u) ^ 2u;
    const std::string size =
        "width=" + std::to_string(options.width) + ",height=" + std::to_string(options.height);
    // Each appsrc stamps buffers with their arrival time and never blocks the caller, and the
    // leaky queues drop older buffers when encoding falls behind. The caps after videoscale fix
    // the encoder's size to the options. A videoKbps of 800 becomes a target-bitrate of 800000,
    // and the caps after each payloader name its SSRC and payload type.
    const std::string description =
        "webrtcbin name=webrtc bundle-policy=max-compat latency=40 "
        "appsrc name=vsrc is-live=true format=time do-timestamp=true block=false "
        "max-bytes=4000000 caps=video/x-raw,format=I420," +
        size + ",framerate=" + std::to_string(options.fps) +
        "/1 ! queue max-size-buffers=3 leaky=downstream ! videoconvert ! videoscale ! "
        "video/x-raw,format=I420," +
        size + " ! " + kVp8EncoderSettings +
        " target-bitrate=" + std::to_string(options.videoKbps * 1000) +
        " ! rtpvp8pay name=vpay pt=96 picture-id-mode=15-bit mtu=1200 ssrc=" +
        std::to_string(videoSsrc) +
        " ! "
        "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000,ssrc=(uint)" +
        std::to_string(videoSsrc) +
        " ! webrtc. "
        "appsrc name=asrc is-live=true format=time do-timestamp=true block=false "
        "max-bytes=200000 caps=audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved "
        "! queue max-size-buffers=10 leaky=downstream ! audioconvert ! audioresample ! "
        "opusenc bitrate=24000 frame-size=20 ! rtpopuspay name=apay pt=111 mtu=1200 ssrc=" +
        std::to_string(audioSsrc) +
        " ! application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,"
        "encoding-params=(string)2,ssrc=(uint)" +
        std::to_string(audioSsrc) + " ! webrtc.";
    GError* gerror = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &gerror);
    // A pipeline that comes back with an error message is also treated as a failure.
    if (!pipeline || gerror) {
        if (error) *error = std::string("publisher: ") + (gerror ? gerror->message : "no pipeline");
        if (gerror) g_error_free(gerror);
        if (pipeline) gst_object_unref(pipeline);
        return false;
    }
    watchBus(pipeline);
    GstElement* webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "webrtc");
    GstElement* vsrc = gst_bin_get_by_name(GST_BIN(pipeline), "vsrc");
    GstElement* asrc = gst_bin_get_by_name(GST_BIN(pipeline), "asrc");
    // Probes on the payloaders' source pads count outgoing RTP packets, headers included, into
    // m_sent.
    for (const char* payloader : {"vpay", "apay"}) {
        GstElement* pay = gst_bin_get_by_name(GST_BIN(pipeline), payloader);
        GstPad* pad = gst_element_get_static_pad(pay, "src");
        gst_pad_add_probe(pad,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                       GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          countBuffer, &m_sent, nullptr);
        gst_object_unref(pad);
        gst_object_unref(pay);
    }
    // Nothing but what we send: each transceiver only sends.
    GArray* transceivers = nullptr;
    // Send-only transceivers make the offer ask for nothing in return.
    g_signal_emit_by_name(webrtc, "get-transceivers", &transceivers);
    if (transceivers) {
        for (guint i = 0; i < transceivers->len; ++i) {
            GstWebRTCRTPTransceiver* transceiver =
                g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                         nullptr);
        }
        g_array_unref(transceivers);
    }
    // The pipeline is running before the element pointers are published under the mutex, so
    // pushVideo and pushAudio drop frames until then.
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pipeline = pipeline;
        m_webrtc = webrtc;
        m_videoSrc = vsrc;
        m_audioSrc = asrc;
        m_capsWidth = options.width;
        m_capsHeight = options.height;
    }
    // Negotiation runs without the mutex held; on failure, stop releases the partly started
    // pipeline.
    if (!makeLocalDescription(webrtc, true, offerSdp, error)) {
        stop();
        return false;
    }
    return true;
}

bool WebRtcPublisher::setAnswer(const std::string& sdp, std::string* error) {
    GstElement* webrtc;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A reference taken under the mutex keeps webrtcbin alive if stop runs during the call.
        webrtc = m_webrtc ? GST_ELEMENT(gst_object_ref(m_webrtc)) : nullptr;
    }
    if (!webrtc) {
        if (error) *error = "publisher not started";
        return false;
    }
    const bool ok =
        setDescription(webrtc, "set-remote-description", GST_WEBRTC_SDP_TYPE_ANSWER, sdp, error);
    gst_object_unref(webrtc);
    return ok;
}

void WebRtcPublisher::pushVideo(const I420Frame& frame) {
    if (frame.empty()) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_videoSrc) return;
    // A frame of another size, e.g. 1280×720 after 640×480, updates the appsrc caps so the
    // pipeline renegotiates; videoscale still delivers the size fixed in start.
    if (frame.width != m_capsWidth || frame.height != m_capsHeight) {
        GstCaps* caps =
            gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                frame.width, "height", G_TYPE_INT, frame.height, "framerate",
                                GST_TYPE_FRACTION, m_options.fps, 1, nullptr);
        gst_app_src_set_caps(GST_APP_SRC(m_videoSrc), caps);
        gst_caps_unref(caps);
        m_capsWidth = frame.width;
        m_capsHeight = frame.height;
    }
    // The frame is copied, and gst_app_src_push_buffer takes ownership of the copy. Holding the
    // mutex keeps stop from releasing the source during the push.
    GstBuffer* buffer = gst_buffer_new_memdup(frame.data.data(), frame.data.size());
    gst_app_src_push_buffer(GST_APP_SRC(m_videoSrc), buffer);
}

void WebRtcPublisher::pushAudio(const int16_t* samples, size_t frames) {
    if (!samples || !frames) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_audioSrc) return;
    // The source is mono, so `frames` is also the number of samples.
    GstBuffer* buffer = gst_buffer_new_memdup(samples, frames * sizeof(int16_t));
    gst_app_src_push_buffer(GST_APP_SRC(m_audioSrc), buffer);
}

PeerStats WebRtcPublisher::stats() {
    PeerStats stats;
    // Byte and packet counts come from the probes; loss and round-trip time are added from
    // webrtcbin's statistics.
    stats.bytes = m_sent.bytes;
    stats.packets = m_sent.packets;
    GstElement* webrtc;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        webrtc = m_webrtc ? GST_ELEMENT(gst_object_ref(m_webrtc)) : nullptr;
    }
    if (webrtc) {
        readStats(webrtc, false, &stats);
        gst_object_unref(webrtc);
    }
    return stats;
}

void WebRtcPublisher::stop() {
    GstElement* pipeline;
    GstElement* webrtc;
    GstElement* vsrc;
    GstElement* asrc;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pipeline = m_pipeline;
        webrtc = m_webrtc;
        vsrc = m_videoSrc;
        asrc = m_audioSrc;
        // Pointers are cleared under the mutex and released outside it. Push calls then see null
        // sources and return early.
        m_pipeline = m_webrtc = m_videoSrc = m_audioSrc = nullptr;
    }
    // These references came from gst_bin_get_by_name, and the pipeline holds its own.
    for (GstElement* element : {webrtc, vsrc, asrc}) {
        if (element) gst_object_unref(element);
    }
    stopPipeline(pipeline);
}

// ---- subscriber --------------------------------------------------------------------------

struct SubscriberAccess {
    // Runs on the appsink's streaming thread, and the handler is called there with a tightly
    // packed copy of the frame.
    static GstFlowReturn onVideoSample(GstAppSink* sink, gpointer user) {
        auto* self = static_cast<WebRtcSubscriber*>(user);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample) return GST_FLOW_OK;
        GstVideoInfo info;
        GstVideoFrame mapped;
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
            gst_video_frame_map(&mapped, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            I420Frame frame;
            frame.allocate(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
            uint8_t* planes[3] = {frame.y(), frame.u(), frame.v()};
            for (int p = 0; p < 3; ++p) {
                const int width = p == 0 ? frame.width : frame.chromaWidth();
                const int height = p == 0 ? frame.height : frame.chromaHeight();
                const auto* source =
                    static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, p));
                const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, p);
                // Rows are copied one by one because a plane's stride can be larger than its
                // width.
                for (int row = 0; row < height; ++row) {
                    std::memcpy(planes[p] + static_cast<size_t>(row) * width,
                                source + static_cast<size_t>(row) * stride, width);
                }
            }
            gst_video_frame_unmap(&mapped);
            frame.timestampMs = 0;
            if (self->m_video) self->m_video(frame);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    static GstFlowReturn onAudioSample(GstAppSink* sink, gpointer user) {
        auto* self = static_cast<WebRtcSubscriber*>(user);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample) return GST_FLOW_OK;
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            if (self->m_audio) {
                // The caps fix the audio to 16-bit mono, so the byte count halved is both the
                // sample count and the frame count.
                self->m_audio(reinterpret_cast<const int16_t*>(map.data),
                              map.size / sizeof(int16_t));
            }
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
};

void WebRtcSubscriber::onPadAdded(GstElement*, GstPad* pad, void* user) {
    auto* self = static_cast<WebRtcSubscriber*>(user);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* structure = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    const gchar* media = structure ? gst_structure_get_string(structure, "media") : nullptr;
    // The caps' media field picks the branch, and a pad of any other kind is linked to a fakesink
    // so its data is still consumed.
    const bool video = media && std::strcmp(media, "video") == 0;
    const bool audio = media && std::strcmp(media, "audio") == 0;
    if (caps) gst_caps_unref(caps);
    // The video appsink holds up to 5 frames and never drops, so a slow handler holds back that
    // branch; the audio appsink drops once 50 buffers are waiting.
    const char* chain =
        video   ? "queue max-size-buffers=0 max-size-time=0 max-size-bytes=0 ! rtpvp8depay "
                  "request-keyframe=true wait-for-keyframe=true ! vp8dec ! videoconvert ! "
                  "video/x-raw,format=I420 ! appsink name=sink sync=false max-buffers=5 drop=false"
        : audio ? "queue ! rtpopusdepay ! opusdec plc=true ! audioconvert ! audioresample ! "
                  "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved ! "
                  "appsink name=sink sync=false max-buffers=50 drop=true"
                : "fakesink sync=false";
    GError* gerror = nullptr;
    // TRUE makes ghost pads for unlinked pads, which gives the bin the "sink" pad linked below.
    GstElement* bin = gst_parse_bin_from_description(chain, TRUE, &gerror);
    if (!bin) {
        if (gerror) g_error_free(gerror);
        return;
    }
    if (video || audio) {
        GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "sink");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample =
            video ? SubscriberAccess::onVideoSample : SubscriberAccess::onAudioSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, self, nullptr);
        gst_object_unref(sink);
    }
    GstPad* counted = pad;
    // Counts RTP arriving on webrtcbin's source pad, before depayloading.
    gst_pad_add_probe(
        counted,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        countBuffer, &self->m_received, nullptr);
    gst_bin_add(GST_BIN(self->m_pipeline), bin);
    // The branch is brought to the pipeline's state before linking, so it can take data as soon as
    // it is linked.
    gst_element_sync_state_with_parent(bin);
    GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
}

WebRtcSubscriber::~WebRtcSubscriber() {
    stop();
}

bool WebRtcSubscriber::start(const std::string& offerSdp, VideoHandler video, AudioHandler audio,
                             std::string* answerSdp, std::string* error) {
    if (!ensureGStreamer(error)) return false;
    stop();
    m_video = std::move(video);
    m_audio = std::move(audio);
    m_pipeline = gst_pipeline_new(nullptr);
    m_webrtc = gst_element_factory_make("webrtcbin", nullptr);
    // Unlike the publisher, the subscriber bundles every stream onto one transport.
    g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 40,
                 nullptr);
    // The bin takes the floating reference, and the extra reference keeps m_webrtc valid until
    // stop.
    gst_bin_add(GST_BIN(m_pipeline), GST_ELEMENT(gst_object_ref(m_webrtc)));
    watchBus(m_pipeline);
    // Connected before the remote offer is applied, so no pad added during negotiation is missed.
    g_signal_connect(m_webrtc, "pad-added", G_CALLBACK(onPadAdded), this);
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    // The remote offer must be set before the answer can be created.
    if (!setDescription(m_webrtc, "set-remote-description", GST_WEBRTC_SDP_TYPE_OFFER, offerSdp,
                        error) ||
        !makeLocalDescription(m_webrtc, false, answerSdp, error)) {
        stop();
        return false;
    }
    return true;
}

PeerStats WebRtcSubscriber::stats() {
    PeerStats stats;
    stats.bytes = m_received.bytes;
    stats.packets = m_received.packets;
    readStats(m_webrtc, true, &stats);
    return stats;
}

void WebRtcSubscriber::stop() {
    if (m_webrtc) {
        // Disconnecting first keeps pad-added from building branches on a pipeline being torn
        // down.
        g_signal_handlers_disconnect_by_data(m_webrtc, this);
    }
    stopPipeline(m_pipeline);
    if (m_webrtc) {
        // Releases the reference kept in start, after the pipeline has gone to NULL.
        gst_object_unref(m_webrtc);
        m_webrtc = nullptr;
    }
}

}  // namespace pelta::media
