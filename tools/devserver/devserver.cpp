/*
 * Wires the dev server's services and control interface onto one RoutedServer, then starts the
 * HTTP front end. Start loads the accounts and checks the configuration. It registers every
 * handler before front_.Start binds the ports. Every request first passes ApplyScript. ApplyScript
 * maps the request to a scriptable route name with RouteOf and takes any scripted answer for that
 * route. That answer either settles the request at once (delay, drop, replacement) or is left in
 * the connection's RequestState as a transform, which SendJson applies to the real JSON answer.
 * The /_control/ routes let a test script answers, read and clear the request record, add accounts
 * and groups, and change the offered update.
 */
#include "devserver.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace devserver {

namespace {

using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

// RouteOf compares req.path with these paths exactly, so any other spelling of a path gets no
// scriptable route.
constexpr char kRoomPath[] = "/newtencentversion.php";
constexpr char kUpdatePath[] = "/clientupdate.php";
constexpr char kGroupPath[] = "/v4/group_open_http_svc/destroy_group";

// Sends a JSON answer, after the changes a scripted answer asks for.
void SendJson(Response& res, JsonPtr answer, int status = 200) {
    // CurrentRequest is null outside a connection thread of the front end. The transform is set
    // only when ApplyScript found a scripted answer that changes the real answer rather than
    // replacing it.
    if (RequestState* state = HttpFront::CurrentRequest(); state && state->transform) {
        // The transform edits the JSON tree in place, before it is printed, so the status and
        // content type stay the ones this call was given.
        state->transform->Transform(answer.get());
    }
    res.status = status;
    res.set_content(PrintJson(answer.get()), "application/json");
}

// Control answers always carry an ok flag. Unlike SendJson, they never pass through a scripted
// transform, so a script cannot break the control interface.
void ControlError(Response& res, int status, const std::string& message) {
    JsonPtr answer(cJSON_CreateObject());
    cJSON_AddBoolToObject(answer.get(), "ok", false);
    cJSON_AddStringToObject(answer.get(), "error", message.c_str());
    res.status = status;
    res.set_content(PrintJson(answer.get()), "application/json");
}

void ControlOk(Response& res, JsonPtr answer = nullptr) {
    // A null answer becomes an empty object, so a bare success holds only ok set to true.
    if (!answer) answer.reset(cJSON_CreateObject());
    cJSON_AddBoolToObject(answer.get(), "ok", true);
    res.status = 200;
    res.set_content(PrintJson(answer.get()), "application/json");
}

// A group-call answer in the group service's own form. Failure texts never contain "OK":
// callers look for that word anywhere in the text.
std::string GroupAnswer(bool ok, int code, const std::string& info) {
    JsonPtr answer(cJSON_CreateObject());
    cJSON_AddStringToObject(answer.get(), "ActionStatus", ok ? "OK" : "FAIL");
    cJSON_AddStringToObject(answer.get(), "ErrorInfo", info.c_str());
    cJSON_AddNumberToObject(answer.get(), "ErrorCode", code);
    return PrintJson(answer.get());
}

// Tells a missing parameter (null) apart from an empty one. The value is copied into the caller's
// string and that string's address is returned, so the pointer is valid only as long as the
// caller's string lives.
const std::string* Param(const Request& req, const char* key, std::string* store) {
    if (!req.has_param(key)) return nullptr;
    *store = req.get_param_value(key);
    return store;
}

}  // namespace

std::string RouteOf(const Request& req) {
    // For the room path, the route is svc and cmd joined by a slash: svc=room with cmd=join gives
    // room/join. Missing parameters yield empty parts, so with neither the route is "/", which is
    // still non-empty.
    if (req.path == kRoomPath) {
        return req.get_param_value("svc") + "/" + req.get_param_value("cmd");
    }
    if (req.path == kUpdatePath) return "clientupdate";
    if (req.path == kGroupPath) return "destroy_group";
    // rfind with start position 0 only tests the prefix, so any path under /download/ or /docs/
    // belongs to one route.
    if (req.path.rfind("/download/", 0) == 0) return "download";
    if (req.path.rfind("/docs/", 0) == 0) return "docs";
    return "";
}

// rooms_ is built from config_.appId. This works because config_ is declared, and so initialised,
// before rooms_. front_ keeps references to routes_ and record_, which are also declared before
// it.
DevServer::DevServer(ServerConfig config)
    : config_(std::move(config)), rooms_(config_.appId), front_(routes_, record_) {}

bool DevServer::Start(std::string* error) {
    if (config_.demo) {
        // Demo accounts are added before any account from the users files.
        for (const auto& user : RoomService::DemoUsers()) rooms_.AddUser(user);
    }
    // An unreadable or malformed users file stops Start. Accounts from the files read before it
    // remain added.
    for (const auto& path : config_.usersFiles) {
        std::ifstream file(path);
        if (!file) {
            *error = "cannot read the users file " + path;
            return false;
        }
        std::stringstream text;
        text << file.rdbuf();
        std::vector<UserAccount> users;
        std::string why;
        if (!RoomService::ParseUsers(text.str(), &users, &why)) {
            *error = path + ": " + why;
            return false;
        }
        for (const auto& user : users) rooms_.AddUser(user);
    }
    if (!IsReleaseVersion(config_.updateVersion)) {
        *error = "the update version must look like 1.2.3: " + config_.updateVersion;
        return false;
    }
    // An empty installer means none is offered. A non-empty one must name an existing regular file
    // when the server starts.
    if (!config_.installer.empty() && !std::filesystem::is_regular_file(config_.installer)) {
        *error = "no installer file at " + config_.installer;
        return false;
    }
    updates_.Configure(config_.updateVersion, config_.installer);
    if (!config_.docsDir.empty() && !std::filesystem::is_directory(config_.docsDir)) {
        *error = "no documents folder at " + config_.docsDir;
        return false;
    }
    // Certificate and key must both be set or both be empty. With neither, httpsPort becomes -1
    // below, and the front end then makes no TLS context and opens no HTTPS listener.
    if (config_.certFile.empty() != config_.keyFile.empty()) {
        *error = "HTTPS needs both a certificate and a key";
        return false;
    }
    SetUpRoutes();
    SetUpControl();
    FrontOptions options;
    options.httpPort = config_.httpPort;
    options.httpsPort = config_.certFile.empty() ? -1 : config_.httpsPort;
    options.certFile = config_.certFile;
    options.keyFile = config_.keyFile;
    options.maxBody = config_.maxBody;
    options.logRequests = !config_.quiet;
    // The parser's own body limit is the same maxBody that the front end's read budget enforces.
    routes_.set_payload_max_length(config_.maxBody);
    // What the answers' Keep-Alive header announces.
    routes_.set_keep_alive_max_count(static_cast<size_t>(options.maxRequestsPerConnection));
    // keepAliveMs is in milliseconds and the division truncates: 1500 ms is announced as 1 second,
    // and 999 ms as 0.
    routes_.set_keep_alive_timeout(options.keepAliveMs / 1000);
    return front_.Start(options, error);
}

// Runs before routing for every request. Unhandled lets httplib go on to the normal handler.
// Handled makes the response set here final.
HandlerResponse DevServer::ApplyScript(const Request& req, Response& res) {
    RequestState* state = HttpFront::CurrentRequest();
    if (!state) return HandlerResponse::Unhandled;
    // The route is stored even when no script applies, because Record copies it into the request
    // record.
    state->route = RouteOf(req);
    if (state->route.empty()) return HandlerResponse::Unhandled;
    std::optional<ScriptedAnswer> answer = scripts_.Take(state->route);
    if (!answer) return HandlerResponse::Unhandled;
    // The script text also goes into the request record, showing which scripted answer shaped this
    // request.
    state->scripted = answer->text;
    // A delay holds this connection's thread. SleepUnlessStopping returns false if the server
    // starts stopping during the delay.
    if (answer->delayMs > 0 && !front_.SleepUnlessStopping(answer->delayMs)) {
        state->drop = true;  // shutting down: no answer any more
        res.status = 503;
        return HandlerResponse::Handled;
    }
    if (answer->drop) {
        // The 500 is never sent. Once drop is set, WriteForParser records the request and then
        // fails every write, so the client gets no answer and the record shows status 0.
        state->drop = true;
        res.status = 500;
        return HandlerResponse::Handled;
    }
    // A replacement answer is complete here, so the real handler never runs.
    if (answer->ReplacesAnswer()) {
        int status;
        std::string type, body;
        answer->BuildReplacement(&status, &type, &body);
        res.status = status;
        res.set_content(body, type);
        return HandlerResponse::Handled;
    }
    // The scripted answer stays as the transform that SendJson applies. Only the room and update
    // routes answer through SendJson, so on download, group and docs requests the transform has no
    // effect.
    state->transform = std::move(answer);
    return HandlerResponse::Unhandled;
}

void DevServer::SetUpRoutes() {
    routes_.set_pre_routing_handler(
        [this](const Request& req, Response& res) { return ApplyScript(req, res); });

    // For a client sending Expect: 100-continue, an announced Content-Length above maxBody is
    // refused with 413 instead of inviting the body. A request without Content-Length always gets
    // 100.
    routes_.set_expect_100_continue_handler([this](const Request& req, Response& res) {
        if (req.get_header_value_count("Content-Length") &&
            req.get_header_value<uint64_t>("Content-Length") > config_.maxBody) {
            res.status = 413;
            res.set_content("request body too large\n", "text/plain");
            return 413;
        }
        return 100;
    });

    // Any exception from a handler becomes a 500 carrying its what() text. An exception not
    // derived from std::exception keeps "unknown error".
    routes_.set_exception_handler([](const Request&, Response& res, std::exception_ptr ep) {
        std::string what = "unknown error";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        res.status = 500;
        res.set_content("internal error: " + what + "\n", "text/plain");
    });

    // Adds a plain-text body only to error answers that have neither a body nor streamed content,
    // so handlers' own error texts stay as they are.
    routes_.set_error_handler([](const Request&, Response& res) {
        if (res.body.empty() && !res.content_provider_) {
            res.set_content("HTTP status " + std::to_string(res.status) + "\n", "text/plain");
        }
    });

    routes_.Get("/", [](const Request&, Response& res) {
        res.set_content("pelta-devserver\n", "text/plain");
    });

    // Missing svc or cmd reach RoomService as empty strings. The raw request body is passed on
    // unparsed.
    routes_.Post(kRoomPath, [this](const Request& req, Response& res) {
        SendJson(res,
                 rooms_.Handle(req.get_param_value("svc"), req.get_param_value("cmd"), req.body));
    });
    // A GET gets the room service's own error shape with status 405.
    routes_.Get(kRoomPath, [](const Request&, Response& res) {
        SendJson(res, ErrorAnswer(kRoomUnknownCommand, "the room service takes POST requests"),
                 405);
    });

    routes_.Get(kUpdatePath, [this](const Request& req, Response& res) {
        std::string device, version, type;
        SendJson(res, updates_.Answer(Param(req, "device", &device),
                                      Param(req, "version", &version), Param(req, "type", &type),
                                      "http://127.0.0.1:" + std::to_string(HttpPort())));
    });

    // The captured name (matches[1]) must equal the configured installer's name. ServeInstaller
    // checks this.
    routes_.Get("/download/(.+)",
                [this](const Request& req, Response& res) { ServeInstaller(req, res); });

    routes_.Post(kGroupPath, [this](const Request& req, Response& res) { DestroyGroup(req, res); });

    // Documents are served only when a folder was configured. Start has already checked that it
    // exists.
    if (!config_.docsDir.empty()) routes_.set_mount_point("/docs", config_.docsDir);
}

// Name, path and size are read afresh for each download, so a /_control/update takes effect on the
// next request. Every failure gives the same 404: no installer, another name, unknown size, or a
// file that cannot be opened.
void DevServer::ServeInstaller(const Request& req, Response& res) {
    const std::string name = updates_.InstallerName();
    const std::string path = updates_.InstallerPath();
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // Held by shared_ptr because the content provider below keeps the stream and is called after
    // this function returns.
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (name.empty() || req.matches[1] != name || ec || !*file) {
        res.status = 404;
        res.set_content("no such installer\n", "text/plain");
        return;
    }
    // The length is fixed by file_size at request time. Each call seeks to the requested offset
    // and serves at most 64 KiB, so calls may come in any order. An empty read returns false and
    // ends the response, so a file that shrank after the size was taken ends the download early.
    res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                             [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                 char buf[65536];
                                 file->seekg(static_cast<std::streamoff>(offset));
                                 size_t n = std::min(length, sizeof buf);
                                 file->read(buf, static_cast<std::streamsize>(n));
                                 if (file->gcount() <= 0) return false;
                                 return sink.write(buf, static_cast<size_t>(file->gcount()));
                             });
}

// Every outcome is HTTP 200, and the result is only in ActionStatus and ErrorCode. Checks run in
// order: signature and account, then sdkappid, then the body, then the group's existence. The
// first failure decides the code.
void DevServer::DestroyGroup(const Request& req, Response& res) {
    const auto send = [&res](const std::string& text) {
        res.status = 200;
        res.set_content(text, "application/json");
    };
    if (req.get_param_value("usersig") != config_.groupAdminSig ||
        req.get_param_value("identifier") != config_.groupAdminAccount) {
        return send(GroupAnswer(false, 70001, "administrator signature or account rejected"));
    }
    if (req.get_param_value("sdkappid") != config_.appId) {
        return send(GroupAnswer(false, 70002, "unknown sdkappid"));
    }
    JsonPtr body = ParseJson(req.body);
    const char* groupId = StringItem(body.get(), "GroupId");
    if (!cJSON_IsObject(body.get()) || !groupId) {
        return send(GroupAnswer(false, 10004, "the body must be an object with a string GroupId"));
    }
    if (!rooms_.DestroyGroup(groupId)) {
        return send(GroupAnswer(false, 10010, "this group does not exist"));
    }
    send(GroupAnswer(true, 0, ""));
}

void DevServer::SetUpControl() {
    // Reports the ports actually bound, which can differ from the configured ones when port 0 was
    // asked for and Listen read the chosen port back.
    routes_.Get("/_control/ping", [this](const Request&, Response& res) {
        JsonPtr answer(cJSON_CreateObject());
        cJSON_AddNumberToObject(answer.get(), "http", HttpPort());
        cJSON_AddNumberToObject(answer.get(), "https", HttpsPort());
        ControlOk(res, std::move(answer));
    });

    routes_.Get("/_control/requests", [this](const Request& req, Response& res) {
        uint64_t since = 0;
        // Without since, 0 is passed to Since. Text that stoull rejects gets a 400.
        if (req.has_param("since")) {
            try {
                since = std::stoull(req.get_param_value("since"));
            } catch (...) {
                return ControlError(res, 400, "since must be a request id");
            }
        }
        JsonPtr answer(cJSON_CreateObject());
        cJSON* list = cJSON_AddArrayToObject(answer.get(), "requests");
        for (const auto& entry : record_.Since(since)) {
            cJSON_AddItemToArray(list, RequestRecord::ToJson(entry).release());
        }
        // last is the newest record id, given even when the list is empty.
        cJSON_AddNumberToObject(answer.get(), "last", static_cast<double>(record_.LastId()));
        ControlOk(res, std::move(answer));
    });
    routes_.Delete("/_control/requests", [this](const Request&, Response& res) {
        record_.Clear();
        ControlOk(res);
    });

    routes_.Post("/_control/script", [this](const Request& req, Response& res) {
        JsonPtr body = ParseJson(req.body);
        const char* route = StringItem(body.get(), "route");
        const cJSON* list = cJSON_GetObjectItemCaseSensitive(body.get(), "answers");
        // An empty answers list is refused as well, so each script queues at least one answer.
        if (!route || !cJSON_IsArray(list) || cJSON_GetArraySize(list) == 0) {
            return ControlError(res, 400,
                                "expected {\"route\": \"...\", \"answers\": [{...}, ...]}");
        }
        if (!IsScriptableRoute(route)) {
            return ControlError(res, 400,
                                std::string("not a scriptable route: ") + route +
                                    " (use svc/cmd, clientupdate, download, destroy_group "
                                    "or docs)");
        }
        std::vector<ScriptedAnswer> answers;
        // Every answer is converted before anything is queued, so one invalid answer leaves the
        // queue unchanged.
        for (const cJSON* item = list->child; item; item = item->next) {
            ScriptedAnswer answer;
            std::string error;
            if (!ScriptedAnswer::FromJson(item, &answer, &error)) {
                return ControlError(res, 400, error);
            }
            answers.push_back(std::move(answer));
        }
        // Counted before the move, since Queue takes the vector.
        const int queued = static_cast<int>(answers.size());
        scripts_.Queue(route, std::move(answers));
        JsonPtr answer(cJSON_CreateObject());
        cJSON_AddNumberToObject(answer.get(), "queued", queued);
        ControlOk(res, std::move(answer));
    });
    routes_.Get("/_control/script", [this](const Request&, Response& res) {
        JsonPtr answer(cJSON_CreateObject());
        cJSON_AddItemToObject(answer.get(), "routes", scripts_.ToJson().release());
        ControlOk(res, std::move(answer));
    });
    routes_.Delete("/_control/script", [this](const Request&, Response& res) {
        scripts_.Clear();
        ControlOk(res);
    });

    routes_.Post("/_control/users", [this](const Request& req, Response& res) {
        JsonPtr body = ParseJson(req.body);
        const cJSON* list = cJSON_GetObjectItemCaseSensitive(body.get(), "users");
        if (!cJSON_IsArray(list)) {
            return ControlError(res, 400, "expected {\"users\": [{\"id\", \"password\"}]}");
        }
        std::vector<UserAccount> users;
        // Every entry is checked before any account is added, so one bad entry adds none. An empty
        // id is refused, while an empty password string is accepted.
        for (const cJSON* item = list->child; item; item = item->next) {
            const char* id = StringItem(item, "id");
            const char* password = StringItem(item, "password");
            const char* role = StringItem(item, "role");
            if (!id || !*id || !password) {
                return ControlError(res, 400, "each user needs a string id and password");
            }
            // role defaults to "student" when missing or not a string.
            users.push_back({id, password, role ? role : "student"});
        }
        for (const auto& user : users) rooms_.AddUser(user);
        JsonPtr answer(cJSON_CreateObject());
        cJSON_AddNumberToObject(answer.get(), "added", static_cast<double>(users.size()));
        ControlOk(res, std::move(answer));
    });

    routes_.Post("/_control/groups", [this](const Request& req, Response& res) {
        JsonPtr body = ParseJson(req.body);
        const char* groupId = StringItem(body.get(), "GroupId");
        // The group is added to the room service, where DestroyGroup can later find it.
        if (!groupId) return ControlError(res, 400, "expected {\"GroupId\": \"...\"}");
        rooms_.AddGroup(groupId);
        ControlOk(res);
    });

    routes_.Post("/_control/update", [this](const Request& req, Response& res) {
        JsonPtr body = ParseJson(req.body);
        if (!cJSON_IsObject(body.get())) return ControlError(res, 400, "expected an object");
        const cJSON* versionItem = cJSON_GetObjectItemCaseSensitive(body.get(), "version");
        const cJSON* installerItem = cJSON_GetObjectItemCaseSensitive(body.get(), "installer");
        // A field that is present must be a string. A missing field keeps its current value.
        if ((versionItem && !cJSON_IsString(versionItem)) ||
            (installerItem && !cJSON_IsString(installerItem))) {
            return ControlError(res, 400, "version and installer must be strings");
        }
        // For example, a body holding only "installer": "" removes the installer and keeps the
        // version. Both values are checked before Configure, so a refused request changes nothing.
        std::string version = versionItem ? versionItem->valuestring : updates_.Version();
        std::string installer =
            installerItem ? installerItem->valuestring : updates_.InstallerPath();
        if (!IsReleaseVersion(version)) {
            return ControlError(res, 400, "version must look like 1.2.3");
        }
        if (!installer.empty() && !std::filesystem::is_regular_file(installer)) {
            return ControlError(res, 400, "no installer file at " + installer);
        }
        updates_.Configure(version, installer);
        ControlOk(res);
    });

    routes_.Get("/_control/state", [this](const Request&, Response& res) {
        // The room service's state, with an update object added for the version and installer
        // currently offered.
        JsonPtr answer = rooms_.StateJson();
        cJSON* update = cJSON_AddObjectToObject(answer.get(), "update");
        cJSON_AddStringToObject(update, "version", updates_.Version().c_str());
        cJSON_AddStringToObject(update, "installer", updates_.InstallerPath().c_str());
        ControlOk(res, std::move(answer));
    });
}

}  // namespace devserver
