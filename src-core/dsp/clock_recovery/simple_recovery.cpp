/*
 * Steps a fractional symbol clock once per input sample and writes an interpolated sample whenever
 * a symbol falls due. Both process() methods hand their buffer to recover_buffer(), which calls
 * the block's clock_recovery() for each sample and counts the symbols. The clock and the last
 * sample live in the block, so a symbol may straddle two buffers, and samples must arrive in
 * order.
 */
#include "dsp/clock_recovery/simple_recovery.h"

#include "common/dsp/block.h"
#include "dsp/block_settings.h"

#include <cmath>

namespace corvane::ndsp
{
    namespace
    {
        std::vector<BlockSetting> sps_alpha_settings(std::atomic<float> &sps, std::atomic<float> &alpha)
        {
            return {boundSetting("sps", "float", sps), boundSetting("alpha", "float", alpha)};
        }

        // Steps the block's clock over one buffer with the settings of that moment.
        template <typename Recovery, typename T>
        uint32_t recover_buffer(Recovery &block, const T *input, uint32_t count, T *output)
        {
            // Read once, so a setting changed meanwhile waits for the next buffer. The output
            // index moves only on true, so at most count symbols are written.
            const float s = block.sps.load(std::memory_order_relaxed), a = block.alpha.load(std::memory_order_relaxed);
            uint32_t n = 0;
            for (uint32_t i = 0; i < count; i++)
                if (block.clock_recovery(input[i], output[n], s, a))
                    n++;
            return n;
        }
    } // namespace

    SimpleGardnerRecoveryBlock::SimpleGardnerRecoveryBlock()
        : BlockSimple<complex_t, complex_t>("simple_gardner_recovery_c", {{"in", COMPLEX, nullptr, nullptr}}, {{"out", COMPLEX, nullptr, nullptr}})
    {
        setting_table = sps_alpha_settings(sps, alpha);
    }

    bool SimpleGardnerRecoveryBlock::clock_recovery(complex_t x, complex_t &out, float sps_now, float alpha_now)
    {
        countdown -= 1;
        if (!(countdown <= 0))
        {
            last_sample = x;
            return false;
        }
        // Fraction of the way from last_sample to x: a countdown of 0.4 drops to -0.6, giving t =
        // 0.4.
        float t = countdown + 1;
        complex_t y{(x.real - last_sample.real) * t + last_sample.real, (x.imag - last_sample.imag) * t + last_sample.imag};
        if (next_is_mid)
        {
            next_is_mid = false;
            mid_symbol = y;
            // Adding to the negative remainder keeps the fraction: with sps 4, -0.6 becomes 1.4,
            // not 2.
            countdown = 0.5f * sps_now + countdown;
            last_sample = x;
            return false;
        }
        float e = dsp::branched_clip((y.real - prev_symbol.real) * mid_symbol.real + (y.imag - prev_symbol.imag) * mid_symbol.imag, 1.0f);
        // One bad sample must not stop the clock for good: a NaN wait would never strobe again.
        if (!std::isfinite(e))
            e = 0;
        next_is_mid = true;
        // The error is clipped to ±1, so it moves this wait by at most alpha samples; a positive
        // one shortens it.
        countdown = (0.5f * sps_now - e * alpha_now) + countdown;
        prev_symbol = y;
        out = y;
        last_sample = x;
        return true;
    }

    uint32_t SimpleGardnerRecoveryBlock::process(complex_t *input, uint32_t count, complex_t *output)
    {
        return recover_buffer(*this, input, count, output);
    }

    SimpleZeroCrossingRecoveryBlock::SimpleZeroCrossingRecoveryBlock()
        : BlockSimple<float, float>("simple_zc_recovery_f", {{"in", FLOAT, nullptr, nullptr}}, {{"out", FLOAT, nullptr, nullptr}})
    {
        setting_table = sps_alpha_settings(sps, alpha);
    }

    bool SimpleZeroCrossingRecoveryBlock::clock_recovery(float x, float &out, float sps_now, float alpha_now)
    {
        if ((last_sample < 0 && x >= 0) || (last_sample >= 0 && x < 0))
        {
            // The signs differ, so the divisor is never zero. From -0.2 to 0.6 the crossing lies
            // at c = 0.25; with clock 2, sps 5 and alpha 0.1, the clock moves to 2.025.
            float c = last_sample / (last_sample - x);
            symbol_clock = symbol_clock - alpha_now * ((c + symbol_clock) - 0.5f * sps_now);
        }
        float n = symbol_clock + 1;
        if (n >= sps_now)
        {
            symbol_clock = n - sps_now;
            out = symbol_clock * (x - last_sample) + last_sample;
            last_sample = x;
            return true;
        }
        symbol_clock = n;
        last_sample = x;
        return false;
    }

    uint32_t SimpleZeroCrossingRecoveryBlock::process(float *input, uint32_t count, float *output)
    {
        return recover_buffer(*this, input, count, output);
    }
} // namespace corvane::ndsp
