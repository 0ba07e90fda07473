/*
 * Takes each buffer of complex samples from the input stream and passes it to the network, over
 * UDP or through an NNG publisher. The constructor picks the transport once and opens its sockets,
 * throwing if it can't; from then on work() reads a buffer, hands it to send() and releases it.
 * The destructor stops a block still running before it closes what the constructor opened.
 */
#include "common/dsp/io/net_sink.h"

#include "core/logger.h"
#include "core/net/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include <nng/nng.h>
#include <nng/protocol/pubsub0/pub.h>

namespace dsp
{
    // Defined here so that the header needs no socket includes; the destructor must stay in this
    // file too, since unique_ptr needs the complete type to delete it.
    struct NetSinkBlock::UdpTarget
    {
        sockaddr_in address{};
    };

    NetSinkBlock::NetSinkBlock(std::shared_ptr<stream<complex_t>> input, std::string mode_name, const char *address, int port)
        : Block<complex_t, float>(std::move(input))
    {
        mode = mode_name == "nng_pub" ? 1 : 0;
        // Comes before any socket is opened, so an exception from here leaves nothing to close.
        corvane::net::checkedPort(port);

        if (mode == 0)
        {
            udp_socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
            if (udp_socket < 0)
                throw std::runtime_error("Couldn't open UDP socket!");
            udp_target = std::make_unique<UdpTarget>();
            udp_target->address.sin_family = AF_INET;
            udp_target->address.sin_port = htons((uint16_t)port);
            // A constructor that throws gets no destructor call, so the socket is closed by hand
            // on this path.
            if (address == nullptr || inet_aton(address, &udp_target->address.sin_addr) == 0)
            {
                ::close(udp_socket);
                throw std::runtime_error("Couldn't connect to UDP socket!");
            }
            return;
        }

        std::string host = address == nullptr || *address == 0 ? "127.0.0.1" : address;
        std::string url = corvane::net::tcpUrl(host, port);
        logger->info("Opening TCP socket on %s", url.c_str());
        corvane::net::warnUnlessLoopback(host, "The network forward on " + url, "receives the samples");
        nng_socket sock;
        int rv = nng_pub0_open_raw(&sock);
        if (rv != 0)
            throw std::runtime_error(std::string("Couldn't open NNG publisher: ") + nng_strerror(rv));
        nng_listener listener;
        rv = nng_listener_create(&listener, sock, url.c_str());
        // rv keeps the first error: a failed create skips the start, and its reason reaches the
        // exception below.
        if (rv == 0)
            rv = nng_listener_start(listener, NNG_FLAG_NONBLOCK);
        if (rv != 0)
        {
            nng_close(sock);
            throw std::runtime_error("Couldn't listen on " + url + ": " + nng_strerror(rv));
        }
        nng_socket_id = sock.id;
        nng_listener_id = listener.id;
        // Set last, so the destructor closes only a publisher that was fully set up.
        nng_open = true;
    }

    NetSinkBlock::~NetSinkBlock()
    {
        if (should_run)
        {
            logBlockDestroyedRunning();
            stop(); // the worker sends through the sockets closed below
        }
        if (udp_socket >= 0)
            ::close(udp_socket);
        if (nng_open)
        {
            nng_listener listener;
            listener.id = nng_listener_id;
            nng_socket sock;
            sock.id = nng_socket_id;
            nng_listener_close(listener);
            nng_close(sock);
        }
    }

    void NetSinkBlock::send(const complex_t *samples, int n)
    {
        if (n <= 0)
            return;
        if (mode == 0)
        {
            // For n = 2000 this sends 736, 736 and then 528 samples.
            for (int pos = 0; pos < n; pos += UDP_MAX_SAMPLES)
            {
                int count = n - pos < UDP_MAX_SAMPLES ? n - pos : UDP_MAX_SAMPLES;
                ssize_t sent = ::sendto(udp_socket, samples + pos, sizeof(complex_t) * (size_t)count, 0,
                                        (const sockaddr *)&udp_target->address, sizeof(udp_target->address));
                if (sent < 0)
                {
                    // An unreachable peer must not end the whole program from this thread.
                    if (failed_sends++ % 1000 == 0)
                        logger->error("Error sending to UDP socket!");
                }
            }
            return;
        }
        nng_socket sock;
        sock.id = nng_socket_id;
        // NNG copies the data when not given NNG_FLAG_ALLOC, so the caller may reuse the buffer at
        // once. The result is ignored: failed_sends counts UDP datagrams only.
        nng_send(sock, (void *)samples, sizeof(complex_t) * (size_t)n, NNG_FLAG_NONBLOCK);
    }

    void NetSinkBlock::work()
    {
        int n = input_stream->read();
        if (n <= 0)
        {
            input_stream->flush();
            return;
        }
        // Must come before flush(), which gives the buffer back to the stream.
        send(input_stream->readBuffer, n);
        input_stream->flush();
    }
} // namespace dsp
