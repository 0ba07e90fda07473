/*
 * Turns the geometry of a satellite link into Doppler shift, attenuation, noise floor and link
 * margin. The constructor picks the models from its selectors, and a null model pointer leaves
 * that impairment out of the sum. update() copies the public inputs into the models that exist,
 * then calculate_total_attenuation() adds up their results and, with the margin on, lets
 * estimate_link_margin() work from the total. A new slant_range or elevation therefore has no
 * effect on the attenuations until update() runs.
 */
#include "dsp/channel_model/channel_model_leo.h"

#include "dsp/channel_model/atmospheric_gases_itu.h"
#include "dsp/channel_model/atmospheric_gases_regression.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace
{
    constexpr double SPEED_OF_LIGHT = 299792458.0;
    constexpr double BOLTZMANN = 1.38e-23;
}

// With 10 dBW sent, 150 dB lost, gains of 3 and 30 dB and a floor of -142 dBW, the signal arrives
// at -107 dBW and the margin is 35 dB.
double LinkMargin::calc_link_margin(double total_attenuation, double first_gain, double second_gain, double tx_power_dbw, double noise_floor_dbw)
{
    return (tx_power_dbw - total_attenuation + first_gain + second_gain) - noise_floor_dbw;
}

ChannelModelLEO::ChannelModelLEO(bool model_flag, impairment_enum_t free_space_selector, impairment_enum_t pointing_selector,
                                 impairment_enum_t doppler_selector, impairment_enum_t gases_selector, impairment_enum_t precipitation_selector,
                                 bool link_margin_on, double surface_water_vapour_density, double surface_temperature, double,
                                 std::shared_ptr<antenna::GenericAntenna> first_antenna, std::shared_ptr<antenna::GenericAntenna> second_antenna,
                                 double frequency, double tx_power_dbm, double noise_figure, double noise_temperature, double receiver_bandwidth)
    : frequency(frequency), model_flag(model_flag), noise_figure(noise_figure), noise_temperature(noise_temperature), tx_power_dbm(tx_power_dbm),
      receiver_bandwidth(receiver_bandwidth), first_antenna(std::move(first_antenna)), second_antenna(std::move(second_antenna)),
      doppler_selector(doppler_selector)
{
    if (doppler_selector != IMPAIRMENT_NONE && doppler_selector != DOPPLER_SHIFT)
        throw std::runtime_error("Invalid Doppler shift enumeration!");

    if (link_margin_on)
    {
        link_margin_calculator = std::make_shared<LinkMargin>();
        // Reads as infinite until the first evaluation; with the margin off it stays at 0.
        link_margin = std::numeric_limits<double>::infinity();
    }

    if (gases_selector == ATMOSPHERIC_GASES_ITU)
        atmospheric_gases_model = std::make_shared<AtmosphericGasesITU>(surface_water_vapour_density);
    else if (gases_selector == ATMOSPHERIC_GASES_REGRESSION)
        atmospheric_gases_model = std::make_shared<AtmosphericGasesRegression>(surface_water_vapour_density, surface_temperature);
    else if (gases_selector != IMPAIRMENT_NONE)
        throw std::runtime_error("Invalid atmospheric gases attenuation!");

    if (precipitation_selector != IMPAIRMENT_NONE && precipitation_selector != PRECIPITATION_A && precipitation_selector != PRECIPITATION_B)
        throw std::runtime_error("Invalid precipitation attenuation!");

    if (free_space_selector == FREE_SPACE_PATH_LOSS)
        path_loss_model = std::make_shared<FreeSpacePathLossAttenuation>();
    else if (free_space_selector != IMPAIRMENT_NONE)
        throw std::runtime_error("Invalid free-space path loss enumeration!");

    if (pointing_selector != IMPAIRMENT_NONE && pointing_selector != ANTENNA_POINTING_LOSS)
        throw std::runtime_error("Invalid antenna pointing loss enumeration!");

    // The members are tested through this-> because the parameters of the same names were moved
    // from above and are null here.
    if (!this->first_antenna || !this->second_antenna)
        throw std::invalid_argument("The link budget needs both antennas");
}

// The factor 1000 turns km/s into m/s, and the minus sign lowers the frequency of a receding
// satellite: 7 km/s at 137.5 MHz gives about -3211 Hz.
double ChannelModelLEO::calculate_doppler_shift(double v) { return -1000.0 * v * get_frequency() / SPEED_OF_LIGHT; }

double ChannelModelLEO::update()
{
    doppler_freq = calculate_doppler_shift(range_rate);
    const double theta = elevation * 0.017453292519943295;
    const int polarization = get_polarization();
    for (auto *model : {&atmospheric_gases_model, &precipitation_model, &path_loss_model, &pointing_loss_model})
    {
        if (!*model)
            continue;
        (*model)->set_elevation_angle(theta);
        (*model)->set_frequency(get_frequency());
        (*model)->set_polarization((unsigned char)polarization);
        (*model)->set_slant_range(slant_range);
    }
    return calculate_total_attenuation();
}

double ChannelModelLEO::calculate_total_attenuation()
{
    // Starting from zero lets this run repeatedly; if a model throws, the total holds just the
    // terms added before it.
    total_attenuation = 0;
    if (atmospheric_gases_model)
        total_attenuation += (atmo_attenuation = atmospheric_gases_model->get_attenuation());
    if (precipitation_model)
        total_attenuation += (rainfall_attenuation = precipitation_model->get_attenuation());
    if (path_loss_model)
        total_attenuation += (pathloss_attenuation = path_loss_model->get_attenuation());
    if (pointing_loss_model)
        total_attenuation += (pointing_attenuation = pointing_loss_model->get_attenuation());
    // Has to follow the sums, because the margin is computed from total_attenuation.
    if (link_margin_calculator)
        estimate_link_margin();
    return total_attenuation;
}

double ChannelModelLEO::calculate_noise_floor()
{
    // The factor 1000 makes the density dBm/Hz and the final -30 turns the result into dBW. For
    // 290 K, a 2 dB noise figure and 1 MHz: -174 + 2 + 60 - 30 = -142 dBW.
    noise_floor = 10.0 * std::log10(BOLTZMANN * noise_temperature * 1000.0) + noise_figure + 10.0 * std::log10(receiver_bandwidth) - 30.0;
    return noise_floor;
}

// Needs link_margin_on at construction, since the calculator is null otherwise, and uses the total
// left by the last calculate_total_attenuation().
double ChannelModelLEO::estimate_link_margin()
{
    double n = calculate_noise_floor();
    double p = get_tx_power_dbm();
    double g2 = second_antenna->get_gain();
    double g1 = first_antenna->get_gain();
    link_margin = link_margin_calculator->calc_link_margin(total_attenuation, g1, g2, p - 30.0, n);
    return link_margin;
}
