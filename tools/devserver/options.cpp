/*
 * Builds the help text and fills a ServerConfig from argv. Options without a value (--demo,
 * --quiet, --help, --version) are matched first. Every other option is looked up in a table of
 * setters and takes its value after "=" in the same argument or from the next argument. The first
 * --help, --version or error returns at once, so later arguments are not examined. Repeated
 * options overwrite earlier values, except --users, which collects every file.
 */
#include "options.h"

#include <cstdlib>
#include <functional>
#include <map>

namespace devserver {

std::string UsageText() {
    return R"(Usage: pelta-devserver [options]

Local room service, update service, group service and document server for Pelta, listening
on 127.0.0.1 only. Prints one line "pelta-devserver: listening http://127.0.0.1:PORT
[https://127.0.0.1:PORT]" when ready; SIGTERM or SIGINT stops it (exit status 0).

  --http-port N          HTTP port (default 18080; 0 picks a free port)
  --https-port N         HTTPS port (default 18443; 0 picks a free port); HTTPS runs only
                         with --cert and --key
  --cert FILE            PEM certificate (chain) for HTTPS
  --key FILE             PEM private key for HTTPS
  --demo                 add the demo accounts (teacher, student1, student2, audience)
  --users FILE           add accounts from FILE: "<id> <password> [teacher|student|audience]"
                         per line, "#" starts a comment line; may be given more than once
  --docs DIR             serve the files of DIR under /docs/
  --update-version V     newest client version the update service offers (default 1.0.0)
  --installer FILE       installer served under /download/<file name of FILE>
  --appid ID             SDK application id logins and the group call must carry
                         (default 1455502718)
  --group-sig SIG        administrator signature the group call must carry
                         (default devserver-admin-sig)
  --group-account ID     administrator account the group call must carry (default admin)
  --max-body BYTES       largest accepted request body (default 1048576); larger gets 413
  --quiet                no line per request on stderr
  --help                 this text
  --version              the program's version

The control interface (request record, scripted answers, accounts, state) is under
/_control/; see tools/devserver/README.md.
)";
}

namespace {

bool ParsePort(const std::string& text, int* port) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // Without the empty check, "" would pass: strtol leaves end on the terminating zero and yields
    // 0. "80x" stops at 'x' and fails, "-1" and "70000" fail the range test, and "0" is accepted.
    if (text.empty() || *end != '\0' || value < 0 || value > 65535) return false;
    *port = static_cast<int>(value);
    return true;
}

}  // namespace

CommandLineResult ParseCommandLine(int argc, const char* const* argv, ServerConfig* config,
                                   std::string* error) {
    using Setter = std::function<bool(const std::string&)>;
    // The setters write into config through the captured reference and return false for a bad
    // value. The comma expressions store the value first and only then test it, so an empty value
    // is stored before the call reports failure.
    const std::map<std::string, Setter> withValue = {
        {"--http-port", [&](const std::string& v) { return ParsePort(v, &config->httpPort); }},
        {"--https-port", [&](const std::string& v) { return ParsePort(v, &config->httpsPort); }},
        {"--cert", [&](const std::string& v) { return config->certFile = v, !v.empty(); }},
        {"--key", [&](const std::string& v) { return config->keyFile = v, !v.empty(); }},
        {"--users",
         [&](const std::string& v) { return config->usersFiles.push_back(v), !v.empty(); }},
        {"--docs", [&](const std::string& v) { return config->docsDir = v, !v.empty(); }},
        {"--update-version",
         [&](const std::string& v) { return config->updateVersion = v, !v.empty(); }},
        {"--installer", [&](const std::string& v) { return config->installer = v, !v.empty(); }},
        {"--appid", [&](const std::string& v) { return config->appId = v, !v.empty(); }},
        {"--group-sig",
         [&](const std::string& v) { return config->groupAdminSig = v, !v.empty(); }},
        {"--group-account",
         [&](const std::string& v) { return config->groupAdminAccount = v, !v.empty(); }},
        {"--max-body",
         [&](const std::string& v) {
             char* end = nullptr;
             unsigned long long n = std::strtoull(v.c_str(), &end, 10);
             // strtoull accepts a leading minus and wraps it to a huge value, so the explicit
             // check on v[0] rejects "-1". Zero is refused, and the upper limit is 2^31 bytes.
             if (v.empty() || *end != '\0' || v[0] == '-' || n == 0 || n > (1ull << 31)) {
                 return false;
             }
             config->maxBody = static_cast<size_t>(n);
             return true;
         }},
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // These comparisons happen before the split at '='. "--help=x" is therefore split to
        // "--help", which the table lacks, and reported as an unknown option.
        if (arg == "--help" || arg == "-h") return CommandLineResult::kHelp;
        if (arg == "--version") return CommandLineResult::kVersion;
        if (arg == "--demo") {
            config->demo = true;
            continue;
        }
        if (arg == "--quiet") {
            config->quiet = true;
            continue;
        }
        std::string value;
        bool hasValue = false;
        // Only arguments starting with "--" are split, and only at the first '='. "--cert=a=b"
        // gives the value "a=b", and "--cert=" gives an empty value that the setter refuses.
        if (size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        auto option = withValue.find(arg);
        if (option == withValue.end()) {
            *error = "unknown option: " + arg + " (see --help)";
            return CommandLineResult::kError;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return CommandLineResult::kError;
            }
            // The next argument is taken even when it looks like an option, so "--docs --quiet"
            // names a directory called "--quiet".
            value = argv[++i];
        }
        // "--http-port 70000", for example, gives "bad value for --http-port: 70000".
        if (!option->second(value)) {
            *error = "bad value for " + arg + ": " + value;
            return CommandLineResult::kError;
        }
    }
    return CommandLineResult::kRun;
}

}  // namespace devserver
