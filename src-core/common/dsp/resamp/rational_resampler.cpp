#include "common/dsp/resamp/rational_resampler.h"

#include "common/dsp/filter/firdes.h"
#include "core/exception.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>
#include <type_traits>

#include <volk/volk.h>

namespace dsp
{
    template <typename T>
    RationalResamplerBlock<T>::RationalResamplerBlock(std::shared_ptr<stream<T>> input, unsigned int interpolation,
                                                      unsigned int decimation, std::vector<float> taps)
        : Block<T, T>(std::move(input))
    {
        history_size = 2 * STREAM_BUFFER_SIZE;
        history = create_volk_buffer<T>(history_size, true);
        try
        {
            set_ratio(interpolation, decimation, std::move(taps));
        }
        catch (...)
        {
            volk_free(history);
            throw;
        }
    }

    template <typename T>
    RationalResamplerBlock<T>::~RationalResamplerBlock()
    {
        volk_free(history);
    }

    template <typename T>
    void RationalResamplerBlock<T>::set_ratio(unsigned int L, unsigned int M, std::vector<float> taps)
    {
        if (L == 0 || M == 0)
            throw corvane::corvane_exception_t("Rational resampler ratio must be non-zero!", __FILE__, __LINE__);
        unsigned int g = std::gcd(L, M);
        L /= g;
        M /= g;
        if (L > INT_MAX || M > INT_MAX)
            throw corvane::corvane_exception_t("Rational resampler ratio " + std::to_string(L) + "/" + std::to_string(M) + " is too large!",
                                               __FILE__, __LINE__);
        if (taps.empty())
        {
            // The designed prototype grows with L (about 45 taps per branch): beyond this it
            // would take seconds and hundreds of megabytes, which no real pair of rates needs.
            if (L > MAX_DESIGNED_INTERPOLATION)
                throw corvane::corvane_exception_t("Rational resampler ratio " + std::to_string(L) + "/" + std::to_string(M) +
                                                       " needs too long a filter!",
                                                   __FILE__, __LINE__);
            taps = firdes::design_resampler_filter_float(L, M, 0.4f);
        }
        if ((long long)taps.size() / L + 2 >= history_size / 2)
            throw corvane::corvane_exception_t("Rational resampler filter is too long for the DSP buffer size!", __FILE__, __LINE__);
        bank.init(std::move(taps), (int)L);
        interpolation = (int)L;
        decimation = (int)M;
        // A phase of the old ratio may not exist in the new one.
        if (phase >= interpolation)
            phase = 0;
    }

    template <typename T>
    int RationalResamplerBlock<T>::process_piece(const T *in, int count, T *out)
    {
        const int ntaps = bank.ntaps;
        std::memmove(history + ntaps - 1, in, sizeof(T) * (size_t)count);

        int k = 0;
        int ph = phase;
        int off = offset;
        const int L = interpolation;
        const int M = decimation;
        while (off < count)
        {
            if constexpr (std::is_same_v<T, complex_t>)
                volk_32fc_32f_dot_prod_32fc((lv_32fc_t *)&out[k], (const lv_32fc_t *)&history[off], bank.taps[ph], ntaps);
            else
                volk_32f_x2_dot_prod_32f(&out[k], &history[off], bank.taps[ph], ntaps);
            k++;
            int t = ph + M;
            ph = t % L;
            off += t / L;
        }
        phase = ph;
        offset = off - count;

        std::memmove(history, history + count, sizeof(T) * (size_t)(ntaps - 1));
        return k;
    }

    template <typename T>
    int RationalResamplerBlock<T>::process(const T *in, int count, T *out)
    {
        const int piece = history_size - bank.ntaps;
        int produced = 0;
        for (int done = 0; done < count;)
        {
            int n = std::min(piece, count - done);
            produced += process_piece(in + done, n, out + produced);
            done += n;
        }
        output_count = produced;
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
        long long slice = (capacity - interpolation - 1) * decimation / interpolation;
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
        this->input_stream->flush();
    }

    template class RationalResamplerBlock<complex_t>;
    template class RationalResamplerBlock<float>;
} // namespace dsp
