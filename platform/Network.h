// Network facts from the kernel (getifaddrs, /proc/net/route) and a bounded TCP connect: the
// pieces the reachability probe and the adapter address are built from.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One IPv4 address of one network interface, in getifaddrs order, with the facts the adapter
// rules look at. Texts are dotted quads; "0.0.0.0" stands for "none" as on the old system.
struct AdapterAddress {
    std::string interfaceName;
    bool up = false;
    bool loopback = false;
    std::string ip;
    std::string mask;
    std::string gateway;  // the interface's default-route gateway, else "0.0.0.0"
    std::array<uint8_t, 6> mac{};
    bool hasMac = false;
};

std::vector<AdapterAddress> ListAdapterAddresses();

// True when an interface is up with an IPv4 or IPv6 address; loopback counts only when
// `acceptLoopback`.
bool AnyInterfaceUp(bool acceptLoopback);

// True when the routing table has an IPv4 or IPv6 default route.
bool HasDefaultRoute();

// True when any proxy variable (http_proxy, https_proxy, all_proxy, upper or lower case) is set.
bool ProxyConfigured();

// True when a ppp interface is up (a dial-up link).
bool DialUpLinkUp();

// Resolves `host` and tries a TCP connection to `port` on each address until one succeeds or
// `timeout` has passed overall.
bool TcpConnect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);

// True when `host` is a loopback name or address (localhost, 127.0.0.0/8, ::1).
bool IsLoopbackHost(const std::string& host);

}  // namespace platform
