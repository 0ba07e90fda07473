#pragma once

#include <cstring>
#include <stdexcept>
#include <volk/volk.h>

namespace dsp
{
    // Allocates an array aligned for VOLK's vector kernels. The caller owns it and must
    // release it with volk_free (and nothing else).
    template <typename T>
    T *create_volk_buffer(int count, bool zero = false)
    {
        if (count < 1)
            throw std::runtime_error("Invalid DSP buffer size requested!");
        T *buffer = (T *)volk_malloc((size_t)count * sizeof(T), volk_get_alignment());
        if (buffer == nullptr)
            throw std::runtime_error("Could not allocate DSP buffer!");
        if (zero)
            std::memset((void *)buffer, 0, (size_t)count * sizeof(T)); // all-zero bytes are 0 and 0.0 alike
        return buffer;
    }
} // namespace dsp
