/*
 * Checks dsp::Random, a generator over a 32-bit Mersenne Twister engine, from the raw uniform
 * sequence up to the shapes built on it. Seeds are fixed except where clock seeding is tested, so
 * the statistical checks see the same samples on each run. Several tests run a second generator
 * from the same seed to find out how many uniform draws a shape consumes. The public engine member
 * is read and rewritten as text to compare states or plant one.
 */
#include "common/platform/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>

namespace
{
    // A power of two is exact in a float, so the product only shifts the exponent. Rounding
    // happens in the integer-to-float cast alone, which is why the sequence test can compare with
    // EXPECT_EQ.
    constexpr float two_pow_minus_32 = 1.0f / 4294967296.0f;

    // The standard MT19937 check values for the reference seed 5489: the first output and
    // the 10000th.
    TEST(Random, UniformFollowsTheStandardMersenneTwisterSequence)
    {
        dsp::Random rng(5489, 0, 2);
        EXPECT_EQ(rng.ran1(), (float)3499211612u * two_pow_minus_32);
        // Draw 1 is already taken; i = 2 to 9999 discards 9998 more, leaving the 10000th for the
        // next check.
        for (int i = 2; i < 10000; i++)
            rng.ran1();
        EXPECT_EQ(rng.ran1(), (float)4123659995u * two_pow_minus_32);
    }

    TEST(Random, SameSeedSameSequenceClockSeedDiffers)
    {
        dsp::Random a(1234, -5, 5), b(1234, -5, 5);
        // Mixing the shapes also checks their consumption: if one call used a different number of
        // draws in a and b, later values would drift apart.
        for (int i = 0; i < 200; i++)
        {
            ASSERT_EQ(a.ran1(), b.ran1());
            ASSERT_EQ(a.gasdev(), b.gasdev());
            ASSERT_EQ(a.laplacian(), b.laplacian());
            ASSERT_EQ(a.rayleigh(), b.rayleigh());
            ASSERT_EQ(a.impulse(0.5f), b.impulse(0.5f));
            ASSERT_EQ(a.ran_int(), b.ran_int());
            complex_t ca = a.rayleigh_complex(), cb = b.rayleigh_complex();
            ASSERT_EQ(ca.real, cb.real);
            ASSERT_EQ(ca.imag, cb.imag);
        }

        dsp::Random c(0, 0, 2), d(0, 0, 2);
        // Seed 0 asks for a clock seed, yet the field still reads 0, so it cannot be used to
        // replay the sequence.
        EXPECT_EQ(c.seed, 0u);
        bool differ = false;
        for (int i = 0; i < 8 && !differ; i++)
            differ = c.ran1() != d.ran1();
        EXPECT_TRUE(differ);
    }

    TEST(Random, IntegersStayBelowTheUpperLimit)
    {
        dsp::Random rng(1, 0, 10);
        std::set<int> seen;
        for (int i = 0; i < 5000; i++)
            seen.insert(rng.ran_int());
        EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

        // The upper limit is exclusive, so equal limits leave no integer to return and are refused
        // like reversed ones.
        EXPECT_THROW(rng.set_integer_limits(3, 3), std::runtime_error);
        EXPECT_THROW(rng.set_integer_limits(4, 3), std::runtime_error);
    }

    TEST(Random, GaussianDrawsInPairsAndHasUnitVariance)
    {
        // The second deviate of a pair costs no uniform draw: a twin generator advanced by
        // the same number of uniform draws is in step again after two calls.
        dsp::Random rng(77, 0, 2), twin(77, 0, 2);
        rng.gasdev();
        rng.gasdev();
        int draws = 0;
        for (; draws < 100; draws++)
        {
            std::stringstream a, b;
            // The streamed text holds the engine's whole state, so equal strings mean equal future
            // output, which one matching draw would not prove.
            a << rng.engine;
            b << twin.engine;
            if (a.str() == b.str())
                break;
            twin.ran1();
        }
        EXPECT_GT(draws, 0);
        EXPECT_EQ(draws % 2, 0);

        const int n = 200000;
        double sum = 0, sum2 = 0;
        for (int i = 0; i < n; i++)
        {
            double g = rng.gasdev();
            sum += g;
            sum2 += g * g;
        }
        double mean = sum / n, var = sum2 / n - mean * mean;
        // The standard error of the mean is 1/sqrt(200000), about 0.0022, so 0.01 allows some 4.5
        // of them.
        EXPECT_NEAR(mean, 0.0, 0.01);
        EXPECT_NEAR(var, 1.0, 0.015);
    }

    TEST(Random, ShapesHaveTheirExpectedMoments)
    {
        dsp::Random rng(99, 0, 2);
        const int n = 200000;
        double lap_abs = 0, ray = 0, ray2 = 0;
        int lap_neg = 0;
        for (int i = 0; i < n; i++)
        {
            float l = rng.laplacian();
            lap_abs += std::fabs(l);
            lap_neg += l < 0;
            float r = rng.rayleigh();
            ASSERT_GE(r, 0.0f);
            ray += r;
            // The cast comes first so that the square is computed in double, not rounded to float
            // before it is summed.
            ray2 += (double)r * r;
        }
        // Laplace(0, 1): E|x| = 1, symmetric. Rayleigh(sigma 1): mean sqrt(pi/2), E[x^2] = 2.
        EXPECT_NEAR(lap_abs / n, 1.0, 0.01);
        EXPECT_NEAR((double)lap_neg / n, 0.5, 0.005);
        EXPECT_NEAR(ray / n, std::sqrt(M_PI / 2), 0.01);
        EXPECT_NEAR(ray2 / n, 2.0, 0.02);

        // The impulse deviate is sqrt(2) times an exponential: zero below the gate.
        int nonzero = 0;
        for (int i = 0; i < n; i++)
        {
            float v = rng.impulse(2.0f);
            ASSERT_TRUE(v == 0.0f || v > 2.0f);
            nonzero += v != 0.0f;
        }
        // P(sqrt(2) * E > 2) = exp(-1.414), about 0.243, or some 48,600 nonzero values in 200000.
        EXPECT_NEAR((double)nonzero / n, std::exp(-2.0 / std::sqrt(2.0)), 0.005);
        for (int i = 0; i < 1000; i++)
            ASSERT_EQ(rng.impulse(1e30f), 0.0f);
    }

    TEST(Random, LaplacianSignFollowsTheUniformDraw)
    {
        // The probe stays in step only while laplacian takes exactly one uniform draw per call.
        dsp::Random rng(3, 0, 2), probe(3, 0, 2);
        for (int i = 0; i < 1000; i++)
        {
            float u = probe.ran1();
            float l = rng.laplacian();
            if (u > 0.5f)
                ASSERT_GT(l, 0.0f) << u;
            else
            {
                // Zero is allowed here because u = 0.5 is the median of the distribution, where
                // the deviate is 0.
                ASSERT_LE(l, 0.0f) << u;
            }
        }
    }

    // An engine output of exactly zero makes the uniform draw zero; the logarithmic shapes
    // must still give finite values. The engine is placed, through its standard text form,
    // in a state whose next output is 0 (tempering maps 0 to 0).
    TEST(Random, ZeroUniformDrawNeverGivesInfinity)
    {
        auto zero_next = [](dsp::Random &rng) {
            std::stringstream state;
            state << rng.engine;
            std::vector<uint64_t> words(625);
            for (auto &w : words)
                state >> w;
            words[0] = 0;
            // Position 0 makes the zeroed word the next one read. At 624 the engine would first
            // regenerate the block and overwrite it.
            words[624] = 0; // position of the next output
            std::stringstream fixed;
            for (auto w : words)
                fixed << w << ' ';
            fixed >> rng.engine;
        };

        dsp::Random rng(11, 0, 2);
        zero_next(rng);
        // Drawing from a copy leaves the zero unread in rng, and confirms that the planted state
        // works before the shapes rely on it.
        dsp::Random check = rng;
        ASSERT_EQ(check.ran1(), 0.0f);

        struct Case
        {
            const char *name;
            float (*draw)(dsp::Random &);
        } cases[] = {
            {"laplacian", [](dsp::Random &r) { return r.laplacian(); }},
            {"rayleigh", [](dsp::Random &r) { return r.rayleigh(); }},
            {"impulse", [](dsp::Random &r) { return r.impulse(0.0f); }},
            {"gasdev", [](dsp::Random &r) { return r.gasdev(); }},
        };
        for (auto &c : cases)
        {
            // Each shape gets its own copy, so the zero is the first draw it meets.
            dsp::Random r = rng;
            float v = c.draw(r);
            EXPECT_TRUE(std::isfinite(v)) << c.name << " gave " << v;
        }
    }
} // namespace
