#pragma once

#include "common/dsp/snr/snr_estimator.h"
#include "dsp/block.h"

#include <mutex>

namespace corvane::ndsp
{
    // Sink measuring the SNR of PSK symbols with the second- and fourth-moment estimator; the
    // signal, noise and SNR are read-only statistics. Reading "snr" also refreshes what
    // "signal" and "noise" report, so a whole-configuration read gives one consistent set.
    // The averages carry over from one run to the next for the life of the block.
    class PSKSnrEstimatorBlock : public Block
    {
    public:
        M2M4SNREstimator estimator = M2M4SNREstimator(0.001f);

    private:
        // The statistics are read from other threads while work() updates the estimator.
        std::mutex estimator_mtx;

    public:
        PSKSnrEstimatorBlock();
        ~PSKSnrEstimatorBlock() override;

        bool work() override;

        // SNR in dB for owners that read it directly (hierarchical demodulators).
        float snr();

    };
} // namespace corvane::ndsp
