#pragma once

#include <cstring>
#include <new>
#include <stdexcept>
#include <volk/volk.h>
#include <volk/volk_alloc.hh>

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

    // The same array zeroed and owned: freed with the vector, also when a later
    // allocation of its owner throws. Same checks and errors as create_volk_buffer.
    template <typename T>
    volk::vector<T> make_volk_vector(int count)
    {
        if (count < 1)
            throw std::runtime_error("Invalid DSP buffer size requested!");
        try
        {
            return volk::vector<T>((size_t)count);
        }
        catch (const std::bad_alloc &)
        {
            throw std::runtime_error("Could not allocate DSP buffer!");
        }
    }
} // namespace dsp
