/*
 * Answers two separate questions about the processor. get_cpu_features takes the name of the
 * machine profile VOLK picked and turns it into flags by substring search, while host_features
 * queries the processor directly and keeps the answer for the life of the process. The two can
 * differ, because a profile may name fewer sets than the hardware offers.
 */
#include "common/platform/cpu_features.h"

#include <volk/volk.h>

#include <cstdio>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace cpu_features
{
    cpu_features_t features_from_machine_name(const std::string &machine)
    {
        auto has = [&machine](const char *name) { return machine.find(name) != std::string::npos; };

        // Each x86 profile implies every instruction set below it in this chain.
        const char *x86_chain[] = {"sse2", "sse3", "sse4_a", "sse4_1", "sse4_2", "avx", "avx2", "avx512"};
        bool x86_flags[8] = {};
        bool higher_present = false;
        // Walks from the highest set down and lets one match switch on that entry and those before
        // it: a name with avx2 but no avx512 first matches at index 6, so index 7 stays false and
        // 0 to 6 become true.
        for (int i = 7; i >= 0; i--)
        {
            higher_present = higher_present || has(x86_chain[i]);
            x86_flags[i] = higher_present;
        }

        cpu_features_t f;
        f.sse2 = x86_flags[0];
        f.sse3 = x86_flags[1];
        f.sse4_a = x86_flags[2];
        f.sse4_1 = x86_flags[3];
        f.sse4_2 = x86_flags[4];
        f.avx = x86_flags[5];
        f.avx2 = x86_flags[6];
        f.avx512 = x86_flags[7];
        f.neonv7 = has("neonv7");
        f.neonv8 = has("neonv8");
        f.neon = has("neon") || f.neonv7 || f.neonv8;
        return f;
    }

    cpu_features_t get_cpu_features()
    {
        const char *machine = volk_get_machine();
        return features_from_machine_name(machine ? machine : "");
    }

    namespace
    {
        host_features_t read_host_features()
        {
            host_features_t f;
#if defined(__x86_64__)
            __builtin_cpu_init();
            f.avx2 = __builtin_cpu_supports("avx2");
            f.fma = __builtin_cpu_supports("fma");
            f.avx512f = __builtin_cpu_supports("avx512f");
            bool slow_bit_deposit = false;
            unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
            if (__builtin_cpu_is("amd") && __get_cpuid(1, &eax, &ebx, &ecx, &edx))
            {
                // The extended family in bits 20 to 27 counts only when the base family in bits 8
                // to 11 is 0xF. Base 0xF with extended 0x8 gives 0x17, below 0x19 and so slow;
                // extended 0xA gives 0x19, which is not.
                const unsigned int family = ((eax >> 8) & 0xF) + (((eax >> 8) & 0xF) == 0xF ? (eax >> 20) & 0xFF : 0);
                slow_bit_deposit = family < 0x19;
            }
            f.fast_bmi2 = __builtin_cpu_supports("bmi2") && !slow_bit_deposit;
#endif
            return f;
        }
    } // namespace

    const host_features_t &host_features()
    {
        static const host_features_t features = read_host_features();
        return features;
    }

    void print_features(cpu_features_t f)
    {
        std::printf("Found CPU Features :\n");
        const std::pair<bool, const char *> lines[] = {
            {f.sse2, "SSE2"}, {f.sse3, "SSE3"}, {f.sse4_a, "SSE4_A"}, {f.sse4_1, "SSE4_1"},
            {f.sse4_2, "SSE4_2"}, {f.avx, "AVX"}, {f.avx2, "AVX2"}, {f.avx512, "AVX512"},
            {f.neon, "NEON"}, {f.neonv7, "NEONv7"}, {f.neonv8, "NEONv8"}};
        for (auto &[set, name] : lines)
            if (set)
                std::printf("- %s\n", name);
        std::fflush(stdout);
    }
} // namespace cpu_features
