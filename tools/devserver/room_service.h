// The room service ("/newtencentversion.php"): accounts, login tokens, live rooms and their
// members, and the chat groups that reported rooms own. Everything lives in memory.
#pragma once

#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json_util.h"

namespace devserver {

// Answer codes of the room service (errorCode); 0 is success.
enum RoomError {
    kRoomOk = 0,
    kRoomBodyNotJson = 10001,       // the body is not a JSON object
    kRoomBadField = 10002,          // a field is missing or has the wrong type
    kRoomWrongAppId = 10003,        // "appid" is not the configured application id
    kRoomWrongPassword = 10004,     // unknown identifier or wrong password
    kRoomBadToken = 10005,          // the token belongs to no signed-in user
    kRoomIdNotTokens = 10006,       // "id" is not the user the token belongs to
    kRoomUnknownCommand = 10007,    // unknown svc/cmd pair
    kRoomBadRoleOrOperate = 10008,  // "role" not 1 or 2, or "operate" not 0 or 1
    kRoomTaken = 10009,             // the room number was reported by another user
    kRoomNotReported = 10010,       // a creator entered a room it has not reported
};

struct UserAccount {
    std::string id;
    std::string password;
    std::string role;  // "teacher", "student" or "audience"; for people reading the state
};

class RoomService {
public:
    explicit RoomService(std::string appId);

    // Adds the account or replaces the one with the same identifier.
    void AddUser(const UserAccount& user);
    // The demo accounts named in the README.
    static std::vector<UserAccount> DemoUsers();
    // Reads a users file: one account a line, "<id> <password> [<role>]", blank lines and lines
    // starting with "#" ignored. False with a message naming the line on any bad line.
    static bool ParseUsers(std::string_view text, std::vector<UserAccount>* out,
                           std::string* error);

    // Answers one request of the room service. `body` is the request body without anything
    // sent past its announced length.
    JsonPtr Handle(std::string_view svc, std::string_view cmd, std::string_view body);

    // Chat groups: created by a reported room (its "groupid") or by the control interface,
    // removed by the group call.
    void AddGroup(const std::string& groupId);
    // True when the group existed (and is now gone).
    bool DestroyGroup(const std::string& groupId);

    // Users (without passwords), sessions, rooms with members, and groups.
    JsonPtr StateJson() const;

private:
    struct Room {
        std::string groupId;
        std::string title;
        std::string type;
        std::string creator;  // empty for a room a member entered before anyone reported it
        bool reported = false;
        std::map<std::string, int> members;  // user id -> role (1 creator, 2 member)
    };

    JsonPtr Login(const cJSON* body);
    JsonPtr Logout(const cJSON* body);
    JsonPtr ReportRoom(const cJSON* body);
    JsonPtr ReportMember(const cJSON* body);
    // The user id a string "token" field names, or an error answer in `*error`.
    const std::string* UserOfToken(const cJSON* body, JsonPtr* error) const;
    std::string RandomHex(size_t digits);

    mutable std::mutex mutex_;
    std::string appId_;
    std::mt19937_64 random_;
    std::map<std::string, UserAccount> users_;
    std::map<std::string, std::string> tokens_;  // token -> user id
    std::map<long long, Room> rooms_;
    std::set<std::string> groups_;
};

}  // namespace devserver
