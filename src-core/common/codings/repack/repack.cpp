#include "common/codings/repack/repack.h"

namespace
{
    // Generic MSB-first unpacker for any width up to 32 bits: a 64-bit accumulator takes
    // whole bytes in and hands whole words out. Used for the widths without a group-wise
    // fast path and for the tail of those that have one.
    template <int WIDTH, typename OUT>
    int unpack_bits(const uint8_t *in, int length, OUT *out)
    {
        static_assert(WIDTH > 0 && WIDTH <= 32);
        if (length <= 0)
            return 0;
        uint64_t acc = 0;
        int acc_bits = 0;
        int words = 0;
        for (int i = 0; i < length; i++)
        {
            acc = (acc << 8) | in[i];
            acc_bits += 8;
            if (acc_bits >= WIDTH)
            {
                acc_bits -= WIDTH;
                out[words++] = (OUT)((acc >> acc_bits) & ((uint64_t(1) << WIDTH) - 1));
            }
        }
        return words;
    }

    // Length in bytes after applying a group limit: whole groups of group_bytes bytes
    // (group_words words each) that max_words allows. Negative max_words: no limit.
    int limit_length(int length, int max_words, int group_bytes, int group_words)
    {
        if (max_words < 0)
            return length;
        long long allowed = (long long)group_bytes * (max_words / group_words);
        return allowed < length ? (int)allowed : length;
    }
} // namespace

int repackBytesTo10bits(uint8_t *in, int length, uint16_t *out, int max_words)
{
    if (length <= 0)
        return 0;
    length = limit_length(length, max_words, 5, 4);
    int groups = length / 5;
    const uint8_t *p = in;
    uint16_t *o = out;
    for (int g = 0; g < groups; g++, p += 5, o += 4)
    {
        o[0] = (uint16_t)((p[0] << 2) | (p[1] >> 6));
        o[1] = (uint16_t)(((p[1] & 0x3F) << 4) | (p[2] >> 4));
        o[2] = (uint16_t)(((p[2] & 0x0F) << 6) | (p[3] >> 2));
        o[3] = (uint16_t)(((p[3] & 0x03) << 8) | p[4]);
    }
    return groups * 4 + unpack_bits<10>(p, length - groups * 5, o);
}

int repackBytesTo12bits(uint8_t *in, int length, uint16_t *out, int max_words)
{
    if (length <= 0)
        return 0;
    length = limit_length(length, max_words, 3, 2);
    int groups = length / 3;
    const uint8_t *p = in;
    uint16_t *o = out;
    for (int g = 0; g < groups; g++, p += 3, o += 2)
    {
        o[0] = (uint16_t)((p[0] << 4) | (p[1] >> 4));
        o[1] = (uint16_t)(((p[1] & 0x0F) << 8) | p[2]);
    }
    return groups * 2 + unpack_bits<12>(p, length - groups * 3, o);
}

int repackBytesTo13bits(uint8_t *in, int length, uint16_t *out)
{
    if (length <= 0)
        return 0;
    // 13 bytes hold exactly eight words: take each group as a 104-bit number split in two
    // 64-bit halves so every word is a shift and a mask.
    int groups = length / 13;
    const uint8_t *p = in;
    uint16_t *o = out;
    for (int g = 0; g < groups; g++, p += 13, o += 8)
    {
        uint64_t hi = 0, lo = 0; // hi: bytes 0..7 (64 bits), lo: bytes 8..12 (40 bits)
        for (int i = 0; i < 8; i++)
            hi = (hi << 8) | p[i];
        for (int i = 8; i < 13; i++)
            lo = (lo << 8) | p[i];
        o[0] = (uint16_t)((hi >> 51) & 0x1FFF);
        o[1] = (uint16_t)((hi >> 38) & 0x1FFF);
        o[2] = (uint16_t)((hi >> 25) & 0x1FFF);
        o[3] = (uint16_t)((hi >> 12) & 0x1FFF);
        o[4] = (uint16_t)(((hi & 0xFFF) << 1) | (lo >> 39));
        o[5] = (uint16_t)((lo >> 26) & 0x1FFF);
        o[6] = (uint16_t)((lo >> 13) & 0x1FFF);
        o[7] = (uint16_t)(lo & 0x1FFF);
    }
    return groups * 8 + unpack_bits<13>(p, length - groups * 13, o);
}

int repackBytesTo14bits(uint8_t *in, int length, uint16_t *out) { return unpack_bits<14>(in, length, out); }

int repackBytesTo16bits(uint8_t *in, int length, uint16_t *out)
{
    if (length <= 0)
        return 0;
    int words = length / 2;
    // Plain loop over independent words: the compiler turns it into byte shuffles.
    for (int i = 0; i < words; i++)
        out[i] = (uint16_t)((in[2 * i] << 8) | in[2 * i + 1]);
    return words;
}

int repackBytesTo17bits(uint8_t *in, int length, uint32_t *out) { return unpack_bits<17>(in, length, out); }
int repackBytesTo18bits(uint8_t *in, int length, uint32_t *out) { return unpack_bits<18>(in, length, out); }
int repackBytesTo19bits(uint8_t *in, int length, uint32_t *out) { return unpack_bits<19>(in, length, out); }
int repackBytesTo20bits(uint8_t *in, int length, uint32_t *out) { return unpack_bits<20>(in, length, out); }

void shift_array_left(uint8_t *in, int length, int shift, uint8_t *out)
{
    if (length < 1)
        return;
    shift &= 7;
    if (shift == 0)
    {
        for (int j = 0; j < length; j++)
            out[j] = in[j];
        return;
    }
    for (int j = 0; j < length; j++)
        out[j] = (uint8_t)((in[j] << shift) | (in[j + 1] >> (8 - shift)));
}

int RepackBitsByte::work(uint8_t *bits, int count, uint8_t *out)
{
    int written = 0;
    for (int i = 0; i < count; i++)
    {
        shifter = (uint8_t)((shifter << 1) | (bits[i] & 1));
        if (++bit_count == 8)
        {
            out[written++] = shifter;
            bit_count = 0;
        }
    }
    return written;
}
