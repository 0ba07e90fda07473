#pragma once

#include "dsp/io/nng_endpoint.h"

#include <string>

namespace corvane::ndsp
{
    // Publishes every sample buffer as one NNG message (pub0, raw) on a TCP listener at
    // tcp://address:port. The message body is the buffer's samples as they lie in memory
    // (host byte order), with no header:
    //
    // | Offset          | Size | Field                                  |
    // |-----------------|------|----------------------------------------|
    // | 0               | k*S  | k samples of S bytes (complex: I, Q f32) |
    //
    // Sending never waits: what the socket cannot take at once is dropped, so a slow or
    // absent subscriber never holds up the flowgraph. A socket that cannot be opened or
    // bound leaves block_error set.
    template <typename T>
    class NNGSinkBlock : public NNGBlock
    {
    private:
        nng_listener listener = NNG_LISTENER_INITIALIZER;

        int open_raw() override;
        std::string connect(const std::string &url) override;
        void disconnect() override;

    public:
        NNGSinkBlock();
        ~NNGSinkBlock() override;

        bool work() override;
    };

    extern template class NNGSinkBlock<complex_t>;
    extern template class NNGSinkBlock<float>;
    extern template class NNGSinkBlock<short>;
    extern template class NNGSinkBlock<signed char>;
    extern template class NNGSinkBlock<unsigned char>;
} // namespace corvane::ndsp
