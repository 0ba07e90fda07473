#pragma once

#include "common/dsp/resamp/polyphase_bank.h"
#include "dsp/block.h"

#include <atomic>
#include <mutex>
#include <volk/volk_alloc.hh>

namespace corvane::ndsp
{
    // Symbol-clock recovery on a polyphase windowed-sinc interpolator: one interpolated sample
    // per symbol out of an oversampled stream. The sampling phase and the symbol period follow
    // the detector's timing error; the period stays within ±omegaLimit·omega of "omega"
    // (samples per symbol). A setting takes effect, loops restarted, at the next data buffer.
    // Subclasses supply the detector and how far back of the current window it reads.
    template <typename T>
    class InterpolatingRecoveryBlock : public Block
    {
    public:
        void init() override;
        bool work() override;

        // Running state, for owners and tests; the block's thread owns it while it runs.
        float cur_mu = 0, cur_omega = 0, cur_omega_gain = 0, cur_mu_gain = 0;
        float omega_center = 0, omega_max_dev = 0;
        float timing_error = 0;
        int in_index = 0;

        // Where n new samples go; then process_symbols(n, ...) turns them into symbols.
        T *history_input(int n);
        virtual int process_symbols(int n, T *out, int max_out) = 0;

    protected:
        explicit InterpolatingRecoveryBlock(std::string id);

        struct Settings
        {
            float omega = 0.0f;
            float omegaGain = 1.89225e-5f;
            float mu = 0.5f;
            float muGain = 0.0087f;
            float omegaLimit = 0.005f;
            int nfilt = 128;
            int ntaps = 8;
        };

        // False for recoveries that interpolate linearly: no bank, no "nfilt"/"ntaps" keys,
        // and the fixed 8-sample window layout.
        bool uses_bank = true;
        dsp::PolyphaseBank interpolator;
        int nfilt = 0, ntaps = 0;
        int margin = 0; // samples kept before the interpolator's window for looking back
        volk::vector<T> history;

        // Samples the detector reads behind the window of the current symbol, for a period.
        virtual int look_back(float max_omega) const = 0;
        virtual void reset_detector() = 0;
        // Interpolated sample whose window ends on new sample i, `back` samples earlier.
        T interpolate(int i, int phase, int back = 0) const;
        int phase_index(float frac) const;
        // The loop update shared by the detectors; the period may be left as it is.
        void advance(float error, bool update_omega = true);
        // Moves the kept tail to the front after a buffer of n samples.
        void keep_tail(int n);
        // The symbol loop of every detector over a buffer of n new samples: symbol() makes
        // the symbol of the current window and advances the loop to the next.
        template <typename Symbol>
        int symbols_of_buffer(int n, T *out, int max_out, Symbol symbol);

    private:
        std::mutex settings_mtx;
        Settings settings;
        std::atomic<bool> needs_reinit{false};
    };

    // Mueller and Müller decision-directed detector (decisions 1/0 per axis for complex).
    template <typename T>
    class MMClockRecoveryBlock : public InterpolatingRecoveryBlock<T>
    {
    public:
        MMClockRecoveryBlock();
        int process_symbols(int n, T *out, int max_out) override;

        T cur_sample{}, prev_sample{}, prev2_sample{};
        complex_t cur_decision{}, prev_decision{}, prev2_decision{};
        // Symbols since the last period update (fast form only; kept across restarts).
        int omega_update_count = 0;

    protected:
        // The fast form: linear interpolation between two samples, period updated on every
        // fifth symbol.
        explicit MMClockRecoveryBlock(bool fast);
        bool fast = false;

        int look_back(float) const override { return 0; }
        void reset_detector() override;
    };

    // The same detector at a lower cost per symbol, for the fastest chains.
    template <typename T>
    class MMClockRecoveryFastBlock : public MMClockRecoveryBlock<T>
    {
    public:
        MMClockRecoveryFastBlock() : MMClockRecoveryBlock<T>(true) {}
    };

    // Gardner detector: the on-time samples of two symbols and the sample half-way between.
    template <typename T>
    class GardnerClockRecoveryBlock : public InterpolatingRecoveryBlock<T>
    {
    public:
        GardnerClockRecoveryBlock();
        int process_symbols(int n, T *out, int max_out) override;

        T cur_sample{}, mid_sample{}, prev_sample{};

    protected:
        // At least 20; more for periods long enough that half of one reaches further back.
        int look_back(float max_omega) const override;
        void reset_detector() override;
    };

    extern template class InterpolatingRecoveryBlock<complex_t>;
    extern template class InterpolatingRecoveryBlock<float>;
    extern template class MMClockRecoveryBlock<complex_t>;
    extern template class MMClockRecoveryBlock<float>;
    extern template class MMClockRecoveryFastBlock<complex_t>;
    extern template class MMClockRecoveryFastBlock<float>;
    extern template class GardnerClockRecoveryBlock<complex_t>;
    extern template class GardnerClockRecoveryBlock<float>;
} // namespace corvane::ndsp
