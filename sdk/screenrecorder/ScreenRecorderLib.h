// Screen-capture library: captures the X display and the sound of the machine, encodes H.264
// and AAC and hands the encoded stream to the caller's media callback.
//
// Use:
//   SRecorder_Init();
//   SRecorder_SetOptions(SRAPP_Set_StartLog, "<LogConfig> ... </LogConfig>", 0);
//   int h = SRecorder_Handle_Create();
//   SRecorder_Handle_SetOptions(h, SR_Set_MediaCallback, NULL, (void*)callback);
//   ... more options ...
//   SRecorder_Handle_Start(h);  ...  SRecorder_Handle_Stop(h); SRecorder_Handle_Destory(h);
//   SRecorder_Terminate();
//
// Media callback order for one recording: SR_MEDIA_VIDEO_HEADER, SR_MEDIA_AUDIO_HEADER (when
// sound is captured), SR_MEDIA_STREAM_BEGIN, then video and audio frames. The callback runs on
// the library's capture threads, one call at a time. SRecorder_Handle_Stop returns only after
// the last callback of the recording has returned; no callback follows it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SR_API __attribute__((visibility("default")))

// Media types: the first byte of the record passed to the media callback.
enum SRecorder_MediaType {
    SR_MEDIA_VIDEO_FRAME = 0,   // one H.264 access unit (Annex B byte stream)
    SR_MEDIA_AUDIO_FRAME = 2,   // one raw AAC frame of 1024 samples (no ADTS header)
    SR_MEDIA_VIDEO_HEADER = 6,  // H.264 sequence and picture parameter sets (Annex B)
    SR_MEDIA_AUDIO_HEADER = 7,  // AAC AudioSpecificConfig
    SR_MEDIA_STREAM_BEGIN = 8,  // the stream begins; no data
};

typedef struct SRecorder_MediaInfo {
    uint8_t media_type;  // SRecorder_MediaType
    uint8_t key_frame;   // video: 1 for an IDR picture
    uint16_t reserved;
    int32_t sample_count;  // audio: samples in the frame (1024)
    int64_t capture_ms;    // milliseconds since the recording started, at capture
} SRecorder_MediaInfo;

// Returns 0.
typedef int (*SRecorder_MediaCallback)(const SRecorder_MediaInfo* info, const uint8_t* data,
                                       int length);

// Library options (SRecorder_SetOptions).
#define SRAPP_Set_StartLog "SRAPP_Set_StartLog"  // value: <LogConfig> text

// Handle options (SRecorder_Handle_SetOptions / SRecorder_Handle_GetOptions).
#define SR_Set_MediaCallback "SR_Set_MediaCallback"        // pointer: SRecorder_MediaCallback
#define SR_Set_Video_Fps "SR_Set_Video_Fps"                // text: frames per second, 1 to 60
#define SR_Set_Audio_EncType "SR_Set_Audio_EncType"        // text: "AAC"
#define SR_Set_Audio_Cap_Param "SR_Set_Audio_Cap_Param"    // text: <AudioCap> channel, samplerate
#define SR_Set_Audio_Cap_Dev "SR_Set_Audio_Cap_Dev"        // text: <AudioDev> mic, speaker
#define SR_Set_Video_X264_Param "SR_Set_Video_X264_Param"  // text: <X264> encoder parameters
#define SR_Set_Pelta_Video "SR_Set_Pelta_Video"            // no value: 480 x 360 video, no sound
#define SR_Get_Resolution "SR_Get_Resolution"              // answer: "%dx%d" of the screen

// Results: 0 or a handle on success, negative on failure.
#define SR_OK 0
#define SR_ERR_ARGUMENT -1
#define SR_ERR_HANDLE -2
#define SR_ERR_STATE -3
#define SR_ERR_DISPLAY -4
#define SR_ERR_ENCODER -5
#define SR_ERR_UNSUPPORTED -6

SR_API int SRecorder_Init(void);
SR_API int SRecorder_SetOptions(const char* name, const char* value, int extra);
SR_API int SRecorder_Handle_Create(void);
SR_API int SRecorder_Handle_SetOptions(int handle, const char* name, const char* text,
                                       void* pointer);
SR_API int SRecorder_Handle_GetOptions(int handle, const char* name, char* buffer, int size);
SR_API int SRecorder_Handle_Start(int handle);
SR_API int SRecorder_Handle_Stop(int handle);
SR_API int SRecorder_Handle_Destory(int handle);
SR_API int SRecorder_Terminate(void);

#ifdef __cplusplus
}
#endif
