// Entry points of the stream-out plug-in that saves streams as MP4 files.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "mp4_writer.h"
#include "streamout.h"

#ifndef STREAMOUT_LIB_VERSION
#define STREAMOUT_LIB_VERSION "1.0.0.0"
#endif

namespace streamout {
namespace {

constexpr char kDescription[] =
    "streamout_save_files: saves an H.264/AAC stream as an MP4 file (fragmented while "
    "recording, finished into an ordinary MP4 on close)";
constexpr char kApiVersion[] = "1.0";

std::atomic<StreamOut_LogCallback> g_log{nullptr};
// Never destroyed, so that no static destructor runs before CloseOpenStreams below.
std::mutex& g_streamsMutex = *new std::mutex;
std::map<int, std::shared_ptr<Mp4Writer>>& g_streams =
    *new std::map<int, std::shared_ptr<Mp4Writer>>;
int g_nextStream = 1;

// A program that exits (or unloads the plug-in) with streams still open gets its files
// finished all the same. A destructor function of the library, not atexit: it runs both when
// the plug-in is unloaded and at exit under every runtime (ThreadSanitizer's atexit runs its
// handlers at exit even for a library unloaded long before, whose code is gone by then).
__attribute__((destructor)) void CloseOpenStreams() {
    std::map<int, std::shared_ptr<Mp4Writer>> open;
    {
        std::lock_guard lock(g_streamsMutex);
        open.swap(g_streams);
    }
    for (auto& [handle, writer] : open) writer->Close();
}

void LogLine(int level, const std::string& text) {
    StreamOut_LogCallback log = g_log.load();
    if (!log) return;
    std::string line = "[streamout] " + text + "\n";
    log(level, line.c_str());
}

std::shared_ptr<Mp4Writer> FindStream(int handle) {
    std::lock_guard lock(g_streamsMutex);
    auto it = g_streams.find(handle);
    return it == g_streams.end() ? nullptr : it->second;
}

int CopyAnswer(const char* text, char* buffer, int size) {
    if (!buffer || size <= 0) return -1;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
    return 0;
}

}  // namespace
}  // namespace streamout

using namespace streamout;

extern "C" {

int StreamOut_SetOption(const char* command, int value, void* pointer) {
    if (!command) return -1;
    if (std::strcmp(command, STREAMOUT_CMD_SET_LOG_CB) == 0) {
        g_log.store(reinterpret_cast<StreamOut_LogCallback>(pointer));
        return 0;
    }
    return -1;
}

int StreamOut_GetOption(const char* command, char* buffer, int size) {
    if (!command) return -1;
    if (std::strcmp(command, STREAMOUT_CMD_GET_DESCRIPTION) == 0)
        return CopyAnswer(kDescription, buffer, size);
    if (std::strcmp(command, STREAMOUT_CMD_GET_LIBVERSION) == 0)
        return CopyAnswer(STREAMOUT_LIB_VERSION, buffer, size);
    if (std::strcmp(command, STREAMOUT_CMD_GET_APIVERSION) == 0)
        return CopyAnswer(kApiVersion, buffer, size);
    return -1;
}

int StreamOut_Handle_Open(const char* fileName, const char* options) {
    if (!fileName || !*fileName) return -1;
    auto writer =
        std::make_shared<Mp4Writer>(fileName, ParseStreamOptions(options ? options : ""), LogLine);
    if (!writer->Create()) return -1;
    std::lock_guard lock(g_streamsMutex);
    int handle = g_nextStream++;
    if (g_nextStream <= 0) g_nextStream = 1;
    g_streams[handle] = std::move(writer);
    return handle;
}

int StreamOut_Handle_Start_Write(int handle, const uint8_t* videoHeader, int videoHeaderLength,
                                 const uint8_t* audioHeader, int audioHeaderLength, int reserved) {
    auto writer = FindStream(handle);
    if (!writer) return -1;
    return writer->StartWrite(videoHeader, videoHeaderLength, audioHeader, audioHeaderLength);
}

int StreamOut_Handle_Write_Frame(int handle, const uint8_t* data, int length, uint32_t flags,
                                 int64_t timeStampMs) {
    auto writer = FindStream(handle);
    if (!writer) return -1;
    return writer->WriteFrame(data, length, flags, timeStampMs);
}

int StreamOut_Handle_Close(int handle) {
    std::shared_ptr<Mp4Writer> writer;
    {
        std::lock_guard lock(g_streamsMutex);
        auto it = g_streams.find(handle);
        if (it == g_streams.end()) return -1;
        writer = std::move(it->second);
        g_streams.erase(it);
    }
    return writer->Close();
}

}  // extern "C"
