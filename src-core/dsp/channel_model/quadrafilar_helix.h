#pragma once

#include "dsp/channel_model/generic_antenna.h"

namespace antenna
{
    // Quadrifilar helix (the usual weather-satellite ground antenna): nearly hemispherical
    // cardioid pattern around 4 dBi.
    class QuadrifilarHelixAntenna : public GenericAntenna
    {
    protected:
        double height_to_diameter; // kept for callers describing the build; no formula needs it

    public:
        QuadrifilarHelixAntenna(unsigned char, double frequency, int polarization, double pointing_error, double height_to_diameter);

        double get_gain() override;
        double get_beamwidth() override;
        double get_gain_rolloff() override;
    };
} // namespace antenna
