#pragma once

#include "dsp/block.h"
#include "dsp/ddc/ddc_common.h"
#include "dsp/filter/decimating_fir.h"

#include <mutex>
#include <string>

namespace corvane::ndsp
{
    // Cuts channels out of a complex stream: per output, a shift that brings the output's
    // absolute frequency "output_<i>_freq" to 0 Hz (0: no shift), a 601-tap Kaiser low-pass
    // of width "output_<i>_bw" (0: no filter) and a decimation "output_<i>_dec". The input's
    // centre frequency and rate are "frequency" and "samplerate"; "noutputs" rebuilds the
    // outputs out1 ... outN. Changes take effect from the next buffer.
    class DDC_Block : public Block
    {
    public:
        struct IOInfo : ddc::Output
        {
            DecimatingFIRBlock<complex_t, float> fir{""};

            // Designs the channel filter for bw (nothing while bw is 0) and hands it, with
            // the decimation, to the filter.
            void recalc_bw(double samplerate);
        };

        static constexpr int FILTER_HALF_LENGTH = 300; // 601 taps

        DDC_Block();
        ~DDC_Block() override;

        bool work() override;
        nlohmann::ordered_json get_cfg_list() override;
        nlohmann::json get_cfg(std::string key) override;
        int set_cfg(std::string key, nlohmann::json value) override;
        using Block::get_cfg;
        using Block::set_cfg;

        IOInfo &info(int index);

    private:
        int noutputs = 0;
        double frequency = 100e6;
        double samplerate = 6e6;
        std::mutex outputs_mtx;
    };
} // namespace corvane::ndsp
