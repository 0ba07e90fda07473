// Space packet headers, packet checks and time codes on arbitrary bytes.
#include "common/ccsds/ccsds.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Makes one packet from the input and runs the checks and time parsers over it, ignoring their
// results.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 6)
        return 0;
    ccsds::CCSDSPacket p;
    p.header = ccsds::parseCCSDSHeader(data);
    p.payload.assign(data + 6, data + size);
    ccsds::crcCheckCCITT(p);
    ccsds::crcCheckVerticalParity(p);
    ccsds::crcCheckHLDC32(p);
    // Header bytes double as arguments here; adding 1 gives 1 to 256, never zero.
    ccsds::parseCCSDSTime(p, data[0], 1 + data[1]);
    ccsds::parseCCSDSTimeFull(p, data[2], 1 + data[3], 1 + data[4]);
    // The raw parsers get a pointer without a length, so the size is checked here.
    if (p.payload.size() >= 8)
    {
        ccsds::parseCCSDSTimeFullRaw(p.payload.data(), 0, 1000, 1000);
        ccsds::parseCCSDSTimeFullRawUnsegmented(p.payload.data(), 0, 1.0 / 65536);
    }
    p.encodeHDR();
    return 0;
}
