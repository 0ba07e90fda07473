#pragma once

// Where a server of ours listens, as the kernel reports it in /proc/net: the IPv4 address a
// TCP listener or a UDP socket of a given port is bound to.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace test_support
{
    // The dotted address bound to `port` ("tcp": listeners only, or "udp"), waiting up to
    // `timeout_ms` for the socket to appear; empty when none did.
    inline std::string boundAddress(const std::string &protocol, int port, int timeout_ms = 20000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        do
        {
            std::ifstream table("/proc/net/" + protocol);
            std::string line;
            std::getline(table, line); // the header
            while (std::getline(table, line))
            {
                unsigned slot, address, local_port, state;
                if (std::sscanf(line.c_str(), " %u: %8X:%4X %*8X:%*4X %2X", &slot, &address, &local_port, &state) != 4 || (int)local_port != port)
                    continue;
                if (protocol == "tcp" && state != 0x0A) // LISTEN
                    continue;
                // The kernel prints the address as it lies in memory, in network order.
                in_addr in{};
                in.s_addr = address;
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &in, text, sizeof(text));
                return text;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < end);
        return "";
    }
} // namespace test_support
