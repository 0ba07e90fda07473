/*
 * Ties an FFTW plan to the arrays it was made for and releases them together. Construction checks
 * the size, takes the process-wide planner lock, allocates, plans and zeroes the arrays; the
 * caller then fills the input, calls execute() and reads the output. The destructor takes the same
 * lock.
 */
#include "common/dsp/fft/fft_plan.h"

#include <fftw3.h>
#include <stdexcept>
#include <string>

namespace dsp
{
    std::mutex &fftw_planner_mutex()
    {
        // Built on first use, so a plan made during static initialisation elsewhere still finds a
        // working mutex.
        static std::mutex planner_mutex;
        return planner_mutex;
    }

    FFTPlan::FFTPlan(int size, Direction direction, bool measure, bool in_place) : size_(size)
    {
        if (size < 1)
            throw std::invalid_argument("FFT size must be at least 1, got " + std::to_string(size));

        std::lock_guard<std::mutex> lock(fftw_planner_mutex());
        input_ = (complex_t *)fftwf_malloc(sizeof(fftwf_complex) * (size_t)size);
        output_ = in_place ? input_ : (complex_t *)fftwf_malloc(sizeof(fftwf_complex) * (size_t)size);
        if (input_ == nullptr || output_ == nullptr)
        {
            // The destructor does not run when the constructor throws, so each failure path frees
            // what it holds.
            fftwf_free(input_);
            if (!in_place)
                fftwf_free(output_);
            throw std::runtime_error("Could not allocate FFT buffers of " + std::to_string(size) + " points");
        }
        // FFTW_MEASURE overwrites the arrays while it plans: plan first, clear afterwards.
        plan_ = fftwf_plan_dft_1d(size, (fftwf_complex *)input_, (fftwf_complex *)output_,
                                  direction == Direction::Forward ? FFTW_FORWARD : FFTW_BACKWARD,
                                  measure ? FFTW_MEASURE : FFTW_ESTIMATE);
        if (plan_ == nullptr)
        {
            fftwf_free(input_);
            if (output_ != input_)
                fftwf_free(output_);
            throw std::runtime_error("FFTW could not plan a transform of " + std::to_string(size) + " points");
        }
        for (int i = 0; i < size; i++)
            input_[i] = output_[i] = complex_t(0, 0);
    }

    FFTPlan::~FFTPlan()
    {
        std::lock_guard<std::mutex> lock(fftw_planner_mutex());
        fftwf_destroy_plan((fftwf_plan)plan_);
        fftwf_free(input_);
        // An in-place plan has one array under two names; freeing both would free it twice.
        if (output_ != input_)
            fftwf_free(output_);
    }

    void FFTPlan::execute() { fftwf_execute((fftwf_plan)plan_); }
} // namespace dsp
