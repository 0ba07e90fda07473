#pragma once

// Reference data of the dsp tests, made by tests/data/dsp/make_reference.py with GNU Radio,
// numpy and SciPy.

#include "common/dsp/complex.h"
#include "common/dsp/utils/cpu_features.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

namespace dsp_test
{
    inline const nlohmann::json &reference()
    {
        static const nlohmann::json data = [] {
            std::ifstream file(TESSARY_TEST_DATA_DIR "/dsp/reference.json");
            if (!file)
                throw std::runtime_error("missing tests/data/dsp/reference.json");
            return nlohmann::json::parse(file);
        }();
        return data;
    }

    // Runs `body` with the vectorised kernels and again with the portable ones, which is all a
    // processor without AVX2 gets.
    template <typename Fn>
    void with_each_kernel(Fn &&body)
    {
        for (bool simd : {true, false})
        {
            dsp::set_simd_kernels_enabled(simd);
            SCOPED_TRACE(simd ? "vector kernels" : "portable kernels");
            body();
        }
        dsp::set_simd_kernels_enabled(true);
    }

    inline std::vector<float> floats(const nlohmann::json &j) { return j.get<std::vector<float>>(); }

    inline std::vector<complex_t> complexes(const nlohmann::json &j)
    {
        std::vector<complex_t> v;
        for (auto &p : j)
            v.emplace_back(p[0].get<float>(), p[1].get<float>());
        return v;
    }

    // Largest |a − b| relative to the reference's largest magnitude: taps near zero cannot be
    // compared one by one in relative terms.
    inline double relative_error(const std::vector<float> &ours, const std::vector<float> &ref)
    {
        double peak = 0, worst = 0;
        for (float r : ref)
            peak = std::max(peak, (double)std::fabs(r));
        for (size_t i = 0; i < ref.size() && i < ours.size(); i++)
            worst = std::max(worst, (double)std::fabs(ours[i] - ref[i]));
        return peak > 0 ? worst / peak : worst;
    }

    inline double relative_error(const std::vector<complex_t> &ours, const std::vector<complex_t> &ref)
    {
        double peak = 0, worst = 0;
        for (auto r : ref)
            peak = std::max(peak, (double)r.abs());
        for (size_t i = 0; i < ref.size() && i < ours.size(); i++)
            worst = std::max(worst, (double)(ours[i] - ref[i]).abs());
        return peak > 0 ? worst / peak : worst;
    }
} // namespace dsp_test
