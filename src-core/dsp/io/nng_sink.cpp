/*
 * Sends the sample buffers arriving at the input to NNG subscribers. The base class opens the
 * socket through open_raw() and then has connect() listen on it; close_socket() undoes both, by
 * way of disconnect(). In between, work() takes one buffer per call and gives it back to the free
 * queue whether or not it was sent.
 */
#include "dsp/io/nng_sink.h"

#include "core/logger.h"
#include "core/net/listen_address.h"
#include "dsp/io/sample_type.h"
#include "dsp/take_input.h"

#include <nng/protocol/pubsub0/pub.h>

namespace corvane::ndsp
{
    template <typename T>
    NNGSinkBlock<T>::NNGSinkBlock()
        : NNGBlock(std::string("nng_sink_") + SampleTypeTraits<T>::letter, {{"in", SampleTypeTraits<T>::io, nullptr, nullptr}}, {})
    {
        // A server: the loopback interface unless the user names another address.
        address = net::DEFAULT_LISTEN_HOST;
    }

    template <typename T>
    NNGSinkBlock<T>::~NNGSinkBlock()
    {
        // Has to happen here: once the base destructor runs, this class's disconnect() can no
        // longer be reached. After a stop() the socket is already closed and this does nothing.
        close_socket();
    }

    template <typename T>
    int NNGSinkBlock<T>::open_raw()
    {
        return nng_pub0_open_raw(&socket);
    }

    template <typename T>
    std::string NNGSinkBlock<T>::connect(const std::string &url)
    {
        net::warnUnlessLoopback(address, "The NNG sink on " + url, "receives the samples");
        int rv;
        // A failed creation skips the start, so rv holds the first error.
        if ((rv = nng_listener_create(&listener, socket, url.c_str())) != 0 || (rv = nng_listener_start(listener, 0)) != 0)
            return "Could not listen on " + url + " : " + nng_strerror(rv);
        return ""; // without a socket the block still consumes its input, dropping every buffer
    }

    template <typename T>
    void NNGSinkBlock<T>::disconnect()
    {
        nng_listener_close(listener);
        listener = NNG_LISTENER_INITIALIZER;
    }

    template <typename T>
    bool NNGSinkBlock<T>::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPBuffer in;
        if (!takeInput(in_stream, in))
            return true;
        // nng_send copies the bytes, so the buffer can be given back right after; 8192 complex
        // samples make a message of 65536 bytes.
        if (open)
            nng_send(socket, in.data, (size_t)in.size * sizeof(T), NNG_FLAG_NONBLOCK); // dropped when full
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    template class NNGSinkBlock<complex_t>;
    template class NNGSinkBlock<float>;
    template class NNGSinkBlock<short>;
    template class NNGSinkBlock<signed char>;
    template class NNGSinkBlock<unsigned char>;
} // namespace corvane::ndsp
