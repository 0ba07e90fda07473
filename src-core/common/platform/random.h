#pragma once

#include "common/dsp/complex.h"

#include <cstdint>
#include <random>

namespace dsp
{
    // Seeded pseudo-random deviates for signal work. A non-zero seed reproduces the same
    // sequence on every machine (standard MT19937 and its standard seeding); seed 0 takes
    // the clock. One object belongs to one thread.
    class Random
    {
    public:
        uint32_t seed = 0;
        bool has_spare = false;
        float spare = 0;
        std::mt19937 engine;
        std::uniform_real_distribution<float> uniform{0.0f, 1.0f};
        std::uniform_int_distribution<int> integers{0, 1};

    public:
        Random(unsigned seed = 0, int min = 0, int max = 2);
        ~Random() = default;

        void reseed(unsigned seed);
        // ran_int() then returns values from min to max - 1; max must exceed min.
        void set_integer_limits(int min, int max);

        // Uniform in [0, 1).
        float ran1();
        // Gaussian, mean 0, variance 1 (polar Box-Muller, every second call is free).
        float gasdev();
        // Two Gaussian draws: the second is the real part, the first the imaginary part.
        complex_t rayleigh_complex();
        float laplacian();
        // Zero unless the (non-negative) deviate exceeds the gate.
        float impulse(float gate);
        float rayleigh();
        int ran_int();

    private:
        // Uniform in (0, 1): the shapes below take its logarithm, and a zero draw (one in
        // 2^32 engine outputs) would turn into an infinity.
        float ran1_nonzero();
    };
} // namespace dsp
