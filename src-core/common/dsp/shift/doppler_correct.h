#pragma once

#include "common/dsp/block.h"
#include "common/dsp/complex.h"
#include "db/elements/tle.h"
#include "libs/predict/predict.h"

#include <memory>

namespace dsp
{
    // Removes the Doppler shift of a satellite's downlink as it is received at a station.
    // Once per input buffer the range rate is predicted for the time just after the buffer;
    // the buffer after it is rotated by minus that shift, the phase step moving towards each
    // new value by a one-pole smoothing of time constant about 1/alpha samples. The first
    // buffer passes unrotated.
    class DopplerCorrectBlock : public Block<complex_t, complex_t>
    {
    public:
        // Elements of `norad` from the element database, the set whose epoch is nearest now.
        // Throws std::bad_optional_access when the database holds none, std::runtime_error
        // "Couldn't init libpredict objects!" when the set or the station cannot be used.
        // Longitude before latitude, both in degrees; altitude in metres.
        DopplerCorrectBlock(std::shared_ptr<stream<complex_t>> input, double samplerate, float alpha, double signal_frequency,
                            int norad, double qth_lon, double qth_lat, double qth_alt);
        // The same with the element set given.
        DopplerCorrectBlock(std::shared_ptr<stream<complex_t>> input, double samplerate, float alpha, double signal_frequency,
                            const corvane::TLE &elements, double qth_lon, double qth_lat, double qth_alt);
        ~DopplerCorrectBlock();

        void process(const complex_t *in, int n, complex_t *out);
        // Predicts the correction for the time after n more samples (or for now, on the wall clock).
        void update_prediction(int n);
        void work() override;

        float getPhaseStep() const { return phase_step; }
        float getTargetPhaseStep() const { return target_phase_step; }
        // Range rate of the latest prediction, km/s, positive while the distance grows.
        double getRangeRate() const { return observation.range_rate; }

        // Time of the next prediction, seconds since 1970 UTC; −1 follows the wall clock. Set
        // it to a recording's start time before starting the block to replay that recording.
        double current_time = -1;

    private:
        void init(const corvane::TLE &set, double qth_lon, double qth_lat, double qth_alt);

        double samplerate;
        float alpha;
        double signal_frequency;
        float target_phase_step = 0;
        float phase = 0;
        float phase_step = 0;
        predict_orbital_elements_t *elements = nullptr;
        predict_position orbit{};
        predict_observer_t *observer = nullptr;
        predict_observation observation{};
    };
} // namespace dsp
