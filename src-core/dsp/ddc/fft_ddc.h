#pragma once

#include "common/dsp/fft/fft_plan.h"
#include "dsp/ddc/ddc_common.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <volk/volk_alloc.hh>

namespace corvane::ndsp
{
    // Cuts wide channels out of a complex stream in the frequency domain, with the settings
    // of DDC_Block: each block of input is transformed once, and every filtered output
    // multiplies that spectrum with its own 14401-tap band-pass (a Kaiser low-pass of width
    // "output_<i>_bw" moved onto its channel "output_<i>_freq"), transforms back, joins the
    // blocks by overlap-add, turns its channel down to 0 Hz and keeps one sample in
    // "output_<i>_dec". The filter delays a channel by 7200 input samples, and output comes in
    // blocks of 18368 input samples once more than a block has arrived.
    //
    // An output whose frequency and bandwidth are 0 and whose decimation is at most 1 passes
    // every input buffer through unchanged, without any FFT. Input still waiting for a whole
    // block when the stream ends is not filtered.
    class FFTDDCBlock : public DownConverterBlock
    {
    public:
        struct IOInfo : ddc::Output
        {
            std::shared_ptr<dsp::FFTPlan> ifft;
            volk::vector<complex_t> overlap;         // tail of the last block's convolution
            volk::vector<complex_t> filter_spectrum; // FFT of the band-pass taps, scaled by 1/fft_size

            bool passthrough() const { return freq == 0 && bw == 0 && dec <= 1; }
            // Designs the output's band-pass and its transforms for the block's current sizes,
            // centre frequency and rate. Does nothing for a pass-through output, and before
            // the block's first init(), which sets up every output. Caller holds the block's
            // outputs_mtx.
            void initFFTFilter(FFTDDCBlock *block);
        };

        FFTDDCBlock();
        ~FFTDDCBlock() override;

        void init() override;
        bool work() override;

        // Appends an output named id (running or not) and returns its port, valid until the
        // output list changes again: copy it at once and connect a consumer promptly, since
        // the block waits for room on every output it serves. "noutputs" is left as it was.
        BlockIO &add_output(std::string id, double freq, double bw, int dec, bool forward_terminator);
        // Removes every output named id, then ends it with a terminator so its consumer
        // stops; returns how many there were. Waits on no consumer while the block is held:
        // only the marker waits for this output's consumer to give a buffer back.
        int remove_output(const std::string &id);

        IOInfo &info(int index);

        int get_ntaps() const { return ntaps; }
        int get_fft_size() const { return fft_size; }
        int get_samples_per_fft() const { return samples_per_fft; }

    private:
        // The length of the output list, readable without outputs_mtx.
        std::atomic<int> output_count{0};
        uint64_t buffer_capacity = 0;
        volk::vector<complex_t> buffer; // input waiting for a whole block
        uint64_t buffer_fill = 0;
        const int half_taps = 7200;
        int ntaps = 0;
        int fft_size = 0;
        int samples_per_fft = 0;
        std::shared_ptr<dsp::FFTPlan> fft; // shared by every output; also the design scratch
        volk::vector<complex_t> block_spectrum; // the current block's transform, for the outputs

        ddc::Output &output_record(int index) override { return info(index); }
        // Every output, added ones included.
        int listed_outputs() override { return output_count.load(); }
        std::shared_ptr<void> new_output(int j) override;
        void outputs_rebuilt() override { output_count = (int)outputs.size(); }
        void input_changed(ddc::Output &io, bool rate_changed) override;
        void output_changed(ddc::Output &io, const std::string &setting) override;

        // Filters every block the waiting samples and the `left` new ones at `fresh` complete,
        // advancing past the new ones it used.
        void filter_blocks(const complex_t *&fresh, uint64_t &left);
        // One output's share of the current block into dst (samples_per_fft at most): its
        // filter, rotation and decimation. Returns the samples kept. Under outputs_mtx.
        uint32_t filter_into(IOInfo &io, complex_t *dst);
    };
} // namespace corvane::ndsp
