#pragma once

#include "common/dsp/complex.h"

namespace dsp
{
    // A two-dimensional single-precision real FFT of `rows` by `cols` points: forward() takes
    // real() to the half spectrum spectrum() (rows × (cols / 2 + 1) values), backward() takes
    // the half spectrum back to real() unnormalised (a pair scales by rows × cols) and
    // overwrites the spectrum while it runs. Both arrays come from FFTW's allocator; plans are
    // made and destroyed under fftw_planner_mutex(). Not copyable.
    class RealFFTPlan2D
    {
    public:
        // Throws std::invalid_argument for a dimension below 1 and std::runtime_error when
        // FFTW cannot allocate or plan.
        RealFFTPlan2D(int rows, int cols);
        ~RealFFTPlan2D();
        RealFFTPlan2D(const RealFFTPlan2D &) = delete;
        RealFFTPlan2D &operator=(const RealFFTPlan2D &) = delete;

        int rows() const { return rows_; }
        int cols() const { return cols_; }
        size_t real_size() const { return (size_t)rows_ * cols_; }
        size_t spectrum_size() const { return (size_t)rows_ * (cols_ / 2 + 1); }
        float *real() { return real_; }
        complex_t *spectrum() { return spectrum_; }

        void forward();
        void backward();

    private:
        int rows_, cols_;
        float *real_ = nullptr;
        complex_t *spectrum_ = nullptr;
        void *forward_plan_ = nullptr;  // fftwf_plan
        void *backward_plan_ = nullptr; // fftwf_plan
        void release();
    };
} // namespace dsp
