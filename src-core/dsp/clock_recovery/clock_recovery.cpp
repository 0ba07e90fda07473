/*
 * Recovers symbol timing from a sample stream: picks one interpolated sample per symbol and steers
 * the sampling instant with a timing error. The base block owns the sample history, the loop state
 * and the buffer handling; the Mueller and Müller and Gardner blocks supply the error detector.
 * For each buffer, work() appends the input to the history and calls process_symbols(), which
 * hands a per-symbol lambda to symbols_of_buffer(). That lambda interpolates, computes the error
 * and calls advance(), which moves in_index and cur_mu. init() has to run before samples are
 * appended, because it sets the history layout.
 */
#include "dsp/clock_recovery/clock_recovery.h"

#include "common/dsp/block.h"
#include "common/dsp/filter/window_sinc.h"
#include "dsp/block_settings.h"
#include "dsp/take_input.h"

#include <volk/volk.h>

#include <cmath>
#include <cstring>

namespace corvane::ndsp
{
    namespace
    {
        // Any type other than float is treated as complex, which fits the two instantiations at
        // the end.
        template <typename T>
        constexpr BlockIOType port_type() { return std::is_same_v<T, float> ? FLOAT : COMPLEX; }
        template <typename T>
        std::string with_suffix(const char *name) { return std::string(name) + (std::is_same_v<T, float> ? "_ff" : "_cc"); }
    } // namespace

    template <typename T>
    InterpolatingRecoveryBlock<T>::InterpolatingRecoveryBlock(std::string id)
        : Block(id, {{"in", port_type<T>(), nullptr, nullptr}}, {{"out", port_type<T>(), nullptr, nullptr}})
    {
        auto restart = [this] { needs_reinit = true; };
        // Reads uses_bank when called, since MMClockRecoveryBlock assigns it after this
        // constructor has built the table.
        auto with_bank = [this] { return uses_bank; };
        setting_mutex = &settings_mtx;
        setting_table = {
            boundSetting("omega", "float", settings.omega).then(restart),
            boundSetting("omegaGain", "float", settings.omegaGain).then(restart),
            boundSetting("mu", "float", settings.mu).then(restart),
            boundSetting("muGain", "float", settings.muGain).then(restart),
            boundSetting("omegaLimit", "float", settings.omegaLimit).then(restart),
            boundSetting("nfilt", "int", settings.nfilt).when(with_bank).then(restart),
            boundSetting("ntaps", "int", settings.ntaps).when(with_bank).then(restart),
        };
    }

    // Restarts the loop from the settings but carries the newest samples over, so the stream
    // continues across a settings change.
    template <typename T>
    void InterpolatingRecoveryBlock<T>::init()
    {
        // Cleared before the settings are copied, so a change arriving after the copy raises the
        // flag again and leads to another restart.
        needs_reinit = false;
        Settings s;
        {
            std::lock_guard<std::mutex> lock(settings_mtx);
            s = settings;
        }
        cur_mu = s.mu;
        cur_omega = s.omega;
        cur_omega_gain = s.omegaGain;
        cur_mu_gain = s.muGain;
        omega_center = s.omega;
        // The limit is relative: omega 4 with omegaLimit 0.01 lets the period move by 0.04 samples
        // either way.
        omega_max_dev = s.omegaLimit * s.omega;
        timing_error = 0;
        in_index = 0;
        reset_detector();

        // An interpolator needs at least one phase of one tap; anything less would leave
        // the loop nothing to read.
        int new_nfilt = std::max(1, s.nfilt), new_ntaps = std::max(1, s.ntaps);
        if (!uses_bank)
        {
            // Linear interpolation reads two samples; the window layout stays that of 8 taps.
            new_nfilt = 1;
            new_ntaps = 8;
        }
        else
        {
            if (new_nfilt != s.nfilt || new_ntaps != s.ntaps)
                block_error = "nfilt and ntaps must be at least 1";
            // The prototype filter has nfilt phases per input sample, so half a cycle per input
            // sample shrinks by nfilt. With nfilt 128 and ntaps 8 it has 1024 taps.
            double cutoff = (0.5 / new_nfilt) * 2.0 * M_PI;
            interpolator.init(dsp::windowed_sinc(new_ntaps * new_nfilt, cutoff, dsp::window::nuttall, new_nfilt), new_nfilt);
        }

        // The kept tail follows the new window and look-back: the newest samples stay newest.
        int new_margin = look_back(std::fabs(omega_center) + std::fabs(omega_max_dev));
        // Uses margin and ntaps from the previous layout, so the members may be overwritten only
        // after the tail is copied. A margin of 20 with 8 taps keeps 27 samples.
        int old_keep = history.empty() ? 0 : margin + ntaps - 1, new_keep = new_margin + new_ntaps - 1;
        std::vector<T> tail(new_keep, T{});
        // Copies backwards from the newest sample; if the new tail is longer, its oldest places
        // stay zero.
        for (int k = 0; k < std::min(old_keep, new_keep); k++)
            tail[new_keep - 1 - k] = history[old_keep - 1 - k];
        nfilt = new_nfilt;
        ntaps = new_ntaps;
        margin = new_margin;
        if ((int)history.size() < new_keep + 8192)
            history.resize(new_keep + 8192);
        std::copy(tail.begin(), tail.end(), history.begin());
    }

    // Returns where n new samples go, right behind the kept tail. Growing the vector preserves
    // that tail but can move the storage, so older pointers into the history become invalid.
    template <typename T>
    T *InterpolatingRecoveryBlock<T>::history_input(int n)
    {
        int keep = margin + ntaps - 1;
        if ((int)history.size() < n + keep)
            history.resize(n + keep);
        return history.data() + keep;
    }

    // Moves the last margin + ntaps - 1 samples to the front for the next buffer. The ranges
    // overlap when n is smaller than that, hence memmove.
    template <typename T>
    void InterpolatingRecoveryBlock<T>::keep_tail(int n)
    {
        std::memmove(history.data(), history.data() + n, sizeof(T) * (margin + ntaps - 1));
    }

    // Filters ntaps samples starting at i + margin - back. For i below the buffer size and back
    // between 0 and margin, the window stays inside the kept tail plus the new samples.
    template <typename T>
    T InterpolatingRecoveryBlock<T>::interpolate(int i, int phase, int back) const
    {
        T r;
        const T *window = history.data() + i + margin - back;
        if constexpr (std::is_same_v<T, float>)
            volk_32f_x2_dot_prod_32f(&r, window, interpolator.taps[phase], ntaps);
        else
            volk_32fc_32f_dot_prod_32fc((lv_32fc_t *)&r, (const lv_32fc_t *)window, interpolator.taps[phase], ntaps);
        return r;
    }

    // Picks the nearest filter phase. Rounding can reach nfilt itself, as with 0.999 · 128, which
    // rounds to 128 and is clamped to 127.
    template <typename T>
    int InterpolatingRecoveryBlock<T>::phase_index(float frac) const
    {
        int p = (int)std::nearbyint((float)nfilt * frac);
        return p < 0 ? 0 : (p >= nfilt ? nfilt - 1 : p);
    }

    // Calls symbol() until in_index passes the buffer; symbol() must call advance() itself, as
    // nothing else here moves the position.
    template <typename T>
    template <typename Symbol>
    int InterpolatingRecoveryBlock<T>::symbols_of_buffer(int n, T *out, int max_out, Symbol symbol)
    {
        int out_count = 0;
        while (in_index < n)
        {
            // A step below one sample can leave in_index where it is, so this bound both protects
            // the output buffer and ends the loop.
            if (out_count >= max_out)
            {
                // No room left: the rest of this buffer gives no symbols.
                in_index = 0;
                keep_tail(n);
                return out_count;
            }
            out[out_count++] = symbol();
        }
        // The overshoot carries into the next buffer: stopping at 1003 of 1000 samples starts the
        // next one at 3.
        in_index -= n;
        keep_tail(n);
        return out_count;
    }

    // Applies one timing error: corrects the period first, then steps by that period plus the
    // phase correction. A NaN error counts as zero, so it cannot spread into the loop state.
    template <typename T>
    void InterpolatingRecoveryBlock<T>::advance(float error, bool update_omega)
    {
        timing_error = std::isnan(error) ? 0.0f : error;
        if (update_omega)
        {
            cur_omega = cur_omega + cur_omega_gain * timing_error;
            // Clips the deviation rather than the period, which holds omega inside the band that
            // look_back() sized the margin for.
            cur_omega = omega_center + dsp::branched_clip(cur_omega - omega_center, omega_max_dev);
        }
        float m = (cur_mu + cur_omega) + cur_mu_gain * timing_error;
        if (!std::isfinite(cur_omega))
            cur_omega = omega_center;
        // A non-finite step resets the fraction and leaves in_index alone, so the next symbol
        // starts from the same sample.
        if (!std::isfinite(m))
            cur_mu = 0;
        else
        {
            // Whole samples go to in_index and the fraction stays in cur_mu: 0.3 + 4.02 moves on
            // by 4 and leaves 0.32. Floor also suits negative steps, where -0.2 becomes -1 and
            // 0.8.
            float whole = std::floor(m);
            in_index += (int)whole;
            cur_mu = m - whole;
        }
        // A lower index would read before the start of the history.
        if (in_index < 0)
            in_index = 0;
    }

    template <typename T>
    bool InterpolatingRecoveryBlock<T>::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPStream &out_stream = *outputs[0].stream;
        DSPBuffer in;
        if (!takeInput(in_stream, out_stream, in))
            return true;
        // Restarting here, between buffers, keeps the layout fixed while symbols are being
        // computed.
        if (needs_reinit)
            init();

        DSPBuffer out = out_stream.alloc((uint64_t)in.max_size * sizeof(T));
        std::memcpy(history_input(in.size), in.data, (size_t)in.size * sizeof(T));
        // The output was allocated for in.max_size samples, so the same number caps the symbols.
        out.size = process_symbols((int)in.size, out.samples<T>(), (int)in.max_size);
        out.type = SAMPLES;
        out.max_size = in.max_size;
        out_stream.filled_queue.wait_enqueue(out);
        // The input can go back now because its samples were copied into the history.
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    // ---- Mueller and Müller

    template <typename T>
    MMClockRecoveryBlock<T>::MMClockRecoveryBlock() : InterpolatingRecoveryBlock<T>(with_suffix<T>("clock_recovery_mm"))
    {
    }

    // The fast form replaces the filter bank with linear interpolation and corrects the period
    // less often.
    template <typename T>
    MMClockRecoveryBlock<T>::MMClockRecoveryBlock(bool fast_form)
        : InterpolatingRecoveryBlock<T>(with_suffix<T>(fast_form ? "fast_clock_recovery_mm" : "clock_recovery_mm")), fast(fast_form)
    {
        this->uses_bank = !fast_form;
    }

    template <typename T>
    void MMClockRecoveryBlock<T>::reset_detector()
    {
        cur_sample = prev_sample = prev2_sample = T{};
        cur_decision = prev_decision = prev2_decision = complex_t{};
    }

    template <typename T>
    int MMClockRecoveryBlock<T>::process_symbols(int n, T *out, int max_out)
    {
        auto symbol = [&]
        {
            if constexpr (!std::is_same_v<T, float>)
            {
                // Shifts the three-symbol memory before the new sample overwrites cur_sample; the
                // complex detector spans all three.
                prev2_sample = prev_sample;
                prev_sample = cur_sample;
                prev2_decision = prev_decision;
                prev_decision = cur_decision;
            }
            if (fast)
            {
                const T *h = this->history.data() + this->in_index;
                // Linear interpolation between neighbours: with cur_mu 0.25, samples 1 and 3 give
                // 1.5.
                const float u = this->cur_mu;
                if constexpr (std::is_same_v<T, float>)
                    cur_sample = (float)((1.0 - (double)u) * (double)h[0] + (double)(u * h[1]));
                else
                    cur_sample = complex_t((1 - u) * h[0].real + u * h[1].real, (1 - u) * h[0].imag + u * h[1].imag);
            }
            else
                cur_sample = this->interpolate(this->in_index, this->phase_index(this->cur_mu));
            float e;
            if constexpr (std::is_same_v<T, float>)
            {
                auto s = [](float x) { return x < 0 ? -1.0f : 1.0f; };
                // Zero for balanced symbols such as 1 then -1; 1 followed by -0.6 gives -0.6 + 1 =
                // 0.4.
                e = s(prev_sample) * cur_sample - s(cur_sample) * prev_sample;
            }
            else
            {
                // Decisions are 0 or 1 per axis. With real parts -1, 0.2, 1 and zero imaginary
                // parts, the error is 2 · 1 - 1 · 0.2 = 1.8, which is then clipped to 1.
                cur_decision = complex_t{cur_sample.real > 0 ? 1.0f : 0.0f, cur_sample.imag > 0 ? 1.0f : 0.0f};
                e = (cur_sample.real - prev2_sample.real) * prev_decision.real +
                    (cur_sample.imag - prev2_sample.imag) * prev_decision.imag -
                    (cur_decision.real - prev2_decision.real) * prev_sample.real -
                    (cur_decision.imag - prev2_decision.imag) * prev_sample.imag;
            }
            if constexpr (std::is_same_v<T, float>)
                prev_sample = cur_sample;
            bool update_omega = true;
            if (fast)
            {
                // Counts 0 to 4, so the period is corrected on one symbol in five, while the phase
                // is corrected on every symbol.
                update_omega = omega_update_count == 4;
                omega_update_count = update_omega ? 0 : omega_update_count + 1;
            }
            this->advance(dsp::branched_clip(e, 1.0f), update_omega);
            return cur_sample;
        };
        return this->symbols_of_buffer(n, out, max_out, symbol);
    }

    // ---- Gardner

    template <typename T>
    GardnerClockRecoveryBlock<T>::GardnerClockRecoveryBlock() : InterpolatingRecoveryBlock<T>(with_suffix<T>("clock_recovery_gardner"))
    {
    }

    // Gives the number of samples the midpoint may lie behind the current symbol; init() turns it
    // into the margin.
    template <typename T>
    int GardnerClockRecoveryBlock<T>::look_back(float max_omega) const
    {
        // Half a period back, plus one for the fractional step; a fixed 20 would let a period
        // of 40 samples or more read before the start of the kept history.
        if (!std::isfinite(max_omega))
            return 20;
        return std::max(20, (int)std::floor(max_omega / 2) + 2);
    }

    template <typename T>
    void GardnerClockRecoveryBlock<T>::reset_detector()
    {
        cur_sample = mid_sample = prev_sample = T{};
    }

    // Gardner detector: compares two successive symbols and weights their difference by the sample
    // halfway between them.
    template <typename T>
    int GardnerClockRecoveryBlock<T>::process_symbols(int n, T *out, int max_out)
    {
        auto symbol = [&]
        {
            double half = (double)this->cur_omega / 2.0;
            int h = (int)std::floor(half);
            // Locates the point half a period back as h whole samples plus a fraction. For omega 5
            // and mu 0.2, h is 2 and x is -0.3; borrowing one sample gives h = 3 and f = 0.7,
            // which is 2.3 samples back.
            float x = (float)((double)this->cur_mu - half) + (float)h;
            float f = (float)std::fmod((double)x, 1.0);
            if (f < 0)
            {
                f += 1;
                h += 1;
            }
            // The look-back is bounded by the margin chosen for the period band.
            h = std::clamp(h, 0, this->margin);
            mid_sample = this->interpolate(this->in_index, this->phase_index(f), h);
            cur_sample = this->interpolate(this->in_index, this->phase_index(this->cur_mu));
            float e;
            if constexpr (std::is_same_v<T, float>)
                e = (prev_sample - cur_sample) * mid_sample;
            else
                e = (prev_sample.real - cur_sample.real) * mid_sample.real + (prev_sample.imag - cur_sample.imag) * mid_sample.imag;
            prev_sample = cur_sample;
            this->advance(dsp::branched_clip(e, 1.0f));
            return cur_sample;
        };
        return this->symbols_of_buffer(n, out, max_out, symbol);
    }

    // The template bodies live in this source file, so other sources can link only to the types
    // instantiated here; a further sample type needs its own lines.
    template class InterpolatingRecoveryBlock<complex_t>;
    template class InterpolatingRecoveryBlock<float>;
    template class MMClockRecoveryBlock<complex_t>;
    template class MMClockRecoveryBlock<float>;
    template class MMClockRecoveryFastBlock<complex_t>;
    template class MMClockRecoveryFastBlock<float>;
    template class GardnerClockRecoveryBlock<complex_t>;
    template class GardnerClockRecoveryBlock<float>;
} // namespace corvane::ndsp
