// The room service client on libcurl and cJSON, and the group call through WebPostClient.

#include "RoomService.h"

#include <cjson/cJSON.h>
#include <curl/curl.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "LiveConstants.h"
#include "common/Log.h"
#include "common/Settings.h"
#include "common/Utils.h"

namespace {

// The live client operations whose trace lines these requests log.
constexpr char kTraceLogin[] = "LiveClient::sxbLogin";
constexpr char kTraceLogout[] = "LiveClient::sxbLogout";
constexpr char kTraceReportRoom[] = "LiveClient::sxbReportroom";
constexpr char kTraceCreatorJoin[] = "LiveClient::sxbCreatorJoinRoom";
constexpr char kTraceWatcherJoin[] = "LiveClient::sxbWatcherJoinRoom";
constexpr char kTraceMemberQuit[] = "LiveClient::sxbWatcherOrJoinerQuitRoom";
constexpr char kTraceDestroyGroup[] = "LiveClient::DestroyGroup";

// The member report's role and operate values: the creator enters with role 1, operate 0; a
// watcher or joiner enters with role 2, operate 0 and leaves with role 2, operate 1.
constexpr int kRoleCreator = 1;
constexpr int kRoleMember = 2;
constexpr int kOperateEnter = 0;
constexpr int kOperateLeave = 1;

// An answer larger than this is no room-service answer; the transfer is cut off (a transport
// failure) instead of letting a broken server fill the memory.
constexpr size_t kMaxAnswerBytes = 1024 * 1024;

// Lets a unique_ptr own a parsed or built cJSON tree so that every early return frees it; a failed
// parse gives a null pointer, which unique_ptr never hands to the deleter.
struct JsonDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Copies the printed text and frees cJSON's buffer; when printing fails the result is empty, and
// Send then posts an empty body with "Content-Length: 0".
std::string PrintUnformatted(const cJSON* item) {
    std::string text;
    if (char* printed = cJSON_PrintUnformatted(item)) {
        text = printed;
        cJSON_free(printed);
    }
    return text;
}

// libcurl's write callback, which may be called many times per answer. Returning a count different
// from the bytes offered makes libcurl abort the transfer with a write error, which Send reports
// as Transport. With the 1 MiB limit, an answer of 1,048,577 bytes fails on the chunk that crosses
// the limit.
size_t AppendAnswer(char* data, size_t size, size_t count, void* context) {
    auto* answer = static_cast<std::string*>(context);
    const size_t bytes = size * count;
    if (answer->size() + bytes > kMaxAnswerBytes) return 0;
    answer->append(data, bytes);
    return bytes;
}

std::string TrimTrailingSlashes(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// Query values are percent-encoded except for the characters that are safe as they are, so an
// administrator signature with "+", "/", "=" or "&" arrives as it was configured.
std::string EncodeQueryValue(const std::string& value) {
    // Each byte is taken as unsigned, so bytes above 127 are encoded one by one. The high nibble
    // (c >> 4) and the low nibble index the table: a space (0x20) becomes "%20" and "+" (0x2B)
    // becomes "%2B".
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~' ||
                          c == '*';
        if (safe) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

// The group service answers JSON with "ActionStatus" and "ErrorInfo". A failure text may well
// contain the letters "OK" (in a token, a signature, a word), so a JSON answer counts only by
// its fields; the plain substring test is kept for answers that are not JSON.
bool GroupAnswerSaysGone(const std::string& answer) {
    constexpr char kNoSuchGroup[] = "this group does not exist";
    JsonPtr json(cJSON_ParseWithLength(answer.data(), answer.size()));
    // Only an answer that is not JSON at all falls back to the substring test.
    if (!json) {
        return answer.find("OK") != std::string::npos ||
               answer.find(kNoSuchGroup) != std::string::npos;
    }
    // Valid JSON that is not an object has no fields, so it counts as not gone: the bare JSON
    // string "\"OK\"" gives false.
    if (!cJSON_IsObject(json.get())) return false;
    const cJSON* status = cJSON_GetObjectItemCaseSensitive(json.get(), "ActionStatus");
    // cJSON_IsString guarantees that valuestring is set, so building the std::string from it is
    // fine.
    if (cJSON_IsString(status) && std::string(status->valuestring) == "OK") return true;
    const cJSON* info = cJSON_GetObjectItemCaseSensitive(json.get(), "ErrorInfo");
    return cJSON_IsString(info) &&
           std::string(info->valuestring).find(kNoSuchGroup) != std::string::npos;
}

// An unset `before` counts as permission to go on.
template <class Result>
bool RunBefore(const RoomSteps<Result>& steps) {
    return !steps.before || steps.before();
}

template <class Result>
void RunAfter(const RoomSteps<Result>& steps, const Result& result) {
    if (steps.after) steps.after(result);
}

}  // namespace

// All statuses have a case; the empty text after the switch is only reached for a value cast from
// outside the enum.
const char* RoomServiceStatusName(RoomServiceStatus status) {
    switch (status) {
        case RoomServiceStatus::Ok:
            return "Ok";
        case RoomServiceStatus::NotSent:
            return "NotSent";
        case RoomServiceStatus::NoHandle:
            return "NoHandle";
        case RoomServiceStatus::Transport:
            return "Transport";
        case RoomServiceStatus::HttpError:
            return "HttpError";
        case RoomServiceStatus::Malformed:
            return "Malformed";
        case RoomServiceStatus::ErrorCode:
            return "ErrorCode";
        case RoomServiceStatus::Unusable:
            return "Unusable";
        case RoomServiceStatus::Unreachable:
            return "Unreachable";
    }
    return "";
}

// Only the addresses and administrator values come from the deploy settings; both time bounds keep
// the member defaults.
RoomServiceConfig RoomServiceConfig::FromDeploySettings() {
    const DeploySettings deploy = ReadDeploySettings();
    RoomServiceConfig config;
    config.roomService = deploy.roomService;
    config.groupService = deploy.groupService;
    config.groupServiceCA = deploy.groupServiceCA;
    config.groupAdminSig = deploy.groupAdminSig;
    config.groupAdminAccount = deploy.groupAdminAccount;
    config.probeUrl = deploy.probeUrl;
    return config;
}

// strtoll with base 0 detects the base and itself saturates at the long long range, and the two
// checks then clamp to int. For example, "99999999999" gives INT_MAX, "-0x10" gives -16, and an
// empty text gives 0.
int ParseRoomNumber(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 0);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// The deploy settings are read once here, so a client made earlier does not see later changes to
// deploy.ini.
RoomServiceClient::RoomServiceClient() : m_Config(RoomServiceConfig::FromDeploySettings()) {}

RoomServiceClient::RoomServiceClient(RoomServiceConfig config) : m_Config(std::move(config)) {}

// One request: POST of `json` to the room-service script with the four headers in order. With
// `trailingZero` the text's terminating zero byte is sent after it while Content-Length states
// the length without it. The answer rules: not JSON is a failure ("Error before: [%s]\n"), a
// string "errorInfo" is kept, a numeric "errorCode" other than 0 is a failure
// ("errorCode:%d\r\n"), and an absent or non-numeric "errorCode" is success.
RoomServiceResult RoomServiceClient::Send(const char* query, const std::string& json,
                                          bool trailingZero, bool explicitPost) const {
    // The status stays NoHandle, Transport, HttpError, Malformed, ErrorCode or Ok; every path
    // below sets it before returning.
    RoomServiceResult result;
    CURL* curl = NewCurlHandle();
    if (curl == nullptr) {
        result.status = RoomServiceStatus::NoHandle;
        return result;
    }

    const std::string url = TrimTrailingSlashes(m_Config.roomService) + kRoomServicePath + query;
    const std::string contentLength = "Content-Length: " + std::to_string(json.size());
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: application/gzip, deflate");
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    headers = curl_slist_append(headers, "charset: utf-8");
    headers = curl_slist_append(headers, contentLength.c_str());
    // Keeps libcurl from adding "Expect: 100-continue" to a long body; sends nothing itself.
    headers = curl_slist_append(headers, "Expect:");

    std::string answer;
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // libcurl does not copy POSTFIELDS, so `json` must stay alive until curl_easy_perform returns,
    // which it does because it is the caller's argument. Without POSTFIELDSIZE, libcurl takes the
    // length with strlen.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json.c_str());
    if (trailingZero)
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size() + 1));
    if (explicitPost) curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendAnswer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    // Keeps libcurl from using signals for its timeouts, which matters because the engine runs
    // other threads in this process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(m_Config.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_Config.totalTimeout.count()));

    // Blocks the calling thread for at most the configured total time.
    const CURLcode code = curl_easy_perform(curl);
    result.curlCode = static_cast<int>(code);
    // When no response arrived, httpStatus stays 0, which the range check below also treats as
    // HttpError.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    // The header list is freed only after the transfer because libcurl reads it during
    // curl_easy_perform.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // The answer text is kept on every failure path too, so callers can log what came back.
    result.answer = std::move(answer);

    if (code != CURLE_OK) {
        std::printf("room service request failed: %s\n", curl_easy_strerror(code));
        std::fflush(stdout);
        result.status = RoomServiceStatus::Transport;
        return result;
    }
    // An error page is no answer of the service, whatever its text.
    if (result.httpStatus < 200 || result.httpStatus > 299) {
        std::printf("room service answered HTTP %ld\n", result.httpStatus);
        std::fflush(stdout);
        result.status = RoomServiceStatus::HttpError;
        return result;
    }

    JsonPtr parsed(cJSON_ParseWithLength(result.answer.data(), result.answer.size()));
    if (!parsed) {
        // The error pointer points into result.answer at the place where parsing stopped.
        const char* where = cJSON_GetErrorPtr();
        std::printf("Error before: [%s]\n", where != nullptr ? where : "");
        std::fflush(stdout);
        result.status = RoomServiceStatus::Malformed;
        return result;
    }
    // A JSON answer that is not an object yields no fields here and so counts as success, for
    // example "[1]".
    const cJSON* info = cJSON_GetObjectItemCaseSensitive(parsed.get(), "errorInfo");
    if (cJSON_IsString(info)) result.errorInfo = info->valuestring;
    const cJSON* errorCode = cJSON_GetObjectItemCaseSensitive(parsed.get(), "errorCode");
    // Only a number counts: "errorCode": 0 or the string "errorCode": "5" both give Ok.
    if (cJSON_IsNumber(errorCode) && errorCode->valuedouble != 0) {
        result.errorCode = errorCode->valueint;
        std::printf("errorCode:%d\r\n", errorCode->valueint);
        std::fflush(stdout);
        result.status = RoomServiceStatus::ErrorCode;
        return result;
    }
    result.status = RoomServiceStatus::Ok;
    return result;
}

LoginResult RoomServiceClient::Login(const std::string& id, const std::string& password,
                                     const RoomSteps<LoginResult>& steps) {
    LogPrint(0, "->[%s:%d]\n", kTraceLogin, __LINE__);
    LoginResult result;
    // A stopped operation returns status NotSent, and the exit line is never logged.
    if (!RunBefore(steps)) return result;

    JsonPtr body(cJSON_CreateObject());
    cJSON_AddStringToObject(body.get(), "appid", live::kSdkAppIdText);
    cJSON_AddStringToObject(body.get(), "id", id.c_str());
    cJSON_AddStringToObject(body.get(), "pwd", password.c_str());
    const std::string json = PrintUnformatted(body.get());
    body.reset();

    // Assigning through the base reference copies only the shared fields, so userSig and token
    // stay empty until the answer is checked.
    static_cast<RoomServiceResult&>(result) = Send(kQueryLogin, json, false, true);
    if (result.ok()) {
        // Send has already parsed this answer successfully. Lookups on a missing "data" return
        // null, so the chain cannot crash, and the IsObject test rejects a "data" that is not an
        // object.
        JsonPtr answer(cJSON_ParseWithLength(result.answer.data(), result.answer.size()));
        const cJSON* data = cJSON_GetObjectItemCaseSensitive(answer.get(), "data");
        const cJSON* userSig = cJSON_GetObjectItemCaseSensitive(data, "userSig");
        const cJSON* token = cJSON_GetObjectItemCaseSensitive(data, "token");
        if (cJSON_IsObject(data) && cJSON_IsString(userSig) && cJSON_IsString(token)) {
            result.userSig = userSig->valuestring;
            result.token = token->valuestring;
        } else {
            // Overrides Ok while keeping the HTTP status and the answer text for the caller.
            result.status = RoomServiceStatus::Unusable;
        }
    }
    // `after` sees failures as well, including Unusable.
    RunAfter(steps, result);
    LogPrint(0, "[%s:%d] out\n", kTraceLogin, __LINE__);
    return result;
}

RoomServiceResult RoomServiceClient::Logout(const std::string& token,
                                            const RoomSteps<RoomServiceResult>& steps) {
    LogPrint(0, ">>[%s:%d] in\n", kTraceLogout, __LINE__);
    RoomServiceResult result;
    if (!RunBefore(steps)) return result;

    JsonPtr body(cJSON_CreateObject());
    cJSON_AddStringToObject(body.get(), "token", token.c_str());
    const std::string json = PrintUnformatted(body.get());
    body.reset();

    // Unlike Login, logout does not switch POST on explicitly; the body alone makes it a POST.
    result = Send(kQueryLogout, json, false, false);
    RunAfter(steps, result);
    LogPrint(0, "<<[%s:%d]\n", kTraceLogout, __LINE__);
    return result;
}

// Has no RoomSteps. For roomId 1234 the room carries groupid "1234", title "1234" and roomnum
// 1234, while appid is `roomIdText` exactly as given.
ReportRoomResult RoomServiceClient::ReportRoom(const std::string& token, const std::string& userId,
                                               const std::string& roomIdText, int roomId) {
    LogPrint(0, "[%s:%d] in\n", kTraceReportRoom, __LINE__);
    const std::string decimal = std::to_string(roomId);
    JsonPtr body(cJSON_CreateObject());
    cJSON_AddStringToObject(body.get(), "token", token.c_str());
    cJSON* room = cJSON_AddObjectToObject(body.get(), "room");
    cJSON_AddStringToObject(room, "appid", roomIdText.c_str());
    cJSON_AddStringToObject(room, "cover", "");
    cJSON_AddNumberToObject(room, "device", 2);
    cJSON_AddStringToObject(room, "groupid", decimal.c_str());
    cJSON_AddNumberToObject(room, "roomnum", roomId);
    cJSON_AddStringToObject(room, "title", decimal.c_str());
    cJSON_AddStringToObject(room, "type", "live");
    cJSON_AddNumberToObject(room, "videotype", 0);
    const std::string json = PrintUnformatted(body.get());
    body.reset();

    ReportRoomResult result;
    // The room report is sent with the terminating zero byte.
    static_cast<RoomServiceResult&>(result) = Send(kQueryReportRoom, json, true, false);
    // creatorJoin stays NotSent when the room report fails, so one result tells whether the entry
    // report was attempted.
    if (result.ok()) result.creatorJoin = CreatorJoinRoom(token, userId, roomId);
    LogPrint(0, "[%s:%d] out\n", kTraceReportRoom, __LINE__);
    return result;
}

RoomServiceResult RoomServiceClient::ReportMember(const std::string& token,
                                                  const std::string& userId, int roomNumber,
                                                  int role, int operate) const {
    JsonPtr body(cJSON_CreateObject());
    cJSON_AddStringToObject(body.get(), "token", token.c_str());
    cJSON_AddStringToObject(body.get(), "id", userId.c_str());
    cJSON_AddNumberToObject(body.get(), "roomnum", roomNumber);
    cJSON_AddNumberToObject(body.get(), "role", role);
    cJSON_AddNumberToObject(body.get(), "operate", operate);
    const std::string json = PrintUnformatted(body.get());
    body.reset();
    // The entry reports carry the terminating zero byte; the leave report switches POST on.
    const bool entering = operate == kOperateEnter;
    // Entering sends trailingZero=true and explicitPost=false; leaving sends the reverse.
    return Send(kQueryReportMember, json, entering, !entering);
}

RoomServiceResult RoomServiceClient::CreatorJoinRoom(const std::string& token,
                                                     const std::string& userId, int roomId) {
    LogPrint(0, "[%s:%d] in\n", kTraceCreatorJoin, __LINE__);
    RoomServiceResult result = ReportMember(token, userId, roomId, kRoleCreator, kOperateEnter);
    LogPrint(0, "[%s:%d] out\n", kTraceCreatorJoin, __LINE__);
    return result;
}

JoinRoomResult RoomServiceClient::WatcherJoinRoom(const std::string& token,
                                                  const std::string& userId,
                                                  const std::string& roomText,
                                                  const RoomSteps<JoinRoomResult>& steps) {
    LogPrint(0, "[%s:%d] in\n", kTraceWatcherJoin, __LINE__);
    JoinRoomResult result;
    if (!RunBefore(steps)) return result;
    // The number is converted only once `before` allows the operation, so a text such as "0x10" is
    // reported as room 16.
    result.roomNumber = ParseRoomNumber(roomText);
    static_cast<RoomServiceResult&>(result) =
        ReportMember(token, userId, result.roomNumber, kRoleMember, kOperateEnter);
    RunAfter(steps, result);
    LogPrint(0, "[%s:%d] out\n", kTraceWatcherJoin, __LINE__);
    return result;
}

RoomServiceResult RoomServiceClient::WatcherOrJoinerQuitRoom(
    const std::string& token, const std::string& userId, int roomNumber,
    const RoomSteps<RoomServiceResult>& steps) {
    LogPrint(0, "->[%s:%d]\n", kTraceMemberQuit, __LINE__);
    RoomServiceResult result;
    if (!RunBefore(steps)) return result;
    // An unreachable probe site skips the request, yet `after` still receives the Unreachable
    // result.
    if (!IsNetworkReachable(m_Config.probeUrl)) {
        result.status = RoomServiceStatus::Unreachable;
        RunAfter(steps, result);
        LogPrint(0, "<<[%s:%d]\n", kTraceMemberQuit, __LINE__);
        return result;
    }
    result = ReportMember(token, userId, roomNumber, kRoleMember, kOperateLeave);
    RunAfter(steps, result);
    LogPrint(0, "<-[%s:%d]\n", kTraceMemberQuit, __LINE__);
    return result;
}

bool RoomServiceClient::DestroyGroup(int roomId) {
    LogPrint(0, "[%s:%d] in, roomID(%d)\n", kTraceDestroyGroup, __LINE__, roomId);
    // The administrator values are percent-encoded because a signature may contain "+", "/" or
    // "=", which would otherwise break the query.
    const std::string object =
        std::string(kDestroyGroupPath) + "?usersig=" + EncodeQueryValue(m_Config.groupAdminSig) +
        "&identifier=" + EncodeQueryValue(m_Config.groupAdminAccount) +
        "&sdkappid=" + live::kSdkAppIdText + "&random=99975399&contenttype=json";
    // For roomId 42 the body is {"GroupId": "42"}, with the id sent as a JSON string.
    const std::string body = "{\"GroupId\": \"" + std::to_string(roomId) + "\"}";

    std::string authorities = m_Config.groupServiceCA;
    // A relative file name such as "certs/ca.pem" is resolved against the program folder; a path
    // starting with "/" is kept as is, and an empty value adds no authority file.
    if (!authorities.empty() && authorities.front() != '/')
        authorities = SettingsProgramFolder() + "/" + authorities;

    WebPostClient client;
    if (!authorities.empty()) client.SetExtraCaFile(authorities);
    client.SetTimeouts(m_Config.connectTimeout, m_Config.totalTimeout);
    const WebPostResult answer = client.Post(m_Config.groupService, object, body);
    // When the POST itself fails, neither the json line nor the failed line is logged.
    if (!answer.ok) return false;

    LogPrint(0, "[%s:%d] json(%s)\n", kTraceDestroyGroup, __LINE__, answer.body.c_str());
    // A JSON answer decides only by its ActionStatus and ErrorInfo fields; see
    // GroupAnswerSaysGone.
    if (GroupAnswerSaysGone(answer.body)) {
        LogPrint(0, "[%s:%d](: succ\n", kTraceDestroyGroup, __LINE__);
        return true;
    }
    LogPrint(0, "[%s:%d]): failed!\n", kTraceDestroyGroup, __LINE__);
    return false;
}
