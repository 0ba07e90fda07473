/*
 * Undoes differential coding, where the information lies in the change between neighbouring bits
 * or symbols, and unpacks Manchester-coded bytes. The class decoders carry their last input from
 * call to call, so one object serves one stream, with its blocks passed in order. The NRZ decoders
 * overwrite their input, and the byte forms share nrzm_byte(), NRZ-S being its complement.
 */
#include "differential.h"

namespace diff
{
    void NRZMDiff::decode_bits(uint8_t *bits, int length)
    {
        for (int i = 0; i < length; i++)
        {
            // Saved before the write, because the next step needs the undecoded bit.
            uint8_t in = bits[i];
            bits[i] = in ^ last_bit;
            last_bit = in;
        }
    }

    void NRZSDiff::decode_bits(uint8_t *bits, int length)
    {
        for (int i = 0; i < length; i++)
        {
            uint8_t in = bits[i];
            bits[i] = in == last_bit;
            last_bit = in;
        }
    }

    void NRZIDiff::decode_bits(uint8_t *bits, int length)
    {
        for (int i = 0; i < length; i++)
        {
            uint8_t in = bits[i];
            bits[i] = (uint8_t)(~(in ^ last_bit) & 1);
            last_bit = in;
        }
    }

    namespace
    {
        uint8_t nrzm_byte(uint8_t d, uint8_t &last_bit)
        {
            // Each bit is XORed with the one before it, bit 7 first, with last_bit ahead of bit 7.
            // After a 0, the byte 0x80 gives 0x80 ^ 0x40 = 0xC0: a rise, then a fall.
            uint8_t out = d ^ (uint8_t)((d >> 1) | (last_bit << 7));
            last_bit = d & 1;
            return out;
        }
    } // namespace

    void NRZMDiff::decode(uint8_t *bytes, int length)
    {
        for (int i = 0; i < length; i++)
            bytes[i] = nrzm_byte(bytes[i], last_bit);
    }

    void NRZSDiff::decode(uint8_t *bytes, int length)
    {
        for (int i = 0; i < length; i++)
            bytes[i] = (uint8_t)~nrzm_byte(bytes[i], last_bit);
    }

    void nrzm_decode(uint8_t *bytes, int length)
    {
        NRZMDiff d;
        d.decode(bytes, length);
    }

    void nrzs_decode(uint8_t *bytes, int length)
    {
        NRZSDiff d;
        d.decode(bytes, length);
    }

    GenericDiff::GenericDiff(uint32_t modulus) : modulus(modulus == 0 ? 1 : modulus) {}

    int GenericDiff::work(uint8_t *in, int count, uint8_t *out)
    {
        if (count > 0)
            history.insert(history.end(), in, in + count);
        if (history.size() < 2)
            return 0;
        // The newest pair waits for the next call (one symbol of delay).
        int produced = (int)history.size() - 2;
        for (int j = 0; j < produced; j++)
        {
            // The true difference, reduced into 0..modulus-1 for any modulus (a plain
            // unsigned wrap would only be right for powers of two).
            int64_t d = (int64_t)history[j + 1] - (int64_t)history[j];
            int64_t m = modulus;
            out[j] = (uint8_t)(((d % m) + m) % m);
        }
        // Two symbols stay behind. With modulus 4, a first call with 1, 3, 0, 2 gives 2 and 1, and
        // keeps 0, 2 for the next call.
        history.erase(history.begin(), history.end() - 2);
        return produced;
    }

    void QPSKDiff::work(uint8_t *symbols, int n, uint8_t *bits)
    {
        count = 0;
        for (int i = 0; i < n; i++)
        {
            uint8_t c = symbols[i] & 3;
            uint8_t p = previous;
            previous = c;
            if (warmup < 2)
            {
                warmup++;
                continue;
            }
            uint8_t x = p ^ c;
            // Swapping the bits for symbols 1 and 2 makes the result depend on the turn alone:
            // each step of 0, 1, 3, 2, 0 gives 2, each step the other way gives 1, and a half turn
            // gives 3.
            uint8_t d = (c == 0 || c == 3) ? (x & 3) : (uint8_t)(((x & 1) << 1) | ((x >> 1) & 1));
            uint8_t hi = (d >> 1) & 1, lo = d & 1;
            bits[2 * count] = swap_output_bits ? lo : hi;
            bits[2 * count + 1] = swap_output_bits ? hi : lo;
            count++;
        }
    }
} // namespace diff

uint8_t manchester_decode(uint8_t second, uint8_t first)
{
    // Gathers bits 7, 5, 3 and 1 into a nibble: 0x99 gives 0xA.
    auto odd_bits = [](uint8_t v)
    { return (uint8_t)(((v >> 7) & 1) << 3 | ((v >> 5) & 1) << 2 | ((v >> 3) & 1) << 1 | ((v >> 1) & 1)); };
    return (uint8_t)(odd_bits(first) << 4 | odd_bits(second));
}

int manchesterDecoder(uint8_t *in, int length, uint8_t *out)
{
    // An odd last byte is ignored. Writing never overtakes reading, so out may be the same buffer
    // as in.
    for (int k = 0; k < length / 2; k++)
        out[k] = manchester_decode(in[2 * k + 1], in[2 * k]);
    return length / 2;
}
