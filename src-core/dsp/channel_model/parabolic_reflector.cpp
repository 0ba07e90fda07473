/*
 * Computes gain, beamwidth and pointing loss of a dish from its diameter, efficiency and
 * frequency; the loss depends on the beamwidth, so it grows with dish size and frequency near the
 * axis.
 */
#include "dsp/channel_model/parabolic_reflector.h"

#include <cmath>

namespace antenna
{
    ParabolicReflectorAntenna::ParabolicReflectorAntenna(unsigned char, double frequency, int polarization, double pointing_error,
                                                         double diameter, double efficiency)
        : GenericAntenna(2, frequency, polarization, pointing_error), diameter(diameter), efficiency(efficiency)
    {
        trace_created("Parabolic Reflector");
    }

    // η·(πD/λ)² with D in metres and f in GHz folded into the 20.4 dB constant.
    double ParabolicReflectorAntenna::get_gain()
    {
        double f = frequency / 1e9;
        return 20.4 + 20.0 * std::log10(diameter) + 20.0 * std::log10(f) + 10.0 * std::log10(efficiency / 100.0);
    }

    // ≈ 70·λ/D degrees.
    double ParabolicReflectorAntenna::get_beamwidth() { return 21.0 / (frequency / 1e9 * diameter); }

    double ParabolicReflectorAntenna::get_gain_rolloff()
    {
        double e = std::fabs(pointing_error * RAD_TO_DEG);
        if (e == 0)
            return 0;
        // Squared sin(x)/x pattern, scaled so that an error of half the beamwidth gives x = 79.76°
        // and a loss of about 3 dB. Zero error returned earlier, as it would divide 0 by 0.
        double x = 2.0 * e * 79.76 / get_beamwidth() * DEG_TO_RAD;
        double s = std::sin(x);
        return -10.0 * std::log10(s * s * 3282.1 / (x * x * RAD_TO_DEG * RAD_TO_DEG));
    }
} // namespace antenna
