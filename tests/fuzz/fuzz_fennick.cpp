// The APID forwarding module on arbitrary CADUs: the first bytes choose the frame layout
// (Reed-Solomon depth, or a frame without parity and with bytes behind it), the check mode
// and the two forwarded APIDs; the rest is the stream. Nothing may be read outside a CADU,
// and the entry that asks for one data field length never receives another.
#include "common/dsp/ring_buffer.h"
#include "core/logger.h"
#include "fennick_module.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    int sinks[2] = {-1, -1};
    int ports[2] = {0, 0};

    int boundSocket(int &port)
    {
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, (sockaddr *)&a, sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(s, (sockaddr *)&a, &len);
        port = ntohs(a.sin_port);
        return s;
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initLogger();
    logger->set_level(slog::LOG_CRIT);
    for (int i = 0; i < 2; i++)
        sinks[i] = boundSocket(ports[i]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > (1 << 20))
        return 0;
    nlohmann::json parameters = {{"server_address", "127.0.0.1"}, {"fecf", (data[0] & 1) != 0}, {"fecf_strict", (data[0] & 2) != 0}};
    const int depth = data[0] >> 2 & 7;
    if (depth > 0 && depth <= 5)
        parameters["rs_i"] = depth;
    else if (depth > 5)
    {
        // A frame with a small packet zone and up to 15 bytes after it.
        const int zone = 6 + data[1] % 64;
        parameters["rs_i"] = 0;
        parameters["mpdu_size"] = zone;
        parameters["cadu_size"] = 8 * (12 + zone + ((data[0] & 1) ? 2 : 0) + (data[1] >> 4));
    }
    const int apid = data[2] & 0x7F, fixed_size = 1 + data[3] % 32;
    parameters["apids"] = {{{"apid", apid}, {"port", ports[0]}, {"packet_size", fixed_size}}, {{"apid", apid ^ 1}, {"port", ports[1]}}};
    data += 4, size -= 4;

    auto input = std::make_shared<dsp::RingBuffer<uint8_t>>((int)size + 16);
    input->write(data, (int)size);
    input->stopReader(); // what is queued is the whole stream

    {
        apid::FennickModule module("", "", parameters);
        module.setInputType(corvane::pipeline::MODULE_DATA_BYTE_STREAM);
        module.setOutputType(corvane::pipeline::MODULE_DATA_FILE);
        module.input_ring = input;
        module.input_open = true;
        module.init();
        module.process();
    }

    static uint8_t datagram[1 << 17];
    for (int i = 0; i < 2; i++)
        for (ssize_t n; (n = recv(sinks[i], datagram, sizeof(datagram), 0)) >= 0;)
            if (i == 0 && n != fixed_size)
                abort(); // a data field of another length reached the fixed-length entry
    return 0;
}
