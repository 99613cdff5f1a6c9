// The optional stream-out plug-in, loaded by name from the program folder.
#pragma once

#include <string>

#include "streamout.h"

namespace calyx {

inline constexpr char kStreamOutFileName[] = "libstreamout_save_files.so";
inline constexpr char kNotSupported[] = "Not Support";

// The plug-in's six entry points; each is null when the plug-in does not have it.
struct StreamOutEntries {
    StreamOut_SetOption_t setOption = nullptr;
    StreamOut_GetOption_t getOption = nullptr;
    StreamOut_Handle_Open_t open = nullptr;
    StreamOut_Handle_Start_Write_t startWrite = nullptr;
    StreamOut_Handle_Write_Frame_t writeFrame = nullptr;
    StreamOut_Handle_Close_t close = nullptr;
};

class StreamOutPlugin {
public:
    StreamOutPlugin() = default;
    StreamOutPlugin(const StreamOutPlugin&) = delete;
    StreamOutPlugin& operator=(const StreamOutPlugin&) = delete;
    ~StreamOutPlugin();

    // Loads "<programDir>/libstreamout_save_files.so", looks its entry points up, hands it the
    // log function and asks for its description and versions. On failure prints
    // "LoadLibraryA Failed: %d\n" with the system error number and returns false; the recorder
    // then runs without it.
    bool Load(const std::string& programDir);
    // Uses entry points that do not come from a loaded file (tests, built-in writers).
    void UseEntries(const StreamOutEntries& entries);
    void Unload();

    bool Loaded() const { return library_ != nullptr; }
    const StreamOutEntries& Entries() const { return entries_; }
    const char* Description() const { return description_; }
    const char* LibraryVersion() const { return libVersion_; }
    const char* InterfaceVersion() const { return apiVersion_; }

    // The log function handed to the plug-in: the text goes to standard output.
    static int PrintLog(int level, const char* text);

private:
    void Introduce();

    void* library_ = nullptr;
    StreamOutEntries entries_;
    char description_[1024] = {};
    char libVersion_[128] = {};
    char apiVersion_[128] = {};
};

}  // namespace calyx
