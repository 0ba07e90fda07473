/*
 * Puts erasures back into a punctured symbol stream. A derived class supplies just a slot pattern
 * and a scale; the base walks the pattern one received symbol at a time through emit(), wrapping
 * at its end. The continuous path keeps its place in position, leading and held between calls, so
 * set_shift() starts a new stream and also drops a held symbol.
 */
#include "depuncturing.h"

namespace viterbi
{
    namespace puncturing
    {
        namespace
        {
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
            // The second modulo brings a negative shift into range: with n = 3, shift -1 gives 2
            // and shift 4 gives 1.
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
            // The leading slot is filled from held, so it must be an erasure here.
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
            // An odd count ends in half a pair: its last symbol is taken back and goes out first
            // next time. So out may be written one byte past the returned count.
            if (j % 2 == 1)
            {
                j--;
                held = out[j];
                has_held = 1;
            }
            return j;
        }

        using S = PunctureSlot;
        // Three received symbols become 1 + 2 + 1 = 4.
        Depunc23::Depunc23() : PatternDepunc({S::X, S::XE, S::X}, 3.5f) {}
        Depunc34::Depunc34() : PatternDepunc({S::X, S::XE, S::X, S::XE}, 5.0f) {}
        Depunc56::Depunc56() : PatternDepunc({S::X, S::XE, S::X, S::XE, S::EX, S::XE}, 8.0f) {}
        Depunc78::Depunc78() : PatternDepunc({S::X, S::XE, S::XE, S::XE, S::X, S::XE, S::EX, S::XE}, 10.0f) {}
    } // namespace puncturing
} // namespace viterbi
