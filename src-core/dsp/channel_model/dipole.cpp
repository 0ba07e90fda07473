#include "dsp/channel_model/dipole.h"

#include <cmath>

namespace antenna
{
    DipoleAntenna::DipoleAntenna(unsigned char, double frequency, int polarization, double pointing_error)
        : GenericAntenna(6, frequency, polarization, pointing_error)
    {
        trace_created("DIPOLE");
    }

    double DipoleAntenna::get_gain() { return 2.15; }

    double DipoleAntenna::get_beamwidth() { return 156.2; }

    double DipoleAntenna::get_gain_rolloff()
    {
        double e = pointing_error * RAD_TO_DEG;
        if (e == 0)
            return 0;
        // The pattern is symmetric about the axis and about the broadside plane: the magnitude
        // keeps errors of 90° and beyond (and below -90°) finite instead of the log of a
        // negative number. The null at exactly 90° is a large but finite loss.
        return -10.0 * std::log10(std::fabs(std::cos(e * DEG_TO_RAD)));
    }
} // namespace antenna
