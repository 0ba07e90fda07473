/*
 * Keeps a forward and a backward real FFT plan over one shared pair of arrays, so each transform
 * reads what the other wrote unless the caller changes it in between. The constructor allocates,
 * plans and zeroes under the planner lock; release() undoes that from a partial state too and
 * serves both the failed constructor and the destructor.
 */
#include "common/dsp/fft/fft_plan_2d.h"
#include "common/dsp/fft/fft_plan.h"

#include <cstring>
#include <fftw3.h>
#include <mutex>
#include <stdexcept>
#include <string>

namespace dsp
{
    RealFFTPlan2D::RealFFTPlan2D(int rows, int cols) : rows_(rows), cols_(cols)
    {
        if (rows < 1 || cols < 1)
            throw std::invalid_argument("2-D FFT dimensions must be at least 1, got " + std::to_string(rows) + " x " +
                                        std::to_string(cols));

        std::lock_guard<std::mutex> lock(fftw_planner_mutex());
        // For 4 x 6 points this is 24 floats and 4 * (6 / 2 + 1) = 16 complex values; the
        // remaining bins of a real input are conjugates of these.
        real_ = fftwf_alloc_real(real_size());
        spectrum_ = (complex_t *)fftwf_alloc_complex(spectrum_size());
        if (real_ == nullptr || spectrum_ == nullptr)
        {
            // The lock is already held here and one thread cannot take a std::mutex twice, so
            // release() must not lock.
            release();
            throw std::runtime_error("Could not allocate 2-D FFT buffers of " + std::to_string(rows) + " x " + std::to_string(cols));
        }
        forward_plan_ = fftwf_plan_dft_r2c_2d(rows, cols, real_, (fftwf_complex *)spectrum_, FFTW_ESTIMATE);
        backward_plan_ = fftwf_plan_dft_c2r_2d(rows, cols, (fftwf_complex *)spectrum_, real_, FFTW_ESTIMATE);
        if (forward_plan_ == nullptr || backward_plan_ == nullptr)
        {
            release();
            throw std::runtime_error("FFTW could not plan a 2-D transform of " + std::to_string(rows) + " x " + std::to_string(cols));
        }
        std::memset(real_, 0, real_size() * sizeof(float));
        std::memset((void *)spectrum_, 0, spectrum_size() * sizeof(complex_t));
    }

    // Caller holds the planner lock.
    void RealFFTPlan2D::release()
    {
        if (forward_plan_ != nullptr)
            fftwf_destroy_plan((fftwf_plan)forward_plan_);
        if (backward_plan_ != nullptr)
            fftwf_destroy_plan((fftwf_plan)backward_plan_);
        fftwf_free(real_);
        fftwf_free(spectrum_);
        forward_plan_ = backward_plan_ = nullptr;
        real_ = nullptr;
        spectrum_ = nullptr;
    }

    RealFFTPlan2D::~RealFFTPlan2D()
    {
        std::lock_guard<std::mutex> lock(fftw_planner_mutex());
        release();
    }

    void RealFFTPlan2D::forward() { fftwf_execute((fftwf_plan)forward_plan_); }
    // A second call needs the spectrum filled again first, since a run overwrites it.
    void RealFFTPlan2D::backward() { fftwf_execute((fftwf_plan)backward_plan_); }
} // namespace dsp
