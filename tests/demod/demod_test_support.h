#pragma once

// Shared by the demodulator tests: running a module over a recording, and lining its
// output up with what the recording carries.

#include "pipeline/module.h"
#include "pipeline/modules/demod/module_psk_demod.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace demod_test
{
    inline const std::string DATA = std::string(TESSARY_TEST_DATA_DIR) + "/demod/";

    struct DemodRun
    {
        std::vector<int8_t> soft;
        nlohmann::json stats;
    };

    // Demodulates a file to `<dir>/out.soft` and returns the soft bytes.
    template <typename Module = corvane::pipeline::demod::PSKDemodModule>
    inline DemodRun demodulate(const std::string &input, nlohmann::json params)
    {
        using namespace corvane::pipeline;
        test_support::TempDir dir;
        auto module = std::make_shared<Module>(input, dir.file("out"), params);
        module->setInputType(MODULE_DATA_FILE);
        module->setOutputType(MODULE_DATA_FILE);
        module->init();
        module->process();
        EXPECT_EQ(module->getOutput(), dir.file("out.soft"));
        auto bytes = test_support::readFileBytes(dir.file("out.soft"));
        return {std::vector<int8_t>(bytes.begin(), bytes.end()), module->getModuleStats()};
    }

    // The lowest error rate of one demodulated axis against any of the reference bit streams,
    // with either sign (or positive for a one only) and any offset, past the symbols the
    // loops take to settle.
    inline double axisErrorRate(const std::vector<float> &axis, const std::vector<std::vector<uint8_t>> &refs, size_t settle,
                                bool either_sign = true)
    {
        double best_rate = 1;
        for (const auto &ref : refs)
            for (int sign : {1, -1})
            {
                if (sign < 0 && !either_sign)
                    continue;
                long best_offset = 0;
                size_t best_errors = SIZE_MAX;
                for (long offset = -300; offset <= 300; offset++)
                {
                    size_t errors = 0;
                    for (size_t k = settle; k < settle + 600 && k < axis.size(); k++)
                    {
                        long e = (long)k + offset;
                        errors += e < 0 || (size_t)e >= ref.size() || (sign * axis[k] > 0) != (ref[e] == 1);
                    }
                    if (errors < best_errors)
                        best_errors = errors, best_offset = offset;
                }
                size_t errors = 0, count = 0;
                for (size_t k = settle; k < axis.size(); k++)
                {
                    long e = (long)k + best_offset;
                    if (e < 0 || (size_t)e >= ref.size())
                        continue;
                    errors += (sign * axis[k] > 0) != (ref[e] == 1);
                    count++;
                }
                if (count > 1000)
                    best_rate = std::min(best_rate, (double)errors / count);
            }
        return best_rate;
    }

    inline double qfunc(double x) { return 0.5 * std::erfc(x / std::sqrt(2.0)); }

} // namespace demod_test
