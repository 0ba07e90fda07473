#pragma once

// Orbit kit: SGP4/SDP4 propagation of NORAD two-line element sets, observer geometry,
// pass search and the time and frame conversions the rest of the system shares.
//
// Time base: a predict_julian_date_t counts days since 1979-12-31 00:00:00 UTC
// (UNIX second 315446400), so the astronomical Julian date is that value plus
// PREDICT_JULIAN_OFFSET. Calculate_LatLonAlt takes this day count, Calculate_User_PosVel
// takes the astronomical Julian date: a point carried through
// Calculate_User_PosVel(t + PREDICT_JULIAN_OFFSET) and back through Calculate_LatLonAlt(t)
// comes back unchanged.
//
// Inertial frame: TEME (true equator, mean equinox), the frame of SGP4's output; the
// Earth-fixed frame is reached by the Greenwich mean sidereal angle alone.

#include <ctime>

typedef double predict_julian_date_t;

// Astronomical Julian date of day 0 of the kit's day count (1979-12-31 00:00 UTC).
#define PREDICT_JULIAN_OFFSET 2444238.5

// SGP4 error codes, as the published model numbers them.
enum predict_sgp4_error
{
    PREDICT_SGP4_OK = 0,
    PREDICT_SGP4_BAD_MEAN_ELEMENTS = 1,      // mean eccentricity out of range or semi-major axis below 0.95 earth radii
    PREDICT_SGP4_NEGATIVE_MEAN_MOTION = 2,   // mean motion below zero
    PREDICT_SGP4_BAD_PERTURBED_ECCENTRICITY = 3,
    PREDICT_SGP4_NEGATIVE_SEMI_LATUS = 4,    // semi-latus rectum below zero
    PREDICT_SGP4_DECAYED = 6,                // orbit has decayed below the Earth's surface
};

struct predict_sgp4_state; // the propagator's initialised constants (opaque)

// Orbital elements as read from a two-line element set, in the units of the text form.
typedef struct
{
    int satellite_number;
    long element_number;
    char designator[10]; // international designator, blanks removed, at most 8 characters
    int epoch_year;      // two digits as written
    double epoch_day;    // day of the year with fraction, 1.0 = 1 January 00:00 UTC
    double inclination;          // degrees
    double right_ascension;      // degrees
    double eccentricity;
    double argument_of_perigee;  // degrees
    double mean_anomaly;         // degrees
    double mean_motion;          // revolutions per day
    double derivative_mean_motion;        // revolutions per day squared (divided by 2)
    double second_derivative_mean_motion; // revolutions per day cubed (divided by 6)
    double bstar_drag_term;               // per earth radius
    int revolutions_at_epoch;

    // Propagator state, made once when the set is parsed.
    int initialisation_error; // a predict_sgp4_error found while initialising, 0 when none
    int deep_space;           // 1 when the period is 225 minutes or more (SDP4)
    predict_julian_date_t epoch; // the epoch on the kit's time scale
    struct predict_sgp4_state *propagator;
} predict_orbital_elements_t;

// State of a satellite at one time.
struct predict_position
{
    predict_julian_date_t time;
    double position[3]; // km, TEME
    double velocity[3]; // km/s, TEME
    double latitude;    // rad, geodetic (WGS-84)
    double longitude;   // rad, east, 0 to 2 pi
    double altitude;    // km above the WGS-84 ellipsoid
    double footprint;   // km, diameter of the visibility circle on the ground
    long revolutions;   // orbit number at this time
    int decayed;        // non-zero when propagation failed (the SGP4 error code)
};

typedef struct
{
    char name[128];
    double latitude;  // rad, geodetic
    double longitude; // rad, east
    double altitude;  // metres above the ellipsoid
} predict_observer_t;

// A satellite seen from an observer.
struct predict_observation
{
    predict_julian_date_t time;
    double azimuth;        // rad, from north through east, 0 to 2 pi
    double azimuth_rate;   // rad/s
    double elevation;      // rad
    double elevation_rate; // rad/s
    double range;          // km
    double range_x, range_y, range_z; // km, observer to satellite, TEME
    double range_rate;     // km/s, positive while the distance grows
    int visible;           // elevation above 0
};

// Geodetic point: latitude and longitude in radians, altitude in km; theta is the
// sidereal angle of the point's meridian (rad) left by the conversions.
typedef struct
{
    double lat;
    double lon;
    double alt;
    double theta;
} geodetic_t;

// ---- time ------------------------------------------------------------------------------

// UNIX seconds (fraction kept) to the kit's day count.
predict_julian_date_t predict_to_julian_double(double unix_seconds);
predict_julian_date_t predict_to_julian(time_t unix_seconds);
// The kit's day count back to whole UNIX seconds (the fraction of a second is dropped).
time_t predict_from_julian(predict_julian_date_t date);

// Greenwich mean sidereal angle (rad, 0 to 2 pi) at an astronomical Julian date (UT1 taken as UTC).
double predict_gmst(double astronomical_julian_date);

// ---- frames ----------------------------------------------------------------------------

// Inertial position (km) at the kit's day count `time` to geodetic latitude, longitude
// (0 to 2 pi) and altitude (km) on WGS-84.
void Calculate_LatLonAlt(double time, const double pos[3], geodetic_t *geodetic);
// Geodetic point (lat, lon in rad, alt in km) at the astronomical Julian date `time` to
// its inertial position (km) and the velocity the Earth's rotation gives it (km/s).
void Calculate_User_PosVel(double time, geodetic_t *geodetic, double obs_pos[3], double obs_vel[3]);

// The same at the kit's day count, which resolves the time of day about a hundred times
// finer than an astronomical Julian date does.
void predict_site_state(double time, geodetic_t *geodetic, double obs_pos[3], double obs_vel[3]);

// ---- elements and propagation ----------------------------------------------------------

// Parses the two lines of an element set (fixed columns, blanks inside fields ignored,
// checksums not tested) and prepares the propagator. Null when a field cannot be read.
predict_orbital_elements_t *predict_parse_tle(const char *tle_line_1, const char *tle_line_2);
void predict_destroy_orbital_elements(predict_orbital_elements_t *orbital_elements);

// Whether SDP4 (deep space) is used for these elements.
bool predict_is_deep_space(const predict_orbital_elements_t *orbital_elements);
// Whether the orbit stays over one region of the Earth (period near one sidereal day).
bool predict_is_geosynchronous(const predict_orbital_elements_t *orbital_elements);

// Propagates to the kit's day count `time`. Returns 0, or the predict_sgp4_error that
// stopped it (also stored in `decayed`).
int predict_orbit(const predict_orbital_elements_t *orbital_elements, struct predict_position *orbit, predict_julian_date_t time);

// The bare model: TEME position (km) and velocity (km/s) at `minutes_since_epoch`.
// Returns 0 or a predict_sgp4_error.
int predict_sgp4_minutes(const predict_orbital_elements_t *orbital_elements, double minutes_since_epoch, double position[3], double velocity[3]);

// ---- observers and passes --------------------------------------------------------------

// Latitude and longitude in radians, altitude in metres. Null when out of range.
predict_observer_t *predict_create_observer(const char *name, double lat, double lon, double alt);
void predict_destroy_observer(predict_observer_t *observer);

void predict_observe_orbit(const predict_observer_t *observer, const struct predict_position *orbit, struct predict_observation *obs);

// Whether the satellite can ever rise above the horizon at this latitude (rad).
bool predict_aos_happens(const predict_orbital_elements_t *orbital_elements, double latitude);

// The observation at the first rise above the horizon after `start_time` (a pass under
// way at the start is skipped). For an orbit that never rises, a geosynchronous or a
// decayed orbit: the observation at `start_time`.
struct predict_observation predict_next_aos(const predict_observer_t *observer, const predict_orbital_elements_t *orbital_elements, predict_julian_date_t start_time);
// The observation at the first set below the horizon after `start_time` (the end of the
// pass under way, or of the next pass). Same fall-back as predict_next_aos.
struct predict_observation predict_next_los(const predict_observer_t *observer, const predict_orbital_elements_t *orbital_elements, predict_julian_date_t start_time);

// The observation at the rise that starts the pass setting at `set_time` (a set time from
// predict_next_los): found by stepping back from the set and refining the crossing. For an
// orbit that never rises, a geosynchronous or a decayed orbit, or no rise within the search
// limit: the observation at `set_time`.
struct predict_observation predict_pass_rise(const predict_observer_t *observer, const predict_orbital_elements_t *orbital_elements, predict_julian_date_t set_time);

// The observation at the highest point between `start_time` and `end_time`, where the
// elevation rate turns from rising to setting (refined to about a millisecond). When the
// rate does not change sign inside the span, the observation at the higher end.
struct predict_observation predict_culmination(const predict_observer_t *observer, const predict_orbital_elements_t *orbital_elements, predict_julian_date_t start_time,
                                               predict_julian_date_t end_time);

// Doppler shift (Hz) of a signal at `downlink_frequency` (Hz) received by the observer.
double predict_doppler_shift(const struct predict_observation *observation, double downlink_frequency);
