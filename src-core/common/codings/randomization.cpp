#include "randomization.h"

#include <algorithm>
#include <vector>

namespace
{
    constexpr int RANDOMIZER17_BYTES = 16384;

    const std::vector<uint8_t> &randomizer17()
    {
        static const std::vector<uint8_t> table = []
        {
            std::vector<uint8_t> bits(RANDOMIZER17_BYTES * 8);
            const uint8_t start[17] = {0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1};
            for (int i = 0; i < 17; i++)
                bits[i] = start[i];
            for (size_t n = 17; n < bits.size(); n++)
                bits[n] = bits[n - 3] ^ bits[n - 17];
            std::vector<uint8_t> bytes(RANDOMIZER17_BYTES, 0);
            for (size_t i = 0; i < bits.size(); i++)
                bytes[i / 8] = (uint8_t)(bytes[i / 8] << 1 | bits[i]);
            return bytes;
        }();
        return table;
    }

    // XORs a periodic table over data, one whole period at a time so the inner loop has
    // no modulo and vectorises.
    template <typename T>
    void xor_periodic(T *data, int length, const uint8_t *table, int period)
    {
        for (int start = 0; start < length; start += period)
        {
            int n = std::min(period, length - start);
            T *d = data + start;
            for (int i = 0; i < n; i++)
                d[i] ^= (T)table[i];
        }
    }

    // 0xFF where the sequence bit is 1: XOR complements a soft value (v -> -v - 1) or,
    // masked to bit 0, flips a hard bit.
    std::array<uint8_t, 255> soft_masks(uint8_t ones)
    {
        std::array<uint8_t, 255> m{};
        for (int i = 0; i < 255; i++)
            m[i] = ccsds_soft_pn[i] ? ones : 0;
        return m;
    }
} // namespace

void derand_ccsds(uint8_t *data, int length) { xor_periodic(data, length, ccsds_pn.data(), 255); }

void derand_ccsds_soft(int8_t *soft, int length)
{
    static const std::array<uint8_t, 255> masks = soft_masks(0xFF);
    xor_periodic(soft, length, masks.data(), 255);
}

void derand_ccsds_bits(uint8_t *bits, int length)
{
    // Bits that are not 0 become 0, as "1 if it was 0, else 0" asks.
    for (int start = 0; start < length; start += 255)
    {
        int n = std::min(255, length - start);
        for (int i = 0; i < n; i++)
            if (ccsds_soft_pn[i])
                bits[start + i] = bits[start + i] == 0;
    }
}

void derand_ccsds17(uint8_t *data, int length) { xor_periodic(data, length, randomizer17().data(), RANDOMIZER17_BYTES); }

void derand_ccsds17_soft(int8_t *soft, int length)
{
    const std::vector<uint8_t> &table = randomizer17();
    for (int i = 0; i < length; i++)
        if ((table[(i / 8) % RANDOMIZER17_BYTES] >> (7 - (i % 8))) & 1)
            soft[i] = (int8_t)~soft[i];
}
