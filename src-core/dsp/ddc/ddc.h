#pragma once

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
    class DDC_Block : public DownConverterBlock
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

        IOInfo &info(int index);

    private:
        ddc::Output &output_record(int index) override { return info(index); }
        std::shared_ptr<void> new_output(int j) override;
        void input_changed(ddc::Output &io, bool rate_changed) override;
        void output_changed(ddc::Output &io, const std::string &setting) override;
    };
} // namespace corvane::ndsp
