#include "depuncturing.h"

#include "common/dsp/volk_buffer.h"
#include "viterbi_search.h"
#include <algorithm>
#include <cstring>
#include <volk/volk.h>

namespace viterbi
{
    namespace puncturing
    {
        namespace
        {
            constexpr uint8_t ERASURE = 128;

            inline int emit(PunctureSlot slot, uint8_t x, uint8_t *out)
            {
                switch (slot)
                {
                case PunctureSlot::X:
                    out[0] = x;
                    return 1;
                case PunctureSlot::XE:
                    out[0] = x;
                    out[1] = ERASURE;
                    return 2;
                default:
                    out[0] = ERASURE;
                    out[1] = x;
                    return 2;
                }
            }
        } // namespace

        int PatternDepunc::depunc_static(const uint8_t *in, uint8_t *out, int size, int shift)
        {
            const int n = (int)pattern.size();
            int j = 0;
            if (shift >= n)
                out[j++] = ERASURE;
            int pos = ((shift % n) + n) % n;
            for (int i = 0; i < size; i++)
            {
                j += emit(pattern[pos], in[i], &out[j]);
                if (++pos == n)
                    pos = 0;
            }
            return j;
        }

        void PatternDepunc::set_shift(int shift)
        {
            position = shift;
            has_held = 0;
            held = ERASURE;
            leading = shift > (int)pattern.size() - 1;
        }

        int PatternDepunc::depunc_cont(const uint8_t *in, uint8_t *out, int size)
        {
            const int n = (int)pattern.size();
            int j = 0;
            if (leading || has_held)
            {
                out[0] = held;
                leading = false;
                has_held = 0;
                j = 1;
            }
            position = ((position % n) + n) % n;
            for (int i = 0; i < size; i++)
            {
                j += emit(pattern[position], in[i], &out[j]);
                if (++position == n)
                    position = 0;
            }
            if (j % 2 == 1)
            {
                j--;
                held = out[j];
                has_held = 1;
            }
            return j;
        }

        using S = PunctureSlot;
        Depunc23::Depunc23() : PatternDepunc({S::X, S::XE, S::X}, 3.5f) {}
        Depunc34::Depunc34() : PatternDepunc({S::X, S::XE, S::X, S::XE}, 5.0f) {}
        Depunc56::Depunc56() : PatternDepunc({S::X, S::XE, S::X, S::XE, S::EX, S::XE}, 8.0f) {}
        Depunc78::Depunc78() : PatternDepunc({S::X, S::XE, S::XE, S::XE, S::X, S::XE, S::EX, S::XE}, 10.0f) {}
    } // namespace puncturing

    namespace
    {
        constexpr float NO_BER = 10;
        // Mother symbols one test decode reads: 2048 bits plus the look-ahead.
        constexpr int TEST_MOTHER_READ = 2 * Viterbi_Depunc::TEST_SYMBOLS + 12;
        constexpr int TEST_MOTHER_BUFFER = 8192;
        constexpr int SLACK = 128;
    } // namespace

    Viterbi_Depunc::Viterbi_Depunc(std::shared_ptr<puncturing::GenericDepunc> depunc, float ber_threshold, int outsync_after,
                                   int buffer_size, std::vector<phase_t> phases, bool check_iq_swap)
        : depunc(depunc), ber_threshold(ber_threshold), outsync_limit((float)outsync_after), check_iq_swap(check_iq_swap),
          buffer_size(buffer_size), phases_to_check(phases), test_decoder(TEST_SYMBOLS, 7, 2, CCSDS_R2_K7_POLYS),
          encoder(TEST_SYMBOLS, 7, 2, CCSDS_R2_K7_POLYS), main_decoder(std::max(buffer_size / 2, 1), 7, 2, CCSDS_R2_K7_POLYS),
          test_soft(TEST_SYMBOLS), test_unsigned(TEST_SYMBOLS), test_depunctured(TEST_MOTHER_BUFFER, 128), test_decoded(TEST_MOTHER_BUFFER),
          reencoded(TEST_MOTHER_BUFFER)
    {
        d_bers.assign(2 * 4 * 2 * depunc->get_numstates(), NO_BER);
        const int bs = std::max(buffer_size, 2);
        buffer_unsigned = dsp::create_volk_buffer<uint8_t>(8 * bs + SLACK, true);
        buffer_depunctured = dsp::create_volk_buffer<uint8_t>(8 * bs + SLACK, true);
        chunk_size = bs;
        queue = dsp::create_volk_buffer<uint8_t>(4 * bs + SLACK, false);
        std::memset(queue, 128, 4 * bs + SLACK);
    }

    Viterbi_Depunc::~Viterbi_Depunc()
    {
        volk_free(buffer_unsigned);
        volk_free(buffer_depunctured);
        volk_free(queue);
    }

    float &Viterbi_Depunc::candidate(int swap, int phase, int shift)
    {
        const int shifts = 2 * depunc->get_numstates();
        return d_bers[(swap * 4 + (phase & 3)) * shifts + shift];
    }

    float Viterbi_Depunc::get_ber(const uint8_t *soft, const uint8_t *reenc, int count, float scale)
    {
        return measure_ber(soft, reenc, count, scale);
    }

    int Viterbi_Depunc::work(int8_t *in, int size, uint8_t *out)
    {
        if (size < TEST_SYMBOLS || size > buffer_size * 3 / 2)
            return 0;

        if (d_state == 0)
        {
            d_ber = NO_BER;
            const int shifts = 2 * depunc->get_numstates();
            for (int swap = 0; swap < (check_iq_swap ? 2 : 1); swap++)
            {
                for (phase_t p : phases_to_check)
                {
                    std::memcpy(test_soft.data(), in, TEST_SYMBOLS);
                    rotate_soft(test_soft.data(), TEST_SYMBOLS, PHASE_0, swap);
                    rotate_soft(test_soft.data(), TEST_SYMBOLS, p, false);
                    signed_soft_to_unsigned(test_soft.data(), test_unsigned.data(), TEST_SYMBOLS);
                    for (int shift = 0; shift < shifts; shift++)
                    {
                        int n = depunc->depunc_static(test_unsigned.data(), test_depunctured.data(), TEST_SYMBOLS, shift);
                        n &= ~1;
                        // What the test decode reads past the real symbols carries no information.
                        std::fill(test_depunctured.begin() + n, test_depunctured.begin() + TEST_MOTHER_READ + 2, 128);
                        const int prior = test_decoder.start_state_chained;
                        test_decoder.work(test_depunctured.data(), test_decoded.data());
                        encoder.state = (uint32_t)prior;
                        encoder.work(test_decoded.data(), reencoded.data(), n / 2);
                        ber_length = n;
                        float b = get_ber(test_depunctured.data(), reencoded.data(), n, depunc->get_berscale());
                        candidate(swap, p, shift) = b;
                        if (b < ber_threshold && b < d_ber)
                        {
                            d_iq_swap = swap;
                            d_shift = shift;
                            d_ber = b;
                            d_phase = p;
                            d_state = 1;
                            d_invalid = 0;
                            depunc->set_shift(shift);
                        }
                    }
                }
            }
        }

        if (d_state != 1)
            return 0;

        rotate_soft(in, size, PHASE_0, d_iq_swap);
        rotate_soft(in, size, d_phase, false);
        signed_soft_to_unsigned(in, buffer_unsigned, size);
        const int m = depunc->depunc_cont(buffer_unsigned, buffer_depunctured, size);
        std::memcpy(&queue[queue_length], buffer_depunctured, m);
        queue_length += m;

        int produced = 0;
        const int block_bits = chunk_size / 2;
        while (queue_length > chunk_size)
        {
            const int prior = main_decoder.start_state_chained;
            main_decoder.work(queue, &out[produced]);
            encoder.state = (uint32_t)prior;
            // Measured on this block's symbols only, however small the block.
            const int count = std::min(ber_length, 2 * block_bits) & ~1;
            encoder.work(&out[produced], reencoded.data(), count / 2);
            d_ber = get_ber(queue, reencoded.data(), count, 5.0f);
            std::memmove(queue, &queue[chunk_size], queue_length - chunk_size);
            produced += block_bits;
            queue_length -= chunk_size;
            std::memset(&queue[queue_length], 128, std::min(chunk_size, 100));
        }

        viterbi::track_lock(d_ber, ber_threshold, outsync_limit, d_invalid, d_state);
        return produced;
    }

    float Viterbi_Depunc::ber()
    {
        if (d_state == 1)
            return d_ber;
        float best = NO_BER;
        const int shifts = 2 * depunc->get_numstates();
        for (int swap = 0; swap < (check_iq_swap ? 2 : 1); swap++)
            for (phase_t p : phases_to_check)
                for (int s = 0; s < shifts; s++)
                    best = std::min(best, candidate(swap, p, s));
        return best;
    }
} // namespace viterbi
