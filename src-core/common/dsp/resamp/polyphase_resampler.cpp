/*
 * Computes each output as a dot product between one row of the filter bank and a window sliding
 * over history_. Both init variants reduce the ratio, build the bank and reset the state; one of
 * them must run before process(), which has no rows to use until then. process() appends the input
 * to the held samples, emits outputs while windows are complete, then moves the unused tail to the
 * front. phase_, held_ and skip_ carry the position between calls, so calls must follow stream
 * order.
 */
#include "common/dsp/resamp/polyphase_resampler.h"

#include "common/dsp/filter/firdes.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <volk/volk.h>

namespace dsp
{
    template <typename T>
    void PolyphaseResampler<T>::init(std::vector<float> prototype, int interpolation, int decimation)
    {
        zero_primed_ = false;
        reduce_and_bank(prototype, interpolation, decimation, true);
        reset();
    }

    template <typename T>
    void PolyphaseResampler<T>::init_zero_primed(std::vector<float> prototype, int interpolation, int decimation)
    {
        zero_primed_ = true;
        reduce_and_bank(prototype, interpolation, decimation, false);
        // Has to come last, because reset() reads both zero_primed_ and the new bank's branch
        // length.
        reset();
    }

    template <typename T>
    void PolyphaseResampler<T>::reduce_and_bank(std::vector<float> &prototype, int interpolation, int decimation, bool check_step)
    {
        if (interpolation < 1 || decimation < 1)
            throw std::invalid_argument("Resampling factors must be at least 1, got " + std::to_string(interpolation) + "/" +
                                        std::to_string(decimation));
        const int g = std::gcd(interpolation, decimation);
        const int interp = interpolation / g, decim = decimation / g;
        if (prototype.empty())
        {
            if (interp > MAX_DESIGNED_INTERPOLATION)
                throw std::invalid_argument("Resampling ratio " + std::to_string(interp) + "/" + std::to_string(decim) +
                                            " needs too large a filter; give taps or a simpler ratio");
            prototype = firdes::design_resampler_filter_float(interp, decim, 0.4f);
        }
        // Branch length rounded up, compared with the longest step one output can take. For 2/5
        // that step is 3 samples, so 4 taps (2 per branch) are refused and 5 taps (3 per branch)
        // pass.
        const long long branch = ((long long)prototype.size() + interp - 1) / interp;
        if (check_step && branch < (decim + interp - 1) / interp)
            throw std::invalid_argument("Resampler taps too short: " + std::to_string(branch) + " per branch, one step takes " +
                                        std::to_string((decim + interp - 1) / interp) + " samples");
        bank_.init(prototype, interp);
        interp_ = interp;
        decim_ = decim;
    }

    template <typename T>
    void PolyphaseResampler<T>::reset()
    {
        phase_ = 0;
        held_ = 0;
        skip_ = 0;
        if (history_.size() < 8192)
            history_.resize(8192);
        if (zero_primed_)
        {
            held_ = bank_.ntaps - 1;
            std::memset((void *)history_.data(), 0, sizeof(T) * held_);
        }
    }

    template <typename T>
    int PolyphaseResampler<T>::process(const T *in, int count, T *out)
    {
        if (count <= 0)
            return 0;
        if (skip_ > 0)
        {
            // A skip longer than this call uses up all of its input, and the rest stays in skip_
            // for the next call.
            const size_t skipped = std::min<size_t>(skip_, count);
            skip_ -= skipped;
            in += skipped;
            count -= (int)skipped;
            if (count == 0)
                return 0;
        }
        if (history_.size() < held_ + count)
            history_.resize(2 * (history_.size() + count));
        // The whole input is in the history before the first output is written, which lets out be
        // the same memory as in.
        std::memcpy((void *)(history_.data() + held_), in, sizeof(T) * count);
        held_ += count;

        const size_t L = bank_.ntaps;
        size_t offset = 0;
        int produced = 0;
        // The kernel's own mode waits for one sample beyond the window.
        const size_t beyond = zero_primed_ ? 0 : 1;
        while (offset + L + beyond <= held_)
        {
            const float *taps = bank_.taps[phase_];
            if constexpr (std::is_same_v<T, complex_t>)
                volk_32fc_32f_dot_prod_32fc((lv_32fc_t *)&out[produced], (const lv_32fc_t *)&history_[offset], taps, L);
            else
                volk_32f_x2_dot_prod_32f(&out[produced], &history_[offset], taps, L);
            produced++;
            // Advances by decim_ / interp_ input samples, the whole part in offset and the
            // remainder in phase_. For 2/3 from phase 0, t is 3, giving phase 1 and offset 1; then
            // t is 4, giving phase 0 and offset 3, so two outputs use three inputs.
            const int t = decim_ + phase_;
            phase_ = t % interp_;
            offset += t / interp_;
        }
        // A step longer than the branch can jump past the held samples. With 1/5 and a 2-tap
        // branch, 2 held samples give one output, offset goes to 5 and 3 inputs are still to be
        // skipped. The length check made for init() keeps that mode out of here.
        if (offset > held_)
        {
            skip_ = offset - held_;
            offset = held_;
        }
        std::memmove((void *)history_.data(), history_.data() + offset, sizeof(T) * (held_ - offset));
        held_ -= offset;
        return produced;
    }

    template class PolyphaseResampler<complex_t>;
    template class PolyphaseResampler<float>;
} // namespace dsp
