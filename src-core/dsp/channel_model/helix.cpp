#include "dsp/channel_model/helix.h"

#include <cmath>

namespace antenna
{
    HelixAntenna::HelixAntenna(unsigned char, double frequency, int polarization, double pointing_error, unsigned long turns, double spacing,
                               double circumference)
        : GenericAntenna(1, frequency, polarization, pointing_error), turns(turns), spacing(spacing), circumference(circumference)
    {
        trace_created("HELIX");
    }

    // Kraus's axial-mode rules: directivity 15·C²·N·S.
    double HelixAntenna::get_gain() { return 10.0 * std::log10(15.0 * circumference * circumference * (double)turns * spacing); }

    // Half-power width 52°/(C·√(N·S)); 115° with the same form is the first-null width, which
    // would make every pointing loss come out far too small.
    double HelixAntenna::get_beamwidth() { return 52.0 / (circumference * std::sqrt((double)turns * spacing)); }

    double HelixAntenna::get_gain_rolloff()
    {
        double e = std::fabs(pointing_error * RAD_TO_DEG); // an error to either side costs the same
        if (!(e > 0))
            return 0;
        double beamwidth = get_beamwidth();
        double x = 2.0 * e * 79.76 / beamwidth * DEG_TO_RAD;
        double s = std::sin(x);
        return -10.0 * std::log10(s * s * 3282.81 / (x * x * RAD_TO_DEG * RAD_TO_DEG));
    }
} // namespace antenna
