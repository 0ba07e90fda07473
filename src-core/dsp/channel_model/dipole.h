#pragma once

#include "dsp/channel_model/generic_antenna.h"

namespace antenna
{
    // Half-wave dipole: fixed 2.15 dBi, loss following the cosine of the pointing error.
    class DipoleAntenna : public GenericAntenna
    {
    public:
        // The leading kind code is ignored: the model always reports its own.
        DipoleAntenna(unsigned char, double frequency, int polarization, double pointing_error);

        double get_gain() override;
        double get_beamwidth() override;
        double get_gain_rolloff() override;
    };
} // namespace antenna
