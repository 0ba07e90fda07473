#pragma once

// Attenuation models of a satellite link. The link budget writes the current geometry
// (frequency, elevation, slant range, polarization) into each model before evaluating it;
// every model turns that into one attenuation in dB. A model holds only that geometry and
// what it computed from its construction settings: evaluating changes no input, and one
// model is used from one thread at a time.

#include <cstdint>

class GenericAttenuation
{
protected:
    double frequency = 0;       // GHz
    double elevation_angle = 0; // radians above the horizon
    double slant_range = 0;     // km
    uint8_t polarization = 0;   // carried for models that need it; none does yet

public:
    GenericAttenuation() = default;
    virtual ~GenericAttenuation() = default;

    virtual double get_attenuation() = 0; // dB

    void set_frequency(double hz) { frequency = hz / 1000000000.0; }
    void set_elevation_angle(double radians) { elevation_angle = radians; }
    void set_slant_range(double km) { slant_range = km; }
    void set_polarization(unsigned char code) { polarization = code; }
};

// Free-space path loss, 20·log10(d·f) + 92.45 with d in km and f in GHz.
class FreeSpacePathLossAttenuation : public GenericAttenuation
{
public:
    // Throws std::domain_error for a negative or non-finite slant range or frequency; zero
    // gives minus infinity (no path, no loss).
    double get_attenuation() override;
};
