#pragma once

#include <cstdint>
#include <vector>

namespace diff
{
    // NRZ-M: a level change decodes as 1. last_bit carries the previous input bit (for
    // the byte form: bit 0 of the previous byte) from call to call; it starts at 0.
    class NRZMDiff
    {
    public:
        uint8_t last_bit = 0;
        void decode_bits(uint8_t *bits, int length);
        void decode(uint8_t *bytes, int length);
    };

    // NRZ-S: no level change decodes as 1.
    class NRZSDiff
    {
    public:
        uint8_t last_bit = 0;
        void decode_bits(uint8_t *bits, int length);
        void decode(uint8_t *bytes, int length);
    };

    // NRZ-I decoded by the NRZ-S rule, on bit 0 of each byte.
    class NRZIDiff
    {
    public:
        uint8_t last_bit = 0;
        void decode_bits(uint8_t *bits, int length);
    };

    // Stateless byte forms, with a previous bit of 0 at every call.
    void nrzm_decode(uint8_t *bytes, int length);
    void nrzs_decode(uint8_t *bytes, int length);

    // Differential decoding of symbols modulo `modulus`: each pair of consecutive input
    // symbols, across calls, gives one output (b - a) mod modulus.
    class GenericDiff
    {
    public:
        uint32_t modulus;
        std::vector<uint8_t> history;

        explicit GenericDiff(uint32_t modulus);
        // Writes up to count outputs; returns how many. The last pair of a call is
        // decoded by the next call.
        int work(uint8_t *in, int count, uint8_t *out);
    };

    // Differential QPSK: symbols 0..3 in, two bits per symbol out (nothing for the first
    // two symbols a decoder ever sees).
    class QPSKDiff
    {
    public:
        int8_t warmup = 0;
        uint8_t previous = 0;
        int count = 0;
        bool swap_output_bits = false;

        // bits must hold 2 x n bytes.
        void work(uint8_t *symbols, int n, uint8_t *bits);
    };
} // namespace diff

// One byte from two Manchester-coded bytes (first half of each pair kept).
uint8_t manchester_decode(uint8_t second, uint8_t first);
// Decodes length / 2 byte pairs into out; returns length / 2.
int manchesterDecoder(uint8_t *in, int length, uint8_t *out);
