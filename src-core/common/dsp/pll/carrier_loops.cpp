/*
 * Recovers the carrier of complex sample streams with three feedback loops: a Costas loop built on
 * phasors, a phase-locked loop on the input's angle, and a variant of the latter with real output.
 * In each block work() passes one buffer through run_block() to process(), which copies the loop
 * state to locals, turns and corrects sample by sample, and writes the state back at the end. The
 * frequency is published through a relaxed atomic once per call, so other threads see it change
 * per buffer. The remaining state is plain, so process() belongs to one thread at a time.
 */
#include "common/dsp/pll/carrier_loops.h"

#include "common/dsp/math/fast_trig.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace dsp
{
    namespace
    {
        constexpr double PI_D = 3.141592653589793;
        constexpr double TWO_PI_D = 6.283185307179586;
        constexpr float SQRT2_MINUS_1 = 0.41421354f;


        inline bool finite(float a) { return std::isfinite(a); }

        // Shared body of the work() methods. An empty or failed read is flushed and nothing is
        // committed; otherwise the input is flushed only after process() has finished reading it.
        template <typename OUT>
        void run_block(std::shared_ptr<stream<complex_t>> &in, std::shared_ptr<stream<OUT>> &out, auto &&process)
        {
            int n = in->read();
            if (n <= 0)
            {
                in->flush();
                return;
            }
            process(in->readBuffer, n, out->writeBuffer);
            in->flush();
            out->commit(n);
        }
    } // namespace

    LoopGains loop_gains(float bw)
    {
        // A negative bandwidth gives gains that push the loop away from lock.
        if (!(bw >= 0) || !std::isfinite(bw))
            throw std::invalid_argument("Loop bandwidth must be 0 or more, got " + std::to_string(bw));
        return second_order_loop_gains(bw);
    }

    float wrap_phase_pi(float phase)
    {
        if (!std::isfinite(phase))
            return 0; // no finite turn brings it back; stepping would never end
        // The comparisons and steps use double because π has no exact float: 4.0 becomes 4.0 − 2π,
        // about −2.283, in one step, while values already in range come back unchanged.
        double v = phase;
        // Far-off values are brought near first so the stepping below stays a few steps.
        if (std::fabs(v) > 64.0 * PI_D)
            v = (float)std::remainder(v, TWO_PI_D);
        float f = (float)v;
        while ((double)f < -PI_D)
            f = (float)((double)f + TWO_PI_D);
        while ((double)f > PI_D)
            f = (float)((double)f - TWO_PI_D);
        return f;
    }

    CostasLoopBlock::CostasLoopBlock(std::shared_ptr<stream<complex_t>> input, float loop_bw, unsigned int order, float freq_limit)
        : Block<complex_t, complex_t>(std::move(input)), order((int)order), loop_bw(loop_bw)
    {
        // loop_gains() throws on a bad bandwidth, so a block with unusable gains is never
        // constructed.
        LoopGains gains = loop_gains(loop_bw);
        alpha = gains.alpha;
        beta = gains.beta;
        min_freq = -freq_limit;
        max_freq = freq_limit;
        // The frequency phasor turns at minus the carrier estimate.
        phasor_at_min_freq = complex_t(std::cos(freq_limit), std::sin(freq_limit));
        phasor_at_max_freq = complex_t(std::cos(freq_limit), -std::sin(freq_limit));
    }

    void CostasLoopBlock::process(const complex_t *in, int n, complex_t *out)
    {
        // The order is chosen once per call, so the detector inlines into the sample loop.
        switch (order)
        {
        case 2:
            return processOrder<2>(in, n, out);
        case 4:
            return processOrder<4>(in, n, out);
        case 8:
            return processOrder<8>(in, n, out);
        default:
            return processOrder<0>(in, n, out); // no detector: no error, the input passes
        }
    }

    template <int ORDER>
    void CostasLoopBlock::processOrder(const complex_t *in, int n, complex_t *out)
    {
        // Only this thread writes freq, so a relaxed load is enough; no other data is ordered by
        // it.
        float f = freq.load(std::memory_order_relaxed);
        complex_t p = phase;
        complex_t fp = freq_phasor;
        int counter = renorm_counter;

        for (int i = 0; i < n; i++)
        {
            complex_t o = in[i] * p;
            out[i] = o;

            float e = branchless_clip(costas_phase_error_of<ORDER>(o, SQRT2_MINUS_1, 0.0f), 1.0f);

            // Multiplies by 1 − j·beta·e, which for small angles is a turn by −beta·e. It also
            // lengthens the phasor by √(1 + (beta·e)²), hence the renormalisation below.
            complex_t fp_new(fp.real + fp.imag * beta * e, fp.imag - fp.real * beta * e);
            complex_t p_step(p.real + p.imag * alpha * e, p.imag - p.real * alpha * e);
            // The phase correction and the freshly corrected frequency both act before the next
            // sample.
            complex_t p_new = p_step * fp_new;
            // fmin and fmax written out: the library calls are not inlined, and these keep
            // their answer for a NaN (the limit).
            float f_new = f + beta * e;
            f_new = f_new < max_freq ? f_new : max_freq;
            f_new = f_new > min_freq ? f_new : min_freq;

            // The counter goes from 0 to 64 and then resets, so this runs on every 65th sample and
            // carries over between calls.
            if (counter > 63)
            {
                counter = 0;
                p_new = p_new * (1.0f / std::sqrt(p_new.norm()));
                fp_new = fp_new * (1.0f / std::sqrt(fp_new.norm()));
                // f is clamped on every sample, but the frequency phasor meets the limit only
                // here. Replacing it with the precomputed phasor brings the two back into
                // agreement.
                if (f_new >= max_freq)
                    fp_new = phasor_at_max_freq;
                else if (f_new <= min_freq)
                    fp_new = phasor_at_min_freq;
            }
            else
                counter++;

            // A non-finite sample must not poison the loop for good: keep the old state.
            if (finite(f_new) && finite(p_new.real) && finite(p_new.imag) && finite(fp_new.real) && finite(fp_new.imag))
            {
                f = f_new;
                p = p_new;
                fp = fp_new;
            }
        }

        phase = p;
        freq_phasor = fp;
        renorm_counter = counter;
        freq.store(f, std::memory_order_relaxed);
    }

    void CostasLoopBlock::work()
    {
        run_block(input_stream, output_stream, [this](const complex_t *in, int n, complex_t *out) { process(in, n, out); });
    }

    void PLLCarrierLoop::set_bandwidth(float loop_bw)
    {
        // The gains are computed before anything is assigned, so a refused bandwidth leaves the
        // old ones in place.
        LoopGains gains = loop_gains(loop_bw);
        alpha = gains.alpha;
        beta = gains.beta;
    }

    void PLLCarrierLoop::process(const complex_t *in, int n, complex_t *out)
    {
        float ph = phase;
        float f = freq;
        for (int i = 0; i < n; i++)
        {
            float s = fast_sin(ph);
            float c = fast_cos(ph);
            // A copy of the sample, because out may be in and the angle below still needs the
            // original input.
            const complex_t x = in[i];
            out[i] = complex_t(x.real * c + x.imag * s, x.imag * c - x.real * s);

            // Wrapping takes the short way round: an input at 3.0 with the loop at −3.0 differs by
            // 6.0, which becomes −0.283 rather than nearly a full turn.
            float e = wrap_phase_pi(fast_atan2f(x.imag, x.real) - ph);
            float f_new = f + beta * e;
            if (f_new > upper_freq)
                f_new = upper_freq;
            else if (f_new < lower_freq)
                f_new = lower_freq;
            // With alpha 0.1, beta 0.01, frequency 0, phase 1.0 and an error of 0.5, the frequency
            // becomes 0.005 and the phase 1.0 + 0.005 + 0.05 = 1.055.
            float ph_new = wrap_phase_pi((ph + f_new) + alpha * e);
            // Testing the frequency is enough, since wrap_phase_pi() returns a finite phase for
            // whatever it is given.
            if (finite(f_new))
            {
                f = f_new;
                ph = ph_new;
            }
        }
        phase = ph;
        freq = f;
    }

    PLLCarrierTrackingBlock::PLLCarrierTrackingBlock(std::shared_ptr<stream<complex_t>> input, float loop_bw, float upper, float lower)
        : Block<complex_t, complex_t>(std::move(input))
    {
        loop.set_bandwidth(loop_bw);
        loop.upper_freq = upper;
        loop.lower_freq = lower;
    }

    void PLLCarrierTrackingBlock::process(const complex_t *in, int n, complex_t *out)
    {
        loop.process(in, n, out);
        // loop.freq is a plain float, so this atomic copy is what getFreq() reads from other
        // threads.
        freq.store(loop.freq, std::memory_order_relaxed);
    }

    void PLLCarrierTrackingBlock::work()
    {
        run_block(input_stream, output_stream, [this](const complex_t *in, int n, complex_t *out) { process(in, n, out); });
    }

    // The gains are stored as given, without the range check that loop_gains() makes for the other
    // two blocks.
    BPSKCarrierPLLBlock::BPSKCarrierPLLBlock(std::shared_ptr<stream<complex_t>> input, float alpha, float beta, float max_offset)
        : Block<complex_t, float>(std::move(input)), alpha(alpha), beta(beta), max_offset(max_offset)
    {
    }

    void BPSKCarrierPLLBlock::process(const complex_t *in, int n, float *out)
    {
        float ph = phase;
        float f = freq.load(std::memory_order_relaxed);
        for (int i = 0; i < n; i++)
        {
            float s = std::sin(ph);
            float c = std::cos(ph);
            const complex_t x = in[i];
            // Imaginary part of the input times e^(−j·phase): the magnitude times the sine of the
            // remaining angle. A sample of magnitude 2 that leads the loop by 0.1 radians gives
            // about 0.2.
            out[i] = c * x.imag - s * x.real;

            float e = wrap_phase_pi(fast_atan2f(x.imag, x.real) - ph);
            // Clipped before the phase step, so the phase never advances by more than max_offset
            // plus the alpha term.
            float f_new = branchless_clip(e * beta + f, max_offset);
            float ph_new = wrap_phase_pi((ph + e * alpha) + f_new);
            if (finite(f_new))
            {
                f = f_new;
                ph = ph_new;
            }
        }
        phase = ph;
        freq.store(f, std::memory_order_relaxed);
    }

    void BPSKCarrierPLLBlock::work()
    {
        run_block(input_stream, output_stream, [this](const complex_t *in, int n, float *out) { process(in, n, out); });
    }
} // namespace dsp
