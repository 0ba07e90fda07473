#pragma once

#include "dsp/io/nng_endpoint.h"

#include <string>

namespace corvane::ndsp
{
    // Receives the messages of an NNG publisher (sub0, raw: every message) from
    // tcp://address:port and puts each on the output as one buffer of its whole samples (a
    // trailing partial sample is dropped; empty messages are skipped). The dialer keeps
    // trying, so the publisher may start later or restart. Waiting for a message is bounded,
    // so an idle source sleeps yet still sees a proper stop quickly.
    template <typename T>
    class NNGSourceBlock : public NNGBlock
    {
    public:
        // Largest message taken: far above any buffer a flowgraph sends, yet bounded, so a
        // stray peer cannot make us allocate without limit.
        static constexpr size_t MAX_MESSAGE_SIZE = 256u << 20;
        // Longest wait for a message before the stop flag is looked at again.
        static constexpr int RECEIVE_TIMEOUT_MS = 50;

    private:
        nng_dialer dialer = NNG_DIALER_INITIALIZER;

        int open_raw() override;
        std::string connect(const std::string &url) override;
        void disconnect() override;

    public:
        NNGSourceBlock();
        ~NNGSourceBlock() override;

        bool work() override;
    };

    extern template class NNGSourceBlock<complex_t>;
    extern template class NNGSourceBlock<float>;
    extern template class NNGSourceBlock<short>;
    extern template class NNGSourceBlock<signed char>;
    extern template class NNGSourceBlock<unsigned char>;
} // namespace corvane::ndsp
