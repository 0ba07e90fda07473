/*
 * Tests how VOLK machine profile names become CPU feature flags, how those flags are printed, and
 * how a piecewise linear interpolator behaves inside, outside and at the odd spots of its table.
 * Flags are compared as a string of eleven digits, so a single comparison also catches a flag set
 * by mistake. What the host supports varies, so live detection is compared with the name parser
 * and not with fixed flags.
 */
#include "common/platform/cpu_features.h"
#include "common/platform/linear_interpolator.h"

#include <gtest/gtest.h>
#include <volk/volk.h>

#include <cmath>
#include <string>

namespace
{
    // The position in this list gives each digit its meaning, so reordering it breaks the expected
    // strings: 11100000000 reads as sse2, sse3 and sse4_a.
    std::string flag_string(const cpu_features::cpu_features_t &f)
    {
        std::string s;
        for (bool b : {f.sse2, f.sse3, f.sse4_a, f.sse4_1, f.sse4_2, f.avx, f.avx2, f.avx512, f.neon, f.neonv7, f.neonv8})
            s += b ? '1' : '0';
        return s;
    }

    TEST(CpuFeatures, FlagsFromMachineProfileNames)
    {
        // Flag order: sse2 sse3 sse4_a sse4_1 sse4_2 avx avx2 avx512 neon neonv7 neonv8.
        struct Case
        {
            const char *machine;
            const char *flags;
        } cases[] = {
            {"generic", "00000000000"},
            {"", "00000000000"},
            {"sse2_64_mmx", "10000000000"},
            {"sse4_1_64_orc", "11110000000"},
            {"sse4_a_64_orc", "11100000000"},
            {"avx_64_mmx", "11111100000"},
            {"avx2_64_mmx_orc", "11111110000"},
            {"avx512f_64_mmx_orc", "11111111000"},
            {"avx512cd_64_mmx_orc", "11111111000"},
            {"neon", "00000000100"},
            {"neonv7", "00000000110"},
            {"neonv8", "00000000101"},
            {"AVX2", "00000000000"}, // names are matched case-sensitively
        };
        // The x86 levels build on each other: an avx name sets the five SSE flags too, but not
        // avx2. The ARM names do not: neonv7 and neonv8 each set neon and leave the other clear.
        for (auto &c : cases)
            EXPECT_EQ(flag_string(cpu_features::features_from_machine_name(c.machine)), c.flags) << c.machine;
    }

    TEST(CpuFeatures, AgreesWithTheProfileVolkChose)
    {
        std::string machine = volk_get_machine();
        auto f = cpu_features::get_cpu_features();
        EXPECT_EQ(flag_string(f), flag_string(cpu_features::features_from_machine_name(machine))) << machine;
#if defined(__x86_64__)
        EXPECT_TRUE(f.sse2) << machine; // every x86-64 VOLK profile but "generic" has SSE2
#endif
    }

    TEST(CpuFeatures, PrintsOneLinePerFlag)
    {
        // Googletest allows one capture of standard output at a time, so each is read back, and
        // thereby ended, before the next begins.
        testing::internal::CaptureStdout();
        cpu_features::print_features(cpu_features::features_from_machine_name("avx_64_mmx"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Found CPU Features :\n- SSE2\n- SSE3\n- SSE4_A\n- SSE4_1\n- SSE4_2\n- AVX\n");

        testing::internal::CaptureStdout();
        cpu_features::print_features(cpu_features::features_from_machine_name("generic"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Found CPU Features :\n");

        testing::internal::CaptureStdout();
        cpu_features::print_features(cpu_features::features_from_machine_name("neonv8"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Found CPU Features :\n- NEON\n- NEONv8\n");
    }

    TEST(LinearInterpolator, InterpolatesAndExtrapolatesAlongEndSegments)
    {
        // A tent with slope 1 up to x = 10 and slope -1 after it. Outside the table the end
        // segments run on: x = -5 gives -5, and x = 25 gives 10 - 15 = -5.
        LinearInterpolator sorted({{0, 0}, {10, 10}, {20, 0}});
        LinearInterpolator shuffled({{20, 0}, {0, 0}, {10, 10}});
        struct Case
        {
            double x, y;
        } cases[] = {{5, 5}, {15, 5}, {10, 10}, {0, 0}, {20, 0}, {-5, -5}, {25, -5}, {2.5, 2.5}};
        for (auto &c : cases)
        {
            EXPECT_DOUBLE_EQ(sorted.interpolate(c.x), c.y) << c.x;
            EXPECT_DOUBLE_EQ(shuffled.interpolate(c.x), c.y) << c.x;
        }
    }

    TEST(LinearInterpolator, DegenerateTables)
    {
        // An empty table has no answer and throws, while a single point gives its own y for any x.
        EXPECT_THROW(LinearInterpolator().interpolate(1.0), std::runtime_error);
        EXPECT_DOUBLE_EQ(LinearInterpolator({{3, 7}}).interpolate(-100), 7);

        // Two points on one x: finite everywhere, and independent of the input order.
        LinearInterpolator dup({{0, 0}, {1, 2}, {1, 4}, {2, 6}});
        LinearInterpolator dup_reordered({{1, 4}, {2, 6}, {0, 0}, {1, 2}});
        // The left segment ends at the lower point, (0,0) to (1,2), so 0.5 gives 1. The right one
        // starts at the upper point, (1,4) to (2,6), so 1.5 gives 5.
        EXPECT_DOUBLE_EQ(dup.interpolate(0.5), 1);
        EXPECT_DOUBLE_EQ(dup.interpolate(1.5), 5);
        for (double x : {-1.0, 0.0, 0.5, 1.0, 1.5, 2.0, 3.0})
        {
            EXPECT_TRUE(std::isfinite(dup.interpolate(x))) << x;
            // Compared exactly, not within a tolerance: the input order may not change even the
            // last bit.
            EXPECT_EQ(dup.interpolate(x), dup_reordered.interpolate(x)) << x;
        }
        // Both points of the first segment on one x: the mean, not a division by zero.
        EXPECT_DOUBLE_EQ(LinearInterpolator({{0, 1}, {0, 3}, {5, 0}}).interpolate(-1), 2);
    }
} // namespace
