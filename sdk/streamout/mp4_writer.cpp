/*
 * Turns a host's H.264 and AAC frames into an MP4 file through libavformat, in phases guarded by
 * one mutex. Create opens the output file. StartWrite builds the muxer and its streams from the
 * codec headers and writes a fragmented header. WriteFrame then feeds frames until Close. Each
 * video frame is held in pending_ until the next one arrives, so its duration is known from the
 * gap between stamps, and fragments are flushed at key marks or after kLongestFragmentMs. Close
 * writes the last pending frame and the trailer, then removes a file without frames or has Finish
 * remux it into an ordinary MP4 that is renamed over the original.
 */
#include "mp4_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "streamout.h"

namespace streamout {
namespace {

// Every AAC frame holds this many samples; audio stamps are counted in samples and moved in steps
// of this size.
constexpr int kAacFrameSamples = 1024;
// A fragment is cut at a key mark, and also when the host sends none for this long.
constexpr int64_t kLongestFragmentMs = 10000;
// Time base of all host stamps. The muxer may replace a stream's time base in
// avformat_write_header, which is why packets are rescaled from this before writing.
constexpr AVRational kMilliseconds{1, 1000};

// Turns a negative libav error code into its message through av_strerror, for the log lines.
std::string ErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Gives the codec parameters their own zeroed copy of the header, with the padding libav expects
// after extradata; returns false only when allocation fails.
bool SetExtradata(AVCodecParameters* par, const uint8_t* data, int length) {
    par->extradata = static_cast<uint8_t*>(av_mallocz(length + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) return false;
    std::memcpy(par->extradata, data, static_cast<size_t>(length));
    par->extradata_size = length;
    return true;
}

// The finished file is written beside the fragmented one and then renamed over it.
std::string FinishingPath(const std::string& path) {
    // Example: "/rec/cam.mp4" gives "/rec/.cam.mp4.finishing". A path without a slash gives
    // ".cam.mp4.finishing" in the working directory, so the rename stays within one folder.
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + base + ".finishing";
}

// Flushes the finished copy to disk before Finish renames it over the original, so the rename does
// not expose data that is still only cached; false when open or fsync fails.
bool SyncFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// Example: for "video_width=1280;video_fps=x;video_bitrate=900" the width becomes 1280, the fps
// stays 15 because strtol reads nothing from x, and video_bitrate is parsed but matches no field.
// Pairs without '=' and empty pairs are skipped.
StreamOptions ParseStreamOptions(const std::string& text) {
    StreamOptions options;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(';', pos);
        if (end == std::string::npos) end = text.size();
        std::string pair = text.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = pair.find('=');
        if (eq == std::string::npos) continue;
        std::string key = pair.substr(0, eq);
        const char* value = pair.c_str() + eq + 1;
        char* stop = nullptr;
        long number = std::strtol(value, &stop, 10);
        // Rejects an empty value and any trailing text, as in "25fps".
        if (stop == value || *stop != '\0') continue;
        int n = static_cast<int>(number);
        if (key == "video_width")
            options.videoWidth = n;
        else if (key == "video_height")
            options.videoHeight = n;
        else if (key == "video_fps")
            options.videoFps = n;
        else if (key == "audio_samplerate")
            options.audioSampleRate = n;
        else if (key == "audio_channels")
            options.audioChannels = n;
    }
    return options;
}

// Looks at the low five bits of each NAL header byte, where type 5 marks an IDR slice; returns at
// the first one found.
bool HoldsIdrPicture(const uint8_t* data, size_t size, int lengthSize) {
    if (!data) return false;
    if (lengthSize > 0) {
        size_t pos = 0;
        // In length-prefixed form, each unit is a big-endian length of lengthSize bytes followed
        // by the unit, so with lengthSize 4 the bytes 00 00 00 05 announce five bytes. The loop
        // needs at least one byte after the prefix.
        while (pos + static_cast<size_t>(lengthSize) < size) {
            size_t nalSize = 0;
            for (int i = 0; i < lengthSize; ++i) nalSize = (nalSize << 8) | data[pos + i];
            pos += static_cast<size_t>(lengthSize);
            // A zero length, or one running past size, ends the search with false rather than
            // reading beyond the buffer.
            if (nalSize == 0 || nalSize > size - pos) return false;
            if ((data[pos] & 0x1F) == 5) return true;
            pos += nalSize;
        }
        return false;
    }
    // In Annex B form, each 00 00 01 start code is followed by the header byte. A four-byte 00 00
    // 00 01 is found at its last three bytes.
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if ((data[i + 3] & 0x1F) == 5) return true;
            // Together with the loop's ++i, this moves i onto the header byte just checked.
            i += 2;
        }
    }
    return false;
}

Mp4Writer::Mp4Writer(std::string path, StreamOptions options, LogFunction log)
    : path_(std::move(path)), options_(options), log_(std::move(log)) {}

Mp4Writer::~Mp4Writer() {
    Close();
}

// Formats into a fixed 1024-byte buffer, so longer lines are cut short; does nothing without a log
// function.
void Mp4Writer::Log(int level, const char* format, ...) {
    if (!log_) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_(level, text);
}

// avio_open creates or truncates the file. The context stays in file_ until StartWrite hands it to
// the muxer.
bool Mp4Writer::Create() {
    std::lock_guard lock(mutex_);
    int rc = avio_open(&file_, path_.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        Log(2, "cannot create %s: %s", path_.c_str(), ErrorText(rc).c_str());
        return false;
    }
    return true;
}

int Mp4Writer::StartWrite(const uint8_t* videoHeader, int videoLength, const uint8_t* audioHeader,
                          int audioLength) {
    std::lock_guard lock(mutex_);
    // Allows one start per writer, only after a successful Create and before Close. These refusals
    // leave failed_ untouched, while the ones below set it and so make every later WriteFrame
    // fail.
    if (!file_ || started_ || closed_) return -1;
    if (!videoHeader || videoLength <= 0) {
        Log(2, "%s: no H.264 header, nothing can be written", path_.c_str());
        failed_ = true;
        return -1;
    }
    if (options_.videoWidth <= 0 || options_.videoHeight <= 0) {
        Log(2, "%s: no video size in the stream options", path_.c_str());
        failed_ = true;
        return -1;
    }
    int rc = avformat_alloc_output_context2(&muxer_, nullptr, "mp4", path_.c_str());
    if (rc < 0) {
        Log(2, "mp4 muxer: %s", ErrorText(rc).c_str());
        failed_ = true;
        return -1;
    }
    video_ = avformat_new_stream(muxer_, nullptr);
    video_->time_base = kMilliseconds;
    // A missing or non-positive fps falls back to 15.
    video_->avg_frame_rate = AVRational{options_.videoFps > 0 ? options_.videoFps : 15, 1};
    AVCodecParameters* vp = video_->codecpar;
    vp->codec_type = AVMEDIA_TYPE_VIDEO;
    vp->codec_id = AV_CODEC_ID_H264;
    vp->width = options_.videoWidth;
    vp->height = options_.videoHeight;
    vp->format = AV_PIX_FMT_YUV420P;
    SetExtradata(vp, videoHeader, videoLength);
    // An avcC record starts with version 1; its frames carry NAL length prefixes.
    nalLengthSize_ = videoHeader[0] == 1 && videoLength > 4 ? (videoHeader[4] & 3) + 1 : 0;

    // Without an audio header no audio stream is made, and WriteAudio refuses every audio frame.
    if (audioHeader && audioLength > 0) {
        audio_ = avformat_new_stream(muxer_, nullptr);
        audio_->time_base = AVRational{1, options_.audioSampleRate};
        AVCodecParameters* ap = audio_->codecpar;
        ap->codec_type = AVMEDIA_TYPE_AUDIO;
        ap->codec_id = AV_CODEC_ID_AAC;
        ap->sample_rate = options_.audioSampleRate;
        av_channel_layout_default(&ap->ch_layout, options_.audioChannels);
        ap->frame_size = kAacFrameSamples;
        SetExtradata(ap, audioHeader, audioLength);
    }

    // The muxer writes through the file opened in Create. Close clears pb again before freeing the
    // muxer, so the file is closed only once, by avio_closep.
    muxer_->pb = file_;
    AVDictionary* flags = nullptr;
    // A fragment is written out whenever CutFragment asks; the header goes out at once.
    av_dict_set(&flags, "movflags", "frag_custom+empty_moov+default_base_moof", 0);
    rc = avformat_write_header(muxer_, &flags);
    av_dict_free(&flags);
    if (rc < 0) {
        Log(2, "%s: cannot write the MP4 header: %s", path_.c_str(), ErrorText(rc).c_str());
        failed_ = true;
        return -1;
    }
    // Pushes the header out at once, so a file whose writer dies before the first fragment still
    // starts with it.
    avio_flush(file_);
    started_ = true;
    Log(0, "%s: writing %dx%d H.264%s", path_.c_str(), options_.videoWidth, options_.videoHeight,
        audio_ ? " and AAC" : "");
    return 0;
}

// The flags choose the stream: video wins when both bits are set, and a frame with neither bit is
// refused.
int Mp4Writer::WriteFrame(const uint8_t* data, int length, uint32_t flags, int64_t timeStampMs) {
    std::lock_guard lock(mutex_);
    if (!started_ || closed_ || failed_ || !data || length <= 0) return -1;
    if (flags & STREAMOUT_FLAG_VIDEO) return WriteVideo(data, length, flags, timeStampMs);
    if (flags & STREAMOUT_FLAG_AUDIO) return WriteAudio(data, length, timeStampMs);
    return -1;
}

// Example: stamps 40 and 40 become 40 and 41, so the first frame gets a duration of 1 ms when the
// second arrives.
int Mp4Writer::WriteVideo(const uint8_t* data, int length, uint32_t flags, int64_t timeStampMs) {
    // The MP4 needs rising time stamps; two frames in the same millisecond are moved apart.
    if (timeStampMs <= lastVideoMs_) timeStampMs = lastVideoMs_ + 1;
    lastVideoMs_ = timeStampMs;
    // Each frame waits for the next one, which tells its duration.
    if (pending_.valid) {
        // The order matters. The previous frame goes into the current fragment before the cut, so
        // a key-marked frame, or the first one kLongestFragmentMs after the fragment began, opens
        // the next fragment.
        if (WritePendingVideo(timeStampMs - pending_.timeStampMs) < 0) return -1;
        if ((flags & STREAMOUT_FLAG_KEY_MARK) ||
            timeStampMs - fragmentStartMs_ >= kLongestFragmentMs)
            CutFragment();
    }
    // The first video frame of an empty fragment sets the start time that the length limit counts
    // from.
    if (!fragmentHasFrames_) fragmentStartMs_ = timeStampMs;
    pending_.data.assign(data, data + length);
    pending_.timeStampMs = timeStampMs;
    // The packet's key flag comes from this IDR check, not from the host's key mark.
    pending_.idr = HoldsIdrPicture(data, static_cast<size_t>(length), nalLengthSize_);
    pending_.valid = true;
    return 0;
}

// Copies the pending frame into a new packet stamped in milliseconds. The pending frame is cleared
// whether or not the write succeeds, so a failed frame is dropped, not retried.
int Mp4Writer::WritePendingVideo(int64_t durationMs) {
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, static_cast<int>(pending_.data.size())) < 0) {
        av_packet_free(&packet);
        return -1;
    }
    std::memcpy(packet->data, pending_.data.data(), pending_.data.size());
    packet->stream_index = video_->index;
    packet->pts = packet->dts = pending_.timeStampMs;
    // A duration of zero or less is written as 1 ms.
    packet->duration = durationMs > 0 ? durationMs : 1;
    if (pending_.idr) packet->flags |= AV_PKT_FLAG_KEY;
    av_packet_rescale_ts(packet, kMilliseconds, video_->time_base);
    int rc = av_write_frame(muxer_, packet);
    av_packet_free(&packet);
    pending_.valid = false;
    if (rc < 0) {
        Log(1, "%s: video frame at %lld ms not written: %s", path_.c_str(),
            static_cast<long long>(pending_.timeStampMs), ErrorText(rc).c_str());
        return -1;
    }
    // Remembers the last measured duration so that Close can give the final frame the same length.
    if (durationMs > 0) lastVideoDurationMs_ = durationMs;
    fragmentHasFrames_ = true;
    ++videoFrames_;
    return 0;
}

int Mp4Writer::WriteAudio(const uint8_t* data, int length, int64_t timeStampMs) {
    if (!audio_) return -1;
    // Millisecond stamps of consecutive AAC frames are truncated; the frame they belong to is
    // the nearest whole frame of samples.
    int64_t samples = timeStampMs * options_.audioSampleRate / 1000;
    // Example at 48000 Hz: the second frame starts at 21.33 ms and arrives stamped 21.
    // 21*48000/1000 = 1008 samples, 1008/1024 rounds to 1, so pts is 1024. A stamp of 42 gives
    // 2016 samples, rounds to 2, and gives pts 2048.
    int64_t pts = std::llround(static_cast<double>(samples) / kAacFrameSamples) * kAacFrameSamples;
    // A stamp that rounds onto or before the last frame is placed one frame later, which keeps pts
    // strictly rising.
    if (pts <= lastAudioPts_) pts = lastAudioPts_ + kAacFrameSamples;
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, length) < 0) {
        av_packet_free(&packet);
        return -1;
    }
    std::memcpy(packet->data, data, static_cast<size_t>(length));
    packet->stream_index = audio_->index;
    packet->pts = packet->dts = pts;
    packet->duration = kAacFrameSamples;
    packet->flags |= AV_PKT_FLAG_KEY;
    av_packet_rescale_ts(packet, AVRational{1, options_.audioSampleRate}, audio_->time_base);
    int rc = av_write_frame(muxer_, packet);
    av_packet_free(&packet);
    if (rc < 0) {
        Log(1, "%s: audio frame at %lld ms not written: %s", path_.c_str(),
            static_cast<long long>(timeStampMs), ErrorText(rc).c_str());
        return -1;
    }
    lastAudioPts_ = pts;
    fragmentHasFrames_ = true;
    ++audioFrames_;
    return 0;
}

// Does nothing when the fragment holds no frames, so repeated cuts never produce empty fragments.
void Mp4Writer::CutFragment() {
    if (!fragmentHasFrames_) return;
    av_write_frame(muxer_, nullptr);  // writes the fragment's moof and mdat
    avio_flush(file_);
    fragmentHasFrames_ = false;
}

// Any call after the first returns 0 at once; the destructor calls it as well.
int Mp4Writer::Close() {
    std::lock_guard lock(mutex_);
    if (closed_) return 0;
    closed_ = true;
    if (!file_) return failed_ ? -1 : 0;  // never created: nothing on disk to finish
    bool ok = true;
    if (started_) {
        if (pending_.valid) {
            // The final frame has no successor, so it gets the last measured duration or one frame
            // period, 1000/15 = 66 ms at the default fps.
            int64_t duration = lastVideoDurationMs_ > 0
                                   ? lastVideoDurationMs_
                                   : 1000 / (options_.videoFps > 0 ? options_.videoFps : 15);
            if (WritePendingVideo(duration) < 0) ok = false;
        }
        int rc = av_write_trailer(muxer_);
        if (rc < 0) {
            Log(2, "%s: cannot end the file: %s", path_.c_str(), ErrorText(rc).c_str());
            ok = false;
        }
    }
    if (file_) avio_closep(&file_);
    if (muxer_) {
        muxer_->pb = nullptr;
        avformat_free_context(muxer_);
        muxer_ = nullptr;
    }
    // Counts only frames that av_write_frame accepted.
    if (videoFrames_ + audioFrames_ == 0) {
        // Nothing was recorded: leave no empty or header-only file behind.
        std::remove(path_.c_str());
        Log(1, "%s: no frames, file removed", path_.c_str());
        return failed_ ? -1 : 0;
    }
    // Finish runs only when the last frame and the trailer were written; otherwise the fragmented
    // file is kept as it is.
    if (ok && !Finish()) ok = false;
    Log(0, "%s: closed, %lld video and %lld audio frames", path_.c_str(),
        static_cast<long long>(videoFrames_), static_cast<long long>(audioFrames_));
    return ok ? 0 : -1;
}

// Copies the fragmented file into an ordinary MP4 (one index for the whole file) beside it and
// renames that over it. On failure the fragmented file stays, which plays as well.
bool Mp4Writer::Finish() {
    // Reads the fragmented file back and writes a new MP4 to the hidden path beside it. The
    // do/while(false) lets each failing step break to the single cleanup below.
    std::string temp = FinishingPath(path_);
    AVFormatContext* in = nullptr;
    AVFormatContext* out = nullptr;
    AVPacket* packet = av_packet_alloc();
    bool ok = false;
    int rc = avformat_open_input(&in, path_.c_str(), nullptr, nullptr);
    if (rc < 0) {
        Log(2, "%s: cannot read back: %s", path_.c_str(), ErrorText(rc).c_str());
        av_packet_free(&packet);
        return false;
    }
    do {
        if ((rc = avformat_alloc_output_context2(&out, nullptr, "mp4", temp.c_str())) < 0) break;
        bool streamsOk = true;
        for (unsigned i = 0; i < in->nb_streams; ++i) {
            AVStream* st = avformat_new_stream(out, nullptr);
            if (!st || avcodec_parameters_copy(st->codecpar, in->streams[i]->codecpar) < 0) {
                streamsOk = false;
                break;
            }
            // A zero tag lets the MP4 muxer choose its own codec tag instead of keeping the
            // input's.
            st->codecpar->codec_tag = 0;
            // Restores the AAC frame size that StartWrite set when the demuxer reports 0.
            if (st->codecpar->codec_id == AV_CODEC_ID_AAC && st->codecpar->frame_size == 0)
                st->codecpar->frame_size = kAacFrameSamples;
            st->time_base = in->streams[i]->time_base;
            st->avg_frame_rate = in->streams[i]->avg_frame_rate;
        }
        if (!streamsOk) break;
        if ((rc = avio_open(&out->pb, temp.c_str(), AVIO_FLAG_WRITE)) < 0) break;
        if ((rc = avformat_write_header(out, nullptr)) < 0) break;
        bool copyOk = true;
        while ((rc = av_read_frame(in, packet)) >= 0) {
            AVStream* from = in->streams[packet->stream_index];
            AVStream* to = out->streams[packet->stream_index];
            av_packet_rescale_ts(packet, from->time_base, to->time_base);
            // The byte position in the input has no meaning in the new file.
            packet->pos = -1;
            if (av_interleaved_write_frame(out, packet) < 0) {
                copyOk = false;
                break;
            }
        }
        // Reading must stop at end of file; any other result leaves ok false.
        if (!copyOk || rc != AVERROR_EOF) break;
        if ((rc = av_write_trailer(out)) < 0) break;
        ok = true;
    } while (false);
    if (!ok && rc < 0) Log(2, "%s: cannot finish: %s", path_.c_str(), ErrorText(rc).c_str());
    if (out) {
        avio_closep(&out->pb);
        avformat_free_context(out);
    }
    avformat_close_input(&in);
    av_packet_free(&packet);
    // The original is replaced only by a complete, synced copy. Otherwise the copy is removed and
    // the fragmented file stays.
    if (ok && SyncFile(temp) && std::rename(temp.c_str(), path_.c_str()) == 0) return true;
    std::remove(temp.c_str());
    Log(2, "%s: left as a fragmented MP4", path_.c_str());
    return false;
}

}  // namespace streamout
