#pragma once

#include <vector>

namespace dsp
{
    // A prototype low-pass split into nfilt branches of ntaps taps, each branch in its own
    // SIMD-aligned row. Branch p interpolates p/nfilt of a sample later than branch 0 when
    // the prototype is symmetric. Users read nfilt, ntaps and taps[p] directly.
    class PolyphaseBank
    {
    public:
        PolyphaseBank() = default;
        ~PolyphaseBank();
        PolyphaseBank(const PolyphaseBank &) = delete;
        PolyphaseBank &operator=(const PolyphaseBank &) = delete;

        // (Re)builds the bank. Prototype tap j goes to branch nfilt − 1 − (j mod nfilt) at
        // position j / nfilt. Throws std::invalid_argument for nfilt below 1 and
        // std::runtime_error when the rows cannot be allocated.
        void init(std::vector<float> prototype, int nfilt);

        bool allocated = false;
        int nfilt = 0;
        int ntaps = 0;
        int aligned_ntaps = 0; // row stride in floats
        float **taps = nullptr;

    private:
        void release();
        float *buffer_ = nullptr;
    };
} // namespace dsp
