/*
 * Gives the DSP code a plain value type for complex samples, with the arithmetic written out by
 * components. The compound operators are built on the binary ones, and conversions to and from
 * std::complex<float> are implicit. A compile-time check guards the size that the casts to the
 * kernels' type depend on.
 */
#pragma once

#include <cmath>
#include <complex>

// One complex sample: two 32-bit floats, real then imaginary, laid out exactly as VOLK's
// lv_32fc_t so buffers of either type can be handed to the vector kernels unchanged.
struct complex_t
{
    float real = 0;
    float imag = 0;

    constexpr complex_t() = default;
    constexpr complex_t(float re, float im = 0) : real(re), imag(im) {}
    complex_t(const std::complex<float> &c) : real(c.real()), imag(c.imag()) {}
    operator std::complex<float>() const { return {real, imag}; }

    constexpr complex_t operator+(const complex_t &b) const { return {real + b.real, imag + b.imag}; }
    constexpr complex_t operator-(const complex_t &b) const { return {real - b.real, imag - b.imag}; }
    constexpr complex_t operator*(const complex_t &b) const
    {
        return {real * b.real - imag * b.imag, real * b.imag + imag * b.real};
    }
    constexpr complex_t operator*(float b) const { return {real * b, imag * b}; }
    constexpr complex_t operator/(float b) const { return {real / b, imag / b}; }
    // Multiplies by the conjugate of b and divides by b's squared magnitude: (1 + 2i) / (1 + i)
    // has den = 2 and gives 1.5 + 0.5i. A zero b makes both numerators and den 0, so both
    // components are NaN.
    complex_t operator/(const complex_t &b) const
    {
        float den = b.real * b.real + b.imag * b.imag;
        return {(real * b.real + imag * b.imag) / den, (imag * b.real - real * b.imag) / den};
    }
    constexpr complex_t operator-() const { return {-real, -imag}; }
    complex_t &operator+=(const complex_t &b) { return *this = *this + b; }
    complex_t &operator-=(const complex_t &b) { return *this = *this - b; }
    // The whole product exists before *this is assigned, so the new real part cannot leak into the
    // imaginary one, even for a *= a.
    complex_t &operator*=(const complex_t &b) { return *this = *this * b; }
    complex_t &operator*=(float b) { return *this = *this * b; }
    complex_t &operator/=(float b) { return *this = *this / b; }
    constexpr bool operator==(const complex_t &b) const { return real == b.real && imag == b.imag; }

    constexpr complex_t conj() const { return {real, -imag}; }
    // Squared magnitude, without the square root: 3 + 4i gives 25 here and 5 from abs().
    constexpr float norm() const { return real * real + imag * imag; }
    float abs() const { return std::sqrt(norm()); }
    float arg() const { return std::atan2(imag, real); }
};

inline constexpr complex_t operator*(float a, const complex_t &b) { return b * a; }

static_assert(sizeof(complex_t) == 2 * sizeof(float), "complex_t must match the vector kernels' layout");
