/*
 * Opens an IPv4 datagram socket, has ipv4Address fill the destination once in the constructor, and
 * names that destination in each sendto.
 */
#include "pipeline/modules/network/udp_client.h"
#include "pipeline/modules/network/network_common.h"

#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace net
{
    UDPClient::UDPClient(const char *address, int port)
    {
        socket_fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (socket_fd < 0)
            throw std::runtime_error("Couldn't open UDP socket!");
        // A port outside 16 bits would wrap round to some other port.
        if (address == nullptr || port < 1 || port > 65535 || !corvane::pipeline::network::ipv4Address(address, port, destination))
        {
            ::close(socket_fd);
            // A constructor that throws gets no destructor call, so the socket had to be closed
            // here first.
            throw std::runtime_error("Couldn't connect to UDP socket!");
        }
    }

    UDPClient::~UDPClient() { ::close(socket_fd); }

    void UDPClient::send(const uint8_t *data, int length)
    {
        // A negative length is refused before the cast, which would make it huge.
        if (length < 0 || ::sendto(socket_fd, data, (size_t)length, 0, (const sockaddr *)&destination, sizeof(destination)) < 0)
            throw std::runtime_error("Error sending to UDP socket!");
    }
} // namespace net
