/*
 * Recovers one sample per symbol from an oversampled signal. The Gardner and Mueller–Muller loops
 * share a base that keeps older samples in front of each new block and interpolates between
 * samples with a polyphase filter. For each symbol they measure a timing error, correct omega and
 * mu with it, and move the offset on by the whole samples. At the end of a call the offset is made
 * relative to the next block, so blocks must arrive in signal order. The zero-crossing recovery
 * stands apart, with a plain counter and linear interpolation.
 */
#include "common/dsp/demod/clock_recovery.h"

#include "common/dsp/block.h"
#include "common/dsp/filter/fir_kernels.h"
#include "common/dsp/filter/window_sinc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <volk/volk.h>

namespace dsp
{
    namespace
    {
        // The Gardner loop clips in double precision before storing, unlike the shared float clip.
        float branchless_clip_d(double x, double clip) { return 0.5 * (std::fabs(x + clip) - std::fabs(x - clip)); }

        // Returns its argument so that it can be called inside an initialiser list. The derived
        // constructors use it as well, because they compute the history length from the settings
        // before the base constructor runs.
        const ClockRecoverySettings &validated(const ClockRecoverySettings &s)
        {
            auto finite = [](float v) { return std::isfinite(v); };
            if (!finite(s.omega) || s.omega <= 0)
                throw std::invalid_argument("Clock recovery omega must be a positive number of samples per symbol");
            if (!finite(s.omegaLimit) || s.omegaLimit < 0 || s.omegaLimit >= 1)
                throw std::invalid_argument("Clock recovery omega limit must lie in [0, 1)");
            if (!finite(s.mu) || !finite(s.muGain) || !finite(s.omegaGain))
                throw std::invalid_argument("Clock recovery gains and mu must be finite");
            if (s.nfilt < 1 || s.ntaps < 1)
                throw std::invalid_argument("Clock recovery interpolator needs at least one phase and one tap");
            return s;
        }
    } // namespace

    template <typename T>
    InterpolatingClockRecovery<T>::InterpolatingClockRecovery(const ClockRecoverySettings &s, int history)
        : nfilt_(validated(s).nfilt), ntaps_(s.ntaps), history_(history), mu_(s.mu), omega_(s.omega), omega_gain_(s.omegaGain),
          mu_gain_(s.muGain), omega_mid_(s.omega), omega_limit_abs_(s.omegaLimit * s.omega)
    {
        // Low-pass at half a sample of the interpolated rate, DC gain nfilt over the whole
        // prototype, so each phase has unit gain.
        bank_.init(windowed_sinc(nfilt_ * ntaps_, M_PI / nfilt_, window::nuttall, nfilt_), nfilt_);
        if constexpr (std::is_same_v<T, complex_t>)
        {
            // Each tap is stored twice in a row so that a float kernel can run over interleaved
            // samples: taps a, b become a, a, b, b and line up with re0, im0, re1, im1.
            dup_taps_.resize((size_t)nfilt_ * 2 * ntaps_);
            for (int p = 0; p < nfilt_; p++)
                for (int j = 0; j < ntaps_; j++)
                    dup_taps_[(size_t)p * 2 * ntaps_ + 2 * j] = dup_taps_[(size_t)p * 2 * ntaps_ + 2 * j + 1] = bank_.taps[p][j];
        }
        // The signal is treated as if zeros came before it, so the first windows have a full set
        // of samples to read.
        buffer_.assign(history_, T{});
    }

    template <typename T>
    inline T InterpolatingClockRecovery<T>::interpolate(int start, float frac) const
    {
        // Nearest phase, ties to even: adding and removing 1.5 · 2^23 leaves the float rounded
        // to an integer in the current (nearest-even) mode, without a library call per symbol.
        // frac · nfilt is small and non-negative here; NaN falls to phase 0 through the clamp.
        const float rounded = (frac * nfilt_ + 12582912.0f) - 12582912.0f;
        // With nfilt = 128, frac = 0.5 picks phase 64. A frac of 0.999 rounds to 128, one past the
        // bank, and is held at 127.
        int phase = rounded >= 0 ? (int)std::min(rounded, (float)(nfilt_ - 1)) : 0;
        if constexpr (std::is_same_v<T, complex_t>)
        {
            complex_t r;
            fir_kernels::dot2((const float *)(buffer_.data() + start), dup_taps_.data() + (size_t)phase * 2 * ntaps_, 2 * ntaps_, &r.real, &r.imag);
            return r;
        }
        else
            return fir_kernels::dot(buffer_.data() + start, bank_.taps[phase], ntaps_);
    }

    template <typename T>
    void InterpolatingClockRecovery<T>::append(const T *in, int n, int lookahead)
    {
        // Layout of the buffer: history_ older samples, then the n new ones, then lookahead zeros.
        // Input sample i therefore sits at index history_ + i.
        const size_t needed = (size_t)history_ + n + lookahead;
        if (buffer_.size() < needed)
            buffer_.resize(needed);
        std::memcpy(buffer_.data() + history_, in, sizeof(T) * n);
        // Beyond the newest sample: zeros, never stale samples of an earlier call.
        std::fill(buffer_.begin() + history_ + n, buffer_.begin() + needed, T{});
    }

    template <typename T>
    void InterpolatingClockRecovery<T>::keep_history(int n)
    {
        // Moves the last history_ samples of the signal to the front. With history_ = 7 and n = 3,
        // indices 3 to 9 move to 0 to 6, so part of the old history survives a short block. The
        // ranges then overlap, which memmove allows and memcpy does not.
        std::memmove(buffer_.data(), buffer_.data() + n, sizeof(T) * history_);
    }

    template <typename T>
    float InterpolatingClockRecovery<T>::loop_error(float e) const
    {
        return std::isfinite(e) ? e : 0.0f;
    }

    //////////////////////////////////////////////////////////////////////////// Gardner

    namespace
    {
        // The half-symbol window starts up to ⌊omega / 2⌋ + 1 samples before the current one,
        // for the largest omega the loop can reach; never less than the customary 20.
        int gardner_margin(const ClockRecoverySettings &s)
        {
            // An omega of 100 with omegaLimit 0.5 can reach 150 and gives a margin of 77, while an
            // omega of 4 stays at 20.
            double omega_max = (double)s.omega * (1.0 + s.omegaLimit);
            return std::max(20, (int)std::floor(omega_max / 2) + 2);
        }
    } // namespace

    // The history holds ntaps − 1 samples to complete the window that ends on input sample 0, plus
    // the margin for the earlier half-symbol window. With 8 taps and a margin of 20 that is 27
    // samples, so the first window covers indices 20 to 27 and index 27 is in[0].
    template <typename T>
    GardnerClockRecovery<T>::GardnerClockRecovery(const ClockRecoverySettings &s)
        : InterpolatingClockRecovery<T>(s, validated(s).ntaps + gardner_margin(s) - 1), margin_(gardner_margin(s))
    {
    }

    template <typename T>
    int GardnerClockRecovery<T>::process(const T *in, int n, T *out, int max_out)
    {
        if (n <= 0)
            return 0;
        // No lookahead is needed: the loop runs only while offset_ < n, and the later of the two
        // windows ends on that sample.
        this->append(in, n, 0);
        int count = 0;
        // The current window buffer_[offset + margin …] ends on input sample `offset`.
        while (this->offset_ < n && count < max_out)
        {
            // Splits the half-symbol instant mu − omega / 2 into k whole samples back and a
            // fraction x in [0, 1). For omega = 5 and mu = 0.25, half is 2.5, k is 2 and x is
            // −0.25, which the correction below turns into k = 3 and x = 0.75: 2.25 samples before
            // the offset, as wanted.
            const double half = this->omega_ / 2.0;
            int k = (int)std::floor(half);
            float x = (float)k + (float)(this->mu_ - half);
            x = (float)std::fmod((double)x, 1.0);
            if (x < 0)
            {
                x += 1;
                k += 1;
            }
            mid_ = this->interpolate(this->offset_ + margin_ - k, x);
            current_ = this->interpolate(this->offset_ + margin_, this->mu_);

            // The error is zero when the midpoint falls on the zero crossing between opposite
            // symbols. Going from −1 to 1 with a midpoint of 0.2 means sampling too late; e = (−1
            // − 1) · 0.2 = −0.4 then shortens the next step when the gains are positive.
            float e;
            if constexpr (std::is_same_v<T, complex_t>)
                e = (previous_.real - current_.real) * mid_.real + (previous_.imag - current_.imag) * mid_.imag;
            else
                e = (previous_ - current_) * mid_;
            // Limiting the error to ±1 bounds how far a single strong symbol can push the loop.
            e = branchless_clip_d(this->loop_error(e), 1.0);
            this->last_error_ = e;

            previous_ = current_;
            out[count++] = current_;

            this->omega_ = this->omega_ + this->omega_gain_ * e;
            // Holds omega within its start value ± the limit: a start of 4 with omegaLimit 0.01
            // stays between 3.96 and 4.04, so noise cannot drag the loop to another symbol rate.
            this->omega_ = this->omega_mid_ + branchless_clip_d(this->omega_ - this->omega_mid_, this->omega_limit_abs_);
            // mu moves on by one symbol plus the correction, then hands its whole part to the
            // offset. From mu = 0.5 and omega = 4.25 with no error it reaches 4.75, so the offset
            // moves by 4 and mu keeps 0.75.
            this->mu_ = (this->mu_ + this->omega_) + this->mu_gain_ * e;
            const float whole = std::floor(this->mu_);
            this->offset_ += (int)whole;
            this->mu_ -= whole;
            // A large mu gain with a negative error can step backwards; without this the windows
            // could start before the buffer.
            if (this->offset_ < 0)
                this->offset_ = 0;
        }
        // Makes the offset relative to the next block: 1002 after a block of 1000 becomes 2. If
        // max_out ended the loop early the result is 0, and the rest of this block yields no
        // symbols, so out should have room for all of them.
        this->offset_ = std::max(this->offset_ - n, 0);
        this->keep_history(n);
        return count;
    }

    //////////////////////////////////////////////////////////////////////////// Mueller–Muller

    template <typename T>
    MMClockRecovery<T>::MMClockRecovery(const ClockRecoverySettings &s)
        : InterpolatingClockRecovery<T>(s, validated(s).ntaps - 1),
          // A ring places its last symbol up to MM_RING symbols past its start.
          lookahead_(MM_RING * (int)std::ceil(s.omega * s.omegaLimit + s.omega) + 2 * s.ntaps)
    {
        // lookahead_ covers how far a ring can run ahead of its start. With omega = 4, omegaLimit
        // 0.01 and 8 taps it is 8 · 5 + 2 · 8 = 56 samples.
        this->buffer_.assign(this->history_ + lookahead_, T{});
    }

    template <typename T>
    int MMClockRecovery<T>::process(const T *in, int n, T *out, int max_out)
    {
        if (n <= 0)
            return 0;
        // Ring positions do not follow the corrected offset, so a window may reach past the newest
        // sample; the lookahead gives it zeros to read there.
        this->append(in, n, lookahead_);
        // The loop state lives in locals for the call: the output stores could otherwise
        // alias the members and pin every update to memory.
        float mu = this->mu_, omega = this->omega_, e = this->last_error_;
        int offset = this->offset_;
        const float omega_gain = this->omega_gain_, mu_gain = this->mu_gain_, omega_mid = this->omega_mid_, limit = this->omega_limit_abs_;
        complex_t p2 = p2_, p1 = p1_, p0 = p0_, c2 = c2_, c1 = c1_, c0 = c0_;
        float sample = sample_, last_sample = last_sample_;
        // Starting with a full ring forces a new anchor at the first symbol, since the stored ring
        // offset counts from the start of an earlier block.
        int ring_index = MM_RING, ring_offset = ring_offset_;
        float ring_mu = ring_mu_, ring_omega = ring_omega_;
        // Read once, so a change of mode takes effect at the next call.
        const bool bpsk = bpsk_mode;

        int count = 0;
        while (offset < n && count < max_out)
        {
            if constexpr (std::is_same_v<T, complex_t>)
            {
                // Index 0 is the newest symbol and 2 the oldest; p holds the interpolated samples
                // and c the decisions made on them.
                p2 = p1;
                p1 = p0;
                c2 = c1;
                c1 = c0;

                float position;
                if (ring_index >= MM_RING)
                {
                    // The ring copies the loop state and steps from it, so corrections made
                    // meanwhile reach the sampling position only at the next ring. With ring_mu =
                    // 0.5 and ring_omega = 4.25 the second symbol lies at 4.75, that is 4 whole
                    // samples and a fraction of 0.75.
                    ring_offset = offset;
                    ring_mu = mu;
                    ring_omega = omega;
                    position = mu;
                    ring_index = 1;
                }
                else
                    position = std::fma((float)ring_index++, ring_omega, ring_mu);
                const float whole = std::floor(position);
                p0 = this->interpolate(ring_offset + (int)whole, position - whole);

                if (bpsk)
                {
                    // Only the real axis decides. Samples of 0.8 and then −1.0 give e = −1.0 · 1 −
                    // (−1) · 0.8 = −0.2; opposite symbols of equal size give 0.
                    c0 = complex_t(p0.real > 0 ? 1.0f : -1.0f, 0.0f);
                    e = p0.real * c1.real - c0.real * p1.real;
                }
                else
                {
                    // Decisions are 0 or 1 on each axis. An axis where c1 is 0 adds nothing
                    // through the sample difference, and equal decisions in c0 and c2 cancel the
                    // p1 term.
                    c0 = complex_t(p0.real > 0 ? 1.0f : 0.0f, p0.imag > 0 ? 1.0f : 0.0f);
                    e = (p0.real - p2.real) * c1.real + (p0.imag - p2.imag) * c1.imag - (c0.real - c2.real) * p1.real -
                        (c0.imag - c2.imag) * p1.imag;
                }
                e = branched_clip(this->loop_error(e), 1.0f);
                out[count++] = p0;
            }
            else
            {
                // Real samples use the loop's own offset and mu for each symbol, without a ring.
                // Zero counts as positive; −1.0 followed by 0.8 gives e = −0.8 + 1.0 = 0.2.
                auto sign = [](float v) { return v >= 0 ? 1.0f : -1.0f; };
                sample = this->interpolate(offset, mu);
                e = sample * sign(last_sample) - last_sample * sign(sample);
                e = branched_clip(this->loop_error(e), 1.0f);
                last_sample = sample;
                out[count++] = sample;
            }

            omega = std::fma(omega_gain, e, omega);
            omega = omega_mid + branched_clip(omega - omega_mid, limit);
            // omega is corrected and limited first, so the step to the next symbol already uses
            // the new value.
            mu = std::fma(mu_gain, e, mu) + omega;
            const float whole = std::floor(mu);
            offset += (int)whole;
            mu -= whole;
            if (offset < 0)
                offset = 0;
        }

        // The locals go back to the members only here, so any new exit from the loop must still
        // pass through these lines.
        this->mu_ = mu;
        this->omega_ = omega;
        this->last_error_ = e;
        this->offset_ = std::max(offset - n, 0);
        p2_ = p2, p1_ = p1, p0_ = p0, c2_ = c2, c1_ = c1, c0_ = c0;
        sample_ = sample, last_sample_ = last_sample;
        ring_index_ = ring_index, ring_offset_ = ring_offset, ring_mu_ = ring_mu, ring_omega_ = ring_omega;
        this->keep_history(n);
        return count;
    }

    //////////////////////////////////////////////////////////////////////////// Zero crossing

    ZeroCrossingRecovery::ZeroCrossingRecovery(int sps, float alpha) : sps_((float)sps), alpha_(alpha)
    {
        // Below one sample per symbol the counter would only grow and every output would be
        // an extrapolation further away from the input.
        if (sps < 1)
            throw std::invalid_argument("Zero-crossing recovery needs at least one sample per symbol");
        // A non-finite gain would spoil counter_ at the first crossing, and the counter is carried
        // over from then on.
        if (!std::isfinite(alpha))
            throw std::invalid_argument("Zero-crossing recovery gain must be finite");
    }

    int ZeroCrossingRecovery::process(const float *in, int n, float *out)
    {
        int count = 0;
        for (int i = 0; i < n; i++)
        {
            const float x = in[i];
            // Zero counts as positive on both sides, so a rise through a sample of exactly 0 is
            // one crossing, not two. The differing signs also keep the divisor below from being
            // zero.
            if ((last_ < 0 && x >= 0) || (last_ >= 0 && x < 0))
            {
                // Position of the crossing between the two samples: −1 followed by 3 gives 0.25.
                // The counter should stand at half a symbol there. With sps = 10, counter 4 and
                // alpha 0.1 the error is 0.25 + 4 − 5 = −0.75, and the counter moves to 4.075.
                const float frac = last_ / (last_ - x);
                counter_ = counter_ - (frac + counter_ - sps_ * 0.5f) * alpha_;
            }
            counter_ = counter_ + 1;
            if (counter_ >= sps_)
            {
                // Subtracting instead of clearing keeps the fraction, so rounding to whole samples
                // does not build up over the symbols.
                counter_ -= sps_;
                out[count++] = last_ + (x - last_) * counter_;
            }
            last_ = x;
        }
        return count;
    }

    template class InterpolatingClockRecovery<float>;
    template class InterpolatingClockRecovery<complex_t>;
    template class GardnerClockRecovery<float>;
    template class GardnerClockRecovery<complex_t>;
    template class MMClockRecovery<float>;
    template class MMClockRecovery<complex_t>;
} // namespace dsp
