#pragma once

namespace dsp
{
    // True when the processor runs 256-bit AVX2 with FMA and the hand-vectorised kernels may
    // use it. Tests switch it off to check the portable kernels on the same machine.
    bool use_avx2_fma();
    void set_simd_kernels_enabled(bool enabled);
} // namespace dsp
