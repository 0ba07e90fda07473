#pragma once

#include "dsp/channel_model/generic_antenna.h"

namespace antenna
{
    // Dish of diameter D (metres) and aperture efficiency (percent).
    class ParabolicReflectorAntenna : public GenericAntenna
    {
    protected:
        double diameter;
        double efficiency;

    public:
        ParabolicReflectorAntenna(unsigned char, double frequency, int polarization, double pointing_error, double diameter, double efficiency);

        double get_gain() override;
        double get_beamwidth() override;
        double get_gain_rolloff() override;
    };
} // namespace antenna
