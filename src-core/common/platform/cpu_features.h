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

    // "Found CPU Features :" and one line per flag set, on standard output.
    void print_features(cpu_features_t features);
} // namespace cpu_features
