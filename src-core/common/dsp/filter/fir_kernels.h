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

    // The same over interleaved complex samples with complex taps (reversed, split into real
    // parts tr and imaginary parts ti): nout complex outputs
    // y[i] = Σ_m (tr[m] + j·ti[m]) · x[i + m].
    void complex_fir(const float *x, const float *tr, const float *ti, int ntaps, float *y, int nout);

    // Σ_j x[j] · t[j] for j = 0 … n − 1 (one output; for complex samples t holds each tap twice).
    float dot(const float *x, const float *t, int n);
    // The even- and odd-index halves of that sum: the real and imaginary parts of a complex
    // sample stream filtered with twice-repeated real taps.
    void dot2(const float *x, const float *t, int n, float *even, float *odd);
    // One complex output from interleaved complex samples and complex taps, the taps given as
    // a = (tr0, tr0, tr1, tr1, …) and b = (−ti0, ti0, −ti1, ti1, …) over n = 2 · ntaps floats.
    void dot2_complex(const float *x, const float *a, const float *b, int n, float *re, float *im);
} // namespace dsp::fir_kernels
