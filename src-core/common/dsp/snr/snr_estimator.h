#pragma once

#include "common/dsp/complex.h"

#include <vector>

// Signal-to-noise estimators of complex symbols, fed buffer by buffer by their owner. Running
// averages weight a new value by alpha, so an estimate settles over about 1/alpha symbols.
// Degenerate input is absorbed: snr() is never negative nor NaN. One thread at a time.

// Second- and fourth-moment estimator for constant-modulus signals; needs no constellation.
class M2M4SNREstimator
{
public:
    explicit M2M4SNREstimator(float alpha);

    void update(const complex_t *input, int count);
    // SNR in dB, at least 0; keeps the signal and noise powers for signal() and noise().
    float snr();
    float signal(); // dB; −∞ for a zero power
    float noise();

private:
    double m2 = 0;
    double m4 = 0;
    double alpha;
    double beta;
    double signal_power = 0;
    double noise_power = 0;
    std::vector<float> mag_buffer;
};

// Error-vector-magnitude estimator against an assumed PSK constellation: order 4 or less
// measures against the axis signs (BPSK, QPSK), more than 4 against an M-PSK ring in either
// of its two usual placements.
class EVMSNREstimator
{
public:
    EVMSNREstimator(int order, float alpha);

    void reset();
    void update(const complex_t *input, int count);
    float snr();
    float signal();
    float noise();

private:
    int order;
    double mean_power = 0;
    double error_power = 0;
    double mean_i2 = 0;
    double mean_q2 = 0;
    double alpha;
    double beta;
    double signal_power = 0;
    double noise_power = 0;
    std::vector<float> i_buffer;
    std::vector<float> q_buffer;
};
