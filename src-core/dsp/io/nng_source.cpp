/*
 * Receives NNG messages and passes their samples on as output buffers. The base class opens the
 * socket and calls connect(), which sets the limits and starts the dialer; work() then handles at
 * most one message per call. A wait that times out just returns, while a stop request, a socket
 * that is not open or an error sends the terminator and ends the stream.
 */
#include "dsp/io/nng_source.h"

#include "core/logger.h"
#include "dsp/io/sample_type.h"

#include <nng/protocol/pubsub0/sub.h>

#include <cstring>

namespace corvane::ndsp
{
    template <typename T>
    NNGSourceBlock<T>::NNGSourceBlock()
        : NNGBlock(std::string("nng_source_") + SampleTypeTraits<T>::letter, {}, {{"out", SampleTypeTraits<T>::io, nullptr, nullptr}})
    {
    }

    template <typename T>
    NNGSourceBlock<T>::~NNGSourceBlock()
    {
        close_socket();
    }

    template <typename T>
    int NNGSourceBlock<T>::open_raw()
    {
        // A raw sub socket does not filter by topic, so no subscription is made; a cooked one
        // would deliver nothing without it.
        return nng_sub0_open_raw(&socket);
    }

    template <typename T>
    std::string NNGSourceBlock<T>::connect(const std::string &url)
    {
        // Both options are set before the dialer starts, so the first connection already obeys
        // them.
        nng_socket_set_size(socket, NNG_OPT_RECVMAXSZ, MAX_MESSAGE_SIZE);
        nng_socket_set_ms(socket, NNG_OPT_RECVTIMEO, RECEIVE_TIMEOUT_MS);
        // Non-blocking start: a publisher that is not up yet is dialled again and again
        // instead of being given up after the first attempt.
        int rv;
        if ((rv = nng_dialer_create(&dialer, socket, url.c_str())) != 0 || (rv = nng_dialer_start(dialer, NNG_FLAG_NONBLOCK)) != 0)
            return "Could not connect to " + url + " : " + nng_strerror(rv);
        return "";
    }

    template <typename T>
    void NNGSourceBlock<T>::disconnect()
    {
        nng_dialer_close(dialer);
        dialer = NNG_DIALER_INITIALIZER;
    }

    template <typename T>
    bool NNGSourceBlock<T>::work()
    {
        DSPStream &out_stream = *outputs[0].stream;
        if (stop_requested || !open)
        {
            out_stream.send_terminator();
            return true;
        }

        try
        {
            void *message = nullptr;
            size_t length = 0;
            // With NNG_FLAG_ALLOC the library allocates the message and hands it over: it has to
            // be released with nng_free and the length received here.
            int rv = nng_recv(socket, &message, &length, NNG_FLAG_ALLOC);
            if (rv != 0)
            {
                // Nothing came in time: the stream stays open, and the next call looks at the stop
                // flag before it waits again.
                if (rv == NNG_ETIMEDOUT || rv == NNG_EAGAIN)
                    return false;
                throw std::runtime_error(std::string("NNG receive failed : ") + nng_strerror(rv));
            }
            // Rounds down: 20 bytes of 8-byte complex samples give 2 samples, and the last 4 bytes
            // are left out.
            uint32_t n = (uint32_t)(length / sizeof(T));
            if (n > 0)
            {
                DSPBuffer out;
                try
                {
                    out = out_stream.alloc((size_t)n * sizeof(T));
                }
                catch (...)
                {
                    nng_free(message, length);
                    throw;
                }
                std::memcpy(out.data, message, (size_t)n * sizeof(T));
                out.type = SAMPLES;
                out.max_size = n;
                out.size = n;
                // Type and sizes are filled in before this, as the consumer may read the buffer as
                // soon as it is queued.
                out_stream.filled_queue.wait_enqueue(out);
            }
            nng_free(message, length);
            return false;
        }
        catch (const std::exception &e)
        {
            logger->error("%s", e.what());
            out_stream.send_terminator();
            return true;
        }
    }

    template class NNGSourceBlock<complex_t>;
    template class NNGSourceBlock<float>;
    template class NNGSourceBlock<short>;
    template class NNGSourceBlock<signed char>;
    template class NNGSourceBlock<unsigned char>;
} // namespace corvane::ndsp
