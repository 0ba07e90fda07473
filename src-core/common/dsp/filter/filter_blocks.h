#pragma once

// The legacy engine's filter blocks: each wraps its kernel in a worker thread between two
// streams. The maths lives in the kernels, which the flowgraph engine's blocks share.

#include "common/dsp/block.h"
#include "common/dsp/buffer_size.h"
#include "common/dsp/demod/building_blocks.h"
#include "common/dsp/filter/fft_filter.h"
#include "common/dsp/filter/fir.h"
#include "common/dsp/sample_for_sample.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace dsp
{
    // Causal FIR with real taps, one output per input, seamless across buffers.
    template <typename T>
    class FIRBlock : public Block<T, T>
    {
    public:
        FIRBlock(std::shared_ptr<stream<T>> input, std::vector<float> taps) : Block<T, T>(input), fir_(std::move(taps)) {}

        void work() override
        {
            work_sample_for_sample(*this, [this](T *in, int n, T *out) { fir_.filter(in, out, n); });
        }

    private:
        FIRFilter<T> fir_;
    };

    // FIR keeping every D-th output. process() serves owners that run it on their own
    // buffers without starting the thread (the power-of-two decimator).
    template <typename T>
    class DecimatingFIRBlock : public Block<T, T>
    {
    public:
        DecimatingFIRBlock(std::shared_ptr<stream<T>> input, std::vector<float> taps, int decimation)
            : Block<T, T>(input), fir_(std::move(taps), decimation)
        {
        }

        // out must hold ⌈n / D⌉ + 1 samples and may be in.
        int process(const T *in, int n, T *out) { return fir_.process(in, n, out); }

        void work() override
        {
            int n = this->input_stream->read();
            if (n <= 0)
            {
                this->input_stream->flush();
                return;
            }
            int count = fir_.process(this->input_stream->readBuffer, n, this->output_stream->writeBuffer);
            this->input_stream->flush();
            this->output_stream->commit(count);
        }

    private:
        DecimatingFIRFilter<T> fir_;
    };

    // Overlap-add FFT convolution with the legacy framing: transforms of 200 · 2^⌈log2 ntaps⌉
    // points, output one block of fft size − ntaps + 1 samples at a time once more than a
    // block is waiting. When the input ends, the samples still waiting are filtered and sent
    // too, so nothing is lost at the end of a recording.
    template <typename T>
    class FFTFilterBlock;

    template <>
    class FFTFilterBlock<complex_t> : public Block<complex_t, complex_t>
    {
    public:
        // Throws std::invalid_argument when one block would not fit a stream buffer.
        FFTFilterBlock(std::shared_ptr<stream<complex_t>> input, std::vector<float> taps)
            : Block<complex_t, complex_t>(input), fft_(checked(std::move(taps)))
        {
        }

        void work() override
        {
            int n = input_stream->read();
            if (n <= 0)
            {
                input_stream->flush();
                return;
            }
            // Each piece can complete at most piece + one block of output, so the pieces are
            // sized to keep every commit within one stream buffer.
            const int piece = STREAM_BUFFER_SIZE - fft_.block_length();
            const complex_t *in = input_stream->readBuffer;
            int produced = 0;
            for (int done = 0; done < n; done += piece)
            {
                if (produced > 0)
                {
                    output_stream->commit(produced);
                    produced = 0;
                }
                produced = fft_.process(in + done, std::min(piece, n - done), output_stream->writeBuffer);
            }
            input_stream->flush();
            output_stream->commit(produced);
        }

        void end_of_input() override
        {
            int rest = fft_.flush(output_stream->writeBuffer);
            if (rest > 0)
                output_stream->commit(rest);
        }

    private:
        static FFTFilter checked(std::vector<float> taps)
        {
            if (taps.empty())
                throw std::invalid_argument("FFT filter needs at least one tap");
            const int size = FFTFilter::legacy_block_fft_size((int)taps.size());
            if (size - (int)taps.size() + 1 >= STREAM_BUFFER_SIZE)
                throw std::invalid_argument("FFT filter of " + std::to_string(taps.size()) + " taps does not fit a stream buffer");
            return FFTFilter(std::move(taps), size);
        }

        FFTFilter fft_;
    };

    // First-order de-emphasis; see DeEmphasis.
    template <typename T>
    class DeEmphasisBlock : public Block<T, T>
    {
    public:
        DeEmphasisBlock(std::shared_ptr<stream<T>> input, double samplerate, double tau) : Block<T, T>(input), filter_(samplerate, tau) {}

        void work() override
        {
            work_sample_for_sample(*this, [this](T *in, int n, T *out) { filter_.process(in, out, n); });
        }

    private:
        DeEmphasis<T> filter_;
    };
} // namespace dsp
