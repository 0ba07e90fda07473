/*
 * Cuts one prototype filter into aligned rows for SIMD dot products. init() allocates two blocks,
 * the taps themselves in buffer_ and the row pointers in taps, and release() frees both on a
 * rebuild or in the destructor, so row pointers taken earlier die with the next init(). The
 * allocated flag is raised last, which makes release() a no-op after a failed build.
 */
#include "common/dsp/resamp/polyphase_bank.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <volk/volk.h>

namespace dsp
{
    PolyphaseBank::~PolyphaseBank() { release(); }

    void PolyphaseBank::release()
    {
        if (!allocated)
            return;
        volk_free(buffer_);
        volk_free(taps);
        buffer_ = nullptr;
        taps = nullptr;
        allocated = false;
    }

    void PolyphaseBank::init(std::vector<float> prototype, int nfilt_)
    {
        if (nfilt_ < 1)
            throw std::invalid_argument("Polyphase bank needs at least one branch, got " + std::to_string(nfilt_));
        release();

        const int n = (int)prototype.size();
        nfilt = nfilt_;
        ntaps = (n + nfilt - 1) / nfilt;
        // A prototype that does not fill whole branches gets one more (zero) tap per branch,
        // so every branch of a partly filled bank has a zero tail to run into.
        if (std::fmod((double)n / (double)nfilt, 1.0) > 0)
            ntaps++;

        const int alignment = (int)volk_get_alignment();
        const int unit = std::max(1, alignment / (int)sizeof(float));
        // Rounds the row stride up to whole SIMD units so that every row starts aligned: with
        // 32-byte alignment a unit is 8 floats, and 9 taps take a stride of 16.
        aligned_ntaps = unit * ((ntaps + unit - 1) / unit);

        taps = (float **)volk_malloc(sizeof(float *) * nfilt, alignment);
        const size_t floats = (size_t)nfilt * aligned_ntaps;
        buffer_ = (float *)volk_malloc(sizeof(float) * std::max<size_t>(floats, 1), alignment);
        if (taps == nullptr || buffer_ == nullptr)
        {
            volk_free(taps);
            volk_free(buffer_);
            taps = nullptr;
            buffer_ = nullptr;
            throw std::runtime_error("Could not allocate polyphase bank");
        }
        std::memset(buffer_, 0, sizeof(float) * std::max<size_t>(floats, 1));
        for (int i = 0; i < nfilt; i++)
            taps[i] = buffer_ + (size_t)i * aligned_ntaps;
        // With 10 taps and 4 branches ntaps is 4: branch 3 gets taps 0, 4, 8 and a zero, branch 0
        // gets taps 3, 7 and two zeros.
        for (int j = 0; j < nfilt * ntaps; j++)
            taps[nfilt - 1 - (j % nfilt)][j / nfilt] = j < n ? prototype[j] : 0.0f;
        allocated = true;
    }
} // namespace dsp
