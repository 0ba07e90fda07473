#pragma once

#include "common/dsp/block.h"
#include "common/dsp/complex.h"

#include <cstdint>
#include <memory>
#include <string>

namespace dsp
{
    // Sends a complex stream to the network as it arrives: UDP datagrams to one address, or
    // messages of an NNG publisher listening on TCP.
    //
    // Wire format (both modes): the samples of one input buffer as raw complex_t values, no
    // header, sequence number or framing.
    //   offset 8k      float32 I of sample k (machine byte order, little-endian here)
    //   offset 8k + 4  float32 Q of sample k
    // UDP: one buffer becomes datagrams of at most 736 samples (5888 bytes), the last one
    // carrying the remainder. NNG: one buffer becomes one message of 8 · count bytes; a
    // message that cannot be queued at once is dropped, so a slow subscriber never holds the
    // stream back.
    //
    // The publisher serves live baseband to any peer that reaches its address: without an
    // address it listens on the loopback interface only.
    class NetSinkBlock : public Block<complex_t, float>
    {
    public:
        static constexpr int UDP_MAX_SAMPLES = 736;

        // mode "nng_pub" selects the publisher, anything else UDP. For UDP, address is a dotted
        // IPv4 address (no name resolution). Throws std::runtime_error "Couldn't open UDP
        // socket!", "Couldn't connect to UDP socket!" or, for NNG, with NNG's reason.
        NetSinkBlock(std::shared_ptr<stream<complex_t>> input, std::string mode, const char *address, int port);
        ~NetSinkBlock();

        // Sends n samples as work() does. A failed UDP send is logged, counted and skipped.
        void send(const complex_t *samples, int n);
        void work() override;

        uint64_t failedSends() const { return failed_sends; }

    private:
        int mode; // 0 UDP, 1 NNG publisher
        int udp_socket = -1;
        struct UdpTarget;
        std::unique_ptr<UdpTarget> udp_target;
        uint32_t nng_socket_id = 0;
        uint32_t nng_listener_id = 0;
        bool nng_open = false;
        uint64_t failed_sends = 0;
    };
} // namespace dsp
