#pragma once

// Shared by the demodulator tests: running a module over a recording (from a file or as
// live samples), and lining its output up with what the recording carries.

#include "common/dsp/complex.h"
#include "common/dsp/ring_buffer.h"
#include "common/dsp/stream.h"
#include "pipeline/module.h"
#include "pipeline/modules/demod/module_psk_demod.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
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

    // The cs16 recording at `path` as complex floats.
    inline std::vector<complex_t> readCs16(const std::string &path)
    {
        auto raw = test_support::readFileBytes(path);
        std::vector<complex_t> out(raw.size() / 4);
        for (size_t i = 0; i < out.size(); i++)
        {
            int16_t iq[2];
            std::memcpy(iq, &raw[4 * i], 4);
            out[i] = complex_t{iq[0] / 32767.0f, iq[1] / 32767.0f};
        }
        return out;
    }

    struct LiveRun
    {
        size_t received = 0;
        nlohmann::json stats;
        bool soft_file = false;
    };

    // The live pipeline's order: samples into the module's input stream, soft bytes out of
    // its ring, then the input closed and stop() called from another thread while process()
    // may still be waiting for symbols.
    template <typename Module>
    inline LiveRun runLive(const std::string &recording, nlohmann::json params, size_t expect)
    {
        using namespace corvane::pipeline;
        test_support::TempDir dir;
        params.erase("baseband_format");
        auto module = std::make_shared<Module>("", dir.file("live"), params);
        auto input = std::make_shared<dsp::stream<complex_t>>();
        auto ring = std::make_shared<dsp::RingBuffer<uint8_t>>(dsp::RingBuffer<uint8_t>::DEFAULT_FILL_LIMIT);
        module->input_stream = input;
        module->output_ring = ring;
        module->setInputType(MODULE_DATA_SAMPLE_STREAM);
        module->setOutputType(MODULE_DATA_BYTE_STREAM);
        module->input_open = true;
        module->init();

        std::thread processing([&] { module->process(); });
        std::atomic<size_t> received{0};
        std::thread reader([&] {
            uint8_t buf[64];
            int delivered = 0;
            while (ring->read(buf, 64, &delivered) == 64)
                received += 64;
            received += delivered;
        });

        auto samples = readCs16(recording);
        for (size_t done = 0; done < samples.size();)
        {
            size_t n = std::min<size_t>(4096, samples.size() - done);
            std::copy(samples.begin() + done, samples.begin() + done + n, input->writeBuffer);
            input->commit((int)n);
            done += n;
        }
        for (int i = 0; i < 500 && received < expect; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));

        module->input_open = false;
        input->stopReader();
        input->stopWriter();
        module->stop();
        processing.join();
        ring->stopReader();
        ring->stopWriter();
        reader.join();
        return {received.load(), module->getModuleStats(), std::filesystem::exists(dir.file("live.soft"))};
    }

} // namespace demod_test
