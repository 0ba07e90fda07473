#pragma once

#include "dsp/agc/agc.h"
#include "dsp/agc/agc_fast.h"
#include "dsp/clock_recovery/clock_recovery.h"
#include "dsp/filter/designs.h"
#include "dsp/path/splitter.h"
#include "dsp/pll/costas.h"
#include "dsp/utils/psk_snr_estimator.h"

#include <mutex>
#include <string>
#include <vector>

namespace corvane::ndsp
{
    // BPSK/QPSK demodulator as one block: matched root-raised-cosine filter, gain control,
    // Costas carrier loop and Mueller and Müller clock recovery (in either order), then a
    // splitter whose "main" output is the block's output (one soft symbol per symbol) and
    // whose "snr" output feeds an SNR estimator.
    //
    // The chain runs no thread of its own: each inner block runs on its own, linked by
    // streams of depth 4 that every start() makes afresh. Only the Costas order (from
    // "constellation"), the filter's rates and the recovery's samples per symbol follow from
    // the chain's settings; "advanced" lists the inner settings under "rrc_", "agc_", "rec_"
    // and "pll_" (reachable whether it is on or not).
    template <typename RRC, typename AGC, typename REC, typename COSTAS, bool CARRIER_AFTER_CLOCK>
    class PSKDemodChain : public Block
    {
    public:
        RRC rrc;
        AGC agc;
        COSTAS pll;
        REC rec;
        SplitterBlock<complex_t> splitter;
        PSKSnrEstimatorBlock snr_est;

        explicit PSKDemodChain(std::string id);
        ~PSKDemodChain() override;

        std::vector<BlockIO> get_inputs() override;
        std::vector<BlockIO> get_outputs() override;
        void set_input(BlockIO io, int index) override;
        // The splitter's "main" output whatever the index. A positive depth gives it a new
        // stream while the chain is stopped, as every block's outputs get for a new run, so
        // nothing of an earlier run can linger in it.
        BlockIO get_output(int index, int depth) override;
        bool work() override;

        // The chain's own settings, then, when "advanced", every inner block's under its
        // prefix ("rrc_", "agc_", "rec_", "pll_").
        nlohmann::ordered_json get_cfg_list() override;
        // "samplerate" and "symbolrate" must be positive finite numbers (corvane_exception_t
        // otherwise, the old value kept): samples per symbol come from their ratio. Other
        // keys go to the inner block of their prefix; without one they read as null and are
        // refused with 3.
        nlohmann::json get_other_cfg(const std::string &key) override;
        int set_other_cfg(const std::string &key, const nlohmann::json &value) override;

        // Links the inner blocks through fresh streams.
        void init() override;
        // Throws, starting nothing, while any inner block still runs. Should an inner block
        // refuse to start, those already started are ended again before the error leaves.
        void start() override;
        // Stops the inner blocks in signal order; each ends once the end of the stream has
        // reached it (force is not passed on).
        void stop(bool stop_proper = false, bool force = false) override;

    private:
        std::mutex settings_mtx; // settings are read and written from several threads
        std::string constellation = "bpsk";
        double samplerate = 6e6;
        double symbolrate = 2e6;
        bool advanced = false;

        // Inner blocks in signal order.
        std::vector<Block *> chain();
        // The rate at which the Costas loop runs.
        double loop_rate();
    };

    class PSKDemodHierBlock : public PSKDemodChain<RRC_Block<FIRBlock<complex_t, float>>, AGCBlock<complex_t>, MMClockRecoveryBlock<complex_t>, CostasBlock, false>
    {
    public:
        PSKDemodHierBlock() : PSKDemodChain("psk_demod_cc") {}
    };

    // The Costas loop behind the clock recovery, at one sample per symbol.
    class PSKDemodFastHierBlock : public PSKDemodChain<RRC_Block<FIRBlock<complex_t, float>>, AGCBlock<complex_t>, MMClockRecoveryBlock<complex_t>, CostasBlock, true>
    {
    public:
        PSKDemodFastHierBlock() : PSKDemodChain("psk_demod_fast_cc") {}
    };

    // As the fast chain, with every inner block in its lightest form (the filter by FFT).
    class PSKDemodSuperFastHierBlock : public PSKDemodChain<RRC_Block<FFTFilterBlock<complex_t, float>>, AGCFastBlock<complex_t>, MMClockRecoveryFastBlock<complex_t>, CostasFastBlock, true>
    {
    public:
        PSKDemodSuperFastHierBlock() : PSKDemodChain("psk_demod_superfast_cc") {}
    };

    extern template class PSKDemodChain<RRC_Block<FIRBlock<complex_t, float>>, AGCBlock<complex_t>, MMClockRecoveryBlock<complex_t>, CostasBlock, false>;
    extern template class PSKDemodChain<RRC_Block<FIRBlock<complex_t, float>>, AGCBlock<complex_t>, MMClockRecoveryBlock<complex_t>, CostasBlock, true>;
    extern template class PSKDemodChain<RRC_Block<FFTFilterBlock<complex_t, float>>, AGCFastBlock<complex_t>, MMClockRecoveryFastBlock<complex_t>, CostasFastBlock, true>;
} // namespace corvane::ndsp
