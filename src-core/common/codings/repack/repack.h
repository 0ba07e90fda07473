#pragma once

#include <cstdint>

// Unpackers for instrument data that packs N-bit samples back to back in a byte stream.
// Each reads the buffer as one bit stream (first byte first, most significant bit first),
// writes consecutive N-bit words MSB first into one element each, and returns the number
// of whole words written; trailing bits that do not fill a word are dropped.

// max_words >= 0 limits the read to the whole groups it allows (5 bytes per 4 words);
// a negative max_words means no limit.
int repackBytesTo10bits(uint8_t *in, int length, uint16_t *out, int max_words = -1);
// max_words >= 0 limits the read to the whole groups it allows (3 bytes per 2 words).
int repackBytesTo12bits(uint8_t *in, int length, uint16_t *out, int max_words = -1);
int repackBytesTo13bits(uint8_t *in, int length, uint16_t *out);
int repackBytesTo14bits(uint8_t *in, int length, uint16_t *out);
// Pairs of bytes, big-endian; an odd last byte is dropped.
int repackBytesTo16bits(uint8_t *in, int length, uint16_t *out);
int repackBytesTo17bits(uint8_t *in, int length, uint32_t *out);
int repackBytesTo18bits(uint8_t *in, int length, uint32_t *out);
int repackBytesTo19bits(uint8_t *in, int length, uint32_t *out);
int repackBytesTo20bits(uint8_t *in, int length, uint32_t *out);

// out[j] = (in[j] << shift) | (in[j + 1] >> (8 - shift)) for j < length: the bit array moved
// left by shift (0..7) bits. in must hold length + 1 bytes.
void shift_array_left(uint8_t *in, int length, int shift, uint8_t *out);

// Packs single bits (the low bit of each input byte) into bytes, MSB first; a partial byte
// carries over to the next call.
class RepackBitsByte
{
public:
    uint8_t shifter = 0;
    int bit_count = 0;

    // Returns the number of whole bytes written to out.
    int work(uint8_t *bits, int count, uint8_t *out);
};
