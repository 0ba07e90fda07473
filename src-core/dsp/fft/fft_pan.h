#pragma once

#include "common/dsp/fft/power_spectrum.h"
#include "dsp/block.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <volk/volk_alloc.hh>

namespace corvane::ndsp
{
    // Averaged power spectra of a complex stream for spectrum and waterfall views. For a
    // declared sample rate it cuts one window per spectrum so that `rate` spectra come out per
    // second of input, transforms it with `size` points and hands the running dB average,
    // zero frequency in the middle bin, to on_fft. One input, no outputs.
    //
    // Settings: "size" (FFT points), "samplerate" (Hz, as declared: nothing is measured),
    // "rate" (spectra per second, at least 1), "avg_num" (averaging length in spectra).
    class FFTPanBlock : public Block
    {
    public:
        // Receives each averaged spectrum and its length on the block's thread, while the
        // settings are locked: it must return promptly and must not change the settings.
        // The pointer is always output_buffer().
        std::function<void(float *, int)> on_fft = [](float *, int) {};

    private:
        dsp::FFTPowerSpectrum spectrum;
        // The average handed out: its address never changes, so a plot may keep pointing at it.
        volk::vector<float> output;
        std::mutex settings_mtx; // orders whole setting changes against each other
        std::atomic<int> fft_size{65536};
        std::atomic<uint64_t> samplerate{10000000};
        std::atomic<int> rate{20};

    public:
        FFTPanBlock();
        ~FFTPanBlock() override;

        // Applies a whole configuration at once and restarts the gathering of samples. A size
        // outside [1, output_capacity()] or a sample rate that leaves fewer than 2 samples per
        // spectrum throws and changes nothing; a rate below 1 counts as 1.
        void set_fft_settings(int size, uint64_t samplerate, int rate);

        float *output_buffer() { return output.data(); }
        // The largest FFT size the block accepts.
        int output_capacity() const { return (int)output.size(); }
        float avg_num() const { return spectrum.avg_num.load(); }
        // Samples consumed per spectrum, samples transformed per spectrum.
        int samples_per_fft() const { return spectrum.rate_step(); }
        int final_size() const { return spectrum.used_size(); }

        // Every run starts with nothing gathered.
        void init() override;
        bool work() override;
    };
} // namespace corvane::ndsp
