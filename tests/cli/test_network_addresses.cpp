// The network modules given their addresses on the command line as users write them: every
// form the sockets take reaches the sockets as that address, and only one beyond this machine
// draws the warning meant for it.

#include "support/files.h"
#include "support/loopback_server.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    const std::string tessary = TESSARY_CLI_BINARY;

    // A UDP socket on 127.0.0.1 that takes whatever reaches it: a real peer on loopback.
    struct UdpPeer
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        int port = 0;
        UdpPeer()
        {
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof(at);
            if (bind(fd, (sockaddr *)&at, sizeof(at)) == 0 && getsockname(fd, (sockaddr *)&at, &size) == 0)
                port = ntohs(at.sin_port);
        }
        ~UdpPeer() { close(fd); }
        // Every datagram already waiting: the sender has ended before this is asked.
        std::string received()
        {
            std::string bytes;
            char buffer[65536];
            for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0;)
                bytes.append(buffer, (size_t)n);
            return bytes;
        }
    };
} // namespace

TEST(NetworkModuleAddresses, EveryFormTheSocketsTakeReachesThemAsThatAddress)
{
    test_support::TempDir home;
    const std::string input = home.file("frames.bin");
    std::string frames;
    for (int i = 0; i < 3000; i++)
        frames += (char)(i * 7);
    test_support::writeFile(input, frames);

    // Every run is independent (a peer or a port of its own): all of them at once.
    auto serve = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {tessary, "module", "network_server", input, ""});
        return test_support::runProgram(args, {{"HOME", home.path}});
    };

    const std::vector<const char *> sending = {"127.1", "0x7f.1", "2130706433", "127.0.0.1"};
    std::vector<std::unique_ptr<UdpPeer>> peers;
    for (size_t i = 0; i < sending.size(); i++)
    {
        peers.push_back(std::make_unique<UdpPeer>());
        ASSERT_GT(peers.back()->port, 0);
    }

    // Listening: the warning for an address beyond this machine, and only for one.
    struct Case
    {
        const char *address;
        bool warned;
        const char *in_url = nullptr; // the host as the URL spells it, when not as given
    };
    // An IPv6 address given bare goes within brackets, which the URL needs.
    const std::vector<Case> listening = {Case{"127.1", false}, Case{"0x7f.1", false}, Case{"2130706433", false}, Case{"0.0.0.0", true}, Case{"::1", false, "[::1]"},
                                         Case{"[::1]", false}};
    std::vector<int> ports;
    while (ports.size() < listening.size())
        if (const int port = test_support::freeLoopbackPort(); std::find(ports.begin(), ports.end(), port) == ports.end())
            ports.push_back(port);

    // A port no socket takes is refused, not listened on: 0 would be a port the system picks
    // and nobody is told of; one past 65535 is named as such rather than as an invalid address.
    const std::vector<const char *> refused = {"0", "65536", "-1"};

    const std::vector<test_support::ProgramResult> results = test_support::runTogether(sending.size() + listening.size() + refused.size(), [&](size_t i) {
        if (i < sending.size())
            return serve({"--server_mode", "udp_send", "--server_address", sending[i], "--server_port", std::to_string(peers[i]->port), "--pkt_size", "1000"});
        i -= sending.size();
        if (i < listening.size())
            return serve({"--server_address", listening[i].address, "--server_port", std::to_string(ports[i]), "--pkt_size", "1000"});
        i -= listening.size();
        return serve({"--server_address", "127.0.0.1", "--server_port", refused[i], "--pkt_size", "1000"});
    });

    for (size_t i = 0; i < sending.size(); i++)
    {
        SCOPED_TRACE(sending[i]);
        const test_support::ProgramResult &r = results[i];
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(peers[i]->received(), frames);
    }
    for (size_t i = 0; i < listening.size(); i++)
    {
        const Case &c = listening[i];
        SCOPED_TRACE(c.address);
        const test_support::ProgramResult &r = results[sending.size() + i];
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(std::string("Opening TCP socket on tcp://") + (c.in_url != nullptr ? c.in_url : c.address) + ":"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("has no access control") != std::string::npos, c.warned) << r.output;
    }
    for (size_t i = 0; i < refused.size(); i++)
    {
        SCOPED_TRACE(refused[i]);
        const test_support::ProgramResult &r = results[sending.size() + listening.size() + i];
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(std::string("Port ") + refused[i] + " is out of range (1 to 65535)"), std::string::npos) << r.output;
    }
}
