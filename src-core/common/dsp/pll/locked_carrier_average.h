#pragma once

#include "common/dsp/complex.h"

#include <cstdint>
#include <optional>

namespace dsp
{
    // Mean carrier frequency of a PSK loop over the time it was locked. The loop's last
    // frequency is no measure of the carrier: before the signal it has not pulled in yet,
    // and in the noise after it the loop wanders by hundreds of hertz.
    //
    // Locked is judged per window of symbols: raised to the constellation's order M, the
    // symbols of a locked loop keep one phase (|mean(s^M)| / mean(|s|^M) is about 0.4 at
    // 5 dB Es/N0 and 0.14 at 0 dB), while those of a loop that slips or tracks noise turn
    // and average out (about 1/sqrt(window) for noise alone: 0.04 at 4096 symbols).
    class LockedCarrierAverage
    {
    public:
        static constexpr int WINDOW_SYMBOLS = 4096;
        static constexpr double LOCK_COHERENCE = 0.1;

        // order: 2 (BPSK), 4 (QPSK, OQPSK) or 8 (8PSK).
        explicit LockedCarrierAverage(int order) : order(order) {}

        // n derotated symbols, taken while the loop stood at `freq` (any unit).
        void add(const complex_t *symbols, int n, double freq);

        // The mean frequency over the locked windows; empty when no window was locked.
        std::optional<double> mean() const;
        // Symbols counted as locked.
        int64_t lockedSymbols() const { return locked_symbols; }

    private:
        void closeWindow();

        int order;
        // The open window: sum of s^M, sum of |s|^M, sum of the frequency per symbol.
        double power_sum_re = 0;
        double power_sum_im = 0;
        double magnitude_sum = 0;
        double freq_sum = 0;
        int window_count = 0;

        double locked_freq_sum = 0;
        int64_t locked_symbols = 0;
    };
} // namespace dsp
