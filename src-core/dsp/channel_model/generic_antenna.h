#pragma once

// Analytic antenna models for link-budget work. Each model gives, at its operating
// frequency, the maximum gain (dBi), the half-power beamwidth (degrees) and the loss (dB)
// its current pointing error costs. Plain closed forms with fixed constants: no history,
// no files, no input checking (a zero frequency simply gives non-finite results). An
// antenna is shared (shared_ptr) between its owner and the link budgets that read it; only
// set_pointing_error() changes it, from the thread that also evaluates it.

#include <cstdint>

namespace antenna
{
    class GenericAntenna
    {
    public:
        // Next identifier handed out; shared by every model class. Antennas are created from
        // one thread at a time.
        static int32_t base_unique_id;

    protected:
        uint8_t antenna_type;
        double frequency;      // Hz
        double pointing_error; // radians
        int32_t polarization;  // kept for the link budget, interpreted by no model
        int32_t antenna_id;

    public:
        // `pointing_error` in degrees.
        GenericAntenna(unsigned char antenna_type, double frequency, int polarization, double pointing_error);
        virtual ~GenericAntenna() = default;

        virtual double get_gain() = 0;         // dBi
        virtual double get_beamwidth() = 0;    // degrees, half power
        virtual double get_gain_rolloff() = 0; // dB lost to the pointing error (positive = less gain)

        double get_frequency() const { return frequency; }
        double get_pointing_error() const { return pointing_error; }
        void set_pointing_error(double degrees);
        double get_wavelength() const { return 299792458.0 / frequency; }
        int get_polarization() const { return polarization; }
        int unique_id() const { return antenna_id; }

    protected:
        // Traces the model's name, gain and beamwidth once its own fields are set.
        void trace_created(const char *name);
    };

    constexpr double DEG_TO_RAD = 0.017453292519943295;
    constexpr double RAD_TO_DEG = 57.29577951308232;
} // namespace antenna
