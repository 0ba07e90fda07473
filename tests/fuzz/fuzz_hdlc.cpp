// HDLC deframer on arbitrary bits (each input bit one line bit, LSB first), fed in uneven
// pieces. Frames handed out fit the buffer and carry no FCS.
#include "common/codings/hdlc/hdlc_deframer.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int max_bytes = 2 + data[0] % 64;
    ax25::HDLCDeframer deframer(2, max_bytes);
    std::vector<uint8_t> bits;
    for (size_t i = 1; i < size; i++)
        for (int b = 0; b < 8; b++)
            bits.push_back((data[i] >> b) & 1);
    for (size_t i = 0; i < bits.size();)
    {
        size_t n = 1 + (i * 7919) % 97;
        if (n > bits.size() - i)
            n = bits.size() - i;
        for (const auto &frame : deframer.work(bits.data() + i, (int)n))
            if ((int)frame.size() > max_bytes - 2)
                abort();
        i += n;
    }
    return 0;
}
