#pragma once

#include <netinet/in.h>

#include <cstddef>

namespace net
{
    // A UDP socket bound to a port on every local IPv4 address, taking datagrams from any
    // sender. Closed with the object.
    class UDPServer
    {
    public:
        // The host the socket is bound to: every local IPv4 address.
        static constexpr const char *BOUND_HOST = "0.0.0.0";

        sockaddr_in addr{}; // the bound address, then the sender of the last datagram
        int sock = -1;

        // Throws std::runtime_error "Couldn't open UDP socket!" or "Couldn't connect to UDP
        // socket!" (the port cannot be bound).
        explicit UDPServer(int port);
        ~UDPServer();
        UDPServer(const UDPServer &) = delete;
        UDPServer &operator=(const UDPServer &) = delete;

        // Waits at most `timeout_us` for each receive from then on.
        void set_timeout(long timeout_us);

        // One datagram into `data` (cut to `length` bytes): its byte count, 0 when none came
        // within the timeout. Throws std::runtime_error "Error receiving from UDP socket!".
        int recv(void *data, size_t length);
    };
} // namespace net
