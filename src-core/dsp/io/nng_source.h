#pragma once

#include "dsp/block.h"
#include "dsp/io/nng_endpoint.h"

#include <nng/nng.h>

#include <string>

namespace corvane::ndsp
{
    // Receives the messages of an NNG publisher (sub0, raw: every message) from
    // tcp://address:port and puts each on the output as one buffer of its whole samples (a
    // trailing partial sample is dropped; empty messages are skipped). The dialer keeps
    // trying, so the publisher may start later or restart. Waiting for a message is bounded,
    // so an idle source sleeps yet still sees a proper stop quickly.
    template <typename T>
    class NNGSourceBlock : public Block
    {
    public:
        // Largest message taken: far above any buffer a flowgraph sends, yet bounded, so a
        // stray peer cannot make us allocate without limit.
        static constexpr size_t MAX_MESSAGE_SIZE = 256u << 20;
        // Longest wait for a message before the stop flag is looked at again.
        static constexpr int RECEIVE_TIMEOUT_MS = 50;

    private:
        NNGEndpoint endpoint;
        nng_socket socket = NNG_SOCKET_INITIALIZER;
        nng_dialer dialer = NNG_DIALER_INITIALIZER;
        bool open = false;

        void close_socket();

    public:
        NNGSourceBlock();
        ~NNGSourceBlock() override;

        nlohmann::ordered_json get_cfg_list() override;
        nlohmann::json get_cfg(std::string key) override;
        int set_cfg(std::string key, nlohmann::json value) override;
        using Block::get_cfg;
        using Block::set_cfg;

        void start() override;
        void stop(bool stop_proper = false, bool force = false) override;
        bool work() override;
    };

    extern template class NNGSourceBlock<complex_t>;
    extern template class NNGSourceBlock<float>;
    extern template class NNGSourceBlock<short>;
    extern template class NNGSourceBlock<signed char>;
    extern template class NNGSourceBlock<unsigned char>;
} // namespace corvane::ndsp
