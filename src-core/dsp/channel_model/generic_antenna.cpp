/*
 * Holds the state common to the antenna models: operating frequency, pointing error in radians and
 * a running identifier.
 */
#include "dsp/channel_model/generic_antenna.h"

#include "core/logger.h"

namespace antenna
{
    int32_t GenericAntenna::base_unique_id = 1;

    GenericAntenna::GenericAntenna(unsigned char antenna_type, double frequency, int polarization, double pointing_error)
        : antenna_type(antenna_type), frequency(frequency), pointing_error(pointing_error * DEG_TO_RAD), polarization(polarization),
          antenna_id(base_unique_id++)
    {
    }

    void GenericAntenna::set_pointing_error(double degrees) { pointing_error = degrees * DEG_TO_RAD; }

    // Call from the constructor of a concrete model: the virtual getters it uses are still pure
    // while GenericAntenna itself is being constructed.
    void GenericAntenna::trace_created(const char *name)
    {
        logger->trace(name);
        logger->trace("Maximum Gain: %f", get_gain());
        logger->trace("Beamwidth: %f", get_beamwidth());
    }
} // namespace antenna
