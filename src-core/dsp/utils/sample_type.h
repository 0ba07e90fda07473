#pragma once

#include "dsp/block.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

namespace corvane::ndsp
{
    // Port type of a sample type.
    template <typename T>
    constexpr BlockIOType sampleIOType()
    {
        if constexpr (std::is_same_v<T, complex_t>)
            return COMPLEX;
        else if constexpr (std::is_same_v<T, float>)
            return FLOAT;
        else if constexpr (std::is_same_v<T, int16_t>)
            return INT16;
        else if constexpr (std::is_same_v<T, int8_t>)
            return INT8;
        else
        {
            static_assert(std::is_same_v<T, uint8_t>, "no port type for this sample type");
            return UINT8;
        }
    }

    // Letter of a sample type in block ids: c, f, s, h, b.
    template <typename T>
    constexpr const char *sampleTypeLetter()
    {
        if constexpr (std::is_same_v<T, complex_t>)
            return "c";
        else if constexpr (std::is_same_v<T, float>)
            return "f";
        else if constexpr (std::is_same_v<T, int16_t>)
            return "s";
        else if constexpr (std::is_same_v<T, int8_t>)
            return "h";
        else
            return "b";
    }

    // Makes `out` a copy of a samples buffer (its max_size and size) and hands it on.
    template <typename T>
    void handOnCopy(DSPStream &stream, DSPBuffer &out, const DSPBuffer &in)
    {
        uint32_t size = std::min(in.size, in.max_size);
        if (size > 0)
            std::memcpy(out.data, in.data, (size_t)size * sizeof(T));
        out.type = SAMPLES;
        out.max_size = in.max_size;
        out.size = size;
        stream.filled_queue.wait_enqueue(out);
    }

    // Sends a copy of a samples buffer (its max_size and size) into stream. The caller still
    // holds the original and gives it back to its own stream.
    template <typename T>
    void sendCopy(DSPStream &stream, const DSPBuffer &in)
    {
        DSPBuffer out = stream.alloc((uint64_t)in.max_size * sizeof(T));
        handOnCopy<T>(stream, out, in);
    }

    // The same, giving up (false) once give_up() holds while it waits for a free buffer
    // (see DSPStream::alloc_unless).
    template <typename T>
    bool sendCopyUnless(DSPStream &stream, const DSPBuffer &in, const std::function<bool()> &give_up)
    {
        DSPBuffer out;
        if (!stream.alloc_unless((uint64_t)in.max_size * sizeof(T), out, give_up))
            return false;
        handOnCopy<T>(stream, out, in);
        return true;
    }
} // namespace corvane::ndsp
