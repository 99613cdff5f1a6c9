/*
 * Encodes a synthetic H.264 picture sequence and a mono AAC tone in memory with libavcodec, so
 * tests have real encoded frames without a screen. Each encoder is opened with global headers, so
 * its parameter sets land in extradata, which is copied out as the stream's header. Each frame is
 * then sent, and Collect drains whatever packets are ready; a final null frame flushes the rest. A
 * missing or failing encoder leaves its header and frame list empty, which callers take as the
 * encoder being absent. One packet object serves both encoders and is freed at the end.
 */
#include "synthetic_stream.h"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace rectest {
namespace {

// Drains every packet the encoder has ready; avcodec_receive_packet returns a negative code when
// it needs more input or has nothing left after a flush. The bytes are copied before
// av_packet_unref releases them, and only the key flag is kept with them.
void Collect(AVCodecContext* encoder, AVPacket* packet, std::vector<EncodedFrame>* out) {
    while (avcodec_receive_packet(encoder, packet) >= 0) {
        out->push_back({std::vector<uint8_t>(packet->data, packet->data + packet->size),
                        (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet);
    }
}

}  // namespace

SyntheticStream MakeSyntheticStream(int width, int height, int fps, int gop, double seconds) {
    SyntheticStream stream;
    AVPacket* packet = av_packet_alloc();

    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* video = h264 ? avcodec_alloc_context3(h264) : nullptr;
    if (video) {
        video->width = width;
        video->height = height;
        video->pix_fmt = AV_PIX_FMT_YUV420P;
        video->time_base = AVRational{1, fps};
        video->gop_size = gop;
        // No B frames, so packets come out in display order, and the tests can give packet i the
        // stamp i * 1000 / fps.
        video->max_b_frames = 0;
        video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(video->priv_data, "preset", "ultrafast", 0);
        av_opt_set(video->priv_data, "tune", "zerolatency", 0);
        if (avcodec_open2(video, h264, nullptr) == 0) {
            stream.videoHeader.assign(video->extradata, video->extradata + video->extradata_size);
            AVFrame* frame = av_frame_alloc();
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = width;
            frame->height = height;
            av_frame_get_buffer(frame, 0);
            // For 6 s at 8 fps this is 48 pictures.
            int frames = static_cast<int>(std::lround(seconds * fps));
            for (int i = 0; i < frames; ++i) {
                av_frame_make_writable(frame);
                // A diagonal luma ramp that shifts by 9 each frame, so every picture differs from
                // the one before.
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        frame->data[0][y * frame->linesize[0] + x] =
                            static_cast<uint8_t>(x + y + i * 9);
                for (int p = 1; p < 3; ++p)
                    for (int y = 0; y < height / 2; ++y)
                        for (int x = 0; x < width / 2; ++x)
                            frame->data[p][y * frame->linesize[p] + x] =
                                static_cast<uint8_t>(128 + p * (x - i));
                // pts counts frames in the 1/fps time base set above.
                frame->pts = i;
                avcodec_send_frame(video, frame);
                Collect(video, packet, &stream.video);
            }
            // A null frame puts the encoder into draining, so the following Collect gets the
            // packets still held back.
            avcodec_send_frame(video, nullptr);
            Collect(video, packet, &stream.video);
            av_frame_free(&frame);
        }
        avcodec_free_context(&video);
    }

    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    AVCodecContext* audio = aac ? avcodec_alloc_context3(aac) : nullptr;
    if (audio) {
        audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        audio->sample_rate = 48000;
        av_channel_layout_default(&audio->ch_layout, 1);
        audio->bit_rate = 64000;
        audio->time_base = AVRational{1, 48000};
        audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(audio, aac, nullptr) == 0) {
            stream.audioHeader.assign(audio->extradata, audio->extradata + audio->extradata_size);
            AVFrame* frame = av_frame_alloc();
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->nb_samples = 1024;
            frame->sample_rate = 48000;
            av_channel_layout_default(&frame->ch_layout, 1);
            av_frame_get_buffer(frame, 0);
            // Only whole 1024-sample frames are encoded: 6 s gives 6 * 48000 / 1024 = 281.25, so
            // 281 frames.
            auto frames = static_cast<int>(seconds * 48000 / 1024);
            for (int i = 0; i < frames; ++i) {
                av_frame_make_writable(frame);
                auto* samples = reinterpret_cast<float*>(frame->data[0]);
                for (int s = 0; s < 1024; ++s)
                    samples[s] = 0.3f * std::sin(2 * M_PI * 440 * (i * 1024 + s) / 48000.0);
                // pts counts samples in the 1/48000 time base, so frame i starts at i * 1024.
                frame->pts = static_cast<int64_t>(i) * 1024;
                avcodec_send_frame(audio, frame);
                Collect(audio, packet, &stream.audio);
            }
            avcodec_send_frame(audio, nullptr);
            Collect(audio, packet, &stream.audio);
            av_frame_free(&frame);
        }
        avcodec_free_context(&audio);
    }
    av_packet_free(&packet);
    return stream;
}

}  // namespace rectest
