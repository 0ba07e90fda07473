#pragma once

// Reference files of the carrier, resampling and shifting tests (tests/data/dsp, each made
// by the script beside it with GNU Radio, SciPy or skyfield); reference.h reads the JSON of
// the filter tests.

#include "common/dsp/complex.h"

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace dsp_test
{
    inline std::string data_path(const std::string &name) { return std::string(TESSARY_TEST_DATA_DIR) + "/dsp/" + name; }

    // Lines of a reference file split into words.
    inline std::vector<std::vector<std::string>> read_lines(const std::string &name)
    {
        std::ifstream file(data_path(name));
        if (!file)
            throw std::runtime_error("missing tests/data/dsp/" + name);
        std::vector<std::vector<std::string>> lines;
        std::string line;
        while (std::getline(file, line))
        {
            std::istringstream ss(line);
            std::vector<std::string> words;
            std::string w;
            while (ss >> w)
                words.push_back(w);
            if (!words.empty())
                lines.push_back(words);
        }
        return lines;
    }

    // "KEY a b" lines of gnuradio_reference.txt as key + first number → second number.
    inline double gnuradio_value(const std::string &key, int index)
    {
        for (auto &l : read_lines("gnuradio_reference.txt"))
            if (l[0] == key && std::stoi(l[1]) == index)
                return std::stod(l[2]);
        throw std::runtime_error("no " + key + " " + std::to_string(index) + " in gnuradio_reference.txt");
    }

    inline std::vector<complex_t> read_cf32(const std::string &name)
    {
        std::ifstream file(data_path(name), std::ios::binary);
        if (!file)
            throw std::runtime_error("missing tests/data/dsp/" + name);
        std::vector<complex_t> v;
        float iq[2];
        while (file.read((char *)iq, sizeof(iq)))
            v.emplace_back(iq[0], iq[1]);
        return v;
    }

    // The PSK input of make_gnuradio_reference.py.
    inline std::vector<complex_t> psk_input(int order, int n, double w)
    {
        std::vector<complex_t> x(n);
        for (long long k = 0; k < n; k++)
        {
            long long s = (k * k * 7 + k * 3 + (k >> 3)) % order;
            double a = 2 * M_PI * (double)s / order + 0.3 + w * (double)k;
            x[k] = complex_t((float)std::cos(a), (float)std::sin(a));
        }
        return x;
    }
} // namespace dsp_test
