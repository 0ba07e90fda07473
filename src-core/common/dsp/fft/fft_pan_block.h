#pragma once

#include "common/dsp/block.h"
#include "common/dsp/fft/power_spectrum.h"

namespace dsp
{
    // Averaged power spectra of a complex stream for displays: set on_fft (and avg_num),
    // then set_fft_settings whenever the size, the sample rate or the display rate changes
    // (safe while the block runs). Its output stream carries nothing.
    class FFTPanBlock : public Block<complex_t, float>, public FFTPowerSpectrum
    {
    public:
        explicit FFTPanBlock(std::shared_ptr<stream<complex_t>> input) : Block<complex_t, float>(input) {}

        void work() override
        {
            int n = input_stream->read();
            if (n <= 0)
            {
                input_stream->flush();
                return;
            }
            feed(input_stream->readBuffer, n);
            input_stream->flush();
        }
    };
} // namespace dsp
