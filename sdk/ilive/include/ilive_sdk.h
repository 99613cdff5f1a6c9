// Public interface of libiLiveSDK.so, the Tencent iLive SDK of the Pelta Linux build.
//
// Exported entries (find them with dlsym after dlopen): GetILive (the one interface object),
// iLiveCreateRootView (a new render view, or null), the memory helpers iliveMalloc,
// iliveFree, iliveStrLen, iliveStrCmp, iliveMemCpy, the test control iLiveSetScenario and
// iLiveSetMediaServer.
//
// Threads: every answer (success and error callbacks) and every room callback
// (disconnect, member status, quality) is delivered on the thread that runs the
// application's Qt main loop: the SDK posts it to QCoreApplication::instance() as a queued
// call. Without a QCoreApplication they arrive on the SDK's own dispatcher thread. Requests
// always answer later, never inside the call that made them. Frame callbacks arrive on the
// SDK's capture and remote video threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#define ILIVE_SDK_API extern "C" __attribute__((visibility("default")))

ILIVE_SDK_API void* iliveMalloc(size_t size);
ILIVE_SDK_API void iliveFree(void* block);
ILIVE_SDK_API size_t iliveStrLen(const char* text);
ILIVE_SDK_API int iliveStrCmp(const char* a, const char* b);
ILIVE_SDK_API void* iliveMemCpy(void* dest, const void* src, size_t size);

namespace ilive {

// Error codes of the answers.
enum E_iLiveError {
    NO_ERR = 0,
    ERR_INVALID_PARAM = 1001,    // a required argument is missing or malformed
    ERR_NOT_INITIALISED = 1002,  // init has not succeeded
    ERR_ALREADY_IN_ROOM = 1003,  // create/join while in another room
    ERR_NOT_IN_ROOM = 1004,      // quit, role change or recording without a room
    ERR_DEVICE = 1005,           // no such device, or it cannot be opened / is not open
    ERR_NO_RECORDING = 1006,     // stop recording while none runs
    ERR_MEDIA_SERVER = 1007,     // the media server cannot be reached or refused the room
    ERR_LOGIN_EXPIRED = 6012,    // the login is no longer valid
    ERR_NOT_LOGIN = 6014,        // not logged in (or the signature expired)
    ERR_BUSY = 8008,             // a request of the same kind is still under way
    ERR_ALREADY_DONE = 8024,     // already logged in / already in this room / room exists
    ERR_GROUP_EXISTS = 10021,    // the room's group still exists
};

// Reference-counted text. The block (allocated with the allocator of whoever made the
// string) carries its own release function, so strings may be made on either side of the
// library boundary and released on the other. The empty string is one shared block that is
// never allocated or freed.
class String {
public:
    String() : m_block(emptyBlock()) {}
    String(const char* text) : String(text, text ? std::strlen(text) : 0) {}
    String(const char* text, size_t length) : m_block(emptyBlock()) {
        if (!text || length == 0) return;
        Block* block = static_cast<Block*>(allocator().alloc(sizeof(Block) + length));
        if (!block) return;  // out of memory: the empty string
        new (&block->refs) std::atomic<long>(1);
        block->release = allocator().free;
        block->length = length;
        std::memcpy(block->text, text, length);
        block->text[length] = '\0';
        m_block = block;
    }
    String(const String& other) : m_block(other.m_block) { retain(); }
    String(String&& other) noexcept : m_block(other.m_block) { other.m_block = emptyBlock(); }
    String& operator=(const String& other) {
        if (m_block != other.m_block) {
            other.retain();
            drop();
            m_block = other.m_block;
        }
        return *this;
    }
    String& operator=(String&& other) noexcept {
        if (this != &other) {
            drop();
            m_block = other.m_block;
            other.m_block = emptyBlock();
        }
        return *this;
    }
    ~String() { drop(); }

    const char* c_str() const { return m_block->text; }
    size_t size() const { return m_block->length; }
    bool empty() const { return m_block->length == 0; }
    bool operator==(const String& o) const {
        return size() == o.size() && std::memcmp(c_str(), o.c_str(), size()) == 0;
    }
    bool operator==(const char* o) const { return o && std::strcmp(c_str(), o) == 0; }
    bool operator!=(const String& o) const { return !(*this == o); }
    bool operator!=(const char* o) const { return !(*this == o); }
    // Shares one block with another string (for tests and diagnostics).
    bool sharesWith(const String& o) const { return m_block == o.m_block; }
    long useCount() const { return m_block->release ? m_block->refs.load() : -1; }

    // The allocator used for strings made in this module; the library sets its own, an
    // application may set iliveMalloc/iliveFree found with dlsym. Default: malloc/free.
    struct Allocator {
        void* (*alloc)(size_t);
        void (*free)(void*);
    };
    static Allocator& allocator() {
        static Allocator current{&std::malloc, &std::free};
        return current;
    }
    static void setAllocator(void* (*alloc)(size_t), void (*release)(void*)) {
        if (alloc && release) allocator() = Allocator{alloc, release};
    }

private:
    struct Block {
        std::atomic<long> refs;
        void (*release)(void*);  // null for the shared empty block
        size_t length;
        char text[1];
    };
    static Block* emptyBlock() {
        static Block empty{{1}, nullptr, 0, {'\0'}};
        return &empty;
    }
    void retain() const {
        if (m_block->release) m_block->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void drop() {
        if (m_block->release && m_block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            void (*release)(void*) = m_block->release;
            m_block->refs.~atomic<long>();
            release(m_block);
        }
        m_block = emptyBlock();
    }
    Block* m_block;
};

// A device: identifier and display name.
struct DevicePair {
    String id;
    String name;
};

// Releases a device list returned by getCameraList/getMicList/getPlayerList: the strings
// first, then the array itself with `freeBlock` (pass iliveFree).
inline void releaseDeviceList(DevicePair* list, int count, void (*freeBlock)(void*)) {
    if (!list) return;
    for (int i = 0; i < count; ++i) list[i].~DevicePair();
    if (freeBlock) freeBlock(list);
}

enum E_VideoSrc {
    VIDEO_SRC_NONE = 0,
    VIDEO_SRC_CAMERA = 1,
    VIDEO_SRC_SCREEN = 2,
    VIDEO_SRC_MEDIA = 3,
};

enum E_ColorFormat {
    COLOR_FORMAT_I420 = 0,   // planar Y, U, V
    COLOR_FORMAT_RGB24 = 8,  // R, G, B bytes, rows packed
};

struct VideoFrameDesc {
    E_ColorFormat colorFormat;
    uint32_t width;
    uint32_t height;
    int rotate;
    E_VideoSrc srcType;
};

// A video frame; the identifier of the user it shows comes first. Valid only during the
// callback.
struct LiveVideoFrame {
    String identifier;
    VideoFrameDesc desc;
    uint8_t* data;
    uint32_t dataSize;
    uint64_t timestamp;  // milliseconds
};

// Where a view sits in its root view's window.
struct iLiveView {
    int mode;     // 0 stretch, 1 fill (crop), 2 fit (black bars)
    bool mirror;  // flip horizontally
    int left;
    int top;
    int width;
    int height;
    int zOrder;  // higher draws later
};

// Quality report of a room, sent at a steady interval while in it. All rates kbit/s.
struct iLiveRoomStatParam {
    uint16_t lostPackets;   // packets lost in the last interval
    uint16_t totalPackets;  // packets expected in the last interval
    uint32_t sendKbps;      // offset 4
    uint32_t sendLossRate;  // percent
    uint32_t sendAudioKbps;
    uint32_t sendVideoKbps;
    uint32_t recvKbps;      // offset 20: 16 bytes after sendKbps
    uint32_t recvLossRate;  // percent
    uint32_t recvAudioKbps;
    uint32_t recvVideoKbps;
    uint32_t rttMs;
    uint32_t appCpuRate;   // percent
    uint32_t sysCpuRate;   // percent
    uint32_t memberCount;  // the local user included
    uint32_t videoWidth;   // local picture being sent
    uint32_t videoHeight;
    uint32_t videoFps;
    uint32_t durationSec;  // time in the room
    uint32_t reserved[3];
};
static_assert(offsetof(iLiveRoomStatParam, sendKbps) == 4 &&
                  offsetof(iLiveRoomStatParam, recvKbps) == 20 &&
                  sizeof(iLiveRoomStatParam) >= 4 + 72,
              "quality report layout");

typedef void (*SuccessCallback)(void* data);
typedef void (*ErrorCallback)(int code, const char* desc, void* data);
typedef void (*ForceOfflineCallback)();
typedef void (*MessageCallback)(const String& sender, const String& text, void* data);
typedef void (*VideoFrameCallback)(const LiveVideoFrame* frame, void* data);
typedef void (*RoomDisconnectCallback)(int reason, const char* desc, void* data);
// event: 3 camera opened, 4 camera closed (also 1 entered, 2 left, 5 microphone opened,
// 6 microphone closed).
typedef void (*MemberStatusCallback)(int event, const String* identifiers, int count, void* data);
typedef void (*RoomQualityCallback)(const iLiveRoomStatParam& report, void* data);

enum E_MemberEvent {
    EVENT_MEMBER_ENTER = 1,
    EVENT_MEMBER_LEAVE = 2,
    EVENT_CAMERA_OPENED = 3,
    EVENT_CAMERA_CLOSED = 4,
    EVENT_MIC_OPENED = 5,
    EVENT_MIC_CLOSED = 6,
};

struct iLiveRoomOption {
    int audioCategory = 0;  // 1: live room with members
    uint32_t roomId = 0;
    int autoRequestCamera = 0;  // kept for compatibility; -1 by default
    int autoRequestScreen = 0;  // kept for compatibility; -1 by default
    String role;                // "teacher", "student" or "audience"
    RoomDisconnectCallback roomDisconnectListener = nullptr;
    MemberStatusCallback memberStatusListener = nullptr;
    RoomQualityCallback qualityListener = nullptr;
    void* data = nullptr;  // context of the three callbacks

    iLiveRoomOption() : autoRequestCamera(-1), autoRequestScreen(-1) {}
};

struct RecordOption {
    int fileNameMode;  // 0
    int classId;       // 5
    int transcode;     // 0
    bool screenShot;   // false
    int watermark;     // 1
    int reserved;      // 0
};

struct RecordResult {
    String fileId;
    String url;  // address of the recorded file
};

typedef void (*RecordSuccessCallback)(const RecordResult* results, int count, void* data);

// The SDK's interface object. Results are 0 for success unless said otherwise.
class iLive {
public:
    virtual const char* getVersion() = 0;
    virtual int setLogPath(const String& directory) = 0;
    virtual void setForceOfflineCallback(ForceOfflineCallback callback) = 0;
    virtual void setMessageCallBack(MessageCallback callback, void* data) = 0;
    // Null removes a callback; after the call returns the old one is not called any more.
    virtual void setLocalVideoCallBack(VideoFrameCallback callback, void* data) = 0;
    virtual void setRemoteVideoCallBack(VideoFrameCallback callback, void* data) = 0;
    virtual int init(int appId, int accountType, bool imSupport, int hostType) = 0;
    // Option 1: channel mode; the text is its argument (empty: default).
    virtual int setChannelMode(int mode, const String& argument) = 0;
    virtual int setVideoColorFormat(E_ColorFormat format) = 0;

    virtual void login(const String& identifier, const String& signature, SuccessCallback success,
                       ErrorCallback error, void* data, const String& extra) = 0;
    virtual void logout(SuccessCallback success, ErrorCallback error, void* data) = 0;

    virtual void createRoom(const iLiveRoomOption& option, SuccessCallback success,
                            ErrorCallback error, void* data) = 0;
    virtual void joinRoom(const iLiveRoomOption& option, SuccessCallback success,
                          ErrorCallback error, void* data) = 0;
    virtual void quitRoom(SuccessCallback success, ErrorCallback error, void* data) = 0;
    virtual void changeRole(const String& role, SuccessCallback success, ErrorCallback error,
                            void* data) = 0;

    virtual void startRecordVideo(const RecordOption& option, RecordSuccessCallback success,
                                  ErrorCallback error, void* data) = 0;
    virtual void stopRecordVideo(int flags, int reserved1, int reserved2, SuccessCallback success,
                                 ErrorCallback error, void* data) = 0;

    // Lists are arrays allocated with iliveMalloc; release with releaseDeviceList.
    virtual int getCameraList(DevicePair** list, int* count) = 0;
    virtual int getMicList(DevicePair** list, int* count) = 0;
    virtual int getPlayerList(DevicePair** list, int* count) = 0;
    virtual int openCamera(const String& id) = 0;
    virtual int closeCamera() = 0;
    virtual bool isOpenCamera() = 0;
    virtual int openMic(const String& id) = 0;
    virtual int closeMic() = 0;
    virtual bool isOpenMic() = 0;
    virtual int openPlayer(const String& id) = 0;
    virtual int closePlayer() = 0;
    virtual bool isOpenPlayer() = 0;
    // 0..100; ERR_DEVICE when no player is open.
    virtual int setPlayerVolume(uint32_t percent) = 0;

protected:
    virtual ~iLive() {}
};

// A render target bound to one window, holding views (rectangles) for user identifiers.
class iLiveRootView {
public:
    // Binds the window (an X11 window id); false when it does not exist or after destroy.
    virtual bool init(uintptr_t window) = 0;
    virtual void uninit() = 0;
    // Ends the view and frees it once no frame callback of the SDK is under way: such a
    // callback may still call it (it answers false / does nothing); nothing else may.
    virtual void destroy() = 0;
    // 1: frames of colour format 0 (I420) are drawn directly.
    virtual int getRenderCapability() = 0;
    // Removes every view; clearWindow paints the window black.
    virtual void removeAllViews(bool clearWindow) = 0;
    virtual bool hasView(const String& identifier, E_VideoSrc src) = 0;
    virtual bool setView(const String& identifier, E_VideoSrc src, const iLiveView& view,
                         bool refresh) = 0;
    // Draws a frame into the view of its identifier; false when there is none, the window is
    // gone, or the view was destroyed.
    virtual bool doRender(const LiveVideoFrame* frame) = 0;

protected:
    virtual ~iLiveRootView() {}
};

}  // namespace ilive

ILIVE_SDK_API ilive::iLive* GetILive();
ILIVE_SDK_API ilive::iLiveRootView* iLiveCreateRootView();
typedef ilive::iLive* (*PFN_GetILive)();
typedef ilive::iLiveRootView* (*PFN_iLiveCreateRootView)();

// Test control: replaces the scenario with a JSON text (see sdk/README.md); null or empty
// clears it. Returns 0, or -1 when the text is malformed (then nothing changes).
ILIVE_SDK_API int iLiveSetScenario(const char* json);

// Names the media server(s) for rooms entered without a scenario (comma-separated Janus
// addresses), in place of PELTA_MEDIA_SERVER and deploy.ini's MediaServer; null or empty goes
// back to those.
ILIVE_SDK_API void iLiveSetMediaServer(const char* servers);

// Hands every remote member's decoded sound (16-bit mono at `rate` Hz) to `callback`, on the
// decoding threads, for tools that check what each member sends. Null switches it off.
typedef void (*ILiveRemoteSoundCallback)(const char* identifier, const short* samples, size_t count,
                                         int rate, void* user);
ILIVE_SDK_API void iLiveSetRemoteSoundCallback(ILiveRemoteSoundCallback callback, void* user);
