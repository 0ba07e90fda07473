#pragma once

#include "common/dsp/complex.h"
#include "common/dsp/fft/fft_plan.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <volk/volk_alloc.hh>

namespace dsp
{
    // Averaged power spectra of a complex stream for spectrum and waterfall displays: at a
    // chosen number of spectra per second it windows a slice of the signal (Nuttall window
    // with alternating sign, which centres zero frequency on bin size/2), transforms it,
    // converts each bin to dB and folds it into an exponential average handed to on_fft.
    // The maths behind both engines' FFT panels.
    class FFTPowerSpectrum
    {
    public:
        // (Re)builds everything for `size` bins, a sample rate in Hz and `rate` spectra per
        // second (0 counts as 1). Throws std::invalid_argument for a size below 1 or a zero
        // sample rate. Safe to call while another thread feeds samples.
        void set_fft_settings(int size, uint64_t samplerate, int rate);

        // Releases the transform and the buffers; until the next set_fft_settings samples
        // are dropped again.
        void destroy_fft();

        // Takes n samples and produces every spectrum now due. Until the first
        // set_fft_settings the samples are dropped.
        void feed(const complex_t *in, int n);

        // Receives the running average (fft_size() values) on the feeding thread, under the
        // settings lock: it must not call set_fft_settings.
        std::function<void(float *)> on_fft = [](float *) {};
        // Averaging length in spectra; values below 1 count as 1. Owners set it from their
        // own thread while spectra are being made.
        std::atomic<float> avg_num{10.0f};

        int fft_size() const { return fft_size_; }
        int rate_step() const { return rate_step_; }
        int used_size() const { return used_size_; }
        int skip() const { return rate_step_ - used_size_; }
        const std::vector<float> &window() const { return window_; }
        const float *average() const { return average_.data(); }

    private:
        std::mutex mutex_;
        int fft_size_ = 0;
        int rate_step_ = 0;
        int used_size_ = 0;
        std::vector<float> window_;
        std::unique_ptr<FFTPlan> plan_;
        volk::vector<float> average_;
        volk::vector<complex_t> input_;
        int in_buffer_count_ = 0;
    };
} // namespace dsp
