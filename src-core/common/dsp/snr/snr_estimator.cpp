/*
 * Estimates signal and noise power from running averages that update() feeds and snr() evaluates.
 * Call snr() before signal() or noise(): those two only convert the powers that the last snr()
 * stored. The sample buffers are scratch space that grows to the largest count seen.
 */
#include "common/dsp/snr/snr_estimator.h"

#include <cmath>
#include <volk/volk.h>

namespace
{
    float to_db_ratio(double s, double n)
    {
        // A ratio of 100 gives 20 dB; 0.5 would give about −3 dB and is reported as 0, as is the
        // −∞ of a zero signal.
        float r = 10.0f * std::log10((float)(s / n));
        return (std::isnan(r) || r < 0) ? 0.0f : r;
    }

    double zero_if_nan(double v) { return std::isnan(v) ? 0.0 : v; }
} // namespace

M2M4SNREstimator::M2M4SNREstimator(float a) : alpha(a), beta(1.0 - (double)a) {}

void M2M4SNREstimator::update(const complex_t *input, int count)
{
    if (count > 0)
    {
        if ((int)mag_buffer.size() < count)
            mag_buffer.resize(count);
        volk_32fc_magnitude_squared_32f(mag_buffer.data(), (const lv_32fc_t *)input, count);
        for (int i = 0; i < count; i++)
        {
            double p = mag_buffer[i];
            m2 = m2 * beta + alpha * p;
            m4 = m4 * beta + alpha * p * p;
        }
    }
    // A NaN would otherwise stay in the recursive average for good, since each new value is built
    // on the last. Zeroing it lets the next buffer start afresh.
    m2 = zero_if_nan(m2);
    m4 = zero_if_nan(m4);
}

float M2M4SNREstimator::snr()
{
    // For a constant-modulus signal S in complex Gaussian noise N, m2 is S + N and m4 is S² + 4SN
    // + 2N², so this difference is S². With S = 4 and N = 1, m2 = 5 and m4 = 34: 50 − 34 = 16,
    // giving s = 4 and n = 1. Estimation error can make it negative, which counts as no signal.
    double c = 2 * m2 * m2 - m4;
    double s = c < 0 ? 0 : std::sqrt(c);
    double n = m2 - s;
    if (n <= 0)
        n = 1e-12;
    signal_power = s;
    noise_power = n;
    return to_db_ratio(s, n);
}

float M2M4SNREstimator::signal() { return 10.0f * std::log10((float)signal_power); }
float M2M4SNREstimator::noise() { return 10.0f * std::log10((float)noise_power); }

EVMSNREstimator::EVMSNREstimator(int order, float a) : order(order), alpha(a), beta(1.0 - (double)a) { reset(); }

void EVMSNREstimator::reset()
{
    mean_power = error_power = mean_i2 = mean_q2 = 0;
    signal_power = noise_power = 0;
}

void EVMSNREstimator::update(const complex_t *input, int count)
{
    if (count > 0)
    {
        if ((int)i_buffer.size() < count)
        {
            i_buffer.resize(count);
            q_buffer.resize(count);
        }
        volk_32fc_deinterleave_32f_x2(i_buffer.data(), q_buffer.data(), (const lv_32fc_t *)input, count);
        const double step = 2 * M_PI / order;
        for (int i = 0; i < count; i++)
        {
            double u = i_buffer[i], w = q_buffer[i];
            // The averages take in the sample before its error is measured, so it contributes to
            // its own reference.
            mean_i2 = mean_i2 * beta + u * u * alpha;
            mean_q2 = mean_q2 * beta + w * w * alpha;
            mean_power = mean_power * beta + (u * u + w * w) * alpha;

            double e;
            if (order <= 4)
            {
                // A component ≥ 0 (−0 included) counts as positive.
                double a = std::sqrt(mean_i2), b = std::sqrt(mean_q2);
                double ti = u >= 0 ? a : -a, tq = w >= 0 ? b : -b;
                e = (u - ti) * (u - ti) + (w - tq) * (w - tq);
            }
            else
            {
                double r = std::sqrt(mean_power);
                double theta = std::atan2(w, u);
                // Candidates are the nearest multiple of the step and the nearest odd half step;
                // the closer one counts. For order 8 and an angle of 50°, they are 45° and 67.5°,
                // so 45° wins.
                double a1 = std::round(theta / step) * step;
                double a2 = std::round((theta - step / 2) / step) * step + step / 2;
                double e1 = std::pow(u - r * std::cos(a1), 2) + std::pow(w - r * std::sin(a1), 2);
                double e2 = std::pow(u - r * std::cos(a2), 2) + std::pow(w - r * std::sin(a2), 2);
                e = std::min(e1, e2);
            }
            error_power = e * alpha + error_power * beta;
        }
    }
    mean_power = zero_if_nan(mean_power);
    error_power = zero_if_nan(error_power);
    mean_i2 = zero_if_nan(mean_i2);
    mean_q2 = zero_if_nan(mean_q2);
}

float EVMSNREstimator::snr()
{
    double n = error_power <= 0 ? 1e-12 : error_power;
    // Mean power includes the noise, so the error is taken off: 5 with an error of 0.5 leaves 4.5,
    // a ratio of 9 or about 9.5 dB.
    double s = mean_power - error_power;
    if (s < 0)
        s = 0;
    signal_power = s;
    noise_power = n;
    return to_db_ratio(s, n);
}

float EVMSNREstimator::signal() { return 10.0f * std::log10((float)signal_power); }
float EVMSNREstimator::noise() { return 10.0f * std::log10((float)noise_power); }
