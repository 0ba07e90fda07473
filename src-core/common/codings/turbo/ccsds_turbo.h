#pragma once

#include "common/codings/turbo/turbo_core.h"

#include <cstdint>

namespace codings::turbo
{
    // Information block length in bytes (k = 8 x base bits).
    enum turbo_base_t : int
    {
        BASE_223 = 223,
        BASE_446 = 446,
        BASE_892 = 892,
        BASE_1115 = 1115,
    };

    enum turbo_rate_t : int
    {
        RATE_1_2 = 0,
        RATE_1_3 = 1,
        RATE_1_4 = 2,
        RATE_1_6 = 3,
    };

    // The CCSDS telemetry turbo code: two 16-state recursive systematic encoders joined by
    // the CCSDS permutation, four tail bits each, rates 1/2 (punctured), 1/3, 1/4 and 1/6.
    class CCSDSTurbo
    {
    public:
        int base;
        int rate;
        float code_rate;
        int k;               // information bits
        int codeword_length; // transmitted bits
        float sigma = 0.707f; // assumed noise standard deviation of the soft input
        int *permutation;
        char *forward_upper[4];
        char *forward_lower[2];
        char *feedback;
        t_convcode upper_code;
        t_convcode lower_code;
        t_turbocode turbo_code;

        // Throws corvane::corvane_exception_t for a base or rate outside the enums.
        CCSDSTurbo(turbo_base_t base, turbo_rate_t rate);
        ~CCSDSTurbo();
        CCSDSTurbo(const CCSDSTurbo &) = delete;
        CCSDSTurbo &operator=(const CCSDSTurbo &) = delete;

        // k/8 bytes in; (codeword_length + 7) / 8 bytes out, most significant bit first, the
        // unused low bits of a last partial byte zero.
        void encode(uint8_t *in, uint8_t *out);
        // codeword_length soft values in transmission order (positive for bit 1, about +-1
        // without noise, 0 for none); k/8 bytes out. iterations below 1 count as 1.
        void decode(float *soft, uint8_t *out, int iterations);

        // Entry s of the CCSDS permutation, 0-based: the information bit the lower encoder
        // takes at step s.
        static int permutation_entry(int base, int s);
    };
} // namespace codings::turbo
