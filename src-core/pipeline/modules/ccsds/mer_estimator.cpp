#include "pipeline/modules/ccsds/mer_estimator.h"

#include <algorithm>
#include <cmath>

namespace corvane
{
    namespace pipeline
    {
        namespace ccsds
        {
            MerEstimator::MerEstimator(int order, float alpha) : order(order == 2 || order == 8 ? order : 4), alpha(alpha) {}

            void MerEstimator::update(const complex_t *samples, int count)
            {
                for (int i = 0; i < count; i++)
                {
                    float re = samples[i].real, im = samples[i].imag;
                    float magnitude = std::sqrt(re * re + im * im);
                    // The points sit at the smoothed amplitude, so a gain the demodulator left
                    // does not count as error while amplitude noise does.
                    level = primed ? level + alpha * (magnitude - level) : magnitude;
                    float amplitude = level;
                    float ideal_re, ideal_im;
                    if (order == 2)
                        ideal_re = re >= 0 ? amplitude : -amplitude, ideal_im = 0;
                    else
                    {
                        float step = 2.0f * (float)M_PI / (float)order;
                        float offset = order == 4 ? (float)M_PI / 4 : 0.0f;
                        float angle = std::round((std::atan2(im, re) - offset) / step) * step + offset;
                        ideal_re = amplitude * std::cos(angle), ideal_im = amplitude * std::sin(angle);
                    }
                    float er = re - ideal_re, ei = im - ideal_im;
                    float s = ideal_re * ideal_re + ideal_im * ideal_im, e = er * er + ei * ei;
                    if (!primed)
                        signal = s, error = e, primed = true;
                    else
                        signal += alpha * (s - signal), error += alpha * (e - error);
                }
            }

            float MerEstimator::snr() const
            {
                if (!primed || signal <= 0)
                    return 0;
                // Capped so that a noiseless stream still gives a finite number.
                return 10.0f * std::log10(signal / std::max(error, signal * 1e-6f));
            }

            float MerEstimator::signal_db() const { return 10.0f * std::log10(std::max(signal, 1e-12f)); }
            float MerEstimator::noise_db() const { return 10.0f * std::log10(std::max(error, 1e-12f)); }

            void MerEstimator::reset()
            {
                signal = error = level = 0;
                primed = false;
            }
        } // namespace ccsds
    } // namespace pipeline
} // namespace corvane
