#include "common/dsp/fft/power_spectrum.h"

#include "common/dsp/block.h"
#include "common/dsp/utils/window_sinc.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <volk/volk.h>

namespace dsp
{
    void FFTPowerSpectrum::set_fft_settings(int size, uint64_t samplerate, int rate)
    {
        if (size < 1)
            throw std::invalid_argument("FFT size must be at least 1, got " + std::to_string(size));
        if (samplerate == 0)
            throw std::invalid_argument("FFT sample rate must be positive");

        std::lock_guard<std::mutex> lock(mutex_);
        fft_size_ = size;
        // A sample rate below the display rate would give a step of 0 and a loop that never
        // advances: one spectrum per sample is the most there can be.
        rate_step_ = (int)std::clamp<uint64_t>(samplerate / (uint64_t)std::max(rate, 1), 1, (uint64_t)INT32_MAX / 16);
        used_size_ = std::min(rate_step_, size);

        window_.resize(used_size_);
        for (int i = 0; i < used_size_; i++)
        {
            // A one-point window would divide by zero: leave it flat.
            float w = used_size_ > 1 ? (float)window::nuttall(i, used_size_ - 1) : 1.0f;
            window_[i] = (i % 2 == 0) ? -w : w;
        }

        plan_ = std::make_unique<FFTPlan>(size, FFTPlan::Direction::Forward);
        power_.assign(size, 0.0f);
        average_.assign(size, 0.0f);
        input_.assign(std::max(10 * rate_step_, STREAM_BUFFER_SIZE), complex_t());
        in_buffer_count_ = 0;
    }

    void FFTPowerSpectrum::feed(const complex_t *in, int n)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!plan_)
            return;
        const int capacity = (int)input_.size();
        while (n > 0)
        {
            const int take = std::min(n, capacity - in_buffer_count_);
            std::memcpy(input_.data() + in_buffer_count_, in, sizeof(complex_t) * take);
            in_buffer_count_ += take;
            in += take;
            n -= take;

            int p = 0;
            for (; rate_step_ < in_buffer_count_ - p; p += rate_step_)
            {
                complex_t *fin = plan_->in();
                volk_32fc_32f_multiply_32fc((lv_32fc_t *)fin, (const lv_32fc_t *)(input_.data() + p), window_.data(), used_size_);
                // Positions beyond used_size stay zero: the transform is zero-padded.
                plan_->execute();
                volk_32fc_s32f_power_spectrum_32f(power_.data(), (const lv_32fc_t *)plan_->out(), (float)fft_size_, fft_size_);

                if (avg_num < 1)
                    avg_num = 1;
                const float a = 1.0f / avg_num;
                for (int i = 0; i < fft_size_; i++)
                    average_[i] = a * power_[i] + (1 - a) * average_[i];
                on_fft(average_.data());
            }
            if (p > 0)
            {
                std::memmove(input_.data(), input_.data() + p, sizeof(complex_t) * (in_buffer_count_ - p));
                in_buffer_count_ -= p;
            }
        }
    }
} // namespace dsp
