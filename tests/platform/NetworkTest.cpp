// Network facts and the bounded TCP connect.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Network.h"

namespace {

TEST(Network, LoopbackHostNames) {
    const std::pair<const char*, bool> cases[] = {
        {"localhost", true},  {"LocalHost", true}, {"127.0.0.1", true}, {"127.1.2.3", true},
        {"::1", true},        {"[::1]", true},     {"10.0.0.1", false}, {"example.com", false},
        {"128.0.0.1", false}, {"", false},
    };
    for (const auto& [host, loopback] : cases)
        EXPECT_EQ(platform::IsLoopbackHost(host), loopback) << host;
}

TEST(Network, TcpConnectSucceedsOnlyWhereSomethingListens) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address leaves port 0, so the kernel picks a free port; getsockname then reads
    // that port back, so the test never depends on a fixed port being free.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const uint16_t port = ntohs(addr.sin_port);

    // Both the numeric address and the name that must be resolved have to reach the listener
    // within the two-second bound; nothing ever calls accept, and the backlog of 4 is enough for
    // these two connections.
    EXPECT_TRUE(platform::TcpConnect("127.0.0.1", port, std::chrono::seconds(2)));
    EXPECT_TRUE(platform::TcpConnect("localhost", port, std::chrono::seconds(2)));
    ::close(listener);
    // Once the listener is closed the same port refuses, so the connect must fail.
    EXPECT_FALSE(platform::TcpConnect("127.0.0.1", port, std::chrono::seconds(2)));
    // The .invalid top-level domain never resolves, so this case exercises the path where the name
    // lookup fails.
    EXPECT_FALSE(platform::TcpConnect("no-such-host.invalid", 80, std::chrono::seconds(2)));
}

TEST(Network, LoopbackAdapterIsListedAsNeverConnected) {
    bool sawLoopback = false;
    for (const auto& a : platform::ListAdapterAddresses()) {
        if (a.ip != "127.0.0.1") continue;
        sawLoopback = true;
        EXPECT_TRUE(a.loopback);
        EXPECT_EQ(a.mask, "255.0.0.0");
        EXPECT_EQ(a.gateway, "0.0.0.0");
    }
    EXPECT_TRUE(sawLoopback);
    EXPECT_TRUE(platform::AnyInterfaceUp(true));
}

}  // namespace
