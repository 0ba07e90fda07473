#pragma once

#include <cstdint>
#include <netinet/in.h>

namespace net
{
    // One UDP destination: a datagram socket and the IPv4 address and port each datagram
    // names. No connection is made, so an unreachable peer never makes later sends fail.
    class UDPClient
    {
    private:
        int socket_fd = -1;
        sockaddr_in destination;

    public:
        // `address` is a dotted IPv4 address (no name lookup). Throws std::runtime_error
        // "Couldn't open UDP socket!" when no socket can be had, and "Couldn't connect to UDP
        // socket!" for an address that is not dotted IPv4 or a port outside 1..65535.
        UDPClient(const char *address, int port);
        ~UDPClient();
        UDPClient(const UDPClient &) = delete;
        UDPClient &operator=(const UDPClient &) = delete;

        // One datagram of `length` bytes; throws std::runtime_error "Error sending to UDP
        // socket!" when the system refuses it (too large, no route).
        void send(const uint8_t *data, int length);
    };
} // namespace net
