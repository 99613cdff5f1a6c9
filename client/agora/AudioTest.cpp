// The microphone test: a thread that records the microphone for 10 seconds into
// "./res/audio/test.wav" (the user's own copy of it for an installed program), then plays that file
// back for 10 seconds, and again, until it is told to stop. Each phase switch and the final
// clean-up hold the object's lock, and the running flag is checked under it, so a stop can never
// fall between the start of a recording or playback and its bookkeeping: once StopMicTest returns,
// nothing of the test runs any more.
#include <chrono>
#include <cstdio>

#include "AgoraObject.h"
#include "common/FileLocations.h"
#include "common/Log.h"
#include "common/Utils.h"

namespace {

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Console(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace

std::string MicTestFile() {
    files::PrepareUserFileFolder(files::kMicTestRecording);
    return files::UserFilePath(files::kMicTestRecording);
}

bool CAgoraObject::StartMicTest() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (m_AudioTestRunning.load() || m_TestThread.joinable()) return false;
    m_AudioTestRunning.store(true);
    try {
        m_TestThread = std::thread([this] { MicTestThread(); });
    } catch (const std::system_error&) {
        m_AudioTestRunning.store(false);
        return false;
    }
    return true;
}

void CAgoraObject::StopMicTest() {
    {
        std::lock_guard<std::mutex> wait(m_TestWaitMutex);
        m_AudioTestRunning.store(false);
    }
    m_TestWake.notify_all();
    if (m_TestThread.joinable() && m_TestThread.get_id() != std::this_thread::get_id()) {
        m_TestThread.join();
    }
}

void CAgoraObject::StopEnginePreviewAndLeave() {
    if (!m_Engine) return;
    m_Engine->stopPreview();
    m_Engine->leaveChannel();
}

bool CAgoraObject::RunRecordPhase(const std::string& channel) {
    m_Speaker.Stop();
    if (!JoinChannel(channel)) return false;
    const std::string file = MicTestFile();
    if (!m_Mic.StartRecord(file)) {
        LogPrint(0, "[%s:%d]): StartRecord(%s) failed!\n", PELTA_FUNC, __LINE__, file.c_str());
        return false;
    }
    Console("Recrding audio...\n");
    return true;
}

bool CAgoraObject::RunPlaybackPhase() {
    m_Mic.StopRecord();
    StopEnginePreviewAndLeave();
    if (!m_Speaker.Play(MicTestFile())) return false;
    Console("Playing audio...\n");
    return true;
}

void CAgoraObject::MicTestThread() {
    ClientIdentity identity;
    std::string channel = GetAdapterMac(identity);
    // Without a connected adapter the test still needs a channel of its own.
    if (channel.empty()) channel = identity.m_Identity;

    long long phaseStart = NowMs();
    long long elapsed = -1;
    while (m_AudioTestRunning.load()) {
        {
            std::lock_guard<std::recursive_mutex> lock(m_Lock);
            if (!m_AudioTestRunning.load()) break;
            if (elapsed == -1 || (elapsed >= m_MicTestPhaseMs && m_Speaker.IsPlaying())) {
                phaseStart = NowMs();
                RunRecordPhase(channel);
            } else if (elapsed >= m_MicTestPhaseMs && m_Mic.IsRecording()) {
                phaseStart = NowMs();
                RunPlaybackPhase();
            }
        }
        {
            std::unique_lock<std::mutex> wait(m_TestWaitMutex);
            m_TestWake.wait_for(wait, std::chrono::milliseconds(100),
                                [this] { return !m_AudioTestRunning.load(); });
        }
        elapsed = NowMs() - phaseStart;
    }

    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Speaker.Stop();
    m_Mic.StopRecord();
    StopEnginePreviewAndLeave();
}
