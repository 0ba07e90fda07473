/*
 * Models a quadrifilar helix with constant gain and beamwidth, so the pointing error alone shapes
 * its loss.
 */
#include "dsp/channel_model/quadrafilar_helix.h"

#include <cmath>

namespace antenna
{
    QuadrifilarHelixAntenna::QuadrifilarHelixAntenna(unsigned char, double frequency, int polarization, double pointing_error,
                                                     double height_to_diameter)
        : GenericAntenna(7, frequency, polarization, pointing_error), height_to_diameter(height_to_diameter)
    {
        trace_created("QUADRIFILAR HELIX");
    }

    double QuadrifilarHelixAntenna::get_gain() { return 4; }

    double QuadrifilarHelixAntenna::get_beamwidth() { return 150; }

    double QuadrifilarHelixAntenna::get_gain_rolloff()
    {
        // The pointing error is already in radians. On axis 1.256 · 2 is about 4 dB, so the loss
        // is nearly 0; at 90° it is about 4.5 dB.
        return -1.5 * (10.0 * std::log10(1.256 * (1.0 + std::cos(pointing_error))) - 4.0);
    }
} // namespace antenna
