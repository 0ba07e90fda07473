// CADU deframer on arbitrary bit streams, with the output sized exactly as callers size it.
#include "common/codings/deframing.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const int frame_bits = 33 + (data[0] | data[1] << 8) % 2000;
    deframing::BPSK_CCSDS_Deframer d(frame_bits);
    d.acquire_errors = data[2] % 8;
    d.confirm_frames = data[2] & 8;
    d.padding_bits = frame_bits % 8;
    data += 3, size -= 3;

    // Bits from the bytes, most significant first, in chunks of varying size.
    std::vector<uint8_t> bits;
    for (size_t i = 0; i < size; i++)
        for (int b = 7; b >= 0; b--)
            bits.push_back((data[i] >> b) & 1);
    size_t at = 0, chunk = 1;
    while (at < bits.size())
    {
        int n = (int)std::min(chunk, bits.size() - at);
        std::vector<uint8_t> out((size_t)(n / frame_bits + 2) * d.frame_bytes());
        d.work(&bits[at], n, out.data());
        at += n;
        chunk = chunk * 3 + 1;
    }
    return 0;
}
