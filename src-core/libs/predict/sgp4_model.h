#pragma once

// Internal to the orbit kit: the SGP4/SDP4 model after the 2006 revision of Spacetrack
// Report #3 ("improved" operation mode, WGS-72 constants), with every fix of that revision.

namespace predict_model
{
    struct Sgp4Constants
    {
        // WGS-72, the gravity model the element sets are fitted with.
        static constexpr double mu = 398600.8;          // km^3/s^2
        static constexpr double radius_km = 6378.135;
        static constexpr double j2 = 0.001082616;
        static constexpr double j3 = -0.00000253881;
        static constexpr double j4 = -0.00000165597;
    };

    struct Sgp4Elements
    {
        double epoch_days_1950; // days since 1950-01-00 00:00 UTC
        double bstar;           // per earth radius
        double ecco;
        double argpo, inclo, mo, nodeo; // rad
        double no_kozai;        // rad/min
    };
} // namespace predict_model

struct predict_sgp4_state
{
    // Initial mean elements.
    double bstar, ecco, argpo, inclo, mo, nodeo;
    double no_unkozai; // rad/min
    double a, gsto;

    bool deep_space;
    bool simple_drag; // the reduced drag terms (low perigee or deep space)

    // Near-Earth secular and drag constants.
    double aycof, con41, cc1, cc4, cc5, d2, d3, d4, delmo, eta, argpdot, omgcof, sinmao;
    double t2cof, t3cof, t4cof, t5cof, x1mth2, x7thm1, mdot, nodedot, xlcof, xmcof, nodecf;

    // Deep-space lunar-solar terms.
    double e3, ee2, peo, pgho, pho, pinco, plo, se2, se3, sgh2, sgh3, sgh4, sh2, sh3, si2, si3;
    double sl2, sl3, sl4, xgh2, xgh3, xgh4, xh2, xh3, xi2, xi3, xl2, xl3, xl4, zmol, zmos;

    // Deep-space resonance terms; resonance 0 none, 1 one day, 2 half day.
    int resonance;
    double d2201, d2211, d3210, d3222, d4410, d4422, d5220, d5232, d5421, d5433;
    double dedt, del1, del2, del3, didt, dmdt, dnodt, domdt, xfact, xlamo;

    int init_error;
};

namespace predict_model
{
    // Prepares the model. Returns 0 or the error code the model reports at epoch.
    int initialise(const Sgp4Elements &elements, predict_sgp4_state &state);
    // TEME position (km) and velocity (km/s) at `tsince` minutes from epoch.
    // Returns 0 or an error code (the position is filled also for the decay code 6).
    int propagate(const predict_sgp4_state &state, double tsince, double r[3], double v[3]);
} // namespace predict_model
