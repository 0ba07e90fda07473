/*
 * Shapes the output of one Mersenne Twister engine into uniform, Gaussian, Laplacian, Rayleigh,
 * impulse and integer deviates. The methods share that engine, so the order of calls decides which
 * values each one gets. gasdev also carries state between calls, in spare and has_spare.
 */
#include "common/platform/random.h"

#include "core/exception.h"

#include <chrono>
#include <cmath>

namespace dsp
{
    Random::Random(unsigned seed, int min, int max)
    {
        reseed(seed);
        set_integer_limits(min, max);
    }

    void Random::reseed(unsigned new_seed)
    {
        seed = new_seed;
        if (new_seed != 0)
            engine.seed(new_seed);
        else
            engine.seed((uint32_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    }

    void Random::set_integer_limits(int min, int max)
    {
        if (max <= min)
            throw TESSARY_ERROR("Random integer limits need max above min");
        // The standard distribution includes both ends, hence max - 1: limits 0 and 2 give 0 or 1.
        integers.param(std::uniform_int_distribution<int>::param_type(min, max - 1));
    }

    float Random::ran1() { return uniform(engine); }

    float Random::ran1_nonzero()
    {
        float u;
        do
            u = ran1();
        while (u == 0.0f);
        return u;
    }

    float Random::gasdev()
    {
        if (has_spare)
        {
            has_spare = false;
            return spare;
        }
        float x, y, r;
        // Keeps only points inside the unit circle, and not its centre, where the logarithm and
        // the division by r would fail.
        do
        {
            x = 2.0f * ran1() - 1.0f;
            y = 2.0f * ran1() - 1.0f;
            r = x * x + y * y;
        } while (r >= 1.0f || r == 0.0f);
        // With x = y = 0.5, r is 0.5 and fac about 1.665, so both deviates are about 0.83.
        float fac = std::sqrt(-2.0f * std::log(r) / r);
        spare = x * fac;
        has_spare = true;
        return y * fac;
    }

    complex_t Random::rayleigh_complex()
    {
        // Separate statements fix the order of the draws, which constructor arguments would leave
        // unspecified.
        float first = gasdev();
        float second = gasdev();
        return complex_t(second, first);
    }

    float Random::laplacian()
    {
        // Inverts the distribution function: u = 0.25 gives ln 0.5, about -0.69, and u = 0.75
        // gives +0.69.
        float u = ran1_nonzero();
        if (u > 0.5f)
            return -std::log(2.0f * (1.0f - u));
        return std::log(2.0f * u);
    }

    float Random::impulse(float gate)
    {
        float v = (float)(-std::sqrt(2.0) * std::log((double)ran1_nonzero()));
        if (gate >= std::fabs(v))
            return 0.0f;
        return v;
    }

    float Random::rayleigh() { return std::sqrt(-2.0f * std::log(ran1_nonzero())); }

    int Random::ran_int() { return integers(engine); }
} // namespace dsp
