#include "common/codings/hdlc/hdlc_deframer.h"

#include "core/exception.h"

namespace ax25
{
    HDLCDeframer::HDLCDeframer(int min_frame_bytes, int max_frame_bytes)
        : min_frame_bytes(min_frame_bytes), max_frame_bytes(max_frame_bytes), crc(16, 0x1021, 0xFFFF, 0xFFFF, true, true)
    {
        if (min_frame_bytes < 2 || max_frame_bytes < min_frame_bytes)
            throw TESSARY_ERROR("Invalid HDLC frame size limits!");
        buffer.assign(max_frame_bytes, 0);
    }

    std::vector<std::vector<uint8_t>> HDLCDeframer::work(uint8_t *bits, int count)
    {
        std::vector<std::vector<uint8_t>> frames;
        for (int i = 0; i < count; i++)
        {
            const uint8_t b = bits[i] & 1;
            if (ones < 5)
            {
                if (byte_index >= max_frame_bytes)
                    bit_count = byte_index = 0; // longer than any frame we take: start over
                buffer[byte_index] = (uint8_t)((b << 7) | (buffer[byte_index] >> 1));
                if (++bit_count == 8)
                {
                    byte_index++;
                    bit_count = 0;
                }
                ones = b ? ones + 1 : 0;
            }
            else if (b == 0)
            {
                ones = 0; // a stuffed zero (or the last bit of a flag)
            }
            else
            {
                // A sixth 1: a flag (or an abort). The bytes since the last flag are a frame
                // when its FCS (last two bytes, least significant first) is right.
                if (byte_index >= min_frame_bytes)
                {
                    const int length = byte_index - 2;
                    const uint16_t fcs = (uint16_t)(buffer[length] | (buffer[length + 1] << 8));
                    if (crc.compute(buffer.data(), (uint32_t)length) == fcs)
                        frames.emplace_back(buffer.begin(), buffer.begin() + length);
                }
                bit_count = byte_index = 0;
                // Only "five or more" matters from here on; an idle all-ones line must not
                // count without end.
                if (ones < 8)
                    ones++;
            }
        }
        return frames;
    }
} // namespace ax25
