// AOS and TM demultiplexers fed frames cut from arbitrary bytes. The first bytes choose
// the frame layout; every frame is handed over in a buffer of exactly its size so any
// read past it is caught.
#include "common/ccsds/ccsds_aos.h"
#include "common/ccsds/ccsds_tm.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const bool tm = data[0] & 1;
    const bool insert = data[0] & 2;
    const bool uncounted = data[0] & 4;
    const bool counters = data[0] & 8;
    const int zone = 6 + data[1] % 250;
    const int insert_size = data[2] % 8;
    const int zone_offset = data[3] % 8;
    data += 4, size -= 4;

    const int head = tm ? 10 + zone_offset + (insert ? insert_size : 0) : 12 + (insert ? insert_size : 0);
    const size_t frame_size = head + zone;
    std::unique_ptr<ccsds::ccsds_aos::Demuxer> aos;
    std::unique_ptr<ccsds::ccsds_tm::Demuxer> tmd;
    if (tm)
        tmd = std::make_unique<ccsds::ccsds_tm::Demuxer>(zone, insert, insert_size, zone_offset, uncounted);
    else
        aos = std::make_unique<ccsds::ccsds_aos::Demuxer>(zone, insert, insert_size, uncounted);
    (tm ? (ccsds::PacketAssembler &)*tmd : (ccsds::PacketAssembler &)*aos).check_frame_counter = counters;

    for (size_t at = 0; at < size; at += frame_size)
    {
        std::vector<uint8_t> frame(frame_size, 0);
        std::memcpy(frame.data(), data + at, std::min(frame_size, size - at));
        auto packets = tm ? tmd->work(frame.data()) : aos->work(frame.data());
        for (auto &p : packets)
            if (p.payload.size() != (size_t)p.header.packet_length + 1 + (uncounted && p.header.secondary_header_flag ? 8 : 0))
                __builtin_trap(); // a packet of the wrong length was delivered
    }
    return 0;
}
