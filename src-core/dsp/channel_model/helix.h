#pragma once

#include "dsp/channel_model/generic_antenna.h"

#include <cstdint>

namespace antenna
{
    // Axial-mode helix of N turns, spacing S and circumference C (both in wavelengths).
    class HelixAntenna : public GenericAntenna
    {
    protected:
        uint64_t turns;
        double spacing;
        double circumference;

    public:
        HelixAntenna(unsigned char, double frequency, int polarization, double pointing_error, unsigned long turns, double spacing,
                     double circumference);

        double get_gain() override;
        double get_beamwidth() override;
        double get_gain_rolloff() override;
    };
} // namespace antenna
