/*
 * Binds a UDP socket in the constructor, hands out one datagram per recv() call and closes the
 * socket in the destructor.
 */
#include "dsp/io/udp_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace net
{
    UDPServer::UDPServer(int port)
    {
        sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (sock < 0)
            throw std::runtime_error("Couldn't open UDP socket!");
        addr.sin_family = AF_INET;
        addr.sin_port = htons((uint16_t)port);
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        int reuse = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
        if (bind(sock, (sockaddr *)&addr, sizeof(addr)) < 0)
        {
            // The destructor does not run for an object whose constructor throws, so the socket
            // has to be closed here.
            close(sock);
            sock = -1;
            throw std::runtime_error("Couldn't connect to UDP socket!");
        }
    }

    UDPServer::~UDPServer()
    {
        if (sock >= 0)
        {
            shutdown(sock, SHUT_RDWR);
            close(sock);
        }
    }

    void UDPServer::set_timeout(long timeout_us)
    {
        // Split so that the microseconds stay below one million: 1500000 becomes 1 s and 500000
        // us. A zero timeout means waiting without limit.
        timeval tv{timeout_us / 1000000, timeout_us % 1000000};
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }

    int UDPServer::recv(void *data, size_t length)
    {
        // recvfrom reads this as the room in addr and overwrites it, so it is set again for each
        // call.
        socklen_t len = sizeof(addr);
        ssize_t r = recvfrom(sock, data, length, 0, (sockaddr *)&addr, &len);
        if (r < 0)
        {
            // An interrupted wait counts as a timeout; an empty datagram gives 0 as well.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return 0;
            throw std::runtime_error("Error receiving from UDP socket!");
        }
        return (int)r;
    }
} // namespace net
