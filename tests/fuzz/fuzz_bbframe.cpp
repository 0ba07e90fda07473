// BBFrame parser on arbitrary frames: the first input byte picks the output room, the rest
// is cut into frames of a short frame length, fed in uneven groups. Every packet handed out
// must be whole (188 bytes, sync byte first) and inside the room given.
#include "common/dvbs2/bbframe_ts_parser.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    constexpr int FRAME_BITS = 8 * 400;
    constexpr int FRAME_BYTES = FRAME_BITS / 8;
    const int out_max = (data[0] % 8) * 188 + (data[0] & 0x80 ? 17 : 0);
    std::vector<uint8_t> frames(data + 1, data + size);
    frames.resize((frames.size() + FRAME_BYTES - 1) / FRAME_BYTES * FRAME_BYTES, 0);
    const int count = (int)(frames.size() / FRAME_BYTES);

    dvbs2::BBFrameTSParser parser(FRAME_BITS);
    std::vector<uint8_t> out(out_max + 1, 0xEE);
    for (int k = 0; k < count;)
    {
        int group = 1 + (frames[k * FRAME_BYTES] % 3);
        if (group > count - k)
            group = count - k;
        int n = parser.work(frames.data() + k * FRAME_BYTES, group, out.data(), out_max);
        if (n < 0 || n * 188 > out_max || out[out_max] != 0xEE)
            abort();
        for (int i = 0; i < n; i++)
            if (out[i * 188] != 0x47)
                abort();
        k += group;
    }
    return 0;
}
