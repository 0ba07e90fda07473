/*
 * Puts three sample conversions behind streams: complex to magnitude, real to complex, and DC
 * removal. Each work() passes one buffer through run_once, which reads, converts straight into the
 * output's write buffer and commits, while process() does the same conversion on plain arrays
 * without touching the streams.
 */
#include "common/dsp/convert/conversion.h"

#include <volk/volk.h>

namespace dsp
{
    namespace
    {
        // One read leads to one commit of the same count, so process must fill exactly n outputs.
        template <typename IN, typename OUT, typename Fn>
        void run_once(stream<IN> &in, stream<OUT> &out, Fn &&process)
        {
            int n = in.read();
            // A count of zero or less brings no samples: the input is still flushed, but nothing
            // is committed.
            if (n <= 0)
            {
                in.flush();
                return;
            }
            process(in.readBuffer, n, out.writeBuffer);
            in.flush();
            out.commit(n);
        }
    } // namespace

    ComplexToMagBlock::ComplexToMagBlock(std::shared_ptr<stream<complex_t>> input) : Block<complex_t, float>(std::move(input)) {}

    void ComplexToMagBlock::process(const complex_t *in, int n, float *out)
    {
        // VOLK takes an unsigned count, so a negative n would turn into a huge one.
        if (n > 0)
            volk_32fc_magnitude_32f_u(out, (const lv_32fc_t *)in, n);
    }

    void ComplexToMagBlock::work()
    {
        run_once(*input_stream, *output_stream, [this](const complex_t *in, int n, float *out) { process(in, n, out); });
    }

    RealToComplexBlock::RealToComplexBlock(std::shared_ptr<stream<float>> input) : Block<float, complex_t>(std::move(input)) {}

    void RealToComplexBlock::process(const float *in, int n, complex_t *out)
    {
        for (int i = 0; i < n; i++)
            out[i] = complex_t(in[i], 0);
    }

    void RealToComplexBlock::work()
    {
        run_once(*input_stream, *output_stream, [this](const float *in, int n, complex_t *out) { process(in, n, out); });
    }

    template <typename T>
    CorrectIQBlock<T>::CorrectIQBlock(std::shared_ptr<stream<T>> input, float rate) : Block<T, T>(std::move(input)), remover(rate)
    {
    }

    template <typename T>
    void CorrectIQBlock<T>::process(const T *in, int n, T *out)
    {
        // The remover keeps its average between calls, so the estimate carries on across buffer
        // borders.
        remover.process(in, out, n);
    }

    template <typename T>
    void CorrectIQBlock<T>::work()
    {
        run_once(*this->input_stream, *this->output_stream, [this](const T *in, int n, T *out) { process(in, n, out); });
    }

    template class CorrectIQBlock<complex_t>;
    template class CorrectIQBlock<float>;
} // namespace dsp
