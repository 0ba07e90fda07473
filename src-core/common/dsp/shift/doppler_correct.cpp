/*
 * Turns orbital elements and a station position into a phase rotation that follows the predicted
 * range rate. Both constructors end in init, which creates the prediction objects that the
 * destructor frees. On each pass work() first rotates and commits a buffer, then update_prediction
 * leaves a new target step for process to approach on the next pass. Phase and smoothed step are
 * members, so the rotation runs on across buffers.
 */
#include "common/dsp/shift/doppler_correct.h"

#include "common/dsp/sample_for_sample.h"
#include "common/dsp/shift/freq_shift.h"
#include "db/elements/kepler_utils.h"
#include "db/kepler/kepler_db.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace dsp
{
    namespace
    {
        corvane::TLE elements_from_database(int norad)
        {
            std::optional<corvane::TLE> set;
            corvane::KeplerData kd;
            if (corvane::db_keplers && corvane::db_keplers->getKepler(kd, norad, -1))
                set = corvane::keplerToTle(kd);
            return set.value(); // no elements: bad_optional_access, as for any missing set
        }
    } // namespace

    DopplerCorrectBlock::DopplerCorrectBlock(std::shared_ptr<stream<complex_t>> input, double samplerate, float alpha,
                                             double signal_frequency, int norad, double qth_lon, double qth_lat, double qth_alt)
        : Block<complex_t, complex_t>(std::move(input)), samplerate(samplerate), alpha(alpha), signal_frequency(signal_frequency)
    {
        init(elements_from_database(norad), qth_lon, qth_lat, qth_alt);
    }

    DopplerCorrectBlock::DopplerCorrectBlock(std::shared_ptr<stream<complex_t>> input, double samplerate, float alpha,
                                             double signal_frequency, const corvane::TLE &set, double qth_lon, double qth_lat,
                                             double qth_alt)
        : Block<complex_t, complex_t>(std::move(input)), samplerate(samplerate), alpha(alpha), signal_frequency(signal_frequency)
    {
        init(set, qth_lon, qth_lat, qth_alt);
    }

    void DopplerCorrectBlock::init(const corvane::TLE &set, double qth_lon, double qth_lat, double qth_alt)
    {
        // The negated comparison refuses NaN along with zero and negative rates. It comes before
        // any allocation, so this throw has nothing to free.
        if (!(samplerate > 0) || !std::isfinite(samplerate))
            throw std::invalid_argument("Doppler correction needs a positive sample rate");
        constexpr double DEG_TO_RAD = 0.017453292519943295;
        elements = predict_parse_tle(set.line1.c_str(), set.line2.c_str());
        // Latitude goes first here and in radians, while init receives longitude first and in
        // degrees.
        observer = predict_create_observer("Main", qth_lat * DEG_TO_RAD, qth_lon * DEG_TO_RAD, qth_alt);
        if (elements == nullptr || observer == nullptr)
        {
            // The destructor does not run when a constructor throws, so whichever object was
            // created must be freed here.
            if (elements)
                predict_destroy_orbital_elements(elements);
            if (observer)
                predict_destroy_observer(observer);
            throw std::runtime_error("Couldn't init libpredict objects!");
        }
    }

    DopplerCorrectBlock::~DopplerCorrectBlock()
    {
        if (should_run)
        {
            logBlockDestroyedRunning();
            stop(); // the worker uses the prediction objects: end it before they go
        }
        predict_destroy_observer(observer);
        predict_destroy_orbital_elements(elements);
    }

    void DopplerCorrectBlock::process(const complex_t *in, int n, complex_t *out)
    {
        // Each sample moves the step by alpha of its remaining distance to the target. With alpha
        // 0.1 and target 0.02, a step of 0 becomes 0.002, then 0.0038.
        const double c = 1.0 - (double)alpha;
        const double g = (double)(alpha * target_phase_step);
        float ph = phase;
        float step = phase_step;
        for (int i = 0; i < n; i++)
        {
            float s = std::sin(ph);
            float co = std::cos(ph);
            out[i] = in[i] * complex_t(co, -s);
            // Whole turns do not change sine or cosine, whereas an ever-growing float phase would
            // lose resolution.
            ph = wrap_phase_2pi(ph + step);
            step = (float)((double)step * c + g);
        }
        phase = ph;
        phase_step = step;
    }

    void DopplerCorrectBlock::update_prediction(int n)
    {
        double t;
        if (current_time != -1)
        {
            // Time advances by samples handled, not by time elapsed, so replay speed does not
            // matter: 48000 samples at 48 kHz add one second.
            current_time += (double)n / samplerate;
            t = current_time;
        }
        else
        {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
            t = (double)ms / 1000.0;
        }
        predict_orbit(elements, &orbit, predict_to_julian_double(t));
        predict_observe_orbit(observer, &orbit, &observation);
        // Range rate is in km/s, hence the 1000. An approach at −5 km/s on 137 MHz gives about
        // +2285 Hz, which process removes by rotating with the opposite sign.
        double doppler_hz = -(observation.range_rate * 1000.0 / 299792458.0 * signal_frequency);
        float step = (float)hz_to_rad(doppler_hz, samplerate);
        // A failed prediction must not leave a correction that is not a number.
        target_phase_step = std::isfinite(step) ? step : 0.0f;
    }

    void DopplerCorrectBlock::work()
    {
        int n = work_sample_for_sample(*this, [this](const auto *in, int k, auto *out) { process(in, k, out); });
        if (n > 0)
            update_prediction(n);
    }
} // namespace dsp
