#pragma once

// BPSK over an AWGN channel, as soft symbols in the decoders' convention (positive = 1).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace ldpc_fixtures
{
    struct AwgnChannel
    {
        double sigma;
        double llr_scale; // soft value per unit of log-likelihood ratio
        std::normal_distribution<double> noise{0.0, 1.0};

        // code_rate: information bits per transmitted bit.
        AwgnChannel(double ebn0_db, double code_rate, double llr_scale)
            : sigma(std::sqrt(1.0 / (2.0 * code_rate * std::pow(10.0, ebn0_db / 10.0)))), llr_scale(llr_scale)
        {
        }

        // The log-likelihood ratio of one received bit.
        double receive(uint8_t bit, std::mt19937 &rng)
        {
            const double y = (bit ? 1.0 : -1.0) + sigma * noise(rng);
            return 2.0 * y / (sigma * sigma);
        }

        int8_t quantize(double llr) const { return quantize(llr, llr_scale); }
        static int8_t quantize(double llr, double scale) { return (int8_t)std::clamp(std::lround(llr * scale), -127l, 127l); }

        int8_t transmit(uint8_t bit, std::mt19937 &rng) { return quantize(receive(bit, rng)); }
    };
} // namespace ldpc_fixtures
