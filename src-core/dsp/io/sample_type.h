/*
 * Maps a C++ sample type to its port type and to the letter that ends a block id, as in
 * "nng_sink_c". The general template has no body, so a block built for a type not listed here
 * fails to compile.
 */
#pragma once

#include "dsp/block.h"

namespace corvane::ndsp
{
    // Port type and id letter of each sample type.
    template <typename T>
    struct SampleTypeTraits;
    template <>
    struct SampleTypeTraits<complex_t>
    {
        static constexpr BlockIOType io = COMPLEX;
        static constexpr const char *letter = "c";
    };
    template <>
    struct SampleTypeTraits<float>
    {
        static constexpr BlockIOType io = FLOAT;
        static constexpr const char *letter = "f";
    };
    template <>
    struct SampleTypeTraits<short>
    {
        static constexpr BlockIOType io = INT16;
        static constexpr const char *letter = "s";
    };
    // Plain char is a third type in C++, distinct from signed and unsigned char, and has no entry.
    template <>
    struct SampleTypeTraits<signed char>
    {
        static constexpr BlockIOType io = INT8;
        static constexpr const char *letter = "h";
    };
    template <>
    struct SampleTypeTraits<unsigned char>
    {
        static constexpr BlockIOType io = UINT8;
        static constexpr const char *letter = "b";
    };
} // namespace corvane::ndsp
