/*
 * Receives the engine's callbacks on engine threads, logs them or prints them to stdout, and for
 * the events the window needs packs the data into a heap record and hands it to the main window's
 * thread through Post, which drops the message when no window is set. The same object watches
 * captured video: onCameraReady registers it as frame observer only on a machine that qualifies,
 * and onVideoStopped takes it off again. Each kFrameInterval-th captured frame goes from I420 to
 * BGR to grey, is judged for light first and then searched for a face, and any non-zero verdict is
 * posted. State read across threads is atomic, while the analysis buffers belong to the capture
 * thread alone.
 */
#include "AGEngineEventHandler.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "client/shell/AppMessages.h"
#include "common/Log.h"
#include "common/Settings.h"

namespace {

// A null C string from the engine prints as empty text rather than being passed to %s.
const char* Text(const char* s) {
    return s ? s : "";
}

// Lines of the callbacks that do not go to the log.
void Console(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Flushes after each line so console output appears at once even when stdout is a pipe or file.
void Console(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

// Maps kbit/s to 0..100, with 300 kbit/s as full: 150 gives 50, and 450 gives 150, which is capped
// to 100. The int arithmetic cannot overflow, since 65535 * 100 fits.
int RateOf(unsigned short kbps) {
    return std::min(kbps * 100 / 300, 100);
}

// A whole decimal number (blanks around it allowed); nothing for any other text.
bool ParseDecimal(const std::string& text, long& value) {
    // Spaces and tabs are trimmed at both ends; an all-blank or empty text fails.
    size_t begin = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    if (begin == std::string::npos) return false;
    const char* first = text.data() + begin;
    const char* last = text.data() + end + 1;
    // std::from_chars rejects a leading '+', so it is skipped here. "-3" still parses to -3, "+"
    // alone fails, "  42 " gives 42, and "4x" fails because ptr stops before last.
    if (*first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && ptr == last;
}

}  // namespace

// A cascade that fails to load is only logged, and later frames then answer "no face".
CAGEngineEventHandler::CAGEngineEventHandler() {
    if (!LoadCascade(face_detect::kCascadePath)) {
        LogPrint(0, "[%s:%d]): load file(%s) was failed!\n", PELTA_FUNC, __LINE__,
                 face_detect::kCascadePath);
    }
}

CAGEngineEventHandler::~CAGEngineEventHandler() = default;

bool CAGEngineEventHandler::LoadCascade(const std::string& path) {
    // The classifier is reset before loading, so a failed load or an empty path leaves no cascade
    // rather than the previous one.
    m_Cascade = cv::CascadeClassifier();
    if (path.empty()) return false;
    try {
        // A malformed file can make load throw, which is turned into an empty classifier and
        // false.
        return m_Cascade.load(path) && !m_Cascade.empty();
    } catch (const cv::Exception&) {
        m_Cascade = cv::CascadeClassifier();
        return false;
    }
}

void CAGEngineEventHandler::DestroyCascade() {
    m_Cascade = cv::CascadeClassifier();
}

// The window is read once, atomically. When it is 0, nothing is posted and the unique_ptr frees
// the payload here.
bool CAGEngineEventHandler::Post(std::uint32_t id, std::intptr_t wParam,
                                 std::unique_ptr<platform::Payload> payload) {
    const platform::WindowHandle target = m_MainWindow.load();
    if (!target) return false;
    return platform::PostMessage(target, id, wParam, 0, std::move(payload));
}

// ---- engine events ---------------------------------------------------------------------------

void CAGEngineEventHandler::onJoinChannelSuccess(const char* channel, uid_t uid, int elapsed) {
    LogPrint(0, "[%s:%d]channel(%s), uid(%u), elapsed(%d)\n", PELTA_FUNC, __LINE__, Text(channel),
             uid, elapsed);
    AGJoinChannelRecord record;
    record.uid = uid;
    record.elapsed = elapsed;
    Post(WM_AG_JOIN_CHANNEL_SUCCESS, 0,
         std::make_unique<platform::RecordPayload<AGJoinChannelRecord>>(record));
}

void CAGEngineEventHandler::onRejoinChannelSuccess(const char* channel, uid_t uid, int elapsed) {
    LogPrint(0, "[%s:%d]channel(%s), uid(%u), elapsed(%d)\n", PELTA_FUNC, __LINE__, Text(channel),
             uid, elapsed);
}

void CAGEngineEventHandler::onWarning(int warn, const char* msg) {
    LogPrint(0, "[%s:%d]warn(%d), msg(%s)\n", PELTA_FUNC, __LINE__, warn, Text(msg));
}

void CAGEngineEventHandler::onError(int err, const char* msg) {
    LogPrint(0, "[%s:%d]err(%d), msg(%s)\n", PELTA_FUNC, __LINE__, err, Text(msg));
}

void CAGEngineEventHandler::onAudioVolumeIndication(const agora::rtc::AudioVolumeInfo* speakers,
                                                    unsigned int speakerNumber, int totalVolume) {
    AGVolumeRecord record;
    // A null speakers array counts as zero entries whatever speakerNumber says. Otherwise the
    // entries are copied into an array the record owns.
    const unsigned count = speakers ? speakerNumber : 0;
    if (count > 0) {
        record.speakers = std::make_unique<AGVolumeEntry[]>(count);
        for (unsigned i = 0; i < count; ++i) {
            record.speakers[i].uid = speakers[i].uid;
            record.speakers[i].volume = speakers[i].volume;
        }
    }
    record.count = count;
    record.totalVolume = totalVolume;
    Post(WM_AG_AUDIO_VOLUME_INDICATION, 0,
         std::make_unique<platform::RecordPayload<AGVolumeRecord>>(std::move(record)));
}

void CAGEngineEventHandler::onLeaveChannel(const agora::rtc::RtcStats& stats) {
    LogPrint(0, "[%s:%d]\n", PELTA_FUNC, __LINE__);
    Post(WM_AG_LEAVE_CHANNEL, 0,
         std::make_unique<platform::RecordPayload<AGLeaveChannelRecord>>(stats));
}

// Rates are scaled by RateOf, the reserved field stays 0, and the CPU percentage is truncated
// toward zero.
void CAGEngineEventHandler::onRtcStats(const agora::rtc::RtcStats& stats) {
    AGRtcStatsRecord record;
    record.txRate = RateOf(stats.txKBitRate);
    record.rxRate = RateOf(stats.rxKBitRate);
    record.reserved = 0;
    record.cpuTotal = static_cast<std::int32_t>(stats.cpuTotalUsage);
    Post(WM_AG_RTC_STATS, 0, std::make_unique<platform::RecordPayload<AGRtcStatsRecord>>(record));
}

void CAGEngineEventHandler::onMediaEngineEvent(int evt) {
    Console("[%s:%d]evt(%d)\n", PELTA_FUNC, __LINE__, evt);
}

void CAGEngineEventHandler::onAudioDeviceStateChanged(const char* deviceId, int deviceType,
                                                      int deviceState) {
    Console("[%s:%d]deviceId(%s), deviceType(%d), deviceState(%d)\n", PELTA_FUNC, __LINE__,
            Text(deviceId), deviceType, deviceState);
}

void CAGEngineEventHandler::onVideoDeviceStateChanged(const char* deviceId, int deviceType,
                                                      int deviceState) {
    Console("[%s:%d]deviceId(%s), deviceType(%d), deviceState(%d)\n", PELTA_FUNC, __LINE__,
            Text(deviceId), deviceType, deviceState);
}

void CAGEngineEventHandler::onFirstLocalVideoFrame(int width, int height, int elapsed) {
    LogPrint(0, "[%s:%d]width(%d), height(%d), elapsed(%d)\n", PELTA_FUNC, __LINE__, width, height,
             elapsed);
}

void CAGEngineEventHandler::onFirstRemoteVideoDecoded(uid_t uid, int width, int height,
                                                      int elapsed) {
    LogPrint(0, "[%s:%d]uid(%u), width(%d), height(%d), elapsed(%d)\n", PELTA_FUNC, __LINE__, uid,
             width, height, elapsed);
    AGFirstRemoteVideoRecord record;
    record.uid = uid;
    record.width = width;
    record.height = height;
    record.elapsed = elapsed;
    Post(WM_AG_FIRST_REMOTE_VIDEO_DECODED, 0,
         std::make_unique<platform::RecordPayload<AGFirstRemoteVideoRecord>>(record));
}

void CAGEngineEventHandler::onFirstRemoteVideoFrame(uid_t uid, int width, int height, int elapsed) {
    LogPrint(0, "[%s:%d]uid(%u), width(%d), height(%d), elapsed(%d)\n", PELTA_FUNC, __LINE__, uid,
             width, height, elapsed);
}

void CAGEngineEventHandler::onUserJoined(uid_t uid, int elapsed) {
    LogPrint(0, "[%s:%d]uid(%u), elapsed(%d)\n", PELTA_FUNC, __LINE__, uid, elapsed);
    AGUserJoinedRecord record;
    record.uid = uid;
    record.elapsed = elapsed;
    Post(WM_AG_USER_JOINED, 0,
         std::make_unique<platform::RecordPayload<AGUserJoinedRecord>>(record));
}

void CAGEngineEventHandler::onUserOffline(uid_t uid, agora::rtc::USER_OFFLINE_REASON_TYPE reason) {
    LogPrint(0, "[%s:%d]uid(%u), reason(%d)\n", PELTA_FUNC, __LINE__, uid,
             static_cast<int>(reason));
    AGUserOfflineRecord record;
    record.uid = uid;
    record.reason = static_cast<std::int32_t>(reason);
    Post(WM_AG_USER_OFFLINE, 0,
         std::make_unique<platform::RecordPayload<AGUserOfflineRecord>>(record));
}

void CAGEngineEventHandler::onUserMuteAudio(uid_t uid, bool muted) {
    Console("[%s:%d]uid(%u), muted(%d)\n", PELTA_FUNC, __LINE__, uid, muted ? 1 : 0);
}

void CAGEngineEventHandler::onUserEnableVideo(uid_t uid, bool enabled) {
    Console("[%s:%d]uid(%u), enabled(%d)\n", PELTA_FUNC, __LINE__, uid, enabled ? 1 : 0);
    // The main window gives this message default processing.
    Post(WM_AG_CONNECTION_LOST, 0);
}

void CAGEngineEventHandler::onCameraReady() {
    Console("[%s:%d]\n", PELTA_FUNC, __LINE__);
    if (ShouldAnalyseFrames()) {
        if (RegisterObserver(true)) {
            Console("开启帧图像数据回调\n");
        } else {
            Console("[%s:%d]): registerVideoFrameObserver failed!\n", PELTA_FUNC, __LINE__);
        }
    } else {
        Console("核数太低！不开启帧图像数据回调！\n");
    }
    // The frame counter restarts with each camera start, so sampling counts from the new session.
    m_FrameCount.store(0);
    Post(WM_AG_CAMERA_READY, 0);
}

void CAGEngineEventHandler::onVideoStopped() {
    Console("[%s:%d]\n", PELTA_FUNC, __LINE__);
    // An observer registered when the camera started is taken away even if the setting has
    // changed since.
    if (ShouldAnalyseFrames() || m_Observing.load()) {
        // The unregister result is not checked: the E_FaceFound verdict and the stop message are
        // posted even if it fails.
        RegisterObserver(false);
        Post(WM_AG_DETECT_FACE, E_FaceFound);
        Console("关闭帧图像数据回调\n");
    }
    Post(WM_AG_VIDEO_STOPPED, 0);
}

void CAGEngineEventHandler::onConnectionLost() {
    Console("[%s:%d]\n", PELTA_FUNC, __LINE__);
    Post(WM_AG_CONNECTION_LOST, 0);
}

void CAGEngineEventHandler::onConnectionInterrupted() {
    Console("[%s:%d]\n", PELTA_FUNC, __LINE__);
}

void CAGEngineEventHandler::onStartRecordingService(int error) {
    Console("[%s:%d]error(%d)\n", PELTA_FUNC, __LINE__, error);
    Post(WM_AG_START_RECORDING_SERVICE, 0);
}

void CAGEngineEventHandler::onStopRecordingService(int error) {
    Console("[%s:%d]error(%d)\n", PELTA_FUNC, __LINE__, error);
    Post(WM_AG_STOP_RECORDING_SERVICE, 0);
}

void CAGEngineEventHandler::onRefreshRecordingServiceStatus(int status) {
    Console("[%s:%d]status(%d)\n", PELTA_FUNC, __LINE__, status);
}

// ---- face and light detection ----------------------------------------------------------------

bool CAGEngineEventHandler::ShouldAnalyseFrames() const {
    // A positive test count overrides the machine's online processor count.
    long processors = m_ProcessorCountForTesting;
    if (processors <= 0) processors = sysconf(_SC_NPROCESSORS_ONLN);
    long value = processors;
    const std::string setting = ReadUserConfig(settings::kNumberOfProcessors);
    // An absent or empty setting leaves value at the processor count; a text that is not a number
    // makes it 0. With 8 processors, "0" or "abc" gives false; with 2 processors, the result is
    // false whatever the setting.
    if (!setting.empty() && !ParseDecimal(setting, value)) value = 0;
    return processors >= 4 && value > 0;
}

bool CAGEngineEventHandler::RegisterObserver(bool on) {
    agora::rtc::IRtcEngine* engine = m_Engine.load();
    if (!engine) return false;
    void* inter = nullptr;
    // The media interface is looked up on every call and released right after registering.
    // m_Observing changes only when the engine accepts the call.
    if (engine->queryInterface(agora::rtc::AGORA_IID_MEDIA_ENGINE, &inter) != 0 || !inter) {
        return false;
    }
    auto* media = static_cast<agora::media::IMediaEngine*>(inter);
    const int result = media->registerVideoFrameObserver(on ? this : nullptr);
    media->release();
    if (result == 0) m_Observing.store(on);
    return result == 0;
}

bool CAGEngineEventHandler::onCaptureVideoFrame(VideoFrame& videoFrame) {
    // fetch_add returns the previous value, so counting is 1-based: with an interval of N, frames
    // N, 2N and so on are analysed.
    const unsigned count = m_FrameCount.fetch_add(1) + 1;
    if (count % face_detect::kFrameInterval != 0) return true;
    face_detect::I420Planes planes;
    planes.width = videoFrame.width;
    planes.height = videoFrame.height;
    planes.y = static_cast<const std::uint8_t*>(videoFrame.yBuffer);
    planes.u = static_cast<const std::uint8_t*>(videoFrame.uBuffer);
    planes.v = static_cast<const std::uint8_t*>(videoFrame.vBuffer);
    planes.yStride = videoFrame.yStride;
    planes.uStride = videoFrame.uStride;
    planes.vStride = videoFrame.vStride;
    // A verdict of 0 marks a frame that could not be analysed, and nothing is posted for it.
    const int code = AnalyseFrame(planes);
    if (code != 0) Post(WM_AG_DETECT_FACE, code);
    return true;
}

// Rendered frames are passed through without analysis.
bool CAGEngineEventHandler::onRenderVideoFrame(unsigned int, VideoFrame&) {
    return true;
}

int CAGEngineEventHandler::AnalyseFrame(const face_detect::I420Planes& frame) {
    face_detect::AnalysisBuffers& b = m_Buffers;
    // The frame is copied into reusable buffers; frames with missing planes or too small to
    // analyse stop here with 0.
    if (!face_detect::CopyI420(frame, b.i420)) return 0;
    cv::cvtColor(b.i420, b.bgr, cv::COLOR_YUV2BGR_I420);
    cv::cvtColor(b.bgr, b.grey, cv::COLOR_RGB2GRAY);
    // The scale 0.00390625 is 1/256, so the mean grey level maps into [0, 1): a mean of 128 gives
    // 0.5.
    const double mean = cv::mean(b.grey)[0] * 0.00390625;
    const int light = face_detect::JudgeLight(mean);
    // A light verdict wins: the face search runs only when JudgeLight returns 0.
    if (light != 0) return light;
    return DetectFace(b.grey);
}

int CAGEngineEventHandler::DetectFace(cv::Mat& grey) {
    // Without a cascade, this is logged on every analysed frame and answered as no face.
    if (m_Cascade.empty()) {
        LogPrint(0, "[%s:%d]): Cascade is empty!\n", PELTA_FUNC, __LINE__);
        return E_FaceNotFound;
    }
    // Equalisation is done in place, so the caller's grey buffer is changed.
    cv::equalizeHist(grey, grey);
    std::vector<cv::Rect> faces;
    try {
        // An exception thrown by the search is answered as no face.
        m_Cascade.detectMultiScale(grey, faces, face_detect::kScaleFactor,
                                   face_detect::kMinNeighbours, cv::CASCADE_SCALE_IMAGE,
                                   cv::Size(face_detect::kMinFace, face_detect::kMinFace));
    } catch (const cv::Exception&) {
        return E_FaceNotFound;
    }
    return faces.empty() ? E_FaceNotFound : E_FaceFound;
}
