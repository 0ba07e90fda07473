/*
 * Reverses the bit order of 8 and 16 bit values and merges several copies of a buffer into one by
 * voting on each bit.
 */
#include "utils/bits.h"
#include "core/logger.h"

namespace corvane
{
    // Swaps the halves, then the pairs, then the neighbouring bits: 0x01 becomes 0x10, 0x40 and
    // finally 0x80.
    uint8_t reverseBits(uint8_t byte)
    {
        byte = (uint8_t)(((byte & 0xF0) >> 4) | ((byte & 0x0F) << 4));
        byte = (uint8_t)(((byte & 0xCC) >> 2) | ((byte & 0x33) << 2));
        byte = (uint8_t)(((byte & 0xAA) >> 1) | ((byte & 0x55) << 1));
        return byte;
    }

    // Reverses each byte and also exchanges the two, so 0x0001 becomes 0x8000.
    uint16_t reverse16Bits(uint16_t word)
    {
        return (uint16_t)((reverseBits((uint8_t)(word & 0xFF)) << 8) | reverseBits((uint8_t)(word >> 8)));
    }

    std::vector<uint8_t> majority_law_vec(std::vector<std::vector<uint8_t>> copies)
    {
        if (copies.empty() || copies[0].empty())
        {
            logger->error("Majority law was attempted with an empty vector!");
            return {};
        }
        // The first copy sets the output length; whatever the others hold beyond it is ignored.
        size_t length = copies[0].size();
        std::vector<uint8_t> out(length, 0);
        for (size_t j = 0; j < length; j++)
        {
            uint8_t byte = 0;
            for (int bit = 7; bit >= 0; bit--)
            {
                int set = 0, clear = 0;
                for (auto &copy : copies)
                {
                    // A shorter copy has no vote past its end.
                    if (j >= copy.size())
                        continue;
                    if ((copy[j] >> bit) & 1)
                        set++;
                    else
                        clear++;
                }
                // A tie sets the bit: 0xF0 and 0xFF give 0xFF.
                if (set >= clear)
                    byte |= (uint8_t)(1 << bit);
            }
            out[j] = byte;
        }
        return out;
    }
} // namespace corvane
