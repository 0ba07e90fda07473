/*
 * Converts a sample rate by chaining up to two blocks that are built without input streams and
 * driven through their process() methods. The constructor splits the ratio into a power-of-two
 * part and a remaining fraction, creating just the blocks needed, and the two use_ flags record
 * the choice. process() follows those flags, and work() feeds it from the input stream. Both inner
 * blocks keep filter state, so samples have to arrive in order.
 */
#include "common/dsp/resamp/smart_resampler.h"

#include "core/exception.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace dsp
{
    template <typename T>
    SmartResamplerBlock<T>::SmartResamplerBlock(std::shared_ptr<stream<T>> input, unsigned int L, unsigned int M)
        : Block<T, T>(std::move(input)), interpolation((int)L), decimation((int)M)
    {
        if ((L == 0) != (M == 0))
            throw TESSARY_ERROR("Rational resampler ratio must be non-zero!");
        if (L == M)
            return; // equal rates (both 0 included): samples pass

        if (L < M)
        {
            // The decimator takes the largest power of two not above M / L, up to its limit. For
            // 48000/1000000, q is 20, k is 4 and D is 16; the fraction left is 768000/1000000, or
            // 96/125.
            unsigned int q = M / L;
            int k = (int)std::floor(std::log2((double)q));
            unsigned long long D = 1;
            if (k > 0)
            {
                // k can reach 31, so the shift is bounded before the decimator's own limit
                // applies. For 1/20000, D stops at 8192 and the resampler takes the remaining
                // 256/625.
                D = std::min<unsigned long long>(1ULL << std::min(k, 30), (unsigned long long)PowerDecimatorBlock<T>::max_decim());
                decimator = std::make_unique<PowerDecimatorBlock<T>>(nullptr, (unsigned int)D);
                use_decimator = true;
            }
            // What remains is the fraction L · D / M, reduced in 64 bits: it always fits the
            // resampler's arguments since L · D ≤ M.
            unsigned long long num = (unsigned long long)L * D, den = M;
            // The two are equal when M / L is itself a power of two within the decimator's limit,
            // as for 1/8; no resampler is then built.
            if (num != den)
            {
                unsigned long long g = std::gcd(num, den);
                // A ratio can still be refused here: 96001/100000 does not reduce, and its
                // interpolation is above the 65536 the resampler designs for.
                resampler = std::make_unique<RationalResamplerBlock<T>>(nullptr, (unsigned int)(num / g), (unsigned int)(den / g));
                use_resampler = true;
            }
        }
        else
        {
            resampler = std::make_unique<RationalResamplerBlock<T>>(nullptr, L, M);
            use_resampler = true;
        }
    }

    template <typename T>
    int SmartResamplerBlock<T>::process(const T *in, int count, T *out)
    {
        if (count <= 0)
            return 0;
        if (use_decimator && use_resampler)
        {
            int n = decimator->process(in, count, out);
            // Runs in place on the decimator's output, which works because the remaining fraction
            // is below 1 and never gives more samples than it takes.
            return resampler->process(out, n, out);
        }
        if (use_decimator)
            return decimator->process(in, count, out);
        // Reached by interpolations and by decimations of less than 2, such as 2/3, where k is 0
        // and no decimator exists.
        if (use_resampler)
            return resampler->process(in, count, out);
        if (in != out)
            std::memmove((void *)out, (const void *)in, sizeof(T) * (size_t)count);
        return count;
    }

    template <typename T>
    void SmartResamplerBlock<T>::work()
    {
        int n = this->input_stream->read();
        if (n <= 0)
        {
            this->input_stream->flush();
            return;
        }
        const T *in = this->input_stream->readBuffer;
        long long slice = n;
        if (use_resampler && !use_decimator && resampler->getInterpolation() > resampler->getDecimation())
        {
            // An interpolation's outputs may not fit one buffer: send them in slices that do.
            const long long L = resampler->getInterpolation(), M = resampler->getDecimation();
            slice = std::clamp<long long>((this->output_stream->bufferSize - L - 1) * M / L, 1, n);
        }
        for (int done = 0; done < n; done += (int)slice)
        {
            int m = (int)std::min<long long>(slice, n - done);
            int count = process(in + done, m, this->output_stream->writeBuffer);
            // The input is released once its last slice is processed, ahead of the final commit;
            // until then the remaining slices still need readBuffer.
            if (done + m >= n)
                this->input_stream->flush();
            this->output_stream->commit(count);
        }
    }

    template class SmartResamplerBlock<complex_t>;
    template class SmartResamplerBlock<float>;
} // namespace dsp
