#pragma once

#include "common/dsp/complex.h"
#include "common/dsp/resamp/polyphase_bank.h"

#include <vector>
#include <volk/volk_alloc.hh>

namespace dsp
{
    // Rational resampling by interpolation / decimation with a polyphase filter: each output
    // is one dot product of a branch with the input history, continuous across calls.
    // Counting from the last init(), output k starts its window at input ⌊k·D / I⌋ with
    // branch (k·D) mod I, and is computed once a sample beyond its window has arrived (the
    // first output needs L + 1 inputs, L being the branch length).
    // A plain kernel: the flowgraph block and the legacy block can both wrap it.
    template <typename T>
    class PolyphaseResampler
    {
    public:
        // Largest interpolation a prototype is designed for; beyond it the bank alone would
        // take gigabytes.
        static constexpr int MAX_DESIGNED_INTERPOLATION = 65536;

        // Reduces the factors by their gcd; an empty prototype designs the anti-aliasing
        // low-pass (Kaiser, fractional bandwidth 0.4, DC gain I). Throws std::invalid_argument
        // for a factor below 1, for a design beyond MAX_DESIGNED_INTERPOLATION, and for a
        // prototype whose branches are shorter than one step (⌈D / I⌉ samples).
        void init(std::vector<float> prototype, int interpolation, int decimation);

        // How the legacy block has always run: the history starts as branch length − 1 zeros,
        // an output is computed as soon as its window is complete, and a prototype shorter
        // than one step is accepted (the inputs it steps over are skipped, even across
        // calls). The phase and output sequence are otherwise the same.
        void init_zero_primed(std::vector<float> prototype, int interpolation, int decimation);

        // Resamples count samples into out, which must hold max_outputs(count) samples.
        int process(const T *in, int count, T *out);
        long long max_outputs(int count) const { return ((long long)count + 1) * interp_ / decim_ + 1; }

        // Forgets the history and the phase.
        void reset();

        int interpolation() const { return interp_; }
        int decimation() const { return decim_; }
        int branch_length() const { return bank_.ntaps; }
        int phase() const { return phase_; }
        const PolyphaseBank &bank() const { return bank_; }
        size_t held() const { return held_; }
        // Inputs the next call skips before its first sample counts (zero-primed mode only).
        size_t pending_skip() const { return skip_; }

    private:
        void reduce_and_bank(std::vector<float> &prototype, int interpolation, int decimation, bool check_step);

        int interp_ = 1;
        int decim_ = 1;
        int phase_ = 0;
        volk::vector<T> history_;
        size_t held_ = 0;
        size_t skip_ = 0;
        bool zero_primed_ = false;
        PolyphaseBank bank_;
    };

    extern template class PolyphaseResampler<complex_t>;
    extern template class PolyphaseResampler<float>;
} // namespace dsp
