/*
 * Grabs the X display through FFmpeg's x11grab, converts each picture with swscale to YUV 4:2:0 at
 * the output size, and encodes it with libx264. Run grabs and converts on the caller's thread. It
 * passes pictures to an encoder thread through ready_, and the encoder returns used pictures
 * through free_. Both lists are guarded by queueMutex_, and queueChanged_ wakes either side. Open
 * must succeed before Run, since Run uses the grabber, scaler, encoder and packet it creates.
 * ChooseX264 turns the caller's x264 parameter text into encoder options.
 */
#include "video_pipeline.h"

#include <cstdlib>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "library_log.h"
#include "option_text.h"

namespace screenrecorder {
namespace {

std::string DisplayName() {
    const char* display = std::getenv("DISPLAY");
    // An unset or empty DISPLAY falls back to ":0".
    return display && *display ? display : ":0";
}

AVFormatContext* OpenGrabber(int fps, std::string* why) {
    const AVInputFormat* format = av_find_input_format("x11grab");
    if (!format) {
        *why = "x11grab is not available";
        return nullptr;
    }
    AVDictionary* options = nullptr;
    // The rate goes in as text, for example "8". draw_mouse includes the pointer in the picture.
    av_dict_set(&options, "framerate", std::to_string(fps).c_str(), 0);
    av_dict_set(&options, "draw_mouse", "1", 0);
    AVFormatContext* context = nullptr;
    std::string display = DisplayName();
    int rc = avformat_open_input(&context, display.c_str(), format, &options);
    av_dict_free(&options);
    if (rc < 0) {
        char text[128];
        av_strerror(rc, text, sizeof text);
        *why = "cannot open display " + display + ": " + text;
        return nullptr;
    }
    // A stream without a positive width is treated as no picture, and the input is closed before
    // returning.
    if (context->nb_streams < 1 || context->streams[0]->codecpar->width <= 0) {
        *why = "display " + display + " has no picture";
        avformat_close_input(&context);
        return nullptr;
    }
    return context;
}

}  // namespace

int QueryScreenSize(int* width, int* height) {
    std::string why;
    // The display is opened at 1 fps only to read its size, then closed again.
    AVFormatContext* grab = OpenGrabber(1, &why);
    if (!grab) {
        Log("SR_Get_Resolution: %s", why.c_str());
        return SR_ERR_DISPLAY;
    }
    *width = grab->streams[0]->codecpar->width;
    *height = grab->streams[0]->codecpar->height;
    avformat_close_input(&grab);
    return SR_OK;
}

X264Choice ChooseX264(const VideoSettings& settings) {
    X264Choice choice;
    // The default key-frame interval is two seconds of frames. For example, 8 fps gives 16.
    choice.gop = 2 * settings.fps;
    const std::string& p = settings.x264Param;
    // With no parameter text, the defaults stay: crf 23, preset veryfast, tune zerolatency.
    if (p.empty()) return choice;
    choice.gop = static_cast<int>(OptionNumber(p, "i_keyint_max", choice.gop));
    // Every frame carries one time stamp, so frames must come out in display order.
    if (OptionNumber(p, "i_bframe", 0) != 0) Log("x264: B-frames switched off");
    // Each option that is missing keeps the fallback given here. For example, qmin and qmax stay
    // -1, and Open then leaves them unset.
    choice.repeatHeaders = OptionNumber(p, "b_repeat_headers", 0) != 0;
    choice.qmin = static_cast<int>(OptionNumber(p, "rc_i_qp_min", -1));
    choice.qmax = static_cast<int>(OptionNumber(p, "rc_i_qp_max", -1));
    // A missing or unknown method falls to the default case, constant rate factor.
    switch (OptionNumber(p, "rc_i_rc_method", 1)) {
        case 0:  // constant quantiser
            // crf is cleared so that only qp reaches the encoder.
            choice.crf.clear();
            choice.qp = std::to_string(OptionNumber(p, "rc_i_qp_constant", 23));
            break;
        case 2:  // average bit rate, in kbit/s
            choice.crf.clear();
            // The value is in kbit/s. For example, the fallback 500 becomes 500000 bit/s.
            choice.bitRate = OptionNumber(p, "rc_i_bitrate", 500) * 1000;
            break;
        default:  // constant rate factor
            choice.crf = std::to_string(OptionNumber(p, "rc_f_rf_constant", 23));
            break;
    }
    return choice;
}

// Releases whatever Open managed to create, including pictures still in either list, whichever
// step Open stopped at.
VideoPipeline::~VideoPipeline() {
    av_packet_free(&packet_);
    for (AVFrame* picture : ready_) av_frame_free(&picture);
    for (AVFrame* picture : free_) av_frame_free(&picture);
    sws_freeContext(scaler_);
    avcodec_free_context(&encoder_);
    avformat_close_input(&grab_);
}

int VideoPipeline::Open(const VideoSettings& settings) {
    std::string why;
    grab_ = OpenGrabber(settings.fps, &why);
    if (!grab_) {
        Log("video: %s", why.c_str());
        return SR_ERR_DISPLAY;
    }
    const AVCodecParameters* par = grab_->streams[0]->codecpar;
    // 4:2:0 needs even sizes: an odd last column or row of the screen is left out.
    srcWidth_ = par->width & ~1;
    srcHeight_ = par->height & ~1;
    srcFormat_ = par->format;
    // An output size of 0 keeps the even-rounded screen size.
    outWidth_ = settings.outputWidth > 0 ? settings.outputWidth : srcWidth_;
    outHeight_ = settings.outputHeight > 0 ? settings.outputHeight : srcHeight_;
    if (srcWidth_ < 2 || srcHeight_ < 2) {
        Log("video: screen %dx%d too small", par->width, par->height);
        return SR_ERR_DISPLAY;
    }

    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        Log("video: libx264 is not available");
        return SR_ERR_ENCODER;
    }
    encoder_ = avcodec_alloc_context3(codec);
    X264Choice choice = ChooseX264(settings);
    encoder_->width = outWidth_;
    encoder_->height = outHeight_;
    encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
    // A time base of 1/fps lets each picture's pts be its frame number.
    encoder_->time_base = AVRational{1, settings.fps};
    encoder_->framerate = AVRational{settings.fps, 1};
    encoder_->gop_size = choice.gop;
    encoder_->max_b_frames = choice.maxBFrames;
    // The global-header flag puts the parameter sets in extradata, which is copied into header_
    // once the encoder is open.
    encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (choice.qmin >= 0) encoder_->qmin = choice.qmin;
    if (choice.qmax >= 0) encoder_->qmax = choice.qmax;
    if (choice.bitRate > 0) encoder_->bit_rate = choice.bitRate;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", choice.preset.c_str(), 0);
    av_dict_set(&options, "tune", choice.tune.c_str(), 0);
    if (!choice.crf.empty()) av_dict_set(&options, "crf", choice.crf.c_str(), 0);
    if (!choice.qp.empty()) av_dict_set(&options, "qp", choice.qp.c_str(), 0);
    // repeat-headers also puts the parameter sets inside the stream, not only in header_.
    if (choice.repeatHeaders) av_dict_set(&options, "x264-params", "repeat-headers=1", 0);
    int rc = avcodec_open2(encoder_, codec, &options);
    av_dict_free(&options);
    if (rc < 0) {
        char text[128];
        av_strerror(rc, text, sizeof text);
        Log("video: cannot open libx264: %s", text);
        return SR_ERR_ENCODER;
    }
    header_.assign(encoder_->extradata, encoder_->extradata + encoder_->extradata_size);

    // The scaler reads only srcWidth_ x srcHeight_, so the odd column or row left out above is
    // never converted.
    scaler_ =
        sws_getContext(srcWidth_, srcHeight_, static_cast<AVPixelFormat>(srcFormat_), outWidth_,
                       outHeight_, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    packet_ = av_packet_alloc();
    if (!scaler_ || !packet_) {
        Log("video: cannot convert %s to yuv420p",
            av_get_pix_fmt_name(static_cast<AVPixelFormat>(srcFormat_)));
        return SR_ERR_ENCODER;
    }
    Log("video: screen %dx%d %s, encoding %dx%d at %d fps, key frame every %d", par->width,
        par->height, av_get_pix_fmt_name(static_cast<AVPixelFormat>(srcFormat_)), outWidth_,
        outHeight_, settings.fps, choice.gop);
    return SR_OK;
}

void VideoPipeline::Run(const std::atomic<bool>& stop, MediaSink& sink) {
    {
        std::lock_guard lock(queueMutex_);
        // Reset so that the encoder thread of a later Run does not stop at once.
        captureEnded_ = false;
    }
    std::thread encoder([this, &sink] { Encode(sink); });
    AVPacket* grabbed = av_packet_alloc();
    // The grabbed bytes are laid out at the full screen size, odd column included, so the planes
    // are computed from it.
    int fullWidth = grab_->streams[0]->codecpar->width;
    int fullHeight = grab_->streams[0]->codecpar->height;
    auto format = static_cast<AVPixelFormat>(srcFormat_);
    while (!stop.load(std::memory_order_acquire)) {
        int rc = av_read_frame(grab_, grabbed);
        // EAGAIN only means no picture is ready yet, so the read is tried again.
        if (rc == AVERROR(EAGAIN)) continue;
        if (rc < 0) {
            char text[128];
            av_strerror(rc, text, sizeof text);
            Log("video: capture ended: %s", text);
            break;
        }
        uint8_t* planes[4];
        int strides[4];
        // av_image_fill_arrays returns the bytes a full picture needs. A packet shorter than that
        // is skipped instead of being read past its end.
        if (av_image_fill_arrays(planes, strides, grabbed->data, format, fullWidth, fullHeight, 1) >
            grabbed->size) {
            Log("video: short picture of %d bytes", grabbed->size);
            av_packet_unref(grabbed);
            continue;
        }
        AVFrame* picture = TakeFreePicture();
        if (!picture) {
            av_packet_unref(grabbed);
            Log("video: out of memory for pictures");
            break;
        }
        sws_scale(scaler_, planes, strides, 0, srcHeight_, picture->data, picture->linesize);
        av_packet_unref(grabbed);
        // Frame numbers run 0, 1, 2 and so on, matching the 1/fps time base.
        picture->pts = framesIn_++;
        {
            std::lock_guard lock(queueMutex_);
            ready_.push_back(picture);
        }
        queueChanged_.notify_all();
    }
    av_packet_free(&grabbed);
    {
        std::lock_guard lock(queueMutex_);
        // After this flag is set, the encoder still empties ready_ before it flushes and ends.
        captureEnded_ = true;
    }
    queueChanged_.notify_all();
    // Joining the encoder makes every packet reach the sink before Run returns.
    encoder.join();
    Log("video: %lld frames captured", static_cast<long long>(framesIn_));
}

AVFrame* VideoPipeline::TakeFreePicture() {
    AVFrame* picture = nullptr;
    {
        std::unique_lock lock(queueMutex_);
        // A slow encoder holds the grabbing back rather than losing pictures.
        queueChanged_.wait(lock, [this] { return ready_.size() < kMostQueuedPictures; });
        if (!free_.empty()) {
            picture = free_.back();
            free_.pop_back();
        }
    }
    // A new picture is allocated only when free_ has none to reuse.
    if (!picture) {
        picture = av_frame_alloc();
        if (!picture) return nullptr;
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = outWidth_;
        picture->height = outHeight_;
        if (av_frame_get_buffer(picture, 0) < 0) {
            av_frame_free(&picture);
            return nullptr;
        }
    }
    // The encoder may still hold a reference to the buffers of a reused picture.
    if (av_frame_make_writable(picture) < 0) {
        av_frame_free(&picture);
        return nullptr;
    }
    return picture;
}

void VideoPipeline::Encode(MediaSink& sink) {
    bool failed = false;
    while (true) {
        AVFrame* picture = nullptr;
        {
            std::unique_lock lock(queueMutex_);
            queueChanged_.wait(lock, [this] { return !ready_.empty() || captureEnded_; });
            // The encoder stops only once capture has ended and every queued picture has been
            // taken.
            if (ready_.empty()) break;
            picture = ready_.front();
            ready_.pop_front();
        }
        // Wakes the grabber if it is waiting for room in ready_.
        queueChanged_.notify_all();
        // After the first refusal, pictures are no longer encoded. They are still returned to
        // free_ so the grabber can reuse them.
        if (!failed && avcodec_send_frame(encoder_, picture) < 0) {
            Log("video: encoder refused a frame");
            failed = true;
        }
        if (!failed) Drain(sink);
        {
            std::lock_guard lock(queueMutex_);
            free_.push_back(picture);
        }
    }
    // A null frame tells the encoder to flush. Drain then collects the remaining packets until it
    // reports EOF.
    avcodec_send_frame(encoder_, nullptr);
    Drain(sink);
}

void VideoPipeline::Drain(MediaSink& sink) {
    while (true) {
        int rc = avcodec_receive_packet(encoder_, packet_);
        // EAGAIN means the encoder needs more input, and EOF follows the flush. Neither is an
        // error.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        if (rc < 0) {
            Log("video: encoder failed");
            return;
        }
        sink.Deliver(SR_MEDIA_VIDEO_FRAME, packet_->data, packet_->size,
                     (packet_->flags & AV_PKT_FLAG_KEY) != 0);
        // Unreferencing empties packet_ so the next receive call can reuse it.
        av_packet_unref(packet_);
    }
}

}  // namespace screenrecorder
