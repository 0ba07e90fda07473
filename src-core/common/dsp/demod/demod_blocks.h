#pragma once

// The legacy engine's clock recovery and demodulation blocks, each a worker thread around
// its kernel.
//
// What holds for all of them (see Block in common/dsp/block.h): the block reads the stream it
// is built on and owns output_stream, which the next block is built on; the owner keeps the
// block in a shared_ptr and calls start() and stop() from one thread, stopping a chain from
// its source towards its sink before dropping it. A constructor throws std::invalid_argument
// for settings its kernel refuses, before any thread exists. Between start() and stop() the
// kernel belongs to the worker thread: a member reached from outside (the public kernels
// below) is read or set only while the block is stopped, unless its comment says otherwise.
// Each input buffer gives at most one output buffer, so the output of one read fits a
// stream buffer (STREAM_BUFFER_SIZE); the GFSK modulator, which doubles, commits in pieces.

#include "common/dsp/block.h"
#include "common/dsp/buffer_size.h"
#include "common/dsp/demod/building_blocks.h"
#include "common/dsp/demod/clock_recovery.h"
#include "common/dsp/demod/gfsk_mod.h"

#include <algorithm>
#include <memory>

namespace dsp
{
    namespace detail
    {
        // work() of a block whose kernel maps one input buffer to at most one output buffer.
        template <typename IN, typename OUT, typename Fn>
        void work_one_buffer(Block<IN, OUT> &b, Fn &&process)
        {
            int n = b.input_stream->read();
            if (n <= 0)
            {
                b.input_stream->flush();
                return;
            }
            int count = process(b.input_stream->readBuffer, n, b.output_stream->writeBuffer);
            b.input_stream->flush();
            b.output_stream->commit(count);
        }
    } // namespace detail

    // Symbol timing with the Gardner detector: samples at about `omega` per symbol in, one
    // interpolated sample per symbol out.
    template <typename T>
    class GardnerClockRecoveryBlock : public Block<T, T>
    {
    public:
        GardnerClockRecoveryBlock(std::shared_ptr<stream<T>> input, float omega, float omegaGain, float mu, float muGain, float omegaLimit,
                                  int nfilt = 128, int ntaps = 8)
            : Block<T, T>(input), recovery({omega, omegaGain, mu, muGain, omegaLimit, nfilt, ntaps})
        {
        }

        void work() override
        {
            detail::work_one_buffer(*this, [this](const T *in, int n, T *out) { return recovery.process(in, n, out, STREAM_BUFFER_SIZE); });
        }

        GardnerClockRecovery<T> recovery;
    };

    // Symbol timing with the Mueller–Muller detector: samples at about `omega` per symbol in,
    // one interpolated sample per symbol out.
    template <typename T>
    class MMClockRecoveryBlock : public Block<T, T>
    {
    public:
        MMClockRecoveryBlock(std::shared_ptr<stream<T>> input, float omega, float omegaGain, float mu, float muGain, float omegaLimit,
                             int nfilt = 128, int ntaps = 8)
            : Block<T, T>(input), recovery({omega, omegaGain, mu, muGain, omegaLimit, nfilt, ntaps}), bpsk_mode(recovery.bpsk_mode)
        {
        }

        void work() override
        {
            detail::work_one_buffer(*this, [this](const T *in, int n, T *out) { return recovery.process(in, n, out, STREAM_BUFFER_SIZE); });
        }

        MMClockRecovery<T> recovery;
        // Set by the owner before start(): decisions on the real axis only. Refers into
        // `recovery`, so the block is never copied (Block forbids it).
        bool &bpsk_mode;
    };

    // Symbol timing of two-level FSK from the zero crossings of the discriminator output:
    // `sps` samples per symbol in, one sample per symbol out.
    class ZeroCrossingRecoveryBlock : public Block<float, float>
    {
    public:
        ZeroCrossingRecoveryBlock(std::shared_ptr<stream<float>> input, int sps, float alpha) : Block<float, float>(input), recovery(sps, alpha) {}

        void work() override
        {
            detail::work_one_buffer(*this, [this](const float *in, int n, float *out) { return recovery.process(in, n, out); });
        }

        ZeroCrossingRecovery recovery;
    };

    // Offset QPSK to QPSK: the imaginary part one sample later, the same count out as in.
    class DelayOneImagBlock : public Block<complex_t, complex_t>
    {
    public:
        explicit DelayOneImagBlock(std::shared_ptr<stream<complex_t>> input) : Block<complex_t, complex_t>(input) {}

        void work() override
        {
            detail::work_one_buffer(*this, [this](const complex_t *in, int n, complex_t *out) {
                delay_.process(in, out, n);
                return n;
            });
        }

    private:
        DelayOneImag delay_;
    };

    // A carrier phase-modulated with a subcarrier to BPSK baseband, the same count out as in;
    // throws std::invalid_argument for a sample rate that is not positive.
    class PMToBPSK : public Block<complex_t, complex_t>
    {
    public:
        PMToBPSK(std::shared_ptr<stream<complex_t>> input, float samplerate, float subcarrier)
            : Block<complex_t, complex_t>(input), mixer_(samplerate, subcarrier)
        {
        }

        void work() override
        {
            detail::work_one_buffer(*this, [this](const complex_t *in, int n, complex_t *out) {
                mixer_.process(in, out, n);
                return n;
            });
        }

    private:
        PMToBPSKMixer mixer_;
    };

    // FM discriminator: the phase step between samples over `gain`, the same count out as in;
    // throws std::invalid_argument for a zero or non-finite gain.
    class QuadratureDemodBlock : public Block<complex_t, float>
    {
    public:
        QuadratureDemodBlock(std::shared_ptr<stream<complex_t>> input, float gain) : Block<complex_t, float>(input), demod_(gain) {}

        // Takes effect from the next buffer; safe while the block runs.
        void set_gain(float gain) { demod_.set_gain(gain); }
        // The discriminator without the thread, for a block that is never started: n
        // outputs into out, returned.
        int process(const complex_t *in, int n, float *out) { return demod_.process(in, n, out); }

        void work() override
        {
            detail::work_one_buffer(*this, [this](const complex_t *in, int n, float *out) { return demod_.process(in, n, out); });
        }

    private:
        QuadratureDemod demod_;
    };

    // Symbols (one float each) to Gaussian-filtered FSK at two samples per symbol: each read
    // is committed in pieces of half a stream buffer, so any input fits the output stream.
    class GFSKModBlock : public Block<float, complex_t>
    {
    public:
        GFSKModBlock(std::shared_ptr<stream<float>> input, float sensitivity, float bt, float ntaps)
            : Block<float, complex_t>(input), mod_(sensitivity, bt, ntaps)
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
            // Two outputs per input: half a stream buffer of symbols fills one output buffer.
            const int piece = std::max(1, STREAM_BUFFER_SIZE / 2);
            for (int done = 0; done < n; done += piece)
            {
                int count = std::min(piece, n - done);
                mod_.process(input_stream->readBuffer + done, count, output_stream->writeBuffer);
                output_stream->commit(2 * count);
            }
            input_stream->flush();
        }

    private:
        GFSKModulator mod_;
    };

    // The GFSK modulator as a hierarchical block, started and stopped as one; its output is
    // the inner modulator's, which it owns.
    class GFSKMod : public HierBlock<float, complex_t>
    {
    public:
        GFSKMod(std::shared_ptr<stream<float>> input, float sensitivity, float bt, float ntaps)
            : HierBlock<float, complex_t>(input), modulator(std::make_shared<GFSKModBlock>(input, sensitivity, bt, ntaps))
        {
            output_stream = modulator->output_stream;
        }

        void start() override { modulator->start(); }
        void stop() override { modulator->stop(); }

        std::shared_ptr<GFSKModBlock> modulator;
    };
} // namespace dsp
