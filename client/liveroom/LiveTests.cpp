// LiveClient's cloud recording (always through the Tencent engine) and the device and network
// tests of the device-check page.
#include <cstdlib>

#include "DeviceCodes.h"
#include "LiveClient.h"
#include "common/Log.h"
#include "common/Settings.h"
#include "common/Utils.h"

namespace {

// The speaker test's sound when the page names none.
constexpr char kDefaultTestSound[] = "./res/audio/tips.wav";

// The file name of a recording address: the part after its last "/" (all of it without one).
std::string RecordFileName(const char* url) {
    // A null address becomes an empty string, which yields an empty name. For example,
    // "rec/room/a.mp4" gives "a.mp4", and an address ending in "/" gives an empty name.
    const std::string address = url ? url : "";
    const size_t slash = address.rfind('/');
    return slash == std::string::npos ? address : address.substr(slash + 1);
}

}  // namespace

// ---- cloud recording ---------------------------------------------------------------------------

void LiveClient::sxbStartRecord(const std::string& text) {
    LogPrint(0, "[%s:%d] in\n", PELTA_FUNC, __LINE__);
    (void)text;  // the page's text names nothing the engine needs
    // When no engine is available, the error callback runs right away with code -1. The page still
    // gets its "StartRec" event, with an empty name.
    if (CallFailedWithoutEngine("startRecordVideo")) {
        OnStartRecordErr(-1, "no Tencent engine", this);
        return;
    }
    const ilive::RecordOption option{0, 5, 0, false, 1, 0};
    m_iLive->startRecordVideo(option, &LiveClient::OnStartRecordSuc, &LiveClient::OnStartRecordErr,
                              this);
}

void LiveClient::sxbStopRecord() {
    LogPrint(0, "[%s:%d] in\n", PELTA_FUNC, __LINE__);
    if (CallFailedWithoutEngine("stopRecordVideo")) {
        OnStopRecordErr(-1, "no Tencent engine", this);
        return;
    }
    m_iLive->stopRecordVideo(0, 0, 0, &LiveClient::OnStopRecordSuc, &LiveClient::OnStopRecordErr,
                             this);
}

void LiveClient::OnStartRecordSuc(const ilive::RecordResult* results, int count, void* data) {
    LogPrint(0, "[%s:%d] succ!\n", PELTA_FUNC, __LINE__);
    // The null check on results comes before any indexing. Every returned address is logged, even
    // when the client is gone.
    for (int i = 0; results && i < count; ++i) {
        LogPrint(0, "[%s:%d]url(%s)\n", PELTA_FUNC, __LINE__, results[i].url.c_str());
    }
    // The event is sent only when Alive gives back a client for data. A null results array or a
    // count of zero or less sends nothing.
    LiveClient* live = Alive(data);
    if (!live || !results || count <= 0) return;
    // Only the last result is reported. With count 3, the name comes from results[2].
    live->Event("StartRec", RecordFileName(results[count - 1].url.c_str()));
}

void LiveClient::OnStartRecordErr(int code, const char* desc, void* data) {
    // Failure reuses the success event name with an empty value. The page tells the two apart by
    // whether a name is present.
    if (LiveClient* live = Alive(data)) live->Event("StartRec", "");
    LogPrint(0, "[%s:%d] code(%d), desc(%s) fail!\n", PELTA_FUNC, __LINE__, code, desc ? desc : "");
}

void LiveClient::OnStopRecordSuc(void* data) {
    // Stopping reports "success" on success and an empty value on failure, both under "StopRec".
    if (LiveClient* live = Alive(data)) live->Event("StopRec", "success");
    LogPrint(0, "[%s:%d] succ\n", PELTA_FUNC, __LINE__);
}

void LiveClient::OnStopRecordErr(int code, const char* desc, void* data) {
    if (LiveClient* live = Alive(data)) live->Event("StopRec", "");
    LogPrint(0, "[%s:%d] failed\n", PELTA_FUNC, __LINE__);
    (void)code;
    (void)desc;
}

// ---- device and network tests ------------------------------------------------------------------

void LiveClient::StopMicTest() {
    // The flag is cleared before the engine test stops, so it reads false even if stopping fails.
    m_MicTestRunning = false;
    m_Agora->StopMicTest();
}

void LiveClient::DetectDevice(const std::string& text, const Reply& reply) {
    // The number is read in base 10 and any trailing text is ignored, so "2x" reads as 2. Text
    // that does not start with a number reads as 0.
    const int code = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
    LogPrint(0, ">>[%s:%d]device(%s)\n", PELTA_FUNC, __LINE__, live::DeviceCodeName(code));
    // The request works on the global client rather than this one. Without a global client it
    // returns without replying.
    LiveClient* liveClient = gpLiveClient;
    if (!liveClient) {
        LogPrint(0, "<<[%s:%d]): gpLiveClient is NULL!\n", PELTA_FUNC, __LINE__);
        return;
    }
    // Every request first stops the mic test, the preview and the speaker. Only the chosen test is
    // left running, and the chosen code is recorded.
    liveClient->StopMicTest();
    liveClient->m_Agora->StopPreview();
    liveClient->m_Agora->Speaker().Stop();
    liveClient->m_DeviceUnderTest = code;
    switch (code) {
        case live::E_DeviceSpeaker:
            liveClient->Test_Speaker(reply);
            break;
        case live::E_DeviceMic:
            liveClient->Tes_Mic(reply);
            break;
        case live::E_DeviceCamera:
            liveClient->Test_Camera(reply);
            break;
        // The touchpad code runs the same test as the network code.
        case live::E_DeviceTouchpad:
        case live::E_DeviceNetwork:
            liveClient->Test_Network(reply);
            break;
        // The end code stops all tests and sends no reply.
        case live::E_DeviceEnd:
            liveClient->StopDeviceTests();
            break;
        default:
            LogPrint(0, "[%s:%d]): unknown device!\n", PELTA_FUNC, __LINE__);
            break;
    }
    LogPrint(0, "<<[%s:%d]\n", PELTA_FUNC, __LINE__);
}

void LiveClient::Test_Speaker(const Reply& reply) {
    LogPrint(0, ">>[%s:%d]\n", PELTA_FUNC, __LINE__);
    m_Agora->Speaker().Stop();
    // The reply callback may be empty. The speaker list goes out under the same "GetDeviceList"
    // name as the mic and camera lists.
    if (reply) reply("GetDeviceList", GetSpeakersJson());
    LogPrint(0, "<<[%s:%d]\n", PELTA_FUNC, __LINE__);
}

void LiveClient::Tes_Mic(const Reply& reply) {
    LogPrint(0, ">>[%s:%d]\n", PELTA_FUNC, __LINE__);
    m_TestFlag = 1;
    // Any running mic test is stopped before a new one starts. m_MicTestRunning becomes true only
    // when the start succeeds, and the device list is sent either way.
    StopMicTest();
    if (m_Agora->StartMicTest()) {
        m_MicTestRunning = true;
        LogPrint(0, "[%s:%d](: TestMic is succ!\n", PELTA_FUNC, __LINE__);
    } else {
        LogPrint(0, "[%s:%d]): TestMic is failed!\n", PELTA_FUNC, __LINE__);
    }
    if (reply) reply("GetDeviceList", GetMicsJson());
    LogPrint(0, "<<[%s:%d]\n", PELTA_FUNC, __LINE__);
}

void LiveClient::Test_Camera(const Reply& reply) {
    LogPrint(0, ">>[%s:%d]\n", PELTA_FUNC, __LINE__);
    // With no window callback, or a zero handle, the preview is not attached but the camera list
    // is still sent. A failed attach is only logged.
    const WindowHandle testWindow = m_DeviceTestWindow ? m_DeviceTestWindow() : 0;
    if (testWindow && !m_Agora->AttachPreview(0, testWindow)) {
        LogPrint(0, "[%s:%d]failed!\n", PELTA_FUNC, __LINE__);
    }
    // Camera identifiers carry backslashes; the page gets "/" in their place.
    if (reply) reply("GetDeviceList", ReplaceAll(GetCamerasJson(), "\\", "/"));
    LogPrint(0, "<<[%s:%d]\n", PELTA_FUNC, __LINE__);
}

void LiveClient::Test_Network(const Reply& reply) {
    LogPrint(0, ">>[%s:%d]\n", PELTA_FUNC, __LINE__);
    // The reply depends only on this probe. The last-mile test is enabled when an engine exists,
    // but its outcome is not part of the reply.
    const bool reachable = IsNetworkReachable(m_RoomService.config().probeUrl);
    if (agora::rtc::IRtcEngine* engine = m_Agora->GetEngine()) engine->enableLastmileTest();
    if (reply) reply("Test_Network", reachable ? "ok" : "failed");
    LogPrint(0, "<<[%s:%d]\n", PELTA_FUNC, __LINE__);
}

// This makes the same stops as DetectDevice, then marks no device under test and also stops the
// engine's own preview.
void LiveClient::StopDeviceTests() {
    StopMicTest();
    m_Agora->StopPreview();
    m_Agora->Speaker().Stop();
    m_DeviceUnderTest = live::E_DeviceEnd;
    if (agora::rtc::IRtcEngine* engine = m_Agora->GetEngine()) engine->stopPreview();
}

bool LiveClient::PlayTestSound(const std::string& file) {
    // An empty name falls back to the default sound.
    const std::string path = file.empty() ? kDefaultTestSound : file;
    if (!m_Agora->Speaker().Play(path)) {
        LogPrint(0, "): PlayAudio(%s) was failed!\n", file.c_str());
        return false;
    }
    return true;
}

void LiveClient::StopTestSound() {
    m_Agora->Speaker().Stop();
}

int LiveClient::GetSavedUserType() {
    // The "::" prefix calls the global function of the same name rather than this member.
    return ::GetSavedUserType();
}

std::string LiveClient::GetCamerasJson() {
    LogPrint(0, "[%s:%d] in\n", PELTA_FUNC, __LINE__);
    // Each list comes from the matching device set of m_Agora: camera here, then mic and speaker
    // below.
    return m_Agora->Camera().GetDevicesJson();
}

std::string LiveClient::GetMicsJson() {
    LogPrint(0, "[%s:%d] in\n", PELTA_FUNC, __LINE__);
    return m_Agora->Mic().GetDevicesJson();
}

std::string LiveClient::GetSpeakersJson() {
    LogPrint(0, "[%s:%d] in\n", PELTA_FUNC, __LINE__);
    return m_Agora->Speaker().GetDevicesJson();
}
