#pragma once

#include "common/dsp/block.h"
#include "common/dsp/complex.h"
#include "common/dsp/pll/costas_loop.h"

#include <atomic>
#include <memory>

namespace dsp
{
    // The loops' second-order gains (the same as GNU Radio's control loop), checked: throws
    // std::invalid_argument for a bandwidth below 0 or not a number; 0 gives a loop that
    // never moves.
    using LoopGains = SecondOrderLoopGains;
    LoopGains loop_gains(float loop_bw);

    // Wraps a phase into [−π, π], stepping in double precision and rounding back each step.
    float wrap_phase_pi(float phase);

    // Costas loop for suppressed-carrier PSK of order 2, 4 or 8: derotates the input and
    // steers on a decision-directed phase error of the derotated sample. The oscillator is a
    // pair of unit phasors turned by first-order rotations, so no trigonometry runs per sample.
    // Any other order gives a zero error: the input passes unchanged.
    class CostasLoopBlock : public Block<complex_t, complex_t>
    {
    public:
        CostasLoopBlock(std::shared_ptr<stream<complex_t>> input, float loop_bw, unsigned int order, float freq_limit);

        // Derotates n samples (out may be in) and steps the loop; for owners that run the
        // loop on their own buffers.
        void process(const complex_t *in, int n, complex_t *out);
        void work() override;

        // Frequency estimate in radians per sample; a positive value is a carrier above 0 Hz.
        // Safe to read from any thread.
        float getFreq() const { return freq.load(std::memory_order_relaxed); }

    private:
        template <int ORDER>
        void processOrder(const complex_t *in, int n, complex_t *out);

        int order;
        std::atomic<float> freq{0};
        complex_t phase{1, 0};     // multiplies the input: turns at minus the carrier
        complex_t freq_phasor{1, 0};
        int renorm_counter = 0;
        float loop_bw;
        float alpha;
        float beta;
        float min_freq;
        float max_freq;
        complex_t phasor_at_min_freq;
        complex_t phasor_at_max_freq;
    };

    // Phase-locked loop on a residual carrier: tracks the angle of the input itself (not a
    // symbol decision) and turns the input back by the tracked phase, so a locked carrier
    // lands on the positive real axis. Error and phase stay within [−π, π]; `freq` is clamped
    // to [lower_freq, upper_freq] (the upper limit tested first) before the phase step uses it.
    // Sine, cosine and arctangent are the fast approximations. One loop behind both engines.
    struct PLLCarrierLoop
    {
        float alpha = 0;
        float beta = 0;
        float upper_freq = 1;
        float lower_freq = -1;
        float phase = 0; // radians
        float freq = 0;  // radians per sample

        // Gains of a loop bandwidth (std::invalid_argument below 0 or not a number); phase
        // and frequency are kept, so a running loop stays locked.
        void set_bandwidth(float loop_bw);
        // One output per input (out may be in). A non-finite sample leaves the loop as it was.
        void process(const complex_t *in, int n, complex_t *out);
    };

    // The loop as a legacy block.
    class PLLCarrierTrackingBlock : public Block<complex_t, complex_t>
    {
    public:
        PLLCarrierTrackingBlock(std::shared_ptr<stream<complex_t>> input, float loop_bw, float upper, float lower);

        void process(const complex_t *in, int n, complex_t *out);
        void work() override;

        float getFreq() const { return freq.load(std::memory_order_relaxed); }
        float getPhase() const { return loop.phase; } // for the owner's thread only

    private:
        PLLCarrierLoop loop;
        std::atomic<float> freq{0};
    };

    // The same kind of phase tracking with a real output: the quadrature part of the
    // derotated signal. Gains are given directly; `freq` stays within ±max_offset.
    class BPSKCarrierPLLBlock : public Block<complex_t, float>
    {
    public:
        BPSKCarrierPLLBlock(std::shared_ptr<stream<complex_t>> input, float alpha, float beta, float max_offset);

        void process(const complex_t *in, int n, float *out);
        void work() override;

        float getFreq() const { return freq.load(std::memory_order_relaxed); }
        float getPhase() const { return phase; }

    private:
        float alpha;
        float beta;
        float max_offset;
        float phase = 0;
        std::atomic<float> freq{0};
    };
} // namespace dsp
