/*
 * Manages the optional stream-out plug-in. Load opens the shared library in the program folder
 * with dlopen and resolves its six entry points by name; UseEntries installs given entry points
 * instead. Both then call Introduce, which registers PrintLog as the plug-in's log callback and
 * fills the three text buffers from the plug-in's answers. Unload clears that callback before
 * dlclose and resets every entry to null. Both loading paths call Unload first, so the previous
 * plug-in is dropped before a new one is installed.
 */
#include "stream_out_plugin.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace calyx {

StreamOutPlugin::~StreamOutPlugin() {
    Unload();
}

int StreamOutPlugin::PrintLog(int level, const char* text) {
    if (text) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
    return 0;
}

bool StreamOutPlugin::Load(const std::string& programDir) {
    Unload();
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%s", programDir.c_str(), kStreamOutFileName);
    struct stat st {};
    int error = 0;
    // Calling stat first means a missing file reports its own errno, such as ENOENT. A file that
    // exists but that dlopen refuses is reported as ENOEXEC, followed by the dlerror text.
    if (stat(path, &st) != 0) {
        error = errno;
    } else {
        library_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!library_) error = ENOEXEC;
    }
    if (!library_) {
        std::printf("LoadLibraryA Failed: %d\n", error);
        if (const char* why = dlerror()) std::printf("%s\n", why);
        std::fflush(stdout);
        return false;
    }
    // A symbol that dlsym does not find stays null. Introduce checks setOption and getOption for
    // null before calling them.
    entries_.setOption =
        reinterpret_cast<StreamOut_SetOption_t>(dlsym(library_, "StreamOut_SetOption"));
    entries_.getOption =
        reinterpret_cast<StreamOut_GetOption_t>(dlsym(library_, "StreamOut_GetOption"));
    entries_.open =
        reinterpret_cast<StreamOut_Handle_Open_t>(dlsym(library_, "StreamOut_Handle_Open"));
    entries_.startWrite = reinterpret_cast<StreamOut_Handle_Start_Write_t>(
        dlsym(library_, "StreamOut_Handle_Start_Write"));
    entries_.writeFrame = reinterpret_cast<StreamOut_Handle_Write_Frame_t>(
        dlsym(library_, "StreamOut_Handle_Write_Frame"));
    entries_.close =
        reinterpret_cast<StreamOut_Handle_Close_t>(dlsym(library_, "StreamOut_Handle_Close"));
    Introduce();
    return true;
}

void StreamOutPlugin::UseEntries(const StreamOutEntries& entries) {
    Unload();
    entries_ = entries;
    Introduce();
}

void StreamOutPlugin::Introduce() {
    if (entries_.setOption)
        entries_.setOption(STREAMOUT_CMD_SET_LOG_CB, 0, reinterpret_cast<void*>(&PrintLog));
    struct Question {
        const char* command;
        char* answer;
        int size;
    } questions[] = {
        {STREAMOUT_CMD_GET_DESCRIPTION, description_, sizeof description_},
        {STREAMOUT_CMD_GET_LIBVERSION, libVersion_, sizeof libVersion_},
        {STREAMOUT_CMD_GET_APIVERSION, apiVersion_, sizeof apiVersion_},
    };
    for (const Question& q : questions) {
        std::memset(q.answer, 0, static_cast<size_t>(q.size));
        // If getOption is missing or gives a negative answer, the buffer holds "Not Support"
        // instead.
        if (!entries_.getOption || entries_.getOption(q.command, q.answer, q.size) < 0)
            std::snprintf(q.answer, static_cast<size_t>(q.size), "%s", kNotSupported);
        // Forces termination even when the plug-in filled every byte of the buffer.
        q.answer[q.size - 1] = '\0';
    }
}

void StreamOutPlugin::Unload() {
    if (library_) {
        // The plug-in must not call the log function of a program it no longer belongs to.
        if (entries_.setOption) entries_.setOption(STREAMOUT_CMD_SET_LOG_CB, 0, nullptr);
        dlclose(library_);
    }
    library_ = nullptr;
    entries_ = StreamOutEntries{};
}

}  // namespace calyx
