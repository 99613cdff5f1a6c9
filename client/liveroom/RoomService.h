// The room service client: the teaching system's web API that signs users in, registers rooms
// and records who is in which room, and the group REST call that removes a room's chat group.
//
// Every request is synchronous (the live client calls these on the main window's thread), an
// HTTP POST with a JSON body, bounded in time, and logged with the trace lines of the live
// client operation it belongs to ("LiveClient::sxbLogin" and so on). The operations that the
// live client wraps with its own checks and state changes take a RoomSteps: `before` runs right
// after the entry line and may stop the operation, `after` receives the result before the exit
// line, so the caller's log lines and events fall between the two trace lines in order.
//
// Console diagnostics of the answer rules ("Error before: [%s]\n", "errorCode:%d\r\n") go to
// standard output, not to the log.
#pragma once

#include <chrono>
#include <functional>
#include <string>

// Time bounds of every room-service request and of the group call. The requests hold the main
// window's thread, so a silent server must not freeze the client: connecting may take at most
// 5 s and the whole exchange at most 10 s; on expiry the request is a transport failure.
inline constexpr std::chrono::milliseconds kRoomServiceConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kRoomServiceTotalTimeout{10000};

// The room-service script on the service host; the query selects the request.
inline constexpr char kRoomServicePath[] = "/newtencentversion.php";
inline constexpr char kQueryLogin[] = "?svc=account&cmd=login&video=tencent2";
inline constexpr char kQueryLogout[] = "?svc=account&cmd=logout";
inline constexpr char kQueryReportRoom[] = "?svc=live&cmd=reportroom";
inline constexpr char kQueryReportMember[] = "?svc=live&cmd=reportmemid";

// The group REST call that removes a room's chat group.
inline constexpr char kDestroyGroupPath[] = "/v4/group_open_http_svc/destroy_group";

// Where the requests go and who the administrator of the group call is.
struct RoomServiceConfig {
    std::string roomService;     // base address, kRoomServicePath is appended
    std::string groupService;    // https base address (or host name, port 443) of the group host
    std::string groupServiceCA;  // PEM of extra trusted authorities; relative: program folder
    std::string groupAdminSig;
    std::string groupAdminAccount;
    std::string probeUrl;  // public site probed before a member leaves
    std::chrono::milliseconds connectTimeout = kRoomServiceConnectTimeout;
    std::chrono::milliseconds totalTimeout = kRoomServiceTotalTimeout;

    // The [Deploy] settings of deploy.ini with the default time bounds.
    static RoomServiceConfig FromDeploySettings();
};

enum class RoomServiceStatus {
    Ok,
    NotSent,      // the caller's checks stopped the operation before the request
    NoHandle,     // no HTTP handle could be made; nothing was sent
    Transport,    // no connection, a broken connection or an expired time bound
    HttpError,    // an HTTP status outside 200..299
    Malformed,    // the answer is not JSON ("Error before: [%s]\n")
    ErrorCode,    // a numeric "errorCode" other than 0 ("errorCode:%d\r\n")
    Unusable,     // login: no "data" object with string "userSig" and "token"
    Unreachable,  // member leave: the probe site is unreachable, nothing was sent
};

// Text of a status for messages and test output ("Ok", "Transport", ...).
const char* RoomServiceStatusName(RoomServiceStatus status);

struct RoomServiceResult {
    RoomServiceStatus status = RoomServiceStatus::NotSent;
    bool ok() const { return status == RoomServiceStatus::Ok; }

    int curlCode = 0;       // libcurl's result of the transfer
    long httpStatus = 0;    // 0 when no answer came
    int errorCode = 0;      // the answer's numeric "errorCode" (0 when absent)
    std::string errorInfo;  // the answer's "errorInfo" when it is a string
    std::string answer;     // the answer's text
};

struct LoginResult : RoomServiceResult {
    std::string userSig;  // "data"."userSig"
    std::string token;    // "data"."token"
};

struct JoinRoomResult : RoomServiceResult {
    int roomNumber = 0;  // the room text converted with base auto-detection
};

struct ReportRoomResult : RoomServiceResult {
    RoomServiceResult creatorJoin;  // the creator's entry report sent after a successful report
};

// The caller's part of an operation. `before` (when set) runs after the entry line; returning
// false stops the operation: nothing is sent, `after` is not called and no exit line is logged.
// `after` (when set) receives every result of a request that was attempted, failures included.
template <class Result>
struct RoomSteps {
    std::function<bool()> before;
    std::function<void(const Result&)> after;
};

// A room number or identifier from text with base auto-detection: decimal, "0x" hexadecimal,
// leading-zero octal; leading blanks and a sign are accepted and conversion stops at the first
// character that does not fit ("0x1F" is 31, "010" is 8, "abc" is 0). Values beyond the 32-bit
// range saturate at its ends.
int ParseRoomNumber(const std::string& text);

class RoomServiceClient {
public:
    // Addresses, authority file and administrator values from deploy.ini.
    RoomServiceClient();
    explicit RoomServiceClient(RoomServiceConfig config);

    const RoomServiceConfig& config() const { return m_Config; }

    // "LiveClient::sxbLogin": {"appid","id","pwd"}. Success needs "data" with string "userSig"
    // and "token", returned in the result. Logs "->[%s:%d]\n" ... "[%s:%d] out\n".
    LoginResult Login(const std::string& id, const std::string& password,
                      const RoomSteps<LoginResult>& steps = {});

    // "LiveClient::sxbLogout": {"token"}. Logs ">>[%s:%d] in\n" ... "<<[%s:%d]\n".
    RoomServiceResult Logout(const std::string& token,
                             const RoomSteps<RoomServiceResult>& steps = {});

    // "LiveClient::sxbReportroom": registers the room (`roomIdText` exactly as the create command
    // gave it, `roomId` its number) and, on success, sends the creator's entry report
    // (CreatorJoinRoom). Logs "[%s:%d] in\n" ... "[%s:%d] out\n" around both.
    ReportRoomResult ReportRoom(const std::string& token, const std::string& userId,
                                const std::string& roomIdText, int roomId);

    // "LiveClient::sxbCreatorJoinRoom": member report with role 1, operate 0. Logs "[%s:%d] in\n"
    // ... "[%s:%d] out\n".
    RoomServiceResult CreatorJoinRoom(const std::string& token, const std::string& userId,
                                      int roomId);

    // "LiveClient::sxbWatcherJoinRoom": the room number is converted from `roomText` after
    // `before`; member report with role 2, operate 0. Logs "[%s:%d] in\n" ... "[%s:%d] out\n".
    JoinRoomResult WatcherJoinRoom(const std::string& token, const std::string& userId,
                                   const std::string& roomText,
                                   const RoomSteps<JoinRoomResult>& steps = {});

    // "LiveClient::sxbWatcherOrJoinerQuitRoom": probes the probe site first; unreachable gives
    // status Unreachable without a request and the exit line "<<[%s:%d]\n". Otherwise member
    // report with role 2, operate 1. Logs "->[%s:%d]\n" ... "<-[%s:%d]\n".
    RoomServiceResult WatcherOrJoinerQuitRoom(const std::string& token, const std::string& userId,
                                              int roomNumber,
                                              const RoomSteps<RoomServiceResult>& steps = {});

    // "LiveClient::DestroyGroup": removes the chat group of room `roomId` over HTTPS. True when
    // the group is gone: the answer's "ActionStatus" is "OK" or its "ErrorInfo" says the group
    // does not exist (an answer that is not JSON: either text anywhere in it). Logs
    // "[%s:%d] in, roomID(%d)\n", then, when an answer came, "[%s:%d] json(%s)\n" and
    // "[%s:%d](: succ\n" or "[%s:%d]): failed!\n".
    bool DestroyGroup(int roomId);

private:
    RoomServiceResult Send(const char* query, const std::string& json, bool trailingZero,
                           bool explicitPost) const;
    RoomServiceResult ReportMember(const std::string& token, const std::string& userId,
                                   int roomNumber, int role, int operate) const;

    RoomServiceConfig m_Config;
};
