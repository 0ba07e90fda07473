/*
 * Averages a loop's frequency over the symbol windows that look locked. add() fills a window
 * across calls, closeWindow() keeps or drops it, and mean() divides the kept sums; symbols in a
 * window still open are not counted.
 */
#include "common/dsp/pll/locked_carrier_average.h"

#include <cmath>

namespace dsp
{
    void LockedCarrierAverage::add(const complex_t *symbols, int n, double freq)
    {
        for (int i = 0; i < n; i++)
        {
            complex_t p = symbols[i];
            float magnitude = 1;
            for (int k = 1; k < order; k++)
                p = p * symbols[i];
            // norm() is the squared magnitude, so order / 2 factors give |s|^order, which needs an
            // even order.
            for (int k = 0; k < order / 2; k++)
                magnitude *= symbols[i].norm();
            power_sum_re += p.real;
            power_sum_im += p.imag;
            magnitude_sum += magnitude;
            freq_sum += freq;
            if (++window_count == WINDOW_SYMBOLS)
                closeWindow();
        }
    }

    void LockedCarrierAverage::closeWindow()
    {
        // A window of zeros counts as unlocked instead of dividing 0 by 0.
        double coherence = magnitude_sum > 0 ? std::hypot(power_sum_re, power_sum_im) / magnitude_sum : 0;
        if (coherence >= LOCK_COHERENCE)
        {
            locked_freq_sum += freq_sum;
            locked_symbols += window_count;
        }
        power_sum_re = power_sum_im = 0;
        magnitude_sum = 0;
        freq_sum = 0;
        window_count = 0;
    }

    std::optional<double> LockedCarrierAverage::mean() const
    {
        if (locked_symbols == 0)
            return std::nullopt;
        return locked_freq_sum / (double)locked_symbols;
    }
} // namespace dsp
