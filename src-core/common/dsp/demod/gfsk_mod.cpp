/*
 * Shapes symbols with a Gaussian pulse and drives an oscillator's phase with the result, two
 * output samples per symbol. The constructor builds the pulse and deals its taps out to two
 * filters; process() runs the same symbols through both, interleaves the results and passes them
 * to the oscillator.
 */
#include "common/dsp/demod/gfsk_mod.h"

#include "common/dsp/filter/firdes.h"

#include <cmath>
#include <stdexcept>

namespace dsp
{
    namespace
    {
        std::vector<float> gfsk_taps(float bt, float ntaps)
        {
            // The negated test also catches NaN, and the upper bound keeps the later cast to int
            // in range.
            if (!(ntaps >= 1) || ntaps > (float)(1 << 30))
                throw std::invalid_argument("GFSK modulator needs at least one Gaussian tap");
            return gfsk_pulse_taps(bt, (int)ntaps, 2);
        }

        std::vector<float> branch(const std::vector<float> &taps, size_t first)
        {
            std::vector<float> b;
            for (size_t i = first; i < taps.size(); i += 2)
                b.push_back(taps[i]);
            return b;
        }
    } // namespace

    std::vector<float> gfsk_pulse_taps(float bt, int ntaps, int sps)
    {
        if (ntaps < 1)
            throw std::invalid_argument("GFSK pulse needs at least one Gaussian tap");
        if (sps < 1)
            throw std::invalid_argument("GFSK pulse needs at least one sample per symbol");
        return firdes::convolve(firdes::gaussian(1.0, (double)sps, bt, ntaps), std::vector<float>(sps, 2.0f / (float)sps));
    }

    // taps_ is declared before even_ and odd_, so it is ready when both branches read it.
    GFSKModulator::GFSKModulator(float sensitivity, float bt, float ntaps)
        : taps_(gfsk_taps(bt, ntaps)), even_(branch(taps_, 0)), odd_(branch(taps_, 1)), sensitivity_(sensitivity)
    {
        if (!std::isfinite(sensitivity))
            throw std::invalid_argument("GFSK sensitivity must be finite");
    }

    void GFSKModulator::process(const float *symbols, int n, complex_t *out)
    {
        if (n < 1)
            return;
        shaped_even_.resize(n);
        shaped_odd_.resize(n);
        // Two filters at symbol rate give what the whole pulse would give on symbols with zeros
        // stuffed between them, without multiplying by those zeros.
        even_.filter(symbols, shaped_even_.data(), n);
        odd_.filter(symbols, shaped_odd_.data(), n);
        shaped_.resize(2 * (size_t)n);
        for (int i = 0; i < n; i++)
        {
            shaped_[2 * i] = shaped_even_[i];
            shaped_[2 * i + 1] = shaped_odd_[i];
        }
        oscillator_.run(shaped_.data(), 2 * n, sensitivity_, 1.0f, out);
    }
} // namespace dsp
