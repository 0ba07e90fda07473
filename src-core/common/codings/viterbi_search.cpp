#include "viterbi_search.h"

#include "common/dsp/volk_buffer.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <volk/volk.h>

namespace viterbi
{
    namespace
    {
        constexpr float NO_BER = 10;
        // Bytes readable past a test block: the decoder's 12 look-ahead symbols plus the
        // symbol-alignment shift, with room to spare.
        constexpr int LOOKAHEAD_SLACK = 64;

        void reorient(int8_t *soft, int length, phase_t phase, bool swap)
        {
            rotate_soft(soft, length, PHASE_0, swap);
            rotate_soft(soft, length, phase, false);
        }

        bool accept(float candidate, float best, float threshold)
        {
            return (best == NO_BER && candidate < threshold) || (best < NO_BER && candidate < best);
        }
    } // namespace

    float measure_ber(const uint8_t *soft, const uint8_t *reencoded, int count, float scale)
    {
        int used = 0, errors = 0;
        for (int j = 0; j < count; j++)
        {
            if (soft[j] == 128)
                continue;
            used++;
            errors += (soft[j] > 128) != (reencoded[j] != 0);
        }
        if (used == 0)
            return std::numeric_limits<float>::quiet_NaN();
        return (float)errors / (float)used * scale;
    }

    Viterbi1_2::Viterbi1_2(float ber_threshold, int outsync_after, int buffer_size, std::vector<phase_t> phases, bool check_iq_swap)
        : ber_threshold(ber_threshold), outsync_limit((float)outsync_after), check_iq_swap(check_iq_swap), buffer_size(buffer_size),
          phases_to_check(phases), test_decoder(TEST_SYMBOLS / 2, 7, 2, CCSDS_R2_K7_POLYS), encoder(TEST_SYMBOLS / 2, 7, 2, CCSDS_R2_K7_POLYS),
          main_decoder(std::max(buffer_size / 2, 1), 7, 2, CCSDS_R2_K7_POLYS),
          test_soft(TEST_SYMBOLS), test_unsigned(TEST_SYMBOLS + LOOKAHEAD_SLACK, 128), test_decoded(TEST_SYMBOLS),
          reencoded(TEST_SYMBOLS)
    {
        for (auto &a : d_bers)
            for (auto &b : a)
                for (float &c : b)
                    c = NO_BER;
        main_unsigned = dsp::create_volk_buffer<uint8_t>(2 * std::max(buffer_size, TEST_SYMBOLS) + LOOKAHEAD_SLACK, false);
        std::memset(main_unsigned, 128, 2 * std::max(buffer_size, TEST_SYMBOLS) + LOOKAHEAD_SLACK);
    }

    Viterbi1_2::~Viterbi1_2() { volk_free(main_unsigned); }

    int Viterbi1_2::work(int8_t *in, int size, uint8_t *out)
    {
        if (size != buffer_size || size < TEST_SYMBOLS)
            return 0;

        if (d_state == 0)
        {
            d_ber = NO_BER;
            for (int swap = 0; swap < (check_iq_swap ? 2 : 1); swap++)
            {
                for (phase_t p : phases_to_check)
                {
                    std::memcpy(test_soft.data(), in, TEST_SYMBOLS);
                    reorient(test_soft.data(), TEST_SYMBOLS, p, swap);
                    signed_soft_to_unsigned(test_soft.data(), test_unsigned.data(), TEST_SYMBOLS);
                    for (int shift = 0; shift < 2; shift++)
                    {
                        const int prior = test_decoder.start_state_chained;
                        test_decoder.work(&test_unsigned[shift], test_decoded.data());
                        encoder.state = (uint32_t)prior;
                        encoder.work(test_decoded.data(), reencoded.data(), TEST_SYMBOLS / 2);
                        float b = get_ber(&test_unsigned[shift], reencoded.data(), TEST_SYMBOLS);
                        d_bers[swap][p & 3][shift] = b;
                        if (accept(b, d_ber, ber_threshold))
                        {
                            d_state = 1;
                            d_invalid = 0;
                            d_iq_swap = swap;
                            d_ber = b;
                            d_phase = p;
                            d_shift = (uint8_t)shift;
                            std::memset(main_unsigned, 128, 2 * buffer_size + LOOKAHEAD_SLACK);
                        }
                    }
                }
            }
        }

        if (d_state != 1)
            return 0;

        reorient(in, size, d_phase, d_iq_swap);
        signed_soft_to_unsigned(in, main_unsigned, size);
        const int prior = main_decoder.start_state_chained;
        main_decoder.work(&main_unsigned[d_shift], out);
        encoder.state = (uint32_t)prior;
        encoder.work(out, reencoded.data(), TEST_SYMBOLS / 2);
        float b = get_ber(&main_unsigned[d_shift], reencoded.data(), TEST_SYMBOLS);
        d_ber = b;
        viterbi::track_lock(b, ber_threshold, outsync_limit, d_invalid, d_state);
        return size / 2;
    }

    float Viterbi1_2::ber()
    {
        if (d_state == 1)
            return d_ber;
        float best = NO_BER;
        for (int swap = 0; swap < (check_iq_swap ? 2 : 1); swap++)
            for (phase_t p : phases_to_check)
                for (int shift = 0; shift < 2; shift++)
                    if (d_bers[swap][p & 3][shift] < best)
                        best = d_bers[swap][p & 3][shift];
        return best;
    }

    // ------------------------------------------------------------------------------------

    namespace
    {
        constexpr int TEST_34_SYMBOLS = 2048;
        constexpr int TEST_34_MOTHER = TEST_34_SYMBOLS * 3 / 2;
    } // namespace

    Viterbi3_4::Viterbi3_4(float ber_threshold, int outsync_after, int buffer_size, bool pair_order)
        : ber_threshold(ber_threshold), outsync_limit((float)outsync_after), buffer_size(buffer_size), pair_order(pair_order),
          test_decoder(TEST_34_MOTHER / 2, 7, 2, CCSDS_R2_K7_POLYS), encoder(TEST_34_MOTHER / 2, 7, 2, CCSDS_R2_K7_POLYS),
          main_decoder(std::max((int)(buffer_size * 1.5 * 0.5), 1), 7, 2, CCSDS_R2_K7_POLYS),
          test_soft(TEST_34_SYMBOLS), test_unsigned(TEST_34_SYMBOLS), test_depunctured(TEST_34_MOTHER + LOOKAHEAD_SLACK, 128),
          test_decoded(TEST_34_MOTHER), reencoded(TEST_34_MOTHER)
    {
        for (auto &a : d_bers)
            for (float &b : a)
                b = NO_BER;
        const int n = 2 * std::max(buffer_size, TEST_34_SYMBOLS) + LOOKAHEAD_SLACK;
        buffer_unsigned = dsp::create_volk_buffer<uint8_t>(n, false);
        buffer_depunctured = dsp::create_volk_buffer<uint8_t>(n, false);
        std::memset(buffer_unsigned, 128, n);
        std::memset(buffer_depunctured, 128, n);
    }

    Viterbi3_4::~Viterbi3_4()
    {
        volk_free(buffer_unsigned);
        volk_free(buffer_depunctured);
    }

    int Viterbi3_4::depuncture(const uint8_t *in, uint8_t *out, int size, bool shift)
    {
        int o = 0;
        for (int k = 0; k < size / 2; k++)
        {
            const uint8_t x = in[2 * k], y = in[2 * k + 1];
            const bool expand = shift ? (k % 2 == 0) : (k % 2 == 1);
            if (expand)
            {
                out[o++] = 128;
                out[o++] = pair_order ? x : y;
                out[o++] = pair_order ? y : x;
                out[o++] = 128;
            }
            else
            {
                out[o++] = x;
                out[o++] = y;
            }
        }
        return o;
    }

    int Viterbi3_4::work(int8_t *in, int size, uint8_t *out)
    {
        if (size != buffer_size || size < TEST_34_SYMBOLS)
            return 0;

        if (d_state == 0)
        {
            d_ber = NO_BER;
            const int nphases = pair_order ? 1 : 2;
            for (int p = 0; p < nphases; p++)
            {
                std::memcpy(test_soft.data(), in, TEST_34_SYMBOLS);
                rotate_soft(test_soft.data(), TEST_34_SYMBOLS, (phase_t)p, false);
                signed_soft_to_unsigned(test_soft.data(), test_unsigned.data(), TEST_34_SYMBOLS);
                for (int shift = 0; shift < 2; shift++)
                {
                    depuncture(test_unsigned.data(), test_depunctured.data(), TEST_34_SYMBOLS, shift);
                    const int prior = test_decoder.start_state_chained;
                    test_decoder.work(test_depunctured.data(), test_decoded.data());
                    encoder.state = (uint32_t)prior;
                    encoder.work(test_decoded.data(), reencoded.data(), TEST_34_MOTHER / 2);
                    float b = get_ber(test_depunctured.data(), reencoded.data(), TEST_34_MOTHER);
                    d_bers[p][shift] = b;
                    if (accept(b, d_ber, ber_threshold))
                    {
                        d_state = 1;
                        d_invalid = 0;
                        d_ber = b;
                        d_phase = (phase_t)p;
                        d_shift = shift;
                        const int n = 2 * buffer_size + LOOKAHEAD_SLACK;
                        std::memset(buffer_unsigned, 128, n);
                        std::memset(buffer_depunctured, 128, n);
                    }
                }
            }
        }

        if (d_state != 1)
            return 0;

        rotate_soft(in, size, d_phase, false);
        signed_soft_to_unsigned(in, buffer_unsigned, size);
        depuncture(buffer_unsigned, buffer_depunctured, size, d_shift);
        const int prior = main_decoder.start_state_chained;
        main_decoder.work(buffer_depunctured, out);
        encoder.state = (uint32_t)prior;
        encoder.work(out, reencoded.data(), TEST_34_MOTHER / 2);
        float b = get_ber(buffer_depunctured, reencoded.data(), TEST_34_MOTHER);
        d_ber = b;
        viterbi::track_lock(b, ber_threshold, outsync_limit, d_invalid, d_state);
        return (int)(size * 1.5 * 0.5);
    }

    float Viterbi3_4::ber()
    {
        if (d_state == 1)
            return d_ber;
        float best = NO_BER;
        for (int p = 0; p < (pair_order ? 1 : 2); p++)
            for (int s = 0; s < 2; s++)
                if (d_bers[p][s] < best)
                    best = d_bers[p][s];
        return best;
    }

    // ------------------------------------------------------------------------------------

    Viterbi27::Viterbi27(int frame_size, std::vector<int> polys, int ber_test_size)
        : frame_size(frame_size), ber_test_size(std::clamp(ber_test_size, 2, 2 * frame_size)), decoder(frame_size, 7, 2, polys),
          encoder(std::max(this->ber_test_size / 2, 1), 7, 2, polys), soft_buffer(3 * frame_size + LOOKAHEAD_SLACK, 128),
          decoded(2 * frame_size), reencoded(2 * this->ber_test_size)
    {
    }

    void Viterbi27::work(const uint8_t *in, uint8_t *out, bool already_unsigned)
    {
        if (already_unsigned)
            std::memcpy(soft_buffer.data(), in, 2 * frame_size);
        else
            signed_soft_to_unsigned((const int8_t *)in, soft_buffer.data(), 2 * frame_size);
        const int prior = decoder.start_state_chained;
        decoder.work(soft_buffer.data(), decoded.data());
        encoder.state = (uint32_t)prior;

        for (int i = 0; i < frame_size / 8; i++)
        {
            uint8_t byte = 0;
            for (int b = 0; b < 8; b++)
                byte = (uint8_t)(byte << 1 | decoded[i * 8 + b]);
            out[i] = byte;
        }

        encoder.work(decoded.data(), reencoded.data(), ber_test_size / 2);
        int errors = 0;
        for (int j = 0; j < ber_test_size; j++)
            if (soft_buffer[j] != 128 && (soft_buffer[j] > 128) != (reencoded[j] != 0))
                errors++;
        d_ber = 4.0f * errors / ber_test_size;
    }
} // namespace viterbi
