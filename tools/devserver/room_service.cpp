/*
 * Serves the room service from memory: accounts, login tokens, rooms with members, and chat
 * groups, all behind one mutex. Handle checks the svc/cmd pair and that the body is a JSON object,
 * then takes the lock and dispatches to Login, Logout, ReportRoom or ReportMember, each of which
 * returns an answer built by ErrorAnswer with a RoomError code. Login issues a random token mapped
 * to the user id; the other three resolve that token through UserOfToken before touching rooms_.
 * ReportRoom records a room's creator and adds its group id to groups_. AddGroup, DestroyGroup and
 * StateJson take the lock themselves.
 */
#include "room_service.h"

#include <sstream>

namespace devserver {

RoomService::RoomService(std::string appId)
    : appId_(std::move(appId)), random_(std::random_device{}()) {}

void RoomService::AddUser(const UserAccount& user) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces an account with the same id; tokens already issued to that id stay valid.
    users_[user.id] = user;
}

std::vector<UserAccount> RoomService::DemoUsers() {
    return {
        {"teacher", "teacher123", "teacher"},
        {"student1", "student123", "student"},
        {"student2", "student123", "student"},
        {"audience", "audience123", "audience"},
    };
}

bool RoomService::ParseUsers(std::string_view text, std::vector<UserAccount>* out,
                             std::string* error) {
    std::istringstream in{std::string(text)};
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Dropping '\r' lets files with CRLF line ends parse.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        UserAccount user;
        // Empty or whitespace-only lines fail the read and are skipped; a line is a comment when
        // its first field starts with '#', so "  #x" is skipped too.
        if (!(fields >> user.id) || user.id[0] == '#') continue;
        std::string extra;
        if (!(fields >> user.password)) {
            *error = "line " + std::to_string(number) + ": expected \"<id> <password> [<role>]\"";
            return false;
        }
        // The role is optional; when missing it stays empty and becomes "student" below.
        fields >> user.role;
        if (fields >> extra) {
            *error = "line " + std::to_string(number) + ": too many fields";
            return false;
        }
        if (user.role.empty()) user.role = "student";
        // Role names are compared exactly, so "Teacher" is rejected.
        if (user.role != "teacher" && user.role != "student" && user.role != "audience") {
            *error =
                "line " + std::to_string(number) + ": role must be teacher, student or audience";
            return false;
        }
        // Duplicate ids are not checked here; on a later bad line `out` still holds the accounts
        // parsed before it.
        out->push_back(std::move(user));
    }
    return true;
}

std::string RoomService::RandomHex(size_t digits) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Each digit takes the low 4 bits of a fresh 64-bit draw, so 32 digits carry 128 random bits.
    // Called under mutex_ from Login.
    for (size_t i = 0; i < digits; ++i) out += hex[random_() & 15];
    return out;
}

JsonPtr RoomService::Handle(std::string_view svc, std::string_view cmd, std::string_view body) {
    // The pair is checked before the body, so an unknown command reports that even when the body
    // is not JSON.
    const bool known = (svc == "account" && (cmd == "login" || cmd == "logout")) ||
                       (svc == "live" && (cmd == "reportroom" || cmd == "reportmemid"));
    if (!known) {
        return ErrorAnswer(kRoomUnknownCommand,
                           "unknown svc/cmd: " + std::string(svc) + "/" + std::string(cmd));
    }
    JsonPtr request = ParseJson(body);
    if (!cJSON_IsObject(request.get())) {
        return ErrorAnswer(kRoomBodyNotJson, "the request body is not a JSON object");
    }
    // Taken after parsing; every handler below relies on it for users_, tokens_, rooms_ and
    // groups_.
    std::lock_guard<std::mutex> lock(mutex_);
    if (cmd == "login") return Login(request.get());
    if (cmd == "logout") return Logout(request.get());
    if (cmd == "reportroom") return ReportRoom(request.get());
    // By elimination only "reportmemid" is left.
    return ReportMember(request.get());
}

JsonPtr RoomService::Login(const cJSON* body) {
    const char* appid = StringItem(body, "appid");
    const char* id = StringItem(body, "id");
    const char* pwd = StringItem(body, "pwd");
    if (!appid) return ErrorAnswer(kRoomBadField, "appid must be a string");
    if (!id) return ErrorAnswer(kRoomBadField, "id must be a string");
    if (!pwd) return ErrorAnswer(kRoomBadField, "pwd must be a string");
    // Fields are checked in the order appid, id, pwd, so the first bad one is the one reported.
    if (appId_ != appid) return ErrorAnswer(kRoomWrongAppId, "unknown appid");
    auto user = users_.find(id);
    if (user == users_.end() || user->second.password != pwd) {
        return ErrorAnswer(kRoomWrongPassword, "wrong identifier or password");
    }
    const std::string token = RandomHex(32);
    const std::string userSig = "devsig-" + RandomHex(48);
    // Each login adds a new token and leaves earlier ones valid, so one user can hold several
    // sessions at once.
    tokens_[token] = id;
    JsonPtr answer = ErrorAnswer(kRoomOk, "");
    cJSON* data = cJSON_AddObjectToObject(answer.get(), "data");
    cJSON_AddStringToObject(data, "userSig", userSig.c_str());
    cJSON_AddStringToObject(data, "token", token.c_str());
    return answer;
}

const std::string* RoomService::UserOfToken(const cJSON* body, JsonPtr* error) const {
    const char* token = StringItem(body, "token");
    if (!token) {
        *error = ErrorAnswer(kRoomBadField, "token must be a string");
        return nullptr;
    }
    auto it = tokens_.find(token);
    if (it == tokens_.end()) {
        *error = ErrorAnswer(kRoomBadToken, "invalid token");
        return nullptr;
    }
    // Points into tokens_ and is valid only until that entry is erased.
    return &it->second;
}

JsonPtr RoomService::Logout(const cJSON* body) {
    JsonPtr error;
    const std::string* user = UserOfToken(body, &error);
    if (!user) return error;
    // Copied because erasing the token next frees the string `user` points to.
    const std::string id = *user;
    tokens_.erase(StringItem(body, "token"));
    bool stillSignedIn = false;
    // Memberships are removed only when the user's last token goes; rooms stay, even when empty,
    // and keep their creator.
    for (const auto& [token, owner] : tokens_) stillSignedIn |= owner == id;
    if (!stillSignedIn) {
        for (auto& [number, room] : rooms_) room.members.erase(id);
    }
    return ErrorAnswer(kRoomOk, "");
}

JsonPtr RoomService::ReportRoom(const cJSON* body) {
    JsonPtr error;
    const std::string* user = UserOfToken(body, &error);
    if (!user) return error;
    const cJSON* room = cJSON_GetObjectItemCaseSensitive(body, "room");
    if (!cJSON_IsObject(room)) return ErrorAnswer(kRoomBadField, "room must be an object");
    long long number = 0;
    if (!IntegerItem(cJSON_GetObjectItemCaseSensitive(room, "roomnum"), &number)) {
        return ErrorAnswer(kRoomBadField, "room.roomnum must be an integer number");
    }
    const char* groupId = StringItem(room, "groupid");
    if (!groupId) return ErrorAnswer(kRoomBadField, "room.groupid must be a string");
    // Optional fields: an absent one is allowed, a present one of the wrong type is rejected, and
    // only title and type are stored.
    for (const char* key : {"appid", "cover", "title", "type"}) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(room, key);
        if (item && !cJSON_IsString(item)) {
            return ErrorAnswer(kRoomBadField, std::string("room.") + key + " must be a string");
        }
    }
    for (const char* key : {"device", "videotype"}) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(room, key);
        if (item && !cJSON_IsNumber(item)) {
            return ErrorAnswer(kRoomBadField, std::string("room.") + key + " must be a number");
        }
    }
    auto existing = rooms_.find(number);
    // Another user may take a number only while the room is unreported (a member entered it
    // first); its own creator may report it again to update it.
    if (existing != rooms_.end() && existing->second.reported &&
        existing->second.creator != *user) {
        return ErrorAnswer(kRoomTaken, "the room number belongs to another user's room");
    }
    // Creates the room when absent; members already inside are kept.
    Room& entry = rooms_[number];
    entry.groupId = groupId;
    // An absent title or type overwrites an earlier value with an empty one.
    entry.title = StringItem(room, "title") ? StringItem(room, "title") : "";
    entry.type = StringItem(room, "type") ? StringItem(room, "type") : "";
    entry.creator = *user;
    entry.reported = true;
    // Reporting again with a new groupid adds the new group and leaves the old one in groups_.
    groups_.insert(groupId);
    return ErrorAnswer(kRoomOk, "");
}

JsonPtr RoomService::ReportMember(const cJSON* body) {
    JsonPtr error;
    const std::string* user = UserOfToken(body, &error);
    if (!user) return error;
    const char* id = StringItem(body, "id");
    if (!id) return ErrorAnswer(kRoomBadField, "id must be a string");
    if (*user != id) return ErrorAnswer(kRoomIdNotTokens, "id is not the token's user");
    long long number = 0, role = 0, operate = 0;
    if (!IntegerItem(cJSON_GetObjectItemCaseSensitive(body, "roomnum"), &number)) {
        return ErrorAnswer(kRoomBadField, "roomnum must be an integer number");
    }
    if (!IntegerItem(cJSON_GetObjectItemCaseSensitive(body, "role"), &role) ||
        !IntegerItem(cJSON_GetObjectItemCaseSensitive(body, "operate"), &operate)) {
        return ErrorAnswer(kRoomBadField, "role and operate must be integer numbers");
    }
    // Role 1 is the creator and 2 a member; operate 1 leaves, 0 enters.
    if ((role != 1 && role != 2) || (operate != 0 && operate != 1)) {
        return ErrorAnswer(kRoomBadRoleOrOperate, "role must be 1 or 2 and operate 0 or 1");
    }
    auto it = rooms_.find(number);
    if (operate == 1) {
        // Leaving is idempotent: leaving a room one is not in changes nothing.
        if (it != rooms_.end()) {
            it->second.members.erase(id);
            // The creator leaving as role 1 deletes the whole room with all its members; its group
            // stays in groups_.
            if (role == 1 && it->second.creator == id) rooms_.erase(it);
        }
        return ErrorAnswer(kRoomOk, "");
    }
    if (role == 1) {
        // A creator may enter only a room it reported itself.
        if (it == rooms_.end() || !it->second.reported || it->second.creator != id) {
            return ErrorAnswer(kRoomNotReported, "the room was not reported by this user");
        }
        it->second.members[id] = 1;
        return ErrorAnswer(kRoomOk, "");
    }
    // A member may enter a room nobody reported yet (a lesson on the other engine, or a teacher
    // who is still creating it); the room then exists unreported until its creator reports it.
    rooms_[number].members[id] = 2;
    return ErrorAnswer(kRoomOk, "");
}

void RoomService::AddGroup(const std::string& groupId) {
    std::lock_guard<std::mutex> lock(mutex_);
    groups_.insert(groupId);
}

bool RoomService::DestroyGroup(const std::string& groupId) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The erase count tells whether the group existed; rooms that name it keep their groupId.
    return groups_.erase(groupId) > 0;
}

JsonPtr RoomService::StateJson() const {
    std::lock_guard<std::mutex> lock(mutex_);
    JsonPtr state(cJSON_CreateObject());
    cJSON* users = cJSON_AddArrayToObject(state.get(), "users");
    // std::map and std::set iteration emits users, sessions, rooms, members and groups sorted by
    // key; passwords are left out.
    for (const auto& [id, user] : users_) {
        cJSON* u = cJSON_CreateObject();
        cJSON_AddStringToObject(u, "id", id.c_str());
        cJSON_AddStringToObject(u, "role", user.role.c_str());
        cJSON_AddItemToArray(users, u);
    }
    cJSON* sessions = cJSON_AddArrayToObject(state.get(), "sessions");
    for (const auto& [token, id] : tokens_) {
        cJSON* s = cJSON_CreateObject();
        cJSON_AddStringToObject(s, "id", id.c_str());
        cJSON_AddStringToObject(s, "token", token.c_str());
        cJSON_AddItemToArray(sessions, s);
    }
    cJSON* rooms = cJSON_AddArrayToObject(state.get(), "rooms");
    for (const auto& [number, room] : rooms_) {
        cJSON* r = cJSON_CreateObject();
        cJSON_AddNumberToObject(r, "roomnum", static_cast<double>(number));
        cJSON_AddStringToObject(r, "groupid", room.groupId.c_str());
        cJSON_AddStringToObject(r, "title", room.title.c_str());
        cJSON_AddStringToObject(r, "type", room.type.c_str());
        cJSON_AddStringToObject(r, "creator", room.creator.c_str());
        cJSON_AddBoolToObject(r, "reported", room.reported);
        cJSON* members = cJSON_AddArrayToObject(r, "members");
        for (const auto& [id, role] : room.members) {
            cJSON* m = cJSON_CreateObject();
            cJSON_AddStringToObject(m, "id", id.c_str());
            cJSON_AddNumberToObject(m, "role", role);
            cJSON_AddItemToArray(members, m);
        }
        cJSON_AddItemToArray(rooms, r);
    }
    cJSON* groups = cJSON_AddArrayToObject(state.get(), "groups");
    for (const auto& g : groups_) cJSON_AddItemToArray(groups, cJSON_CreateString(g.c_str()));
    return state;
}

}  // namespace devserver
