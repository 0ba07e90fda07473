#pragma once

#include <string>

namespace cpu_features
{
    struct cpu_features_t
    {
        bool sse2 = false;
        bool sse3 = false;
        bool sse4_a = false;
        bool sse4_1 = false;
        bool sse4_2 = false;
        bool avx = false;
        bool avx2 = false;
        bool avx512 = false;
        bool neon = false;
        bool neonv7 = false;
        bool neonv8 = false;
    };

    // The instruction sets of the machine profile VOLK chose, so decoder selection always
    // agrees with what the vector kernels themselves use.
    cpu_features_t get_cpu_features();

    // The flags a VOLK machine profile name implies.
    cpu_features_t features_from_machine_name(const std::string &machine);

    // What the processor we run on offers, for the kernels whose choice is the system's
    // own (decoder selection that must agree with VOLK uses get_cpu_features instead).
    // Read once, on first use.
    struct host_features_t
    {
        bool avx2 = false;
        bool fma = false;
        bool avx512f = false;
        // BMI2 whose bit deposit and extract run in hardware: AMD processors before Zen 3
        // (family 19h) microcode them at hundreds of cycles each, so there it counts as
        // absent.
        bool fast_bmi2 = false;
    };
    const host_features_t &host_features();

    // "Found CPU Features :" and one line per flag set, on standard output.
    void print_features(cpu_features_t features);
} // namespace cpu_features
