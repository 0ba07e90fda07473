/*
 * Turns UDP datagrams into buffers of samples, at most one datagram per buffer. init() binds the
 * socket and fixes the packet size for the run, work() receives into a buffer obtained through
 * held and queues it once it has at least one whole sample, and stop() lets go of the socket after
 * the base class has stopped. The receive timeout brings work() back regularly, so a stop request
 * is noticed even when no data comes.
 */
#include "dsp/io/udp_source.h"

#include "core/logger.h"
#include "core/net/listen_address.h"
#include "dsp/block_settings.h"
#include "dsp/io/sample_type.h"

namespace corvane::ndsp
{
    template <typename T>
    UDPSourceBlock<T>::UDPSourceBlock()
        : Block(std::string("udp_source_") + SampleTypeTraits<T>::letter, {}, {{"out", SampleTypeTraits<T>::io, nullptr, nullptr}})
    {
        // Out-of-range values are refused: a port above 65535 would silently bind another
        // one, and no datagram is larger than 65536 bytes.
        setting_table = fixedWhileRunning({
            boundSetting("max_pkt_size", "int", max_pkt_size,
                         [](const nlohmann::json &value)
                         {
                             int v = readIntSetting(value);
                             if (v < 1 || v > MAX_DATAGRAM)
                                 throw TESSARY_ERROR("max_pkt_size must be between 1 and 65536, not " + std::to_string(v));
                             return v;
                         }),
            boundSetting("port", "int", port,
                         [](const nlohmann::json &value)
                         {
                             int v = readIntSetting(value);
                             // The socket address holds only 16 bits of the port, so 65537 would
                             // end up as port 1; port 0 would let the system choose one.
                             if (v < 1 || v > 65535)
                                 throw TESSARY_ERROR("port must be between 1 and 65535, not " + std::to_string(v));
                             return v;
                         }),
        });
    }

    template <typename T>
    UDPSourceBlock<T>::~UDPSourceBlock() = default;

    template <typename T>
    void UDPSourceBlock<T>::init()
    {
        // The socket takes datagrams on every interface, whoever sends them.
        corvane::net::warnUnlessLoopback(::net::UDPServer::BOUND_HOST, "The UDP source on " + std::string(::net::UDPServer::BOUND_HOST) + ":" + std::to_string(port),
                                         "feeds the flowgraph");
        // The member is set only once the socket is bound and has its timeout: a failed bind
        // throws out of init() and leaves server as it was.
        auto bound = std::make_shared<::net::UDPServer>(port);
        // In microseconds, so an idle work() call waits about 10 ms before the stop flag is looked
        // at again.
        bound->set_timeout(10000);
        server = bound;
        pkt_size_in_use = max_pkt_size;
    }

    template <typename T>
    bool UDPSourceBlock<T>::work()
    {
        DSPStream &out_stream = *outputs[0].stream;
        if (stop_requested)
        {
            held.end_stream(outputs[0].stream);
            return true;
        }

        try
        {
            // Room for max_pkt_size samples, though the receive below takes only that many bytes.
            // With 1472 and 8-byte complex samples the buffer has 11776 bytes, and a full datagram
            // fills 1472 of them with 184 samples.
            uint64_t bytes = (uint64_t)pkt_size_in_use * sizeof(T);
            DSPBuffer out = held.take(outputs[0].stream, bytes);

            int received = 0;
            try
            {
                // The datagram is cut at max_pkt_size bytes, as the setting says.
                received = server->recv(out.data, (size_t)pkt_size_in_use);
            }
            catch (const std::exception &)
            {
                // A failed receive is treated like a wait in which nothing came: the stream goes
                // on and the next call tries again.
                received = 0;
            }
            uint32_t n = (uint32_t)(received / (int)sizeof(T));
            // Also true for a datagram shorter than one sample, such as 7 bytes of complex data.
            // The buffer then goes to held and not downstream, so no empty buffer is queued.
            if (n == 0)
            {
                held.hold(out, outputs[0].stream);
                return false;
            }
            out.type = SAMPLES;
            out.max_size = (uint32_t)pkt_size_in_use;
            out.size = n;
            out_stream.filled_queue.wait_enqueue(out);
            return false;
        }
        catch (const std::exception &e)
        {
            logger->error("%s", e.what());
            out_stream.send_terminator();
            return true;
        }
    }

    template <typename T>
    void UDPSourceBlock<T>::stop(bool stop_proper, bool force)
    {
        // The base class has to stop first: work() uses server without checking it, so the pointer
        // must not be emptied while work() can still run.
        Block::stop(stop_proper, force);
        server.reset();
    }

    template class UDPSourceBlock<complex_t>;
    template class UDPSourceBlock<float>;
    template class UDPSourceBlock<short>;
    template class UDPSourceBlock<signed char>;
    template class UDPSourceBlock<unsigned char>;
} // namespace corvane::ndsp
