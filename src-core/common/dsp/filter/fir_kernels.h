#pragma once

// Inner loops of the FIR filters, with a 256-bit FMA version chosen at run time when the
// processor has it and a portable version otherwise.
namespace dsp::fir_kernels
{
    // y[f] = Σ_m rtaps[m] · x[f + stride · m] for f = 0 … nout − 1.
    // With stride 1 this is a real FIR over a float stream; with stride 2 over interleaved
    // complex samples it filters real and imaginary parts at once (one complex output is
    // two consecutive floats).
    void strided_fir(const float *x, int stride, const float *rtaps, int ntaps, float *y, int nout);

    // Σ_j x[j] · t[j] for j = 0 … n − 1 (one output; for complex samples t holds each tap twice).
    float dot(const float *x, const float *t, int n);
    // The even- and odd-index halves of that sum: the real and imaginary parts of a complex
    // sample stream filtered with twice-repeated real taps.
    void dot2(const float *x, const float *t, int n, float *even, float *odd);
} // namespace dsp::fir_kernels
