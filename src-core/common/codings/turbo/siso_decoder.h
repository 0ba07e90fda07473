#pragma once

#include "common/codings/turbo/turbo_core.h"

#include <cstddef>
#include <vector>

namespace codings::turbo
{
    // Fast soft-in soft-out pass of one terminated recursive convolutional code, in single
    // precision on log-likelihood ratios (positive for bit 1). It computes what the exact
    // BCJR of convcode_extrinsic computes, with the Jacobian logarithm
    // ln(e^a + e^b) = max(a, b) + ln(1 + e^-|a-b|) taken with the linear correction
    // max(0, 0.6243 - 0.24904 |a - b|) (within 0.07 of exact), so it needs no exp/log.
    class SisoDecoder
    {
    public:
        // max_vector_lanes caps the vector kernel that may be chosen for 16-state codes: 16 takes
        // AVX-512 where the processor has it, 8 at most AVX2, 1 keeps to the portable kernel.
        explicit SisoDecoder(const t_convcode &code, int max_vector_lanes = 16);

        int outputs() const { return n_outputs; }
        int memory() const { return code_memory; }

        // channel: steps x outputs values already scaled by 1 / noise variance; steps = the
        // information bits + memory. prior: information-bit a-priori LLRs (length steps -
        // memory). extrinsic: receives this code's output LLRs without the prior. work: at
        // least work_size(steps) floats.
        void pass(const float *channel, int steps, const float *prior, float *extrinsic, float *work) const;
        size_t work_size(int steps) const { return 2 * (size_t)(steps + 1) * n_states; }

    private:
        int n_states, n_outputs, code_memory;
        std::vector<int> next;         // [state * 2 + input]
        std::vector<int> pattern;      // output bits of [state * 2 + input] as an integer
        std::vector<int> pred_state;   // [state * 2 + entry]
        std::vector<int> pred_in;      // [state * 2 + entry]
        std::vector<int> pred_pattern; // [state * 2 + entry]

        // 16 states (memory 4, as in the CCSDS code): whole state vectors at a time.
        enum Kernel
        {
            PORTABLE,
            AVX2_8_LANES,
            AVX512_16_LANES,
        } kernel = PORTABLE;
        float branch_sign[2][8][16];   // [w][output][state]: +-1 of the branch from state s with w
        float branch_input[2][16];     // [w][state]: its input bit
        float pred_sign[2][8][16];     // [entry][output][state]: branch into state s from entry
        float pred_input[2][16];       // [entry][state]

        template <int S>
        void pass_fixed(const float *channel, int steps, const float *prior, float *extrinsic, float *work) const;
        void pass_16(const float *channel, int steps, const float *prior, float *extrinsic, float *work) const;
        void pass_16_avx2(const float *channel, int steps, const float *prior, float *extrinsic, float *work) const;
    };
} // namespace codings::turbo
