#include "dsp/channel_model/generic_attenuation.h"

#include <cmath>
#include <stdexcept>
#include <string>

double FreeSpacePathLossAttenuation::get_attenuation()
{
    // A negative range would otherwise come out as NaN and poison the whole budget unseen.
    if (!(slant_range >= 0) || !std::isfinite(slant_range))
        throw std::domain_error("Free-space path loss needs a slant range of 0 km or more, got " + std::to_string(slant_range));
    if (!(frequency >= 0) || !std::isfinite(frequency))
        throw std::domain_error("Free-space path loss needs a frequency of 0 Hz or more, got " + std::to_string(frequency) + " GHz");
    return 20.0 * std::log10(slant_range * frequency) + 92.45;
}
