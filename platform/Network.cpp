/*
 * Reads network state from getifaddrs, the kernel route tables under /proc/net and the
 * environment, and probes reachability with a non-blocking TCP connect. ListAdapterAddresses joins
 * three views by interface name: link-layer entries give the MAC, IPv4 entries give address and
 * mask, and the IPv4 route table gives the default gateway. Each query fetches and frees its own
 * getifaddrs list or reads the files afresh, so no state is kept between calls.
 */
#include "Network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace platform {
namespace {

// These are bits of the hexadecimal flags column in both route files: route up, route through a
// gateway, and reject route.
constexpr unsigned kRouteUp = 0x0001;
constexpr unsigned kRouteGateway = 0x0002;
constexpr unsigned kRouteReject = 0x0200;

std::string Ipv4Text(const sockaddr* addr) {
    if (!addr || addr->sa_family != AF_INET) return "0.0.0.0";
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return "0.0.0.0";
    return text;
}

// Interface name -> gateway of its first IPv4 default route.
std::map<std::string, std::string> DefaultGateways() {
    std::map<std::string, std::string> result;
    // When the file cannot be opened, the reads fail and the map stays empty.
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flagsText;
        if (!(fields >> iface >> destination >> gateway >> flagsText)) continue;
        unsigned flags = static_cast<unsigned>(std::strtoul(flagsText.c_str(), nullptr, 16));
        if (destination != "00000000" || !(flags & kRouteUp) || !(flags & kRouteGateway)) continue;
        in_addr addr{};
        // The file prints each address word in host byte order as hex, so storing the parsed
        // number straight into s_addr restores the network bytes. On a little-endian machine
        // "0101A8C0" becomes 192.168.1.1.
        addr.s_addr = static_cast<in_addr_t>(std::strtoul(gateway.c_str(), nullptr, 16));
        char text[INET_ADDRSTRLEN] = {};
        // emplace never overwrites, so when an interface has several default routes, the first
        // line listed wins.
        if (::inet_ntop(AF_INET, &addr, text, sizeof text)) result.emplace(iface, text);
    }
    return result;
}

bool HasIpv6DefaultRoute() {
    std::ifstream in("/proc/net/ipv6_route");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string dest, destLen, src, srcLen, nextHop, metric, refCount, use, flagsText, iface;
        if (!(fields >> dest >> destLen >> src >> srcLen >> nextHop >> metric >> refCount >> use >>
              flagsText >> iface))
            continue;
        unsigned flags = static_cast<unsigned>(std::strtoul(flagsText.c_str(), nullptr, 16));
        // An IPv6 default route has a destination of 32 zero hex digits and prefix length "00".
        // Routes on lo and reject routes are not counted.
        if (destLen == "00" && dest == std::string(32, '0') && iface != "lo" &&
            (flags & kRouteUp) && !(flags & kRouteReject))
            return true;
    }
    return false;
}

}  // namespace

std::vector<AdapterAddress> ListAdapterAddresses() {
    std::vector<AdapterAddress> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return result;

    // getifaddrs reports an interface's link-layer address as an AF_PACKET entry separate from its
    // IPv4 addresses. This first pass collects those MACs by name so the second pass can join
    // them.
    std::map<std::string, std::array<uint8_t, 6>> macs;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
        // Hardware addresses shorter than six bytes are skipped, which leaves hasMac false for
        // that interface.
        if (link->sll_halen < 6) continue;
        std::array<uint8_t, 6> mac{};
        std::memcpy(mac.data(), link->sll_addr, 6);
        macs.emplace(it->ifa_name, mac);
    }
    const auto gateways = DefaultGateways();

    // There is one entry per IPv4 address, so an interface with two addresses yields two entries
    // that share MAC and gateway.
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        AdapterAddress entry;
        entry.interfaceName = it->ifa_name;
        entry.up = (it->ifa_flags & IFF_UP) != 0;
        entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        entry.ip = Ipv4Text(it->ifa_addr);
        entry.mask = Ipv4Text(it->ifa_netmask);
        auto gateway = gateways.find(entry.interfaceName);
        entry.gateway = gateway == gateways.end() ? "0.0.0.0" : gateway->second;
        auto mac = macs.find(entry.interfaceName);
        if (mac != macs.end()) {
            entry.mac = mac->second;
            entry.hasMac = true;
        }
        result.push_back(entry);
    }
    ::freeifaddrs(list);
    return result;
}

bool AnyInterfaceUp(bool acceptLoopback) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    // The loop stops at the first qualifying address.
    for (ifaddrs* it = list; it && !found; it = it->ifa_next) {
        if (!it->ifa_addr || !(it->ifa_flags & IFF_UP)) continue;
        if ((it->ifa_flags & IFF_LOOPBACK) && !acceptLoopback) continue;
        if (it->ifa_addr->sa_family == AF_INET) {
            found = true;
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
            // A link-local address alone does not reach anything beyond the cable.
            found = !IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) || (it->ifa_flags & IFF_LOOPBACK);
        }
    }
    ::freeifaddrs(list);
    return found;
}

bool HasDefaultRoute() {
    // The IPv4 table is checked first; the IPv6 file is read only when it has no default route.
    return !DefaultGateways().empty() || HasIpv6DefaultRoute();
}

bool ProxyConfigured() {
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        // A variable set to empty text counts as unset.
        if (value && *value) return true;
    }
    return false;
}

bool DialUpLinkUp() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    // The interface must be up, flagged point-to-point and named starting with "ppp", so an up
    // point-to-point tun0 does not count.
    for (ifaddrs* it = list; it && !found; it = it->ifa_next)
        found = (it->ifa_flags & IFF_UP) && (it->ifa_flags & IFF_POINTOPOINT) &&
                std::strncmp(it->ifa_name, "ppp", 3) == 0;
    ::freeifaddrs(list);
    return found;
}

bool TcpConnect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers every resolved address, so a later address only gets the time the
    // earlier ones left.
    const auto deadline = Clock::now() + timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses) != 0) return false;

    bool connected = false;
    for (addrinfo* ai = addresses; ai && !connected; ai = ai->ai_next) {
        // The non-blocking socket makes connect return at once with EINPROGRESS, so the wait can
        // be bounded by poll.
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          ai->ai_protocol);
        if (fd < 0) continue;
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc == 0) {
            connected = true;
        } else if (errno == EINPROGRESS) {
            for (;;) {
                // The remaining time is recomputed on each pass, so an EINTR retry never waits
                // past the deadline.
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) break;
                pollfd pfd{fd, POLLOUT, 0};
                int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
                if (ready < 0 && errno == EINTR) continue;
                if (ready == 1) {
                    int err = 0;
                    socklen_t len = sizeof err;
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                    connected = err == 0;
                }
                break;
            }
        }
        ::close(fd);
        // The socket was closed just above even after a success, since only reachability is
        // reported. Once the deadline has passed, the remaining addresses are not tried.
        if (Clock::now() >= deadline) break;
    }
    ::freeaddrinfo(addresses);
    return connected;
}

bool IsLoopbackHost(const std::string& host) {
    std::string name = host;
    // The bracketed URL form "[::1]" becomes "::1".
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    // The comparison is case-insensitive, so "LocalHost" matches.
    if (::strcasecmp(name.c_str(), "localhost") == 0) return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, name.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

}  // namespace platform
