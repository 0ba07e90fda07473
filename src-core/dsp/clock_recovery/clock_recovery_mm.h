#pragma once

#include "common/dsp/resamp/polyphase_bank.h"
#include "dsp/block.h"

#include <atomic>
#include <mutex>
#include <volk/volk_alloc.hh>

namespace corvane::ndsp
{
    // Mueller and Müller symbol-clock recovery: one interpolated sample per symbol out of an
    // oversampled stream. The sampling phase and the symbol period follow the timing error;
    // the period stays within ±omegaLimit·omega of "omega" (samples per symbol). A setting
    // takes effect, loops restarted, at the next data buffer.
    template <typename T>
    class MMClockRecoveryBlock : public Block
    {
    public:
        MMClockRecoveryBlock();

        nlohmann::ordered_json get_cfg_list() override;
        nlohmann::json get_cfg(std::string key) override;
        int set_cfg(std::string key, nlohmann::json value) override;
        void init() override;
        bool work() override;
        using Block::get_cfg;
        using Block::set_cfg;

        // Running state, for owners and tests; the block's thread owns it while it runs.
        float cur_mu = 0, cur_omega = 0, cur_omega_gain = 0, cur_mu_gain = 0;
        float omega_center = 0, omega_max_dev = 0;
        float timing_error = 0;
        int in_index = 0;
        T cur_sample{}, prev_sample{}, prev2_sample{};
        complex_t cur_decision{}, prev_decision{}, prev2_decision{};

        // Processes n samples already placed at history_input(); returns the symbols written.
        int process_symbols(int n, T *out, int max_out);
        T *history_input(int n);

    private:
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
        std::mutex settings_mtx;
        Settings settings;
        std::atomic<bool> needs_reinit{false};

        dsp::PolyphaseBank interpolator;
        int nfilt = 0, ntaps = 0;
        volk::vector<T> history;

        T interpolate(int i, int phase) const;
        void symbol_error();
    };

    extern template class MMClockRecoveryBlock<complex_t>;
    extern template class MMClockRecoveryBlock<float>;
} // namespace corvane::ndsp
