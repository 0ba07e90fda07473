#include "dsp/io/nng_sink.h"

#include "core/logger.h"
#include "dsp/io/sample_type.h"
#include "dsp/take_input.h"

#include <nlohmann/json.hpp>
#include <nng/protocol/pubsub0/pub.h>

namespace corvane::ndsp
{
    template <typename T>
    NNGSinkBlock<T>::NNGSinkBlock()
        : Block(std::string("nng_sink_") + SampleTypeTraits<T>::letter, {{"in", SampleTypeTraits<T>::io, nullptr, nullptr}}, {})
    {
    }

    template <typename T>
    NNGSinkBlock<T>::~NNGSinkBlock()
    {
        close_socket();
    }

    template <typename T>
    nlohmann::ordered_json NNGSinkBlock<T>::get_cfg_list()
    {
        nlohmann::ordered_json p;
        endpoint.listSettings(p, is_running.load());
        return p;
    }

    template <typename T>
    nlohmann::json NNGSinkBlock<T>::get_cfg(std::string key)
    {
        nlohmann::json value;
        if (!endpoint.getSetting(key, value))
            throw TESSARY_ERROR(key);
        return value;
    }

    template <typename T>
    int NNGSinkBlock<T>::set_cfg(std::string key, nlohmann::json value)
    {
        if (!endpoint.setSetting(key, value))
            throw TESSARY_ERROR(key);
        return 0;
    }

    template <typename T>
    void NNGSinkBlock<T>::start()
    {
        // Checked before anything is opened, so a refused start cannot leave a second socket
        // holding the port nor lose the handles of the running one.
        if (is_running || block_thread.joinable())
            throw TESSARY_ERROR("Block wasn't properly stopped before start() was called again!");

        std::string url = endpoint.url();
        logger->info("Opening TCP socket on %s", url.c_str());
        std::string failure;
        int rv = nng_pub0_open_raw(&socket);
        if (rv == 0)
        {
            open = true;
            if ((rv = nng_listener_create(&listener, socket, url.c_str())) != 0)
                failure = "Could not listen on " + url + " : " + nng_strerror(rv);
            else if ((rv = nng_listener_start(listener, 0)) != 0)
                failure = "Could not listen on " + url + " : " + nng_strerror(rv);
        }
        else
            failure = std::string("Could not open NNG socket : ") + nng_strerror(rv);

        Block::start();
        // After the base start, whose init() would not clear it but whose callers read it
        // right after: the block still consumes its input, dropping every buffer.
        block_error = failure;
        if (!failure.empty())
            logger->error("%s", failure.c_str());
    }

    template <typename T>
    bool NNGSinkBlock<T>::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPBuffer in;
        if (!takeInput(in_stream, in))
            return true;
        if (open)
            nng_send(socket, in.data, (size_t)in.size * sizeof(T), NNG_FLAG_NONBLOCK); // dropped when full
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    template <typename T>
    void NNGSinkBlock<T>::stop(bool stop_proper, bool force)
    {
        Block::stop(stop_proper, force);
        close_socket();
    }

    template <typename T>
    void NNGSinkBlock<T>::close_socket()
    {
        if (!open)
            return;
        nng_listener_close(listener);
        nng_close(socket);
        listener = NNG_LISTENER_INITIALIZER;
        socket = NNG_SOCKET_INITIALIZER;
        open = false;
    }

    template class NNGSinkBlock<complex_t>;
    template class NNGSinkBlock<float>;
    template class NNGSinkBlock<short>;
    template class NNGSinkBlock<signed char>;
    template class NNGSinkBlock<unsigned char>;
} // namespace corvane::ndsp
