#pragma once

#include "common/dsp/constellation_type.h"
#include "rotation.h"
#include <cstdint>
#include <vector>
#include <volk/volk_alloc.hh>

enum constellation_t
{
    BPSK = 0,
    QPSK = 1,
};

// Pair operations on words of hard bits, a QPSK symbol being two consecutive bits (I the
// more significant).
uint64_t swapIQ(uint64_t word);
uint32_t swapIQ(uint32_t word);
uint64_t rotate_64(uint64_t word, int k);
uint32_t rotate_64(uint32_t word, int k);
// Number of equal bit positions.
int corr_64(uint64_t x, uint64_t y);
int corr_64(uint32_t x, uint32_t y);

// Finds a 64-bit sync word in soft symbols by hard decisions, at any phase and I/Q order.
class Correlator
{
public:
    static constexpr int HARD_BUFFER_BYTES = 0x28000;
    // Longest input looked at; a longer one is searched only over its first part.
    static constexpr int MAX_SYMBOLS = 8 * HARD_BUFFER_BYTES;

    constellation_t constellation;
    uint64_t sync_patterns[8] = {};
    uint8_t *hard_buffer;

    Correlator(constellation_t constellation, uint64_t syncword);
    ~Correlator();
    Correlator(const Correlator &) = delete;
    Correlator &operator=(const Correlator &) = delete;

    // Index in soft of the first sync symbol; cor gets the matching bit count.
    int correlate(int8_t *soft, phase_t &phase, bool &swap, int &cor, int length);
};

// The same for a 32-bit sync word.
class Correlator32
{
public:
    static constexpr int HARD_BUFFER_BYTES = 0x28000;
    static constexpr int MAX_SYMBOLS = 8 * HARD_BUFFER_BYTES;

    constellation_t constellation;
    uint32_t sync_patterns[8] = {};
    uint8_t *hard_buffer;

    Correlator32(constellation_t constellation, uint32_t syncword);
    ~Correlator32();
    Correlator32(const Correlator32 &) = delete;
    Correlator32 &operator=(const Correlator32 &) = delete;

    int correlate(int8_t *soft, phase_t &phase, bool &swap, int &cor, int length);
};

// Any sync bit sequence compared as soft float patterns, with a normalised correlation.
class CorrelatorGeneric
{
public:
    dsp::constellation_type_t constellation;
    int sync_length;
    float *soft_buffer;
    std::vector<float *> sync_patterns;
    float threshold;
    bool detected = false;
    float correlation = 0;

    // buffer_size: an input may hold up to 2 x buffer_size symbols.
    CorrelatorGeneric(dsp::constellation_type_t constellation, std::vector<uint8_t> sync_bits, int buffer_size, float threshold);
    CorrelatorGeneric(const CorrelatorGeneric &) = delete;
    CorrelatorGeneric &operator=(const CorrelatorGeneric &) = delete;

    // Searches positions start .. start + range - 1 (to the end when range < 0).
    int correlate(int8_t *soft, phase_t &phase, bool &swap, float &best, int length, int start, int range);

private:
    int max_length;
    // Owners of what soft_buffer and sync_patterns point at.
    volk::vector<float> soft_store;
    std::vector<volk::vector<float>> pattern_stores;
    float *modulate_soft(const std::vector<uint8_t> &bits);
};
