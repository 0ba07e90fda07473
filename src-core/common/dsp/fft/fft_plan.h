#pragma once

#include "common/dsp/complex.h"

#include <mutex>

namespace dsp
{
    // FFTW's planner keeps global state and is not thread-safe: every plan of the process is
    // created and destroyed under this one lock. Executing an existing plan needs no lock.
    std::mutex &fftw_planner_mutex();

    // A one-dimensional single-precision complex FFT of `size` points with its own aligned
    // input and output arrays (FFTW's allocator, so FFTW may use its SIMD codelets).
    // Not copyable; the plan and both arrays are released with the object.
    class FFTPlan
    {
    public:
        enum class Direction
        {
            Forward,
            Backward,
        };

        // Throws std::invalid_argument for a size below 1 and std::runtime_error when FFTW
        // cannot allocate or plan. `measure` asks FFTW to time candidate algorithms
        // (slow to plan, faster to run) instead of estimating. An in-place plan has one
        // array (in() == out()): half the memory traffic, but the input is overwritten.
        FFTPlan(int size, Direction direction, bool measure = false, bool in_place = false);
        ~FFTPlan();
        FFTPlan(const FFTPlan &) = delete;
        FFTPlan &operator=(const FFTPlan &) = delete;

        complex_t *in() { return input_; }
        complex_t *out() { return output_; }
        int size() const { return size_; }

        // Transforms in() into out(), unnormalised (a forward then backward pair scales by size).
        void execute();

    private:
        int size_;
        complex_t *input_ = nullptr;
        complex_t *output_ = nullptr;
        void *plan_ = nullptr; // fftwf_plan, kept opaque so users need not include fftw3.h
    };
} // namespace dsp
