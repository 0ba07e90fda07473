/*
 * Wraps a generic turbo encoder and decoder with the generators, permutation and bit packing of
 * the CCSDS code. The constructor picks the generator sets for the rate, builds the permutation
 * and the two component codes, and joins them into the turbo code that encode() and decode()
 * share. Both directions work on the full coded stream of that turbo code; for rate 1/2 they drop
 * or refill one value in three at the same positions.
 */
#include "common/codings/turbo/ccsds_turbo.h"

#include "core/exception.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace codings::turbo
{
    namespace
    {
        // G0 = 1 + D^3 + D^4 (feedback and systematic), G1 = 1 + D + D^3 + D^4,
        // G2 = 1 + D^2 + D^4, G3 = 1 + D + D^2 + D^3 + D^4.
        char G0[] = "10011";
        char G1[] = "11011";
        char G2[] = "10101";
        char G3[] = "11111";
        // Taps for D^1 to D^4 only: this is G0 without its leading constant term, hence four
        // characters instead of five.
        char FEEDBACK[] = "0011";

        bool valid_base(int base) { return base == 223 || base == 446 || base == 892 || base == 1115; }
    } // namespace

    // The block is read as four quarters of 2 x base steps; i is the quarter, j the pair inside it
    // and m the place in the pair. For base 223, s = 0 gives t = 1, c = 0 and entry 3, while s = 1
    // gives c = 21 and entry 8 x 21 + 2 = 170.
    int CCSDSTurbo::permutation_entry(int base, int s)
    {
        static const int p[4] = {31, 37, 43, 47};
        const int m = s % 2;
        const int i = s / (2 * base);
        const int j = s / 2 - i * base;
        const int t = (19 * i + 1) % 4;
        const int c = (p[t] * j + 21 * m) % base;
        return 8 * c + 2 * t + (1 - m);
    }

    CCSDSTurbo::CCSDSTurbo(turbo_base_t base_, turbo_rate_t rate_) : base(base_), rate(rate_)
    {
        if (!valid_base(base) || rate < RATE_1_2 || rate > RATE_1_6)
            throw TESSARY_ERROR("Invalid turbo code base or rate!");
        k = 8 * base;
        feedback = FEEDBACK;
        // Slots that a rate does not use stay null; n_upper and n_lower tell how many are filled.
        std::memset(forward_upper, 0, sizeof(forward_upper));
        std::memset(forward_lower, 0, sizeof(forward_lower));
        int n_upper = 2, n_lower = 1;
        switch (rate)
        {
        case RATE_1_2:
        case RATE_1_3:
            forward_upper[0] = G0, forward_upper[1] = G1;
            // The lower encoder has no G0 output, since the systematic bits are sent once, by the
            // upper one.
            forward_lower[0] = G1;
            code_rate = rate == RATE_1_2 ? 0.5f : 1.0f / 3.0f;
            break;
        case RATE_1_4:
            forward_upper[0] = G0, forward_upper[1] = G2, forward_upper[2] = G3;
            forward_lower[0] = G1;
            n_upper = 3;
            code_rate = 0.25f;
            break;
        default:
            forward_upper[0] = G0, forward_upper[1] = G1, forward_upper[2] = G2, forward_upper[3] = G3;
            forward_lower[0] = G1, forward_lower[1] = G3;
            n_upper = 4, n_lower = 2;
            code_rate = 1.0f / 6.0f;
            break;
        }

        permutation = (int *)malloc(sizeof(int) * k);
        if (permutation == nullptr)
            throw TESSARY_ERROR("Could not allocate turbo permutation!");
        for (int s = 0; s < k; s++)
            permutation[s] = permutation_entry(base, s);

        upper_code = convcode_initialize(forward_upper, feedback, n_upper);
        lower_code = convcode_initialize(forward_lower, feedback, n_lower);
        turbo_code = turbo_initialize(upper_code, lower_code, permutation, k);
        codeword_length = rate == RATE_1_2 ? turbo_code.encoded_length * 2 / 3 : turbo_code.encoded_length;
    }

    CCSDSTurbo::~CCSDSTurbo()
    {
        convcode_clear(upper_code);
        convcode_clear(lower_code);
        free(permutation);
    }

    void CCSDSTurbo::encode(uint8_t *in, uint8_t *out)
    {
        std::vector<int> bits(k);
        for (int i = 0; i < k; i++)
            bits[i] = (in[i / 8] >> (7 - i % 8)) & 1;
        int *coded = turbo_encode(bits.data(), turbo_code);

        // put() only sets bits, so the buffer must be cleared first.
        std::memset(out, 0, (codeword_length + 7) / 8);
        int n = 0;
        auto put = [&](int bit) {
            if (bit)
                out[n / 8] |= (uint8_t)(0x80 >> (n % 8));
            n++;
        };
        if (rate == RATE_1_2)
        {
            // Step t of the rate-1/3 stream is 0a 1a 1b: keep 0a, then 1a on even steps and
            // 1b on odd ones.
            for (int t = 0; t * 3 < turbo_code.encoded_length; t++)
            {
                put(coded[3 * t]);
                put(coded[3 * t + (t % 2 == 0 ? 1 : 2)]);
            }
        }
        else
        {
            for (int i = 0; i < turbo_code.encoded_length; i++)
                put(coded[i]);
        }
        free(coded);
    }

    void CCSDSTurbo::decode(float *soft, uint8_t *out, int iterations)
    {
        if (iterations < 1)
            iterations = 1;
        // For rate 1/2 the punctured positions keep this 0.0, which favours neither bit value.
        std::vector<double> received(turbo_code.encoded_length, 0.0);
        if (rate == RATE_1_2)
        {
            int in = 0;
            for (int t = 0; t * 3 < turbo_code.encoded_length; t++)
            {
                received[3 * t] = soft[in++];
                received[3 * t + (t % 2 == 0 ? 1 : 2)] = soft[in++];
            }
        }
        else
        {
            for (int i = 0; i < turbo_code.encoded_length; i++)
                received[i] = soft[i];
        }
        // The decoder takes the noise variance, so sigma is squared: 0.707 gives about 0.5.
        int *bits = turbo_decode(received.data(), iterations, (double)sigma * sigma, turbo_code);
        std::memset(out, 0, k / 8);
        for (int i = 0; i < k; i++)
            if (bits[i])
                out[i / 8] |= (uint8_t)(0x80 >> (i % 8));
        free(bits);
    }
} // namespace codings::turbo
