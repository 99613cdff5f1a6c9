// The dev server: room service, update service, group call, documents, request record and the
// control interface, wired onto the HTTP front end.
#pragma once

#include <string>
#include <vector>

#include "http_front.h"
#include "request_record.h"
#include "room_service.h"
#include "scripts.h"
#include "update_service.h"

namespace devserver {

struct ServerConfig {
    int httpPort = 18080;
    int httpsPort = 18443;  // used only with a certificate and key
    std::string certFile;
    std::string keyFile;
    bool demo = false;                    // add the demo accounts
    std::vector<std::string> usersFiles;  // more accounts, one file each
    std::string docsDir;                  // served under /docs/
    std::string updateVersion = "1.0.0";  // newest client version the update service offers
    std::string installer;                // installer file served under /download/<name>
    std::string appId = "1455502718";
    std::string groupAdminSig = "devserver-admin-sig";
    std::string groupAdminAccount = "admin";
    size_t maxBody = 1 << 20;
    bool quiet = false;  // no line per request on stderr
};

class DevServer {
public:
    explicit DevServer(ServerConfig config);

    // Loads the accounts and binds the ports. False with a message.
    bool Start(std::string* error);
    int HttpPort() const { return front_.HttpPort(); }
    int HttpsPort() const { return front_.HttpsPort(); }
    // Serves until RequestStop() or until `stopFd` becomes readable.
    bool Run(int stopFd) { return front_.Run(stopFd); }
    void RequestStop() { front_.RequestStop(); }

private:
    void SetUpRoutes();
    void SetUpControl();
    httplib::Server::HandlerResponse ApplyScript(const httplib::Request& req,
                                                 httplib::Response& res);
    void ServeInstaller(const httplib::Request& req, httplib::Response& res);
    void DestroyGroup(const httplib::Request& req, httplib::Response& res);

    ServerConfig config_;
    RoutedServer routes_;
    RequestRecord record_;
    ScriptBook scripts_;
    RoomService rooms_;
    UpdateService updates_;
    HttpFront front_;
};

// The scriptable route a request belongs to, empty for none (see IsScriptableRoute).
std::string RouteOf(const httplib::Request& req);

}  // namespace devserver
