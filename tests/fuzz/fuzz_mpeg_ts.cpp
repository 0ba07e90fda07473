// Transport-stream demultiplexer and header parsers on arbitrary packets: each 188-byte
// slice of the input goes through a demultiplexer of one PID and one of every PID.
#include "common/mpeg_ts/mpe_ipv4.h"
#include "common/mpeg_ts/ts_demux.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mpeg_ts::TSDemux one(8192), every(8192);
    std::vector<uint8_t> packet(188);
    for (size_t i = 0; i + 188 <= size; i += 188)
    {
        packet.assign(data + i, data + i + 188);
        for (auto &unit : one.demux(packet.data(), 0x100))
        {
            if (unit.size() > 8192)
                abort();
            if (unit.size() >= 12)
            {
                mpeg_ts::MPEHeader mpe;
                mpe.parse(unit.data());
            }
            if (unit.size() >= 20)
            {
                mpeg_ts::IPv4Header ip;
                ip.parse(unit.data());
            }
        }
        for (auto &unit : every.demux(packet.data(), -1))
            if (unit.size() > 8192)
                abort();
    }
    return 0;
}
