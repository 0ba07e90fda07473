#include "dsp/utils/throttle.h"

#include "dsp/block_settings.h"
#include "dsp/utils/two_input.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace corvane::ndsp
{
    template <typename T>
    ThrottleBlock<T>::ThrottleBlock()
        : BlockSimple<T, T>(std::is_same_v<T, complex_t> ? "throttle_cc" : "throttle_ff",
                            {{"in", sampleIOType<T>(), nullptr, nullptr}}, {{"out", sampleIOType<T>(), nullptr, nullptr}})
    {
        this->setting_table = {boundSetting("samplerate", "float", samplerate).named("Samplerate").then([this] { needs_reset = true; })};
    }

    template <typename T>
    ThrottleBlock<T>::~ThrottleBlock() = default;

    template <typename T>
    void ThrottleBlock<T>::init()
    {
    }

    template <typename T>
    uint32_t ThrottleBlock<T>::process(T *input, uint32_t count, T *output)
    {
        std::copy(input, input + count, output);

        // The flag is cleared before the rate is read, so a rate stored meanwhile restarts
        // the schedule once more at the next buffer instead of being missed.
        if (needs_reset.exchange(false))
        {
            double rate = samplerate.load();
            // No finite schedule exists for a zero, negative or non-finite rate: no delay.
            sample_period = (rate > 0 && std::isfinite(rate)) ? 1.0 / rate : 0;
            start_time = std::chrono::steady_clock::now();
            total_samples = count;
        }
        else
            total_samples += count;

        if (sample_period == 0)
            return count;

        auto now = std::chrono::steady_clock::now();
        auto target = start_time + std::chrono::nanoseconds((int64_t)((double)total_samples * sample_period * 1e9));
        if (now > target)
        {
            start_time = now;
            total_samples = 0;
            return count;
        }
        // In slices, so a stop does not wait out a long slot (a low rate, big buffers).
        while (this->is_running && !this->stop_requested && std::chrono::steady_clock::now() < target)
            std::this_thread::sleep_until(std::min(target, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
        return count;
    }

    template class ThrottleBlock<complex_t>;
    template class ThrottleBlock<float>;
} // namespace corvane::ndsp
