// Reachability probe, adapter address and the client identity.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Settings.h"
#include "Utils.h"
#include "platform/Network.h"
#include "platform/System.h"

namespace {

// The parsed host and port of a probe URL; valid stays false, with an empty host and port 0,
// whenever parsing fails.
struct ProbeTarget {
    bool valid = false;
    std::string host;
    uint16_t port = 0;
};

// "http://host[:port]/..." or "https://..."; an IPv6 host is written in brackets.
ProbeTarget ParseProbeUrl(const std::string& url) {
    ProbeTarget target;
    size_t rest;
    uint16_t port;
    // rfind at position 0 tests the prefix only; the scheme picks the default port, 80 or 443,
    // which an explicit port replaces.
    if (url.rfind("http://", 0) == 0) {
        rest = 7;
        port = 80;
    } else if (url.rfind("https://", 0) == 0) {
        rest = 8;
        port = 443;
    } else {
        return target;
    }
    size_t end = url.find_first_of("/?#", rest);
    std::string authority = url.substr(rest, end == std::string::npos ? end : end - rest);
    if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string host = authority;
    size_t colon = std::string::npos;
    // A bracketed IPv6 host keeps its colons: "[::1]:8080" gives host "::1" and port 8080, and
    // anything but ':' after ']' is rejected.
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) return target;
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return target;
            colon = close + 1;
        }
    } else if ((colon = authority.rfind(':')) != std::string::npos) {
        host = authority.substr(0, colon);
    }
    if (colon != std::string::npos) {
        std::string digits = authority.substr(colon + 1);
        char* endp = nullptr;
        long value = std::strtol(digits.c_str(), &endp, 10);
        // The port must be all decimal digits between 1 and 65535, so "h:" and "h:0" fail instead
        // of falling back to the default port.
        if (digits.empty() || *endp != '\0' || value <= 0 || value > 65535) return target;
        port = static_cast<uint16_t>(value);
    }
    if (host.empty()) return target;
    target.valid = true;
    target.host = host;
    target.port = port;
    return target;
}

void PrintLine(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

}  // namespace

bool IsNetworkReachable(const std::string& url) {
    const ProbeTarget target = ParseProbeUrl(url);
    // A loopback target lets the probe pass with only local interfaces up, and it skips the
    // default-route check.
    const bool local = target.valid && platform::IsLoopbackHost(target.host);

    if (!platform::AnyInterfaceUp(local)) {
        PrintLine("IsNetworkAlive fail");
        return false;
    }
    if (!local && !platform::HasDefaultRoute()) {
        PrintLine("InternetGetConnectedState failed");
        return false;
    }
    PrintLine("InternetGetConnectedState succ");
    if (platform::DialUpLinkUp()) PrintLine("Online: Dial-up");
    if (platform::AnyInterfaceUp(false)) PrintLine("Online: LAN");
    if (platform::ProxyConfigured()) PrintLine("Online: Agent");

    // An unparsable URL ends here as "Disconnect". Otherwise reachability means a TCP connection
    // to the host and port within three seconds.
    if (!target.valid ||
        !platform::TcpConnect(target.host, target.port, std::chrono::milliseconds(3000))) {
        PrintLine("Disconnect");
        return false;
    }
    return true;
}

bool IsNetworkReachable() {
    return IsNetworkReachable(ReadDeploySettings().probeUrl);
}

// Without a name, the identity becomes the program file name and process id, such as
// "client:4321".
ClientIdentity::ClientIdentity(const std::string& name) : m_Identity(name) {
    if (m_Identity.empty())
        m_Identity = GetModuleFileName() + ":" + std::to_string(platform::CurrentProcessId());
}

std::string SelectAdapterMac(const AdapterEntry* entries, size_t count) {
    std::string mac;
    for (size_t i = 0; i < count; ++i) {
        const AdapterEntry& e = entries[i];
        if (e.ip.find("0.0.0.0") != std::string::npos ||
            e.mask.find("0.0.0.0") != std::string::npos ||
            e.gateway.find("0.0.0.0") != std::string::npos)
            continue;
        char text[32];
        // Six bytes as upper-case hex pairs joined by dashes, e.g. "00-1A-2B-3C-4D-5E".
        std::snprintf(text, sizeof text, "%.2X-%.2X-%.2X-%.2X-%.2X-%.2X", e.mac[0], e.mac[1],
                      e.mac[2], e.mac[3], e.mac[4], e.mac[5]);
        mac = text;  // the last qualifying entry wins
    }
    return mac;
}

std::string GetAdapterMac(ClientIdentity& identity) {
    std::vector<AdapterEntry> entries;
    for (const auto& address : platform::ListAdapterAddresses()) {
        if (!address.hasMac) continue;  // no hardware address: not an adapter with a MAC
        AdapterEntry entry;
        entry.ip = address.ip;
        entry.mask = address.mask;
        entry.gateway = address.gateway;
        for (int i = 0; i < 6; ++i) entry.mac[i] = address.mac[static_cast<size_t>(i)];
        entries.push_back(entry);
    }
    // The chosen MAC, empty when no adapter qualifies, is also kept in the identity.
    identity.m_Mac = SelectAdapterMac(entries.data(), entries.size());
    return identity.m_Mac;
}
