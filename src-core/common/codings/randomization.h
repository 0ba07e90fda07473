#pragma once

#include <array>
#include <cstdint>

namespace randomization_detail
{
    // The CCSDS pseudo-randomiser: h(x) = x^8 + x^7 + x^5 + x^3 + 1, all ones at the start,
    // period 255 bits.
    constexpr std::array<uint8_t, 255 * 8> pn_bits()
    {
        std::array<uint8_t, 255 * 8> a{};
        for (int i = 0; i < 8; i++)
            a[i] = 1;
        for (int n = 8; n < 255 * 8; n++)
            a[n] = a[n - 1] ^ a[n - 3] ^ a[n - 5] ^ a[n - 8];
        return a;
    }

    constexpr std::array<uint8_t, 255> pn_bytes()
    {
        std::array<uint8_t, 255> out{};
        auto bits = pn_bits();
        for (int i = 0; i < 255; i++)
            for (int b = 0; b < 8; b++)
                out[i] = (uint8_t)(out[i] << 1 | bits[i * 8 + b]);
        return out;
    }

    constexpr std::array<uint8_t, 255> pn_one_period()
    {
        std::array<uint8_t, 255> out{};
        auto bits = pn_bits();
        for (int i = 0; i < 255; i++)
            out[i] = bits[i];
        return out;
    }
} // namespace randomization_detail

// The sequence packed most significant bit first: 255 bytes, eight periods (FF 48 0E C0 ...).
inline constexpr std::array<uint8_t, 255> ccsds_pn = randomization_detail::pn_bytes();
// One period, one bit per byte.
inline constexpr std::array<uint8_t, 255> ccsds_soft_pn = randomization_detail::pn_one_period();

// In-place removal of the CCSDS sequence from packed bytes, soft symbols (complemented
// where the sequence is 1) and hard bits (one per byte).
void derand_ccsds(uint8_t *data, int length);
void derand_ccsds_soft(int8_t *soft, int length);
void derand_ccsds_bits(uint8_t *bits, int length);
// The same with the sequence s(n) = s(n-3) XOR s(n-17) (period 131071 bits).
void derand_ccsds17(uint8_t *data, int length);
void derand_ccsds17_soft(int8_t *soft, int length);
