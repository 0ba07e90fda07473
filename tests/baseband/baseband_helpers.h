/*
 * Builds sample patterns and byte strings for the baseband tests, writes them to files, and asks
 * outside programs what a recording's header says. The pattern functions recompute a fixture's
 * values from an index, so a test needs no stored copy of them. The tools are run through the
 * shell, and whatever each prints is reduced to the same three numbers, so their answers can be
 * compared directly.
 */
#pragma once

// Shared by the baseband tests: sample patterns, fixture paths and small file helpers.

#include "common/dsp/complex.h"
#include "support/files.h"
#include "support/processes.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace baseband_test
{
    inline std::string fixture(const std::string &name) { return std::string(TESSARY_TEST_DATA_DIR) + "/baseband/" + name; }

    // Distinct, deterministic samples in [-1, 1] (and a few beyond, for saturation).
    inline std::vector<complex_t> ramp(size_t n, float scale = 1.0f)
    {
        std::vector<complex_t> v(n);
        for (size_t i = 0; i < n; i++)
            v[i] = complex_t(scale * std::sin(0.001f * (float)i + 0.3f), scale * std::cos(0.0037f * (float)i));
        return v;
    }

    inline void writeBytes(const std::string &path, const void *data, size_t size)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write((const char *)data, (std::streamsize)size);
    }

    using test_support::fileSize;

    inline void writeText(const std::string &path, const std::string &bytes) { writeBytes(path, bytes.data(), bytes.size()); }

    template <typename T>
    std::string le(T v)
    {
        // The bytes as they lie in memory, so little-endian on a little-endian machine. The type
        // sets the length: le<uint16_t>(1) gives 01 00, le<uint32_t>(1) two zero bytes more.
        return std::string((const char *)&v, sizeof(T));
    }

    // The sample patterns make_fixtures.sh fed to sox and ffmpeg; n counts I and Q values.
    inline uint8_t patternU8(int64_t n) { return (uint8_t)((n * 37 + 11) % 256); }
    // For n from 0 up the remainder lies in 0 to 65535, so the result fits int16_t exactly: n = 0
    // gives -32765, n = 1 gives 7922 - 32768 = -24846.
    inline int16_t patternS16(int64_t n) { return (int16_t)(((n * 7919 + 3) % 65536) - 32768); }
    inline float patternF32(int64_t n) { return (float)std::sin(0.01 * (double)n); }
    constexpr int FIXTURE_FRAMES = 600;

    struct Seen
    {
        // -1 stays when readBy does not know the tool; the soxi branch gives 0 for output that is
        // no number.
        long rate = -1, channels = -1, frames = -1;
    };

    inline bool have(const char *tool) { return test_support::runCommand(std::string("command -v ") + tool + " >/dev/null 2>&1; echo $?") == "0\n"; }

    // Rate, channels and frame count as another program reads them from the header.
    inline Seen readBy(const std::string &tool, const std::string &path)
    {
        Seen s;
        const std::string q = test_support::shellQuote(path);
        if (tool == "python-wave")
        {
            std::istringstream out(test_support::runCommand(
                "/usr/bin/python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); print(w.getframerate(), w.getnchannels(), w.getnframes())' " + q));
            out >> s.rate >> s.channels >> s.frames;
        }
        else if (tool == "soxi")
        {
            // atol would stop at the first digit of a rate printed this way and return 6.
            s.rate = (long)std::atof(test_support::runCommand("soxi -r " + q).c_str()); // "6e+06" 
            s.channels = std::atol(test_support::runCommand("soxi -c " + q).c_str());
            s.frames = std::atol(test_support::runCommand("soxi -s " + q).c_str());
        }
        else if (tool == "ffprobe")
        {
            std::string out = test_support::runCommand(
                "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,duration_ts -of csv=p=0 " + q);
            std::sscanf(out.c_str(), "%ld,%ld,%ld", &s.rate, &s.channels, &s.frames);
        }
        else if (tool == "sndfile-info")
        {
            std::istringstream out(test_support::runCommand("sndfile-info " + q));
            std::string line;
            while (std::getline(out, line))
            {
                // Each line is tried against all three formats. A space in a format matches any
                // amount of padding, none included, and a line that does not match leaves the
                // value alone.
                std::sscanf(line.c_str(), " Frames : %ld", &s.frames);
                std::sscanf(line.c_str(), " Channels : %ld", &s.channels);
                std::sscanf(line.c_str(), " Sample Rate : %ld", &s.rate);
            }
        }
        return s;
    }

} // namespace baseband_test
