/*
 * The processor is asked once and the answer kept; the switch can only withhold the kernels, never
 * grant them without support.
 */
#include "common/dsp/utils/cpu_features.h"

#include <atomic>

namespace dsp
{
    namespace
    {
        std::atomic<bool> simd_enabled{true};
    }

    bool use_avx2_fma()
    {
        static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        return have && simd_enabled.load(std::memory_order_relaxed);
    }

    void set_simd_kernels_enabled(bool enabled) { simd_enabled = enabled; }
} // namespace dsp
