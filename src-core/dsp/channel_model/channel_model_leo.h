#pragma once

// Budget of one satellite-to-ground radio link at its current geometry: Doppler shift,
// attenuation by the impairments chosen at construction, receiver noise floor and link
// margin. The caller writes slant_range, elevation and range_rate and calls update() each
// time the geometry changes; the getters then report every partial result.
//
// Not thread-safe: one thread at a time writes the inputs, calls update() and reads the
// results. The model shares the antennas with its caller and only reads them; it owns its
// attenuation models.

#include "dsp/channel_model/generic_antenna.h"
#include "dsp/channel_model/generic_attenuation.h"

#include <cstdint>
#include <memory>

enum impairment_enum_t : int32_t
{
    IMPAIRMENT_NONE = 0,
    ATMOSPHERIC_GASES_ITU = 1,
    ATMOSPHERIC_GASES_REGRESSION = 2,
    PRECIPITATION_A = 3, // no precipitation model exists yet: accepted, adds nothing
    PRECIPITATION_B = 4,
    FREE_SPACE_PATH_LOSS = 5,
    ANTENNA_POINTING_LOSS = 6, // accepted, adds nothing: pointing loss is not in the budget
    DOPPLER_SHIFT = 7,
};

class LinkMargin
{
public:
    // dB above the noise floor: (P − L + G1 + G2) − N, powers in dBW.
    double calc_link_margin(double total_attenuation, double first_gain, double second_gain, double tx_power_dbw, double noise_floor_dbw);
};

class ChannelModelLEO
{
protected:
    double frequency; // Hz
    bool model_flag;
    double noise_figure;      // dB
    double noise_temperature; // K
    double tx_power_dbm;
    double receiver_bandwidth; // Hz
    double noise_floor = 0;    // dBW

public:
    // Inputs, written by the caller before update().
    double slant_range = 0; // km
    double elevation = 0;   // degrees
    double range_rate = 0;  // km/s, positive while the distance grows

protected:
    double doppler_freq = 0; // Hz
    double atmo_attenuation = 0;
    double rainfall_attenuation = 0;
    double pathloss_attenuation = 0;
    double pointing_attenuation = 0;
    double total_attenuation = 0;
    double link_margin = 0;

    std::shared_ptr<antenna::GenericAntenna> first_antenna;
    std::shared_ptr<antenna::GenericAntenna> second_antenna;
    impairment_enum_t doppler_selector;
    std::shared_ptr<GenericAttenuation> atmospheric_gases_model;
    std::shared_ptr<GenericAttenuation> precipitation_model;
    std::shared_ptr<GenericAttenuation> path_loss_model;
    std::shared_ptr<GenericAttenuation> pointing_loss_model;
    std::shared_ptr<LinkMargin> link_margin_calculator;

public:
    // Throws std::runtime_error for a selector out of its set ("Invalid Doppler shift
    // enumeration!" and the like) and std::invalid_argument when an antenna is missing:
    // every evaluation reads the first antenna and the margin reads both.
    ChannelModelLEO(bool model_flag, impairment_enum_t free_space_selector, impairment_enum_t pointing_selector, impairment_enum_t doppler_selector,
                    impairment_enum_t gases_selector, impairment_enum_t precipitation_selector, bool link_margin_on,
                    double surface_water_vapour_density, double surface_temperature, double reserved,
                    std::shared_ptr<antenna::GenericAntenna> first_antenna, std::shared_ptr<antenna::GenericAntenna> second_antenna,
                    double frequency, double tx_power_dbm, double noise_figure, double noise_temperature, double receiver_bandwidth);

    // Brings every result up to the current inputs: Doppler shift, each attenuation, their
    // total and (when on) the link margin; returns the total in dB. A model that cannot
    // evaluate the geometry throws (std::domain_error) and leaves the results of this call
    // partly updated.
    double update();
    // The attenuations (and margin) at the geometry the models last received from update().
    double calculate_total_attenuation();
    double calculate_doppler_shift(double range_rate); // Hz, for km/s
    double calculate_noise_floor();                    // dBW
    double estimate_link_margin();                     // dB

    double get_frequency() const { return frequency; }
    double get_tx_power_dbm() const { return tx_power_dbm; }
    double get_receiver_bandwidth() const { return receiver_bandwidth; }
    double get_noise_temperature() const { return noise_temperature; }
    double get_noise_figure() const { return noise_figure; }
    int get_polarization() const { return first_antenna->get_polarization(); }
    double get_noise_floor() const { return noise_floor; }
    double get_doppler_freq() const { return doppler_freq; }
    double get_atmo_attenuation() const { return atmo_attenuation; }
    double get_rainfall_attenuation() const { return rainfall_attenuation; }
    double get_pathloss_attenuation() const { return pathloss_attenuation; }
    double get_pointing_attenuation() const { return pointing_attenuation; }
    double get_total_attenuation() const { return total_attenuation; }
    double get_link_margin() const { return link_margin; }
    double get_slant_range() const { return slant_range; }
    double get_elevation() const { return elevation; }
};
