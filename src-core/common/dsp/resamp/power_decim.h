#pragma once

#include "common/dsp/block.h"
#include "common/dsp/complex.h"
#include "common/dsp/filter/fir.h"

#include <memory>
#include <vector>

namespace dsp
{
    namespace power_decim
    {
        // One decimating FIR stage of a plan.
        struct Stage
        {
            int decimation;
            int ntaps;
            const float *taps;
        };

        struct Plan
        {
            int nstages;
            const Stage *stages;
        };

        // Plans for 2^(id + 1), id = 0 … 12, each stage list from the highest rate down. The
        // first stage decimates the most; the last is always the sharp 69-tap half-band.
        extern const Plan plans[13];

        // Symmetric low-pass tables named after the plan that first uses them and their stage
        // decimation. Their sums (DC gains) are close to but not exactly 1, and no stage rescales.
        extern const float fir_2_2_taps[69];
        extern const float fir_4_2_taps[12];
        extern const float fir_8_4_taps[27];
        extern const float fir_16_8_taps[54];
        extern const float fir_32_8_taps[44];
        extern const float fir_64_8_taps[36];
        extern const float fir_128_16_taps[72];
        extern const float fir_256_32_taps[143];
        extern const float fir_512_32_taps[129];
        extern const float fir_1024_64_taps[257];
        extern const float fir_2048_64_taps[329];
        extern const float fir_4096_64_taps[400];
        extern const float fir_8192_128_taps[726];
    } // namespace power_decim

    // Decimates by a power of two from 2 to 8192 through a fixed cascade of decimating FIR
    // stages; 1 copies. Filter history and phase carry over, so any buffer sizes give the same
    // output.
    template <typename T>
    class PowerDecimatorBlock : public Block<T, T>
    {
    public:
        // Throws corvane_exception_t for a factor that is 0, not a power of two, or above
        // max_decim(). `input` may be null for a decimator driven through process().
        PowerDecimatorBlock(std::shared_ptr<stream<T>> input, unsigned int decimation);

        // Decimates count samples; out must hold ⌈count / 2⌉ + 1 samples and may be in.
        int process(const T *in, int count, T *out);
        void work() override;

        static int max_decim() { return 8192; }
        int getDecimation() const { return decimation; }
        int stageCount() const { return (int)stages.size(); }

    private:
        int decimation;
        std::vector<std::unique_ptr<DecimatingFIRFilter<T>>> stages;
    };

    extern template class PowerDecimatorBlock<complex_t>;
    extern template class PowerDecimatorBlock<float>;
} // namespace dsp
