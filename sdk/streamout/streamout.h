// Stream-out plug-in "libstreamout_save_files.so": receives an encoded H.264 + AAC stream and
// saves it as an MP4 file. Loaded at run time by name; every entry point is optional for the
// host, which looks each one up with dlsym.
//
// While a stream is written the file is a fragmented MP4 (a fragment ends before each frame
// that carries the key mark), so a file whose writer dies keeps everything up to its last key
// mark. StreamOut_Handle_Close turns it into an ordinary MP4.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STREAMOUT_API __attribute__((visibility("default")))

// StreamOut_SetOption commands.
#define STREAMOUT_CMD_SET_LOG_CB "STREAMOUT_CMD_SET_LOG_CB"  // pointer: StreamOut_LogCallback
// StreamOut_GetOption commands (answers are zero-terminated texts).
#define STREAMOUT_CMD_GET_DESCRIPTION "STREAMOUT_CMD_GET_DESCRIPTION"
#define STREAMOUT_CMD_GET_LIBVERSION "STREAMOUT_CMD_GET_LIBVERSION"
#define STREAMOUT_CMD_GET_APIVERSION "STREAMOUT_CMD_GET_APIVERSION"

// Frame flags of StreamOut_Handle_Write_Frame.
#define STREAMOUT_FLAG_VIDEO 0x1000000u
#define STREAMOUT_FLAG_AUDIO 0x2000000u
#define STREAMOUT_FLAG_KEY_MARK 0x10u  // a fragment of the file ends before this frame

// The plug-in's log lines: level 0 information, 1 warning, 2 error. Returns 0.
typedef int (*StreamOut_LogCallback)(int level, const char* text);

// Entry points, with the types the host looks them up as.
typedef int (*StreamOut_SetOption_t)(const char* command, int value, void* pointer);
typedef int (*StreamOut_GetOption_t)(const char* command, char* buffer, int size);
// Options: "video_width=%d;video_height=%d;video_fps=%d;video_bitrate=%d;audio_bitrate=%d;
// audio_samplerate=%d;audio_channels=%d;". Returns a stream handle, valid when > 0.
typedef int (*StreamOut_Handle_Open_t)(const char* fileName, const char* options);
// Headers: H.264 parameter sets (Annex B or avcC) and the AAC AudioSpecificConfig; an absent
// second header (length 0) writes a file without sound.
typedef int (*StreamOut_Handle_Start_Write_t)(int handle, const uint8_t* videoHeader,
                                              int videoHeaderLength, const uint8_t* audioHeader,
                                              int audioHeaderLength, int reserved);
// One H.264 access unit or one AAC frame; time stamp in milliseconds from the stream start.
typedef int (*StreamOut_Handle_Write_Frame_t)(int handle, const uint8_t* data, int length,
                                              uint32_t flags, int64_t timeStampMs);
typedef int (*StreamOut_Handle_Close_t)(int handle);

STREAMOUT_API int StreamOut_SetOption(const char* command, int value, void* pointer);
STREAMOUT_API int StreamOut_GetOption(const char* command, char* buffer, int size);
STREAMOUT_API int StreamOut_Handle_Open(const char* fileName, const char* options);
STREAMOUT_API int StreamOut_Handle_Start_Write(int handle, const uint8_t* videoHeader,
                                               int videoHeaderLength, const uint8_t* audioHeader,
                                               int audioHeaderLength, int reserved);
STREAMOUT_API int StreamOut_Handle_Write_Frame(int handle, const uint8_t* data, int length,
                                               uint32_t flags, int64_t timeStampMs);
STREAMOUT_API int StreamOut_Handle_Close(int handle);

#ifdef __cplusplus
}
#endif
