#include "pipeline/modules/ccsds/mer_estimator.h"

#include <algorithm>
#include <cmath>

namespace corvane
{
    namespace pipeline
    {
        namespace ccsds
        {
            MerEstimator::MerEstimator(int order, float alpha) : order(order == 2 || order == 8 ? order : 4), alpha(alpha)
            {
                for (int k = 0; k < this->order; k++)
                {
                    // QPSK points sit on the diagonals, BPSK and 8PSK points from angle 0.
                    double angle = 2.0 * M_PI * k / this->order + (this->order == 4 ? M_PI / 4 : 0.0);
                    points[k] = complex_t((float)std::cos(angle), (float)std::sin(angle));
                }
            }

            void MerEstimator::update(const complex_t *samples, int count)
            {
                for (int i = 0; i < count; i++)
                {
                    const float re = samples[i].real, im = samples[i].imag;
                    const float magnitude = std::sqrt(re * re + im * im);
                    // The points sit at the smoothed amplitude, so a gain the demodulator left
                    // does not count as error while amplitude noise does.
                    level = primed ? level + alpha * (magnitude - level) : magnitude;

                    // Nearest point: the largest projection (no trigonometry per sample).
                    int best = 0;
                    float best_dot = -1e30f;
                    for (int k = 0; k < order; k++)
                    {
                        float dot = re * points[k].real + im * points[k].imag;
                        if (dot > best_dot)
                            best_dot = dot, best = k;
                    }
                    const float ideal_re = level * points[best].real, ideal_im = level * points[best].imag;
                    const float er = re - ideal_re, ei = im - ideal_im;
                    const float sp = level * level, e = er * er + ei * ei;
                    if (!primed)
                        signal = sp, error = e, primed = true;
                    else
                        signal += alpha * (sp - signal), error += alpha * (e - error);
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
