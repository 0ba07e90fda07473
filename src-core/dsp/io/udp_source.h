#pragma once

#include "dsp/block.h"
#include "dsp/io/udp_server.h"

#include <memory>

namespace corvane::ndsp
{
    // Receives raw samples of T as UDP datagrams on "port" of every local IPv4 address: one
    // datagram, one buffer of its whole samples (a trailing partial sample is dropped; a
    // datagram above max_pkt_size bytes is cut). The datagram is the samples, no header:
    //
    // | Offset | Size | Field                                      |
    // |--------|------|--------------------------------------------|
    // | 0      | k*S  | k samples of S bytes, host byte order      |
    //
    // Waits in 10 ms slices so a proper stop is seen promptly. start() throws when the port
    // cannot be bound. Settings take effect at the next start().
    template <typename T>
    class UDPSourceBlock : public Block
    {
    public:
        static constexpr int MAX_DATAGRAM = 65536;

    private:
        int max_pkt_size = 65536;
        int port = 8888;
        int pkt_size_in_use = 65536;
        std::shared_ptr<net::UDPServer> server;
        // A buffer taken for a receive that brought nothing.
        HeldOutput held;

    public:
        UDPSourceBlock();
        ~UDPSourceBlock() override;

        void init() override;
        void stop(bool stop_proper = false, bool force = false) override;
        bool work() override;
    };

    extern template class UDPSourceBlock<complex_t>;
    extern template class UDPSourceBlock<float>;
    extern template class UDPSourceBlock<short>;
    extern template class UDPSourceBlock<signed char>;
    extern template class UDPSourceBlock<unsigned char>;
} // namespace corvane::ndsp
