/*
 * Wraps the zero-primed polyphase kernel as a stream block and adds the limits that stream buffers
 * impose. set_ratio() reduces and checks the ratio, designs taps if none are given and restarts
 * the kernel, dropping its history and phase. process() feeds the kernel in bounded pieces, and
 * work() slices the input when an interpolation would overfill the output buffer. set_ratio() and
 * process() share the kernel without a lock, so they must not run at the same time.
 */
#include "common/dsp/resamp/rational_resampler.h"

#include "common/dsp/buffer_size.h"
#include "common/dsp/filter/firdes.h"
#include "core/exception.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>

namespace dsp
{
    template <typename T>
    RationalResamplerBlock<T>::RationalResamplerBlock(std::shared_ptr<stream<T>> input, unsigned int interpolation,
                                                      unsigned int decimation, std::vector<float> taps)
        : Block<T, T>(std::move(input))
    {
        set_ratio(interpolation, decimation, std::move(taps));
    }

    template <typename T>
    void RationalResamplerBlock<T>::set_ratio(unsigned int L, unsigned int M, std::vector<float> taps)
    {
        if (L == 0 || M == 0)
            throw TESSARY_ERROR("Rational resampler ratio must be non-zero!");
        // Reducing first lets large factors with a common divisor through the range check:
        // 4000000000/2000000000 becomes 2/1.
        unsigned int g = std::gcd(L, M);
        L /= g;
        M /= g;
        if (L > INT_MAX || M > INT_MAX)
            throw TESSARY_ERROR("Rational resampler ratio " + std::to_string(L) + "/" + std::to_string(M) + " is too large!");
        if (taps.empty())
        {
            // The designed prototype grows with L (about 45 taps per branch): beyond this it
            // would take seconds and hundreds of megabytes, which no real pair of rates needs.
            if (L > MAX_DESIGNED_INTERPOLATION)
                throw TESSARY_ERROR("Rational resampler ratio " + std::to_string(L) + "/" + std::to_string(M) +
                                                       " needs too long a filter!");
            taps = firdes::design_resampler_filter_float(L, M, 0.4f);
        }
        // The sum is at least the branch length the bank builds, its extra zero tap included: 10
        // taps at L = 4 give 2 + 2 = 4.
        if ((long long)taps.size() / L + 2 >= STREAM_BUFFER_SIZE)
            throw TESSARY_ERROR("Rational resampler filter is too long for the DSP buffer size!");
        kernel.init_zero_primed(std::move(taps), (int)L, (int)M);
    }

    template <typename T>
    int RationalResamplerBlock<T>::process(const T *in, int count, T *out)
    {
        // Pieces of one stream buffer keep the kernel's history bounded whatever the call.
        const int piece = STREAM_BUFFER_SIZE;
        int produced = 0;
        for (int done = 0; done < count;)
        {
            int n = std::min(piece, count - done);
            // When decimating in place, the outputs written so far never outnumber the inputs
            // consumed, so the next piece is still intact.
            produced += kernel.process(in + done, n, out + produced);
            done += n;
        }
        return produced;
    }

    template <typename T>
    void RationalResamplerBlock<T>::work()
    {
        int n = this->input_stream->read();
        if (n <= 0)
        {
            this->input_stream->flush();
            return;
        }
        // An interpolation can give more outputs than one output buffer holds: send the
        // input in slices whose outputs always fit.
        const long long capacity = this->output_stream->bufferSize;
        // Turns output room into an input count, keeping L + 1 outputs spare for rounding. For a
        // capacity of 1000 and a ratio of 3/2 this is 996 · 2 / 3 = 664 inputs, which give about
        // 996 outputs.
        long long slice = (capacity - kernel.interpolation() - 1) * kernel.decimation() / kernel.interpolation();
        // The lower bound of 1 keeps the slice loop advancing.
        slice = std::clamp<long long>(slice, 1, n);
        const T *in = this->input_stream->readBuffer;
        if (slice >= n)
        {
            int count = process(in, n, this->output_stream->writeBuffer);
            this->input_stream->flush();
            this->output_stream->commit(count);
            return;
        }
        for (int done = 0; done < n; done += (int)slice)
        {
            int m = (int)std::min<long long>(slice, n - done);
            int count = process(in + done, m, this->output_stream->writeBuffer);
            this->output_stream->commit(count);
        }
        // Every slice reads from readBuffer, so it is released after the last one.
        this->input_stream->flush();
    }

    template class RationalResamplerBlock<complex_t>;
    template class RationalResamplerBlock<float>;
} // namespace dsp
