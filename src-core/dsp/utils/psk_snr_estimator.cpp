/*
 * Feeds each buffer of complex symbols to a running SNR estimator and sends nothing on. The worker
 * updates the estimator in work() while other threads read it, so both sides share estimator_mtx.
 */
#include "dsp/utils/psk_snr_estimator.h"

#include "dsp/block_settings.h"
#include "dsp/take_input.h"

namespace corvane::ndsp
{
    PSKSnrEstimatorBlock::PSKSnrEstimatorBlock()
        : Block("psk_snr_estimator_c", {{"in", COMPLEX, nullptr, nullptr}}, {})
    {
        // The getters below take no lock of their own; they rely on this mutex being held around
        // them.
        setting_mutex = &estimator_mtx;
        setting_table = {
            statSetting("snr", [this] { return (double)estimator.snr(); }),
            statSetting("noise", [this] { return (double)estimator.noise(); }),
            statSetting("signal", [this] { return (double)estimator.signal(); }),
        };
    }

    PSKSnrEstimatorBlock::~PSKSnrEstimatorBlock() = default;

    bool PSKSnrEstimatorBlock::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPBuffer in;
        if (!takeInput(in_stream, in))
            return true;
        {
            std::lock_guard<std::mutex> lock(estimator_mtx);
            estimator.update(in.samples<complex_t>(), (int)std::min(in.size, in.max_size));
        }
        // Returned only after update() has read the samples, and outside the lock so that queueing
        // does not hold up readers.
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    float PSKSnrEstimatorBlock::snr()
    {
        std::lock_guard<std::mutex> lock(estimator_mtx);
        return estimator.snr();
    }
} // namespace corvane::ndsp
